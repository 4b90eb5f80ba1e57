#include "cli/line_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/options.h"
#include "cli/summary.h"

extern char** environ;

namespace tamris::cli {

namespace {

struct Running {
    pid_t pid = -1;
    int out = -1;   // read end of its standard error
    int data = -1;  // read end of its standard output
    std::string prefix;
    std::string pending;  // the start of a line not ended yet
    QByteArray output;
};

// This very program again, whatever became of the file it was started from; the arguments go as a list, never
// through a shell, so nothing in a port or a path can turn into a command.
WorkerEnd start(const LineWorker& worker, Running& run) {
    int pipe_fds[2], data_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {WorkerEnd::How::not_started, errno, {}};
    if (pipe2(data_fds, O_CLOEXEC) != 0) {
        const int cause = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {WorkerEnd::How::not_started, cause, {}};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, data_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<std::string> argv = {QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()};
    for (const QString& a : worker.args) argv.push_back(QFile::encodeName(a).toStdString());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // The signal mask goes with it: an interrupt before the child watches for one waits for it there.
    const int spawned = posix_spawn(&run.pid, "/proc/self/exe", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ::close(data_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        ::close(data_fds[0]);
        run.pid = -1;
        return {WorkerEnd::How::not_started, spawned, {}};
    }
    run.out = pipe_fds[0];
    run.data = data_fds[0];
    return {WorkerEnd::How::exited, 0, {}};
}

void put(const std::string& prefix, std::string_view line) {
    std::string out = prefix;
    out.append(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

// Whole lines go out as they come, each at once, so the lines of the workers never mix within one.
void pass_on(Running& run, const char* bytes, std::size_t size) {
    run.pending.append(bytes, size);
    std::size_t from = 0;
    for (std::size_t end = run.pending.find('\n'); end != std::string::npos; end = run.pending.find('\n', from)) {
        put(run.prefix, std::string_view(run.pending).substr(from, end - from));
        from = end + 1;
    }
    run.pending.erase(0, from);
}

WorkerEnd wait_for(Running& run) {
    int status = 0;
    WorkerEnd end{WorkerEnd::How::killed, 0, run.output};
    while (waitpid(run.pid, &status, 0) < 0)
        if (errno != EINTR) return end;
    if (WIFEXITED(status))
        end = {WorkerEnd::How::exited, WEXITSTATUS(status), run.output};
    else if (WIFSIGNALED(status))
        end.code = WTERMSIG(status);
    return end;
}

}  // namespace

std::vector<WorkerEnd> run_line_workers(const std::vector<LineWorker>& workers, Interrupts& interrupts) {
    std::vector<WorkerEnd> ends(workers.size());
    std::vector<Running> runs(workers.size());
    for (std::size_t i = 0; i < workers.size(); ++i) {
        runs[i].prefix = "[" + workers[i].name.toLocal8Bit().toStdString() + "] ";
        ends[i] = start(workers[i], runs[i]);
    }
    bool passed_on = false;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, int*>> which;  // the worker and which of its descriptors
        for (std::size_t i = 0; i < runs.size(); ++i)
            for (int* fd : {&runs[i].out, &runs[i].data})
                if (*fd >= 0) {
                    fds.push_back({*fd, POLLIN, 0});
                    which.emplace_back(i, fd);
                }
        if (fds.empty()) break;
        fds.push_back({interrupts.fd(), POLLIN, 0});
        // The time-out only catches an interrupt that reached another thread's handler rather than the descriptor.
        if (poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) break;
        if (!passed_on && interrupts.arrived()) {
            passed_on = true;
            // The same signal, so that each line ends as this process will.
            for (const Running& run : runs)
                if (run.out >= 0 || run.data >= 0) kill(run.pid, interrupts.signal());
        }
        for (std::size_t k = 0; k < which.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Running& run = runs[which[k].first];
            int& fd = *which[k].second;
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                if (&fd == &run.data)
                    run.output.append(chunk, n);
                else
                    pass_on(run, chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                if (&fd == &run.out) {
                    if (!run.pending.empty()) put(run.prefix, run.pending);
                    run.pending.clear();
                }
                ::close(fd);
                fd = -1;
                // Both its outputs closed: it is ending.
                if (run.out < 0 && run.data < 0) ends[which[k].first] = wait_for(run);
            }
        }
    }
    // Every descriptor polled has closed; one that could not be polled leaves its child to be waited for here.
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i].out >= 0 || runs[i].data >= 0) {
            for (int* fd : {&runs[i].out, &runs[i].data})
                if (*fd >= 0) {
                    ::close(*fd);
                    *fd = -1;
                }
            ends[i] = wait_for(runs[i]);
        }
    return ends;
}

LinesOutcome lines_outcome(const std::vector<WorkerEnd>& ends, const QStringList& names, const QString& incomplete_why,
                           const QString& refused_why) {
    LinesOutcome out;
    int stopped = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const WorkerEnd& end = ends[i];
        const QString& name = names[static_cast<qsizetype>(i)];
        QString why;
        int status = exit_incomplete;
        switch (end.how) {
        case WorkerEnd::How::exited:
            status = end.code;
            why = status == exit_complete                                   ? QString()
                  : status == exit_incomplete                               ? incomplete_why
                  : status == exit_interrupted || status == exit_terminated ? QStringLiteral("stopped")
                                                                            : refused_why;
            break;
        case WorkerEnd::How::killed:
            // What it wrote is whole up to its last record, as after any kill: the next run goes on.
            why = QStringLiteral("ended by signal %1").arg(end.code);
            break;
        case WorkerEnd::How::not_started:
            status = exit_refused;
            why = QStringLiteral("could not be started: %1").arg(QString::fromLocal8Bit(std::strerror(end.code)));
            break;
        }
        // A line that said nothing a script can read is still one of the summary's, with what is known of it.
        if (summary::wanted() && !summary::merge(end.output, name))
            summary::meter({{QStringLiteral("line"), name},
                            {QStringLiteral("status"), QStringLiteral("incomplete")},
                            {QStringLiteral("message"), why}});
        if (status == exit_complete) continue;
        if (status == exit_interrupted || status == exit_terminated) {
            if (stopped == 0) stopped = status;
        } else {
            out.status = std::max(out.status, std::min(status, static_cast<int>(exit_refused)));
        }
        out.incomplete << QStringLiteral("%1 (%2)").arg(name, why);
    }
    if (stopped != 0) out.status = stopped;
    return out;
}

int conclude_lines(const LinesOutcome& outcome, std::size_t count, const char* done) {
    if (outcome.incomplete.isEmpty()) {
        say(QStringLiteral("every line %1 completely (%2)").arg(QLatin1String(done)).arg(count));
        return exit_complete;
    }
    warn(QStringLiteral("%1 of %2 lines not %3 completely: %4")
             .arg(outcome.incomplete.size())
             .arg(count)
             .arg(QLatin1String(done), outcome.incomplete.join(QStringLiteral(", "))));
    return interrupts().arrived() ? interrupts().status() : outcome.status;
}

}  // namespace tamris::cli
