// Finds the requests in what arrives on the meter's line: by length and CRC, dropping what does not fit.
//
// Dropping a byte moves an offset instead of the bytes behind it, and no frame check looks at more than one
// frame's worth of bytes, so noise costs time in proportion to its length: a megabyte of it once kept the meter
// deaf for half a minute.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamris::sim {

class Framer {
public:
    using Clock = std::chrono::steady_clock;

    void append(std::span<const std::uint8_t> bytes, Clock::time_point arrived);
    // The next whole request, valid until the next append; none while more bytes are needed. `address` is the one
    // the meter answers to: a function it cannot frame is taken only from there. `silent`: the line has been quiet
    // for the gap, so what is left either holds whole frames or goes.
    std::optional<std::span<const std::uint8_t>> next(int address, bool silent);
    // The same for several meters on one line: a function none of them frames is taken from any of `addresses`.
    std::optional<std::span<const std::uint8_t>> next(std::span<const int> addresses, bool silent);
    bool empty() const { return from_ == bytes_.size(); }
    Clock::time_point lastArrival() const { return lastArrival_; }  // when the newest byte came

private:
    std::span<const std::uint8_t> pending() const { return std::span(bytes_).subspan(from_); }

    std::vector<std::uint8_t> bytes_;
    std::size_t from_ = 0;  // bytes before it are taken or dropped
    Clock::time_point lastArrival_{};
};

}  // namespace tamris::sim
