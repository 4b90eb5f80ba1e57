/*
 * Builds Modbus RTU request frames byte by byte, with 16-bit fields high byte first and the CRC
 * added by sim::appendCrc. RawClient opens the pseudo-terminal raw at 19200 baud, non-blocking,
 * and bounds every wait with poll. readReply asks sim::replyLength how long the frame under way is
 * and never reads past it, so bytes after one reply stay for the next call. readFor and hungUp
 * cover stray output and a closed peer.
 */
#include "tests/support/sim_raw_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "sim/archive.h"
#include "sim/rtu.h"

namespace tamris::test {
namespace {

using Clock = std::chrono::steady_clock;

// High byte first: 0x1234 becomes 0x12, 0x34.
void push16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Bytes withCrc(Bytes frame) {
    sim::appendCrc(frame);
    return frame;
}

// readRequest(1, 3, 100, 2) gives 01 03 00 64 00 02 followed by the two CRC bytes.
Bytes readRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t quantity) {
    Bytes b{address, function};
    push16(b, start);
    push16(b, quantity);
    return withCrc(b);
}

Bytes writeSingleRequest(std::uint8_t address, std::uint16_t start, std::uint16_t value) {
    Bytes b{address, 6};
    push16(b, start);
    push16(b, value);
    return withCrc(b);
}

Bytes writeMultipleRequest(std::uint8_t address, std::uint16_t start, const std::vector<std::uint16_t>& values) {
    Bytes b{address, 16};
    push16(b, start);
    push16(b, static_cast<std::uint16_t>(values.size()));
    // The byte count is two per register: values {7, 8} give quantity 2, byte count 4, then 00 07
    // 00 08.
    b.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (std::uint16_t v : values) push16(b, v);
    return withCrc(b);
}

Bytes archiveRequest(std::uint8_t address, std::uint16_t archive, std::uint32_t time) {
    const sim::CivilTime c = sim::civilFromSeconds(time);
    Bytes b{address, 0x43};
    push16(b, archive);
    push16(b, 1);
    // Seven bytes follow the archive and count fields: second, minute, hour, day, month, the
    // year's last two digits (year % 100), then 1.
    for (int field : {c.second, c.minute, c.hour, c.day, c.month, c.year % 100, 1})
        b.push_back(static_cast<std::uint8_t>(field));
    return withCrc(b);
}

// at() throws std::out_of_range on a short reply, so a test sees an exception instead of reading
// past the bytes.
std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1)); }
std::uint32_t be32(const Bytes& b, std::size_t at) {
    // High word first, each word big-endian.
    return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

RawClient::RawClient(const std::string& path) {
    // O_NONBLOCK keeps read and write from blocking, since every wait goes through poll; O_NOCTTY
    // keeps the terminal from becoming this process's controlling one.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    // Raw mode passes binary frames through with no line editing or byte translation.
    cfmakeraw(&tio);
    cfsetspeed(&tio, B19200);
    tcsetattr(fd_, TCSANOW, &tio);
    // Discards anything queued before this client opened, so a reply is never mixed with earlier
    // bytes.
    tcflush(fd_, TCIOFLUSH);
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(std::span<const std::uint8_t> bytes) {
    // Partial writes are resumed; on EAGAIN or EINTR it waits up to 100 ms for room, and any other
    // error drops the rest unsent.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

Bytes RawClient::exchange(const Bytes& frame, std::chrono::milliseconds timeout) {
    send(frame);
    return readReply(timeout);
}

Bytes RawClient::readReply(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Bytes reply;
    for (;;) {
        const int expected = sim::replyLength(reply);
        // expected stays non-positive until replyLength can tell the length from the bytes so far;
        // until then reads take one byte at a time.
        if (expected > 0 && reply.size() >= static_cast<std::size_t>(expected)) return reply;
        pollfd p{fd_, POLLIN, 0};
        // On time-out the bytes gathered so far are returned, possibly partial or empty; callers
        // judge by length.
        if (poll(&p, 1, msLeft(deadline)) <= 0 || !(p.revents & POLLIN)) return reply;
        std::uint8_t chunk[300];
        // Never read past the reply, so that what follows stays for the next one.
        const std::size_t want = expected > 0 ? static_cast<std::size_t>(expected) - reply.size() : 1;
        // With expected 9 and 3 bytes in hand, at most 6 more are read.
        const ssize_t n = ::read(fd_, chunk, std::min(want, sizeof chunk));
        if (n <= 0) return reply;
        reply.insert(reply.end(), chunk, chunk + n);
    }
}

// Gathers every byte that arrives within the window regardless of frame boundaries, for example a
// reply sent twice.
Bytes RawClient::readFor(std::chrono::milliseconds window) {
    const auto deadline = Clock::now() + window;
    Bytes got;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0 || !(p.revents & POLLIN)) return got;
        std::uint8_t chunk[300];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return got;
        got.insert(got.end(), chunk, chunk + n);
    }
}

bool RawClient::hungUp(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out means no hang-up was seen.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    std::uint8_t byte;
    const ssize_t n = ::read(fd_, &byte, 1);
    // A read that yields end of file or EIO also counts as a hang-up; if a data byte arrives
    // instead, it is consumed and false is returned.
    return n == 0 || (n < 0 && errno == EIO);
}

}  // namespace tamris::test
