// A peer program that runs beside a test (socat, a pymodbus server) until the test ends.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tamris::test {

class ChildProcess {
public:
    // `argv[0]` is looked up on PATH; standard output and error are captured together.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // terminates and reaps the child
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next output line containing `text`, waiting at most `timeout`; none when it does not come.
    std::optional<std::string> wait_for_line(std::string_view text, std::chrono::milliseconds timeout);
    const std::string& output() const { return output_; }  // everything read so far

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::size_t scanned_ = 0;  // lines before this offset have been handed out
};

}  // namespace tamris::test
