/*
 * Spawns a program with standard output and error joined into one pipe and hands out its output
 * line by line. wait_for_line appends reads to output_ and moves scanned_ past every complete line
 * it examines, matching or not, so each line is offered once; the destructor terminates, reaps and
 * closes.
 */
#include "tests/support/link_child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamris::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // If the pipe cannot be made, pid_ stays -1 and started() reports false; O_CLOEXEC keeps the
    // original pipe ends out of the child.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return 0 once the child has closed its copies.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::wait_for_line(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end;
        while ((end = output_.find('\n', scanned_)) != std::string::npos) {
            std::string line = output_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(text) != std::string::npos) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or failed poll loops back, and the deadline check then ends the wait.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;  // the child ended
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace tamris::test
