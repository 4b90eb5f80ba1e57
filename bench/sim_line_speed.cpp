// How closely the virtual device's line-speed mode paces a real line: 100 reads of 2 holding registers through
// libmodbus, measured against their computed wire time (request and reply at 10 bits a character, each followed by
// the 3.5-character gap). Also: the same with the meter's reply delay (register 400003) on top, and how long the
// meter takes to drop a megabyte of noise before it answers the request behind it.
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "sim/rtu.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int reads = 100;
constexpr int requestChars = 8;  // address, 3, start (2), quantity (2), CRC (2)
constexpr int replyChars = 9;    // address, 3, byte count, 2 registers, CRC (2)

bool measure(int baud, int replyDelayMs) {
    tamris::sim::ServerOptions options;
    options.baud = baud;
    options.lineSpeed = true;
    options.live = false;
    tamris::sim::Server server(options);
    server.model().set(400003, static_cast<std::uint16_t>(replyDelayMs));
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "virtual device: %s\n", error.c_str());
        return false;
    }
    modbus_t* ctx = modbus_new_rtu(server.path().c_str(), baud, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        return false;
    }
    modbus_flush(ctx);
    std::uint16_t registers[2];
    const auto start = Clock::now();
    int failed = 0;
    for (int i = 0; i < reads; ++i) failed += modbus_read_registers(ctx, 0, 2, registers) != 2;
    const double measured = std::chrono::duration<double>(Clock::now() - start).count();
    modbus_close(ctx);
    modbus_free(ctx);
    const double expected = reads * ((requestChars + replyChars + 7.0) * 10.0 / baud + replyDelayMs / 1000.0);
    std::printf(
        "%7d baud, reply delay %2d ms: %d reads of 2 registers  measured %.4f s  expected %.4f s  ratio %.4f%s\n", baud,
        replyDelayMs, reads, measured, expected, measured / expected, failed ? "  (some reads FAILED)" : "");
    return failed == 0;
}

// A megabyte that starts with the meter's address and a function it does not know, then a read of 400001.
bool noise() {
    tamris::sim::ServerOptions options;
    options.live = false;
    tamris::sim::Server server(options);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "virtual device: %s\n", error.c_str());
        return false;
    }
    const int fd = ::open(server.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    std::vector<std::uint8_t> bytes = {0x01, 0x2B};
    while (bytes.size() < (1u << 20)) bytes.push_back(static_cast<std::uint8_t>(2 + bytes.size() % 254));
    std::vector<std::uint8_t> request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    tamris::sim::appendCrc(request);
    bytes.insert(bytes.end(), request.begin(), request.end());

    const auto start = Clock::now();
    std::size_t sent = 0;
    std::size_t received = 0;
    while (received < 7 && Clock::now() - start < std::chrono::seconds(60)) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        poll(&p, 1, 100);
        if ((p.revents & POLLOUT) && sent < bytes.size())
            if (const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent); n > 0) sent += n;
        std::uint8_t chunk[64];
        if (p.revents & POLLIN)
            if (const ssize_t n = ::read(fd, chunk, sizeof chunk); n > 0) received += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    std::printf("1 MB of noise, then a request: answered after %.3f s%s\n", seconds,
                received >= 7 ? "" : "  (no answer: FAILED)");
    return received >= 7;
}

}  // namespace

int main() {
    bool ok = true;
    for (int baud : {19200, 9600, 115200}) ok = measure(baud, 0) && ok;
    ok = measure(19200, 5) && ok;
    ok = noise() && ok;
    return ok ? 0 : 1;
}
