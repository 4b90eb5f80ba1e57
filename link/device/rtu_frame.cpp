#include "link/device/rtu_frame.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace tamris::device {

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

namespace {

using Clock = timespec;

Clock now() {
    Clock t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

Clock plus(Clock t, const timeval& d) {
    t.tv_sec += d.tv_sec;
    t.tv_nsec += d.tv_usec * 1000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Time left until `deadline`, zero when it has passed.
timespec left(const Clock& deadline) {
    const Clock t = now();
    timespec d{deadline.tv_sec - t.tv_sec, deadline.tv_nsec - t.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_sec -= 1;
        d.tv_nsec += 1000000000L;
    }
    if (d.tv_sec < 0) d = {0, 0};
    return d;
}

bool wait_readable(int fd, const Clock& deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const timespec limit = left(deadline);
        const int rc = ppoll(&p, 1, &limit, nullptr);
        if (rc > 0) return true;  // data, or a hang-up that the read reports
        if (rc == 0 || errno != EINTR) return false;
    }
}

class Reader {
public:
    Reader(int fd, const ReplyTimeouts& timeouts)
        : fd_(fd), timeouts_(timeouts), whole_(plus(now(), timeouts.reply)) {}

    // Reads exactly `n` bytes, never more: the next frame's bytes stay on the line.
    bool read(std::uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (!wait_readable(fd_, next_deadline())) return false;
            const ssize_t rc = ::read(fd_, out + got, n - got);
            if (rc > 0) {
                got += static_cast<std::size_t>(rc);
                started_ = true;
            } else if (rc == 0 || (errno != EAGAIN && errno != EINTR)) {
                return false;  // the line is gone
            }
        }
        return true;
    }

    bool started() const { return started_; }

private:
    Clock next_deadline() const {
        const bool per_byte = timeouts_.byte.tv_sec != 0 || timeouts_.byte.tv_usec != 0;
        return started_ && per_byte ? plus(now(), timeouts_.byte) : whole_;
    }

    int fd_;
    ReplyTimeouts timeouts_;
    Clock whole_;
    bool started_ = false;
};

}  // namespace

ReplyStatus read_reply(int fd, std::uint8_t address, std::uint8_t function, std::uint8_t* reply, std::size_t length,
                       const ReplyTimeouts& timeouts) {
    Reader reader(fd, timeouts);
    if (length < 4) return ReplyStatus::garbled;
    if (!reader.read(reply, 2)) return reader.started() ? ReplyStatus::garbled : ReplyStatus::silent;
    if (reply[1] == (function | 0x80)) {
        std::uint8_t rest[3];  // exception code + CRC
        return reader.read(rest, sizeof rest) ? ReplyStatus::refused : ReplyStatus::garbled;
    }
    if (reply[0] != address || reply[1] != function || !reader.read(reply + 2, length - 2))
        return ReplyStatus::garbled;
    const std::uint16_t crc = crc16(reply, length - 2);
    const bool crc_ok = reply[length - 2] == (crc & 0xFF) && reply[length - 1] == (crc >> 8);
    return crc_ok ? ReplyStatus::ok : ReplyStatus::garbled;
}

}  // namespace tamris::device
