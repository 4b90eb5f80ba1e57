// How closely the virtual device's line-speed mode paces a real line: 100 reads of 2 holding registers through
// libmodbus, measured against their computed wire time (request and reply at 10 bits a character, each followed by
// the 3.5-character gap).
#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>

#include "sim/server.h"

namespace {

constexpr int reads = 100;
constexpr int requestChars = 8;  // address, 3, start (2), quantity (2), CRC (2)
constexpr int replyChars = 9;    // address, 3, byte count, 2 registers, CRC (2)

bool measure(int baud) {
    tamris::sim::ServerOptions options;
    options.baud = baud;
    options.lineSpeed = true;
    options.live = false;
    tamris::sim::Server server(options);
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
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < reads; ++i) failed += modbus_read_registers(ctx, 0, 2, registers) != 2;
    const double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    modbus_close(ctx);
    modbus_free(ctx);
    const double wire = reads * (requestChars + replyChars + 7.0) * 10.0 / baud;
    std::printf("%7d baud: %d reads of 2 registers  measured %.4f s  wire %.4f s  ratio %.4f%s\n", baud, reads,
                measured, wire, measured / wire, failed ? "  (some reads FAILED)" : "");
    return failed == 0;
}

}  // namespace

int main() {
    bool ok = true;
    for (int baud : {19200, 9600, 115200}) ok = measure(baud) && ok;
    return ok ? 0 : 1;
}
