// Frame log for diagnosing a line in the field: with TAMRIS_TRAFFIC=FILE in the environment when the link is opened,
// every request and reply is appended to FILE as a timestamped line of hex with its outcome. Off (the default), a
// frame costs one test of a null pointer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tamris::device {

class TrafficLog {
public:
    ~TrafficLog() { close(); }
    void openFromEnvironment();  // reads TAMRIS_TRAFFIC; nothing when it is unset or empty
    void close();
    bool on() const { return file_ != nullptr; }

    // A request as it goes out; its CRC is added here, as the line carries it.
    void request(const std::uint8_t* frame, std::size_t length);
    // A whole frame that came back, with what it was taken for ("reply", "exception", "not the answer").
    void reply(const std::uint8_t* frame, std::size_t length, const char* outcome);
    // Anything else: a time-out, garbled bytes, bytes drained or discarded, a port gone.
    void event(const char* what, const std::uint8_t* bytes = nullptr, std::size_t length = 0);

private:
    void write(char mark, const std::uint8_t* bytes, std::size_t length, const char* what);
    std::FILE* file_ = nullptr;
};

}  // namespace tamris::device
