// Start-up of tamris-monitor to a shown window (median of 5 launches, offscreen) and its resident memory once it has
// connected to the virtual meter. Run from anywhere: the program is found beside this benchmark in the build directory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int out = -1;  // the program's standard output
};

// Starts the program in `dir` with extra environment entries; its stdout comes back through a pipe.
Child launch(const fs::path& dir, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);  // Qt's start-up notes would clutter the figures
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        execl("./tamris-monitor", "tamris-monitor", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Reads the child's stdout until `word` appears or `limit` passes.
bool wait_for_output(int fd, const std::string& word, std::chrono::seconds limit) {
    std::string seen;
    const auto end = Clock::now() + limit;
    while (seen.find(word) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void finish(Child& child) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    close(child.out);
}

long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

}  // namespace

int main() {
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    if (!fs::exists(build / "tamris-monitor") || !fs::exists(build / "c_files/main.so")) {
        std::fprintf(stderr, "bench_startup: build tamris-monitor and main first (looked in %s)\n", build.c_str());
        return 1;
    }

    std::vector<double> starts;
    for (int run = 0; run < 5; ++run) {
        const auto begin = Clock::now();
        Child child = launch(build, {"TAMRIS_EXIT_WHEN_SHOWN=1"});
        const bool shown = wait_for_output(child.out, "shown", std::chrono::seconds(30));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        finish(child);
        if (!shown) {
            std::fprintf(stderr, "bench_startup: the window was not shown\n");
            return 1;
        }
        starts.push_back(ms);
    }
    std::sort(starts.begin(), starts.end());
    std::printf("start-up to a shown window (offscreen, 5 launches): median %.0f ms (min %.0f, max %.0f)\n", starts[2],
                starts.front(), starts.back());

    tamris::sim::Server sim;
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "bench_startup: virtual meter: %s\n", error.c_str());
        return 1;
    }
    Child child = launch(build, {"TAMRIS_AUTOCONNECT=1", "TAMRIS_PORT=" + sim.path()});
    // Connected once the identification request has been answered; then give the window a moment to show it.
    const auto end = Clock::now() + std::chrono::seconds(20);
    bool identified = false;
    while (!identified && Clock::now() < end) {
        for (const auto& request : sim.log()) identified = identified || (request.function == 17 && request.answered);
        if (!identified) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rss = status_kib(child.pid, "VmRSS");
    const long peak = status_kib(child.pid, "VmHWM");
    finish(child);
    sim.stop();
    if (!identified) {
        std::fprintf(stderr, "bench_startup: the program did not connect\n");
        return 1;
    }
    std::printf("resident memory after connecting: %.1f MiB (VmRSS %ld kB, peak %ld kB)\n", rss / 1024.0, rss, peak);
    return 0;
}
