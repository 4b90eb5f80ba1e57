/*
 * Runs child programs through posix_spawnp with their output in pipes. runProcess drains standard
 * output and standard error with poll until both pipes reach end of file, kills the child at the
 * deadline, then reaps it and keeps its exit code. RunningProcess keeps its pipe open while the
 * test runs. readLine buffers raw bytes in pending_ and moves each line it hands out into lines_.
 * waitForLine uses the growth of lines_ to tell a line from a time-out, and wait reaps the child
 * while still draining its output.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <utility>

extern char** environ;

namespace tamris::test {

namespace {

// Starts `argv` with standard output and error into a pipe whose read end is returned (standard error into a pipe of
// its own, `errorEnd`, when it is asked for); -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, int& readEnd, const ProcessPlace& place = {},
            int* errorEnd = nullptr) {
    // errorFds stays {-1, -1} unless a split is asked for, and every later use is guarded by
    // errorEnd.
    int pipeFds[2], errorFds[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of the exec'd child; dup2 clears the flag on the copies at 1
    // and 2, so only those survive.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    if (errorEnd != nullptr && pipe2(errorFds, O_CLOEXEC) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // Without a split, standard error shares the output pipe, so the two streams interleave in the
    // order the child wrote them.
    posix_spawn_file_actions_adddup2(&actions, errorEnd != nullptr ? errorFds[1] : pipeFds[1], 2);
    // Standard input comes from /dev/null, so a child that reads input sees end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!place.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, place.dir.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra first: the first of a name is the one a program reads.
    std::vector<char*> env;
    for (const std::string& e : place.env) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is looked up on PATH; posix_spawnp returns an error number instead of setting errno.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (errorEnd != nullptr) ::close(errorFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        if (errorEnd != nullptr) ::close(errorFds[0]);
        return -1;
    }
    // The caller now owns the read ends and must close them.
    readEnd = pipeFds[0];
    if (errorEnd != nullptr) *errorEnd = errorFds[0];
    return pid;
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped to 0 because a negative poll timeout would mean waiting forever.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const ProcessPlace& place) {
    ProcessResult result;
    int out = -1, errors = -1;
    // Without a split, errors stays -1; poll ignores a negative descriptor, so the loop ends on
    // out alone.
    const pid_t pid = spawn(argv, out, place, place.split ? &errors : nullptr);
    if (pid < 0) {
        result.output = "could not start " + argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    while (out >= 0 || errors >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // After the kill the loop stops; the pipes are closed below and waitpid reaps the
            // child.
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p[2] = {{out, POLLIN, 0}, {errors, POLLIN, 0}};
        // A time-out or an interrupted poll goes round again, so the deadline is checked before
        // each wait.
        if (poll(p, 2, msUntil(deadline)) <= 0) continue;
        for (auto [fd, text] : {std::pair{&out, &result.output}, std::pair{&errors, &result.errors}}) {
            // The pipe's slot in p follows from which descriptor the pair points at: out is slot
            // 0, errors slot 1.
            if (*fd < 0 || p[fd == &out ? 0 : 1].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(*fd, chunk, sizeof chunk);
            if (n > 0) {
                text->append(chunk, static_cast<std::size_t>(n));
            } else {
                // The child closed this output: it is ending.
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    if (out >= 0) ::close(out);
    if (errors >= 0) ::close(errors);
    int status = 0;
    // Blocks until the child ends; after SIGKILL that is prompt, and reaping leaves no zombie.
    waitpid(pid, &status, 0);
    // exitCode stays -1 when the child was killed or ended by a signal.
    if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Standard error goes into the same pipe; if spawning fails pid_ is -1 and started() is false.
RunningProcess::RunningProcess(const std::vector<std::string>& argv) { pid_ = spawn(argv, out_); }

RunningProcess::~RunningProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // wait() sets pid_ to -1 once it has reaped the child, so only a child not yet waited for
        // is killed here.
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

std::string RunningProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines are handed out before reading more: with pending_ "a\nb", this returns
        // "a", lines_ gains "a\n" and pending_ keeps "b".
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            lines_.append(pending_, 0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd p{out_, POLLIN, 0};
        // A partial line without its newline stays in pending_, where output() still shows it.
        if (out_ < 0 || poll(&p, 1, msUntil(deadline)) <= 0) return {};
        char chunk[1024];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return {};
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> RunningProcess::waitForLine(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::size_t before = lines_.size();
        // readLine returns empty both for an empty line and for nothing, so progress is judged by
        // whether lines_ grew.
        std::string line = readLine(left);
        if (lines_.size() == before) return std::nullopt;  // nothing more came: time-out or end
        if (line.find(text) != std::string::npos) return line;
    }
    return std::nullopt;
}

void RunningProcess::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

int RunningProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        // Its output pipe closes when it ends; waiting on it keeps this from spinning.
        pollfd p{out_, POLLIN, 0};
        // Reading here keeps a chatty child from blocking on a full pipe, and what it prints stays
        // in pending_ for output().
        if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char chunk[1024];
            if (const ssize_t n = ::read(out_, chunk, sizeof chunk); n > 0)
                pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Reset after reaping, so the destructor never signals a process id that may have been reused.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tamris::test
