// Runs a peer program (mbpoll, /usr/bin/python3 with a script) to its end and keeps what it printed.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace tamris::test {

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit by itself (killed at the time-out, or did not start)
    std::string output;  // standard output and standard error together
};

// `argv[0]` is looked up on PATH. The child is killed when `timeout` passes.
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace tamris::test
