#include "link/device/rtu_frame.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>

namespace tamris::device {

namespace {

// The CRC of every byte value, so that a frame costs one look-up a byte instead of eight shifts.
constexpr std::array<std::uint16_t, 256> crc_table = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[byte] = crc;
    }
    return table;
}();

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ crc_table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec after_nsec(timespec t, long long nsec) {
    nsec += t.tv_nsec;
    t.tv_sec += static_cast<time_t>(nsec / 1000000000LL);
    t.tv_nsec = static_cast<long>(nsec % 1000000000LL);
    return t;
}

timespec after(timespec t, const timeval& d) {
    return after_nsec(t, static_cast<long long>(d.tv_sec) * 1000000000LL + d.tv_usec * 1000LL);
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

long frame_length(const std::uint8_t* head, std::size_t have) {
    if (have < 2) return 0;
    const std::uint8_t function = head[1];
    if (function & 0x80) return 5;  // address, code, exception code, CRC
    switch (function) {
    case 3:
    case 4:
    case 0x11:                                     // report server id, over a network line
    case 0x43: return have < 3 ? 0 : 5 + head[2];  // address, code, byte count, data, CRC
    case 6:
    case 16:
    case 0x41: return 8;
    case 0x42: return 9;
    default: return -1;
    }
}

namespace {

bool zero(const timeval& t) { return t.tv_sec == 0 && t.tv_usec == 0; }

const timespec& sooner(const timespec& a, const timespec& b) { return earlier(a, b) ? a : b; }

}  // namespace

bool ready_before(int fd, short events, const timespec& deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const timespec now = monotonic_now();
        timespec left{0, 0};
        if (earlier(now, deadline)) {
            left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
        }
        const int rc = ppoll(&p, 1, &left, nullptr);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

bool readable_before(int fd, const timespec& deadline) { return ready_before(fd, POLLIN, deadline); }

FrameReader::FrameReader(int fd, const LineTiming& timing, std::size_t expected)
    : fd_(fd), timing_(timing), expected_(std::min(expected, longest_frame)) {}

FrameStatus FrameReader::next(const timespec& first_by, const timespec& limit) {
    // Bytes read past the last frame are the start of this one.
    std::copy(buffer_ + size_, buffer_ + have_, buffer_);
    have_ -= size_;
    size_ = 0;
    timespec first{};          // arrival of the first byte
    timespec last{};           // arrival of the latest bytes
    bool stamped = false;      // `first` is known
    bool arrived = have_ > 0;  // bytes came since the clock was last read (read only when there is to wait)
    long length = 0;
    for (;;) {
        // A frame from another address is read whole by its length too: a meter's late reply on a shared line is
        // set aside by the caller, not taken for noise that costs the meter asked now its answer.
        if (have_ >= 1 && (buffer_[0] == 0 || buffer_[0] > 247)) return FrameStatus::garbled;
        if (have_ >= 2) {
            length = frame_length(buffer_, have_);
            if (length < 0) return FrameStatus::garbled;
        }
        if (length > 0 && have_ >= static_cast<std::size_t>(length)) break;
        // Towards the expected reply while the length is not known, then exactly to this frame's end.
        const std::size_t want =
            length > 0 ? static_cast<std::size_t>(length) : std::max<std::size_t>(expected_, have_ + 1);
        timespec deadline = first_by;
        if (have_ > 0) {
            if (arrived) {
                last = monotonic_now();
                if (!stamped) first = last;
                stamped = true;
                arrived = false;
            }
            const std::size_t on_wire = length > 0 ? static_cast<std::size_t>(length) : want;
            const timespec whole = zero(timing_.byte)
                                       ? limit
                                       : sooner(after_nsec(after(first, timing_.byte),
                                                           timing_.character_nsec * static_cast<long long>(on_wire)),
                                                limit);
            deadline = zero(timing_.byte) ? whole : sooner(after(last, timing_.byte), whole);
        }
        if (!readable_before(fd_, deadline)) return have_ == 0 ? FrameStatus::silent : FrameStatus::garbled;
        const ssize_t rc = ::read(fd_, buffer_ + have_, want - have_);
        if (rc > 0) {
            have_ += static_cast<std::size_t>(rc);
            arrived = true;
        } else if (rc == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Readable yet nothing to read is a hang-up: a port that is gone is neither silent nor garbled.
            lost_error_ = rc == 0 ? 0 : errno;
            return FrameStatus::lost;
        }
    }
    size_ = static_cast<std::size_t>(length);
    const std::uint16_t crc = crc16(buffer_, size_ - 2);
    if (buffer_[size_ - 2] != (crc & 0xFF) || buffer_[size_ - 1] != (crc >> 8)) return FrameStatus::garbled;
    return FrameStatus::ok;
}

bool FrameReader::drain(const timespec& until, std::size_t* dropped) {
    have_ = size_ = 0;
    std::uint8_t junk[256];
    while (earlier(monotonic_now(), until)) {
        if (!readable_before(fd_, until)) return true;
        const ssize_t rc = ::read(fd_, junk, sizeof junk);
        if (rc == 0 || (rc < 0 && errno != EAGAIN && errno != EINTR)) {
            lost_error_ = rc == 0 ? 0 : errno;
            return false;  // hung up
        }
        if (rc > 0 && dropped != nullptr) *dropped += static_cast<std::size_t>(rc);
    }
    return true;
}

bool port_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF ||
           // a gateway's connection reset or closed under a write
           error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

bool discard_input(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) return false;
    if (tcflush(fd, TCIFLUSH) != 0) {
        // A socket has no input queue to flush: what is waiting is read and dropped.
        std::uint8_t junk[256];
        while (::recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {}
    }
    return true;
}

}  // namespace tamris::device
