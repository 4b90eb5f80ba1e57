// A bare Modbus RTU client on a serial port, for tests that must see the bytes on the line exactly: it frames
// nothing for the device and checks nothing, so faults show as they are.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamris::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes withCrc(Bytes frame);
Bytes readRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t quantity);
Bytes writeSingleRequest(std::uint8_t address, std::uint16_t start, std::uint16_t value);
Bytes writeMultipleRequest(std::uint8_t address, std::uint16_t start, const std::vector<std::uint16_t>& values);
// 0x43 for the period starting at `time` (device seconds).
Bytes archiveRequest(std::uint8_t address, std::uint16_t archive, std::uint32_t time);
std::uint16_t be16(const Bytes& b, std::size_t at);
std::uint32_t be32(const Bytes& b, std::size_t at);

class RawClient {
public:
    explicit RawClient(const std::string& path);  // raw 8N1, no echo
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void send(std::span<const std::uint8_t> bytes);
    // Sends `frame` (CRC included) and reads one reply by its length; whatever came if `timeout` passes first.
    Bytes exchange(const Bytes& frame, std::chrono::milliseconds timeout = 1000ms);
    Bytes readReply(std::chrono::milliseconds timeout = 1000ms);
    // Everything that arrives within `window`.
    Bytes readFor(std::chrono::milliseconds window);
    // True when the port reports hang-up or an error (the device end closed).
    bool hungUp(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

}  // namespace tamris::test
