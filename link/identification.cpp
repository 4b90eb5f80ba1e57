#include "link/identification.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tamris {
namespace {

using Clock = std::chrono::steady_clock;

// A character on the line is 10 bits: start, 8 data, stop.
Clock::duration identification_wait(double reply_seconds, int baud) {
    const double seconds = reply_seconds + identification_length * 10.0 / baud;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Raw 8N1 at `baud`; false when the port refuses the settings.
bool set_line(int fd, int baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // glibc's cfsetspeed takes the rate in bits per second as well as a B constant.
    return cfsetspeed(&tio, static_cast<speed_t>(baud)) == 0 && tcsetattr(fd, TCSANOW, &tio) == 0;
}

// RTS on or off, the other modem lines as they are.
bool switch_rts(int fd, bool on) {
    int bits = TIOCM_RTS;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

}  // namespace

std::uint16_t crc16_generator_hex(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::vector<std::uint8_t> identification_request(int address) {
    std::vector<std::uint8_t> request{static_cast<std::uint8_t>(address & 0xFF), 17};
    const std::uint16_t crc = crc16_generator_hex(request);
    request.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // Modbus sends the CRC low byte first
    request.push_back(static_cast<std::uint8_t>(crc >> 8));
    return request;
}

std::vector<std::uint8_t> parse_answer(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 6) return {};
    return {bytes.begin() + 3, bytes.end() - 3};
}

Identification exchange_identification(const std::string& port, int baud, int address, double reply_seconds,
                                       int rts_mode, int rts_delay_usec) {
    Identification result;
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return result;
    if (!set_line(fd, baud)) {
        ::close(fd);
        return result;
    }
    tcflush(fd, TCIFLUSH);  // nothing stale may pass for the answer

    const auto deadline = Clock::now() + identification_wait(reply_seconds, baud);
    const auto wait_for = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        return left > 0 && ::poll(&p, 1, static_cast<int>(left) + 1) > 0 && (p.revents & events);
    };

    result.outcome = Identification::Outcome::ok;
    // The adapter sends only while RTS is at its sending level, as the library's requests go; the modem lines are the
    // port's, so this second handle switches the same line.
    const bool rts = rts_mode == 1 || rts_mode == 2;
    const auto rts_hold = std::chrono::microseconds(rts_delay_usec >= 0 ? rts_delay_usec : 10'000'000 / baud);
    if (rts) {
        if (switch_rts(fd, rts_mode == 1))
            std::this_thread::sleep_for(rts_hold);
        else
            result.outcome = Identification::Outcome::io_failed;
    }
    for (const std::uint8_t byte : identification_request(address)) {
        if (result.outcome != Identification::Outcome::ok) break;
        ssize_t written = ::write(fd, &byte, 1);
        while (written < 0 && errno == EAGAIN && wait_for(POLLOUT)) written = ::write(fd, &byte, 1);
        if (written != 1) result.outcome = Identification::Outcome::io_failed;
    }
    if (rts && result.outcome == Identification::Outcome::ok) {
        // Back to listening only once the last byte has left the port.
        ::tcdrain(fd);
        std::this_thread::sleep_for(rts_hold);
        if (!switch_rts(fd, rts_mode != 1)) result.outcome = Identification::Outcome::io_failed;
    }
    std::uint8_t buffer[identification_length];
    while (result.outcome == Identification::Outcome::ok && result.answer.size() < identification_length) {
        if (!wait_for(POLLIN)) break;
        const ssize_t got = ::read(fd, buffer, identification_length - result.answer.size());
        if (got > 0) {
            result.answer.insert(result.answer.end(), buffer, buffer + got);
        } else if (got == 0 || errno != EAGAIN) {
            result.outcome = Identification::Outcome::io_failed;  // the port went away under us
        }
    }
    ::close(fd);
    if (result.outcome == Identification::Outcome::ok && result.answer.size() < identification_length) {
        result.outcome =
            result.answer.empty() ? Identification::Outcome::no_reply : Identification::Outcome::short_reply;
    }
    if (result.outcome == Identification::Outcome::ok) {
        const std::span<const std::uint8_t> frame(result.answer);
        const std::uint16_t crc = crc16_generator_hex(frame.first(identification_length - 2));
        if (frame[0] != static_cast<std::uint8_t>(address & 0xFF) || frame[1] != 17 ||
            frame[identification_length - 2] != (crc & 0xFF) || frame[identification_length - 1] != (crc >> 8))
            result.outcome = Identification::Outcome::bad_reply;
    }
    return result;
}

}  // namespace tamris
