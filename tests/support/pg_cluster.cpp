#include "tests/support/pg_cluster.h"

#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
// Debian's glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

namespace tamris::test {

namespace {

// The newest server the package installed: /usr/lib/postgresql/<major>/bin.
QString server_bin() {
    const QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList majors = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(majors.begin(), majors.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto it = majors.rbegin(); it != majors.rend(); ++it) {
        const QString bin = base.filePath(*it + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

struct Run {
    bool ok = false;
    QString output;
};

// `program` run to its end in `dir` with this process's environment and `extra_env`, as the postgres user when
// `as_postgres`. Spawned rather than started by QProcess: QProcess starts its children with a raw clone() that
// ThreadSanitizer's runtime cannot follow, and the suites that use this run under it.
Run run(const QString& program, const QStringList& args, const QString& dir, const QStringList& extra_env,
        bool as_postgres, int timeout_ms = 120000) {
    std::vector<std::string> argv;
    // runuser lives in /usr/sbin, which a non-login root shell's PATH may lack.
    if (as_postgres)
        argv = {QFile::exists(QStringLiteral("/usr/sbin/runuser")) ? "/usr/sbin/runuser" : "runuser", "-u", "postgres",
                "--"};
    argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString& a : args) argv.push_back(a.toLocal8Bit().toStdString());
    ProcessPlace place{QFile::encodeName(dir).toStdString(), {}};
    for (const QString& e : extra_env) place.env.push_back(e.toLocal8Bit().toStdString());
    const ProcessResult result = runProcess(argv, std::chrono::milliseconds(timeout_ms), place);
    if (result.exitCode == -1 && result.output.rfind("could not start", 0) == 0)
        return {false, program + QStringLiteral(": did not start")};
    return {result.exitCode == 0, QString::fromLocal8Bit(result.output.data(), static_cast<int>(result.output.size()))};
}

std::unique_ptr<PgCluster>& instance() {
    static std::unique_ptr<PgCluster> cluster;
    return cluster;
}

// What a run's directory holds: the cluster's own directory, or why there is none.
const char* const cluster_record = "/cluster";
const char* const unavailable_record = "/unavailable";

// The cluster directory recorded in a run's directory; empty when none is, or when what is recorded does not look like
// one of ours: it is to be removed, so nothing else is taken for it.
QString recorded_root(const QString& dir) {
    QFile f(dir + QString::fromLatin1(cluster_record));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString root = QString::fromLocal8Bit(f.readAll()).trimmed();
    const QFileInfo info(root);
    if (!info.isAbsolute() || QDir::cleanPath(root) != root ||
        !info.fileName().startsWith(QStringLiteral("tamris-pg-")))
        return {};
    return root;
}

bool write_file(const QString& path, const QString& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toLocal8Bit() + '\n') >= 0 && f.flush();
}

}  // namespace

PgCluster* PgCluster::get(std::string* why) {
    static bool tried = false;
    static std::string failure;
    if (!tried) {
        tried = true;
        const QString shared = qEnvironmentVariable("TAMRIS_TEST_PG");
        std::unique_ptr<PgCluster> cluster(new PgCluster);
        const Attached attached = shared.isEmpty() ? Attached::nothing_there : cluster->attach(shared, &failure);
        if (attached == Attached::yes) {
            instance() = std::move(cluster);
        } else if (attached == Attached::nothing_there) {
            // No ctest run, or one that left its setup out: the process has a server of its own.
            cluster.reset(new PgCluster);
            bool absent = false;
            if (cluster->start(&failure, &absent)) {
                cluster->watch_over_this_process();
                instance() = std::move(cluster);
            }
        }
    }
    if (!instance() && why) *why = failure;
    return instance().get();
}

PgCluster::Attached PgCluster::attach(const QString& dir, std::string* why) {
    QFile unavailable(dir + QString::fromLatin1(unavailable_record));
    if (unavailable.open(QIODevice::ReadOnly)) {
        *why = QString::fromLocal8Bit(unavailable.readAll()).trimmed().toStdString();
        return Attached::unavailable;
    }
    const QString root = recorded_root(dir);
    if (root.isEmpty() || !QFileInfo::exists(root + QStringLiteral("/.s.PGSQL.5432"))) return Attached::nothing_there;
    bin_ = server_bin();
    root_ = root;
    socket_dir_ = root;
    data_ = root + QStringLiteral("/data");
    as_postgres_ = geteuid() == 0;
    owned_ = false;
    return Attached::yes;
}

bool PgCluster::start(std::string* why, bool* absent) {
    bin_ = server_bin();
    if (bin_.isEmpty()) {
        *why = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb; scripts/install-deps.sh --tests)";
        *absent = true;
        return false;
    }
    as_postgres_ = geteuid() == 0;
    const passwd* postgres = as_postgres_ ? getpwnam("postgres") : nullptr;
    if (as_postgres_ && postgres == nullptr) {
        *why = "running as root and there is no postgres user to run the server as";
        *absent = true;
        return false;
    }
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tamris-pg-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = "cannot make a temporary directory for the PostgreSQL cluster";
        return false;
    }
    root_ = QString::fromLocal8Bit(pattern);
    socket_dir_ = root_;
    data_ = root_ + QStringLiteral("/data");
    const QString password_file = root_ + QStringLiteral("/password");
    {
        QFile f(password_file);
        if (!f.open(QIODevice::WriteOnly) || f.write(password().toUtf8() + '\n') < 0) {
            *why = "cannot write the cluster's password file";
            return false;
        }
    }
    if (as_postgres_ &&
        (chown(pattern.constData(), postgres->pw_uid, postgres->pw_gid) != 0 ||
         chown(QFile::encodeName(password_file).constData(), postgres->pw_uid, postgres->pw_gid) != 0)) {
        *why = "cannot give the cluster's directory to the postgres user";
        return false;
    }
    const Run init =
        run(bin_ + QStringLiteral("/initdb"),
            {QStringLiteral("-D"), data_, QStringLiteral("-U"), user(), QStringLiteral("--pwfile=") + password_file,
             QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
             QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
            root_, {}, as_postgres_);
    QFile::remove(password_file);
    if (!init.ok) {
        *why = "initdb failed: " + init.output.toStdString();
        return false;
    }
    // A socket in our own directory and no TCP port: parallel test processes never meet. Durability is not what
    // these tests are about, so the server skips its flushes.
    const QString server_options = QStringLiteral("-k ") + socket_dir_ +
                                   QStringLiteral(
                                       " -c listen_addresses= -c fsync=off -c synchronous_commit=off"
                                       " -c full_page_writes=off");
    const Run started = run(
        bin_ + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), data_, QStringLiteral("-l"), root_ + QStringLiteral("/server.log"), QStringLiteral("-o"),
         server_options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
        root_, {}, as_postgres_);
    if (!started.ok) {
        QFile log(root_ + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        *why = "pg_ctl start failed: " + started.output.toStdString() +
               QString::fromLocal8Bit(log.readAll()).toStdString();
        run(bin_ + QStringLiteral("/pg_ctl"),
            {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")},
            root_, {}, as_postgres_);
        QDir(root_).removeRecursively();
        return false;
    }
    running_ = true;
    return true;
}

PgCluster::Shared PgCluster::start_shared(const QString& dir, pid_t run, std::string* why) {
    // A run killed before its cleanup may have left its cluster behind.
    if (!stop_shared(dir, why)) return Shared::failed;
    if (!QDir().mkpath(dir)) {
        *why = "cannot make " + dir.toStdString();
        return Shared::failed;
    }
    std::unique_ptr<PgCluster> cluster(new PgCluster);
    bool absent = false;
    if (!cluster->start(why, &absent)) {
        if (!absent) return Shared::failed;
        if (!write_file(dir + QString::fromLatin1(unavailable_record), QString::fromStdString(*why))) {
            *why = "cannot write in " + dir.toStdString();
            return Shared::failed;
        }
        return Shared::unavailable;
    }
    // Until it is recorded and watched, a failure stops it here (the destructor).
    if (!cluster->watch_over_run(run, why)) return Shared::failed;
    if (!write_file(dir + QString::fromLatin1(cluster_record), cluster->root_)) {
        *why = "cannot write in " + dir.toStdString();
        return Shared::failed;
    }
    cluster->owned_ = false;
    return Shared::started;
}

bool PgCluster::stop_shared(const QString& dir, std::string* why) {
    const QString root = recorded_root(dir);
    if (!root.isEmpty() && QFileInfo::exists(root)) {
        PgCluster cluster;
        cluster.bin_ = server_bin();
        cluster.root_ = root;
        cluster.data_ = root + QStringLiteral("/data");
        cluster.as_postgres_ = geteuid() == 0;
        cluster.running_ =
            !cluster.bin_.isEmpty() && QFileInfo::exists(cluster.data_ + QStringLiteral("/postmaster.pid"));
        if (!cluster.stop(why)) return false;
    }
    if (QFileInfo::exists(dir) && !QDir(dir).removeRecursively()) {
        *why = "cannot remove " + dir.toStdString();
        return false;
    }
    return true;
}

// A test process killed (a time-out, a crash, Ctrl-C) never runs the destructor, and the server would run on with
// its directory under /tmp. A watcher in a session of its own waits for the end of a pipe only this process holds
// and then stops the server and removes the directory; after a normal end it finds both gone already.
void PgCluster::watch_over_this_process() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // Everything the watcher needs is made before the fork: between fork and exec it only reads, forks and execs.
    std::vector<QByteArray> stop_args;
    if (as_postgres_) stop_args = {"runuser", "-u", "postgres", "--"};
    stop_args.push_back(QFile::encodeName(bin_ + QStringLiteral("/pg_ctl")));
    stop_args.push_back("-D");
    stop_args.push_back(QFile::encodeName(data_));
    for (const char* a : {"-m", "immediate", "-w", "stop"}) stop_args.emplace_back(a);
    std::vector<char*> stop_argv;
    for (auto& a : stop_args) stop_argv.push_back(a.data());
    stop_argv.push_back(nullptr);
    QByteArray rm = "rm", rf = "-rf", root = QFile::encodeName(root_);
    char* rm_argv[] = {rm.data(), rf.data(), root.data(), nullptr};
    const QByteArray runuser = "/usr/sbin/runuser";
    const QByteArray pg_ctl = QFile::encodeName(bin_ + QStringLiteral("/pg_ctl"));
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t watcher = fork();
    if (watcher == 0) {
        close(ends[1]);
        setsid();
        // Not the test's output: whoever reads it (ctest) must not wait for the watcher.
        for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
        char byte;
        while (read(ends[0], &byte, 1) != 0) {}
        const pid_t stopper = fork();
        if (stopper == 0) {
            execv(as_postgres_ ? runuser.constData() : pg_ctl.constData(), stop_argv.data());
            _exit(127);
        }
        if (stopper > 0) waitpid(stopper, nullptr, 0);
        execv("/bin/rm", rm_argv);
        _exit(127);
    }
    close(ends[0]);
    if (null >= 0) close(null);
    if (watcher < 0) close(ends[1]);
    // The write end stays open, unread, for the rest of the process: its closing at exit is the signal.
}

// A run's shared cluster outlives the setup test's process, but must not outlive the run (ctest killed, Ctrl-C,
// its cleanup left out). A watcher in a session of its own waits for whichever ends first, the run or the server: the
// run, and it stops the server and removes its directory; the server, and it has nothing to do. Process descriptors
// rather than numbers: by then either number may name another process.
bool PgCluster::watch_over_run(pid_t run, std::string* why) {
    const int run_fd = pidfd_open(run, 0);
    if (run_fd < 0) {
        *why = "cannot watch the run (process " + std::to_string(run) + "): " + std::strerror(errno);
        return false;
    }
    // The run may have ended before its descriptor was taken: this process is then someone else's child.
    if (getppid() != run) {
        *why = "the run (process " + std::to_string(run) + ") ended before its cluster started";
        close(run_fd);
        return false;
    }
    QFile pid_file(data_ + QStringLiteral("/postmaster.pid"));
    bool number = false;
    const pid_t server = pid_file.open(QIODevice::ReadOnly) ? pid_file.readLine().trimmed().toInt(&number) : 0;
    const int server_fd = number ? pidfd_open(server, 0) : -1;
    if (server_fd < 0) {
        *why = "cannot find the server's process in " + pid_file.fileName().toStdString();
        close(run_fd);
        return false;
    }
    QByteArray rm = "rm", rf = "-rf", root = QFile::encodeName(root_);
    char* rm_argv[] = {rm.data(), rf.data(), root.data(), nullptr};
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t watcher = fork();
    if (watcher == 0) {
        setsid();
        // Not the setup test's output: ctest must not wait for the watcher.
        for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
        pollfd ends[] = {{run_fd, POLLIN, 0}, {server_fd, POLLIN, 0}};
        while (poll(ends, 2, -1) <= 0 || (ends[0].revents == 0 && ends[1].revents == 0)) {}
        if (ends[1].revents != 0) _exit(0);
        // An immediate shutdown; a server that ignores it for a minute is killed.
        pidfd_send_signal(server_fd, SIGQUIT, nullptr, 0);
        pollfd server_end{server_fd, POLLIN, 0};
        if (poll(&server_end, 1, 60000) <= 0) pidfd_send_signal(server_fd, SIGKILL, nullptr, 0);
        execv("/bin/rm", rm_argv);
        _exit(127);
    }
    close(run_fd);
    close(server_fd);
    if (null >= 0) close(null);
    if (watcher < 0) {
        *why = "cannot start the run's watcher";
        return false;
    }
    return true;
}

bool PgCluster::stop(std::string* why) {
    if (running_) {
        const QString pg_ctl = bin_ + QStringLiteral("/pg_ctl");
        const Run stopped = run(pg_ctl,
                                {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"),
                                 QStringLiteral("-w"), QStringLiteral("stop")},
                                root_, {}, as_postgres_);
        // A server already gone (its watcher stopped it) leaves a pid file that pg_ctl cannot signal.
        if (!stopped.ok &&
            run(pg_ctl, {QStringLiteral("-D"), data_, QStringLiteral("status")}, root_, {}, as_postgres_).ok) {
            *why = "pg_ctl stop failed: " + stopped.output.toStdString();
            return false;
        }
        running_ = false;
    }
    if (!root_.isEmpty() && QFileInfo::exists(root_) && !QDir(root_).removeRecursively()) {
        *why = "cannot remove " + root_.toStdString();
        return false;
    }
    root_.clear();
    return true;
}

PgCluster::~PgCluster() {
    if (!owned_) return;
    std::string why;
    stop(&why);
}

QString PgCluster::uri(const QString& database, const QString& password) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("host"), socket_dir_);
    // Built by hand: QUrl drops the user and password of an empty host, which libpq reads as the default socket.
    return QStringLiteral("postgresql://%1:%2@/%3?%4")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(user())), QString::fromUtf8(QUrl::toPercentEncoding(password)),
             database, query.toString(QUrl::FullyEncoded));
}

QString PgCluster::fresh_database(std::string* why) {
    // Unique across the processes of a run that share the cluster: a process number comes back within a run (there are
    // only 32768 of them), with another start time.
    static const qint64 started = QDateTime::currentMSecsSinceEpoch();
    const QString name = QStringLiteral("store_%1_%2_%3").arg(getpid()).arg(started).arg(++databases_);
    const Run created =
        run(bin_ + QStringLiteral("/createdb"), {QStringLiteral("-h"), socket_dir_, QStringLiteral("-U"), user(), name},
            root_, {QStringLiteral("PGPASSWORD=") + password()}, false);
    if (!created.ok) {
        *why = "createdb failed: " + created.output.toStdString();
        return {};
    }
    return uri(name, password());
}

}  // namespace tamris::test
