#include "tests/support/pg_cluster.h"

#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <csignal>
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

}  // namespace

PgCluster* PgCluster::get(std::string* why) {
    static bool tried = false;
    static std::string failure;
    if (!tried) {
        tried = true;
        std::unique_ptr<PgCluster> cluster(new PgCluster);
        if (cluster->start(&failure)) instance() = std::move(cluster);
    }
    if (!instance() && why) *why = failure;
    return instance().get();
}

bool PgCluster::start(std::string* why) {
    bin_ = server_bin();
    if (bin_.isEmpty()) {
        *why = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb; scripts/install-deps.sh --tests)";
        return false;
    }
    as_postgres_ = geteuid() == 0;
    const passwd* postgres = as_postgres_ ? getpwnam("postgres") : nullptr;
    if (as_postgres_ && postgres == nullptr) {
        *why = "running as root and there is no postgres user to run the server as";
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
    watch_over_this_process();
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

PgCluster::~PgCluster() {
    if (running_)
        run(bin_ + QStringLiteral("/pg_ctl"),
            {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
             QStringLiteral("stop")},
            root_, {}, as_postgres_);
    if (!root_.isEmpty()) QDir(root_).removeRecursively();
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
    const QString name = QStringLiteral("store_%1").arg(++databases_);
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
