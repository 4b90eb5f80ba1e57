// RTU framing the library does itself, for the device's own function codes that libmodbus cannot frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/time.h>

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

}  // namespace tamris::device
