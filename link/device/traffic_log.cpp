/*
 * Appends a timestamped hex dump of each request, reply and event to the file named by the
 * TAMRIS_TRAFFIC environment variable, and does nothing when that is unset or empty. Requests get
 * their CRC appended, so they are logged as they go on the wire.
 */
#include "link/device/traffic_log.h"

#include <sys/time.h>
#include <cstdlib>
#include <ctime>

#include "link/device/rtu_frame.h"

namespace tamris::device {

void TrafficLog::openFromEnvironment() {
    close();
    const char* path = std::getenv("TAMRIS_TRAFFIC");
    if (path == nullptr || *path == '\0') return;
    // If fopen fails, file_ stays null and every logging call returns at once.
    file_ = std::fopen(path, "ae");  // append, and not inherited by children
}

void TrafficLog::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void TrafficLog::request(const std::uint8_t* frame, std::size_t length) {
    if (file_ == nullptr) return;
    std::uint8_t whole[longest_frame];
    // A frame too long to hold with its two CRC bytes is not logged; with longest_frame 260, a
    // 259-byte frame would need 261.
    if (length + 2 > sizeof whole) return;
    for (std::size_t i = 0; i < length; ++i) whole[i] = frame[i];
    const std::uint16_t crc = crc16(frame, length);
    // Low CRC byte first, the order a reply's CRC is checked in.
    whole[length] = static_cast<std::uint8_t>(crc & 0xFF);
    whole[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    write('>', whole, length + 2, "request");
}

void TrafficLog::reply(const std::uint8_t* frame, std::size_t length, const char* outcome) {
    if (file_ != nullptr) write('<', frame, length, outcome);
}

void TrafficLog::event(const char* what, const std::uint8_t* bytes, std::size_t length) {
    if (file_ != nullptr) write('!', bytes, length, what);
}

// "2026-12-16 17:55:01.123456 > 01 03 00 00 00 01 84 0A request": local wall time, as the engineer's watch shows it.
void TrafficLog::write(char mark, const std::uint8_t* bytes, std::size_t length, const char* what) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Microseconds are zero-padded to six digits, so 42 prints as .000042.
    std::fprintf(file_, "%s.%06ld %c", stamp, static_cast<long>(now.tv_usec), mark);
    for (std::size_t i = 0; i < length; ++i) std::fprintf(file_, " %02X", bytes[i]);
    std::fprintf(file_, " %s\n", what);
    std::fflush(file_);  // a crash or a pulled cable must not lose the last lines
}

}  // namespace tamris::device
