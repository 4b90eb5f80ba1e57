#include "link/device/rtu_frame.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace tamris::device {

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec after(timespec t, const timeval& d) {
    t.tv_sec += d.tv_sec;
    t.tv_nsec += d.tv_usec * 1000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

namespace {

bool zero(const timeval& t) { return t.tv_sec == 0 && t.tv_usec == 0; }

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Time left until `deadline`, zero when it has passed.
timespec left(const timespec& deadline) {
    const timespec t = monotonic_now();
    if (!earlier(t, deadline)) return {0, 0};
    timespec d{deadline.tv_sec - t.tv_sec, deadline.tv_nsec - t.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_sec -= 1;
        d.tv_nsec += 1000000000L;
    }
    return d;
}

// True when `fd` has something to read (or has hung up, which the read then reports) before `deadline`.
bool readable_before(int fd, const timespec& deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const timespec limit = left(deadline);
        const int rc = ppoll(&p, 1, &limit, nullptr);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

class Reader {
public:
    Reader(int fd, const ReplyTimeouts& timeouts)
        : fd_(fd), timeouts_(timeouts), whole_(after(monotonic_now(), timeouts.reply)) {}

    // Reads exactly `n` bytes, never more: whatever follows stays on the line.
    bool read(std::uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const timespec deadline =
                started_ && !zero(timeouts_.byte) ? after(monotonic_now(), timeouts_.byte) : whole_;
            if (!readable_before(fd_, deadline)) return false;
            const ssize_t rc = ::read(fd_, out + got, n - got);
            if (rc > 0) {
                got += static_cast<std::size_t>(rc);
                started_ = true;
            } else if (rc == 0 || (errno != EAGAIN && errno != EINTR)) {
                started_ = true;  // a line that hangs up is not a silent device
                return false;
            }
        }
        return true;
    }

    bool started() const { return started_; }

private:
    int fd_;
    ReplyTimeouts timeouts_;
    timespec whole_;
    bool started_ = false;
};

}  // namespace

ReplyStatus read_reply(int fd, std::uint8_t address, std::uint8_t function, std::uint8_t* reply, std::size_t length,
                       const ReplyTimeouts& timeouts) {
    Reader reader(fd, timeouts);
    if (length < 5) return ReplyStatus::garbled;
    if (!reader.read(reply, 2)) return reader.started() ? ReplyStatus::garbled : ReplyStatus::silent;
    if (reply[0] == address && reply[1] == (function | 0x80)) {
        // exception code + CRC
        if (!reader.read(reply + 2, 3)) return ReplyStatus::garbled;
        const std::uint16_t crc = crc16(reply, 3);
        return reply[3] == (crc & 0xFF) && reply[4] == (crc >> 8) ? ReplyStatus::refused : ReplyStatus::garbled;
    }
    if (reply[0] != address || reply[1] != function || !reader.read(reply + 2, length - 2)) return ReplyStatus::garbled;
    const std::uint16_t crc = crc16(reply, length - 2);
    const bool crc_ok = reply[length - 2] == (crc & 0xFF) && reply[length - 1] == (crc >> 8);
    return crc_ok ? ReplyStatus::ok : ReplyStatus::garbled;
}

bool stays_quiet(int fd, const timeval& quiet) { return !readable_before(fd, after(monotonic_now(), quiet)); }

void drain(int fd, timespec until, const timeval& quiet) {
    const timespec limit = after(until, {1, 0});  // a line that never stops talking is given up
    std::uint8_t junk[256];
    while (earlier(monotonic_now(), limit)) {
        timespec deadline = after(monotonic_now(), quiet);
        if (earlier(deadline, until)) deadline = until;
        if (!readable_before(fd, deadline)) return;
        const ssize_t rc = ::read(fd, junk, sizeof junk);
        if (rc == 0 || (rc < 0 && errno != EAGAIN && errno != EINTR)) return;  // hung up
    }
}

}  // namespace tamris::device
