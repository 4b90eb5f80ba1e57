// Runs a peer program (mbpoll, /usr/bin/python3 with a script) to its end and keeps what it printed.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamris::test {

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit by itself (killed at the time-out, or did not start)
    std::string output;  // standard output and standard error together; standard output alone when split
    std::string errors;  // standard error, when split
};

// Where a child runs: a working directory (empty: this one's) and variables put before this process's environment.
struct ProcessPlace {
    std::string dir;
    std::vector<std::string> env;  // NAME=VALUE
    bool split = false;            // standard error apart from standard output
};

// `argv[0]` is looked up on PATH. The child is killed when `timeout` passes.
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const ProcessPlace& place = {});

// A child that runs beside the test (tamris-sim, socat, a pymodbus server): its output is read line by line while it
// runs.
class RunningProcess {
public:
    explicit RunningProcess(const std::vector<std::string>& argv);
    ~RunningProcess();  // kills it if it still runs
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    bool started() const { return pid_ > 0; }
    std::string readLine(std::chrono::milliseconds timeout);  // without its end; empty on time-out or end
    // The next line that contains `text`, skipping others; none on time-out or end.
    std::optional<std::string> waitForLine(std::string_view text, std::chrono::milliseconds timeout);
    std::string output() const { return lines_ + pending_; }  // everything it printed so far
    void signal(int number);
    int wait(std::chrono::milliseconds timeout);  // exit code; -1 if killed, by a signal or at the time-out

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string lines_;  // lines already handed out, kept for failure messages
};

}  // namespace tamris::test
