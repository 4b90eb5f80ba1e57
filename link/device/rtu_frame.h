// Reading RTU replies by length on the line's descriptor, with the reply and byte time-outs in force.
#pragma once
#include <sys/time.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tamris::device {

std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

struct ReplyTimeouts {
    timeval reply;  // until the first byte
    timeval byte;   // between bytes; zero: the whole reply within `reply`
};

enum class ReplyStatus {
    ok,
    silent,   // nothing came within the reply time-out
    refused,  // a whole exception reply
    garbled,  // another address or function, a wrong CRC, a gap, or the line closed
};

// Reads one reply of exactly `length` bytes (CRC included) to a request with `address` and `function` from `fd`.
ReplyStatus read_reply(int fd, std::uint8_t address, std::uint8_t function, std::uint8_t* reply, std::size_t length,
                       const ReplyTimeouts& timeouts);

timespec monotonic_now();
timespec after(timespec t, const timeval& d);

// True when nothing arrives on `fd` for `quiet`.
bool stays_quiet(int fd, const timeval& quiet);

// Reads and drops what arrives until `until` has passed and the line then stays quiet for `quiet`.
void drain(int fd, timespec until, const timeval& quiet);

}  // namespace tamris::device
