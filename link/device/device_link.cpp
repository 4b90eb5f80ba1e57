// c_files/main.so: the device link over libmodbus. It owns the serial line between build_server and
// close_connection; an internal lock keeps the line whole even if callers forget theirs.
#include "link/device_link.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <modbus.h>

#include "link/device/rtu_frame.h"

#define TAMRIS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tamris::device::ReplyStatus;

// build_server results besides 0, -3 (no access) and -4 (no such port).
constexpr int failed = -1;
constexpr int bad_argument = -2;  // address, rate, parity or time-out the line cannot take
constexpr int not_a_serial_line = -5;

constexpr std::uint8_t fc_read_clock = 0x41;
constexpr std::uint8_t fc_set_clock = 0x42;
constexpr std::uint8_t fc_read_archive = 0x43;
constexpr std::size_t archive_reply_length = 255;  // address, code, byte count 250, record, CRC
constexpr std::size_t archive_copy_length = 253;   // everything but the CRC

std::mutex line_mutex;
modbus_t* line = nullptr;
tamris::device::ReplyTimeouts timeouts{};

bool known_baud(int baud) {
    static constexpr std::array rates{50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
                                      19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int r : rates)
        if (r == baud) return true;
    return false;  // libmodbus would silently fall back to 9600
}

timeval to_timeval(std::uint32_t sec, std::uint32_t usec) {
    return timeval{static_cast<time_t>(sec + usec / 1000000u), static_cast<suseconds_t>(usec % 1000000u)};
}

int open_error_code(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return -3;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return -4;
    case ENOTTY:
    case EISDIR:
    case EINVAL: return not_a_serial_line;
    default: return failed;
    }
}

void close_line() {
    if (line == nullptr) return;
    modbus_close(line);
    modbus_free(line);
    line = nullptr;
}

// Bytes left from an earlier exchange (a reply that came after its time-out) must not pass for this reply.
void discard_input() { tcflush(modbus_get_socket(line), TCIFLUSH); }

// After a garbled reply its tail may still be arriving: read until the line is quiet, then flush. A silent
// device or a whole exception reply skips this, so that a silent device costs one reply time-out and no more.
void recover(bool garbled) {
    if (garbled) {
        const int fd = modbus_get_socket(line);
        const bool per_byte = timeouts.byte.tv_sec != 0 || timeouts.byte.tv_usec != 0;
        const int quiet_ms =
            per_byte ? static_cast<int>(timeouts.byte.tv_sec * 1000 + (timeouts.byte.tv_usec + 999) / 1000) : 20;
        std::uint8_t junk[256];
        for (int rounds = 0; rounds < 64; ++rounds) {  // a babbling line must not hold the caller forever
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0 || read(fd, junk, sizeof junk) <= 0) break;
        }
    }
    modbus_flush(line);
}

template <class Exchange>
int on_line(Exchange exchange) {
    std::lock_guard lock(line_mutex);
    if (line == nullptr) return -1;
    return exchange();
}

// libmodbus frames the standard functions; anything but the full quantity is a failure (3.1.6 returns 0 for
// a reply from another address).
int standard_result(int rc, int expected) {
    if (rc == expected) return 0;
    const bool exception = errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
    recover(errno != ETIMEDOUT && !exception);
    return -1;
}

int read_registers(bool input, std::uint16_t* cells, int index, int quantity) {
    if (cells == nullptr || index < 0 || index + quantity > 0x10000) return -1;
    return on_line([&] {
        std::uint16_t got[2]{};
        discard_input();
        const int rc = input ? modbus_read_input_registers(line, index, quantity, got)
                             : modbus_read_registers(line, index, quantity, got);
        if (standard_result(rc, quantity) != 0) return -1;
        std::memcpy(cells, got, sizeof(std::uint16_t) * quantity);
        return 0;
    });
}

int write_registers(const std::uint16_t* values, int index, int quantity) {
    if (values == nullptr || index < 0 || index + quantity > 0x10000) return -1;
    return on_line([&] {
        discard_input();
        const int rc = quantity == 1 ? modbus_write_register(line, index, values[0])
                                     : modbus_write_registers(line, index, quantity, values);
        return standard_result(rc, quantity);
    });
}

// One exchange of the device's own functions: request without CRC, reply of fixed length.
int device_exchange(const std::uint8_t* request, int request_length, std::uint8_t* reply, std::size_t length) {
    discard_input();
    if (modbus_send_raw_request(line, request, request_length) == -1) {
        recover(false);
        return -1;
    }
    const ReplyStatus status =
        tamris::device::read_reply(modbus_get_socket(line), request[0], request[1], reply, length, timeouts);
    if (status == ReplyStatus::ok) return 0;
    recover(status == ReplyStatus::garbled);
    return -1;
}

}  // namespace

TAMRIS_EXPORT int build_server(int address, const char* port, int baud, char parity, uint32_t reply_sec,
                               uint32_t reply_usec, uint32_t byte_sec, uint32_t byte_usec) {
    std::lock_guard lock(line_mutex);
    close_line();
    if (port == nullptr || *port == '\0') return -4;
    if (address < 0 || address > 247 || !known_baud(baud) || (parity != 'N' && parity != 'E' && parity != 'O'))
        return bad_argument;
    const timeval reply = to_timeval(reply_sec, reply_usec);
    const timeval byte = to_timeval(byte_sec, byte_usec);
    if (reply.tv_sec == 0 && reply.tv_usec == 0) return bad_argument;

    struct stat info{};
    if (stat(port, &info) != 0) return open_error_code(errno);
    if (S_ISDIR(info.st_mode)) return not_a_serial_line;

    modbus_t* ctx = modbus_new_rtu(port, baud, parity, 8, 1);
    if (ctx == nullptr) return failed;
    if (modbus_set_slave(ctx, address) != 0 || modbus_set_response_timeout(ctx, reply.tv_sec, reply.tv_usec) != 0 ||
        modbus_set_byte_timeout(ctx, byte.tv_sec, byte.tv_usec) != 0) {
        modbus_free(ctx);
        return bad_argument;
    }
    if (modbus_connect(ctx) != 0) {
        const int error = errno;
        modbus_free(ctx);
        return open_error_code(error);
    }
    modbus_flush(ctx);
    line = ctx;
    timeouts = {reply, byte};
    return 0;
}

TAMRIS_EXPORT int close_connection(void) {
    std::lock_guard lock(line_mutex);
    close_line();
    return 0;
}

TAMRIS_EXPORT int read_discrete_output_type(uint16_t* cells, int index) { return read_registers(false, cells, index, 1); }
TAMRIS_EXPORT int read_discrete_output_type32(uint16_t* cells, int index) { return read_registers(false, cells, index, 2); }
TAMRIS_EXPORT int read_discrete_input(uint16_t* cells, int index) { return read_registers(true, cells, index, 1); }
TAMRIS_EXPORT int read_discrete_input32(uint16_t* cells, int index) { return read_registers(true, cells, index, 2); }
TAMRIS_EXPORT int read_reg_entry(uint16_t* cells, int index) { return read_registers(false, cells, index, 2); }
TAMRIS_EXPORT int read_reg_entry_input(uint16_t* cells, int index) { return read_registers(true, cells, index, 2); }
TAMRIS_EXPORT int write_discrete_output_type(uint16_t* cells, int index) { return write_registers(cells, index, 1); }
TAMRIS_EXPORT int write_reg_entry(uint16_t* cells, int index) { return write_registers(cells, index, 2); }

TAMRIS_EXPORT int write_discrete_output_type32(uint32_t* cells, int index) {
    if (cells == nullptr) return -1;
    // The device reads the pair high word first.
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(cells[0] >> 16),
                                    static_cast<std::uint16_t>(cells[0] & 0xFFFF)};
    return write_registers(words, index, 2);
}

TAMRIS_EXPORT int read_date(uint16_t* cells, int /*unused*/) {
    if (cells == nullptr) return -1;
    return on_line([&] {
        const std::uint8_t request[] = {static_cast<std::uint8_t>(modbus_get_slave(line)), fc_read_clock};
        std::uint8_t reply[8];  // address, code, clock (4), CRC
        if (device_exchange(request, sizeof request, reply, sizeof reply) != 0) return -1;
        cells[0] = static_cast<std::uint16_t>(reply[2] << 8 | reply[3]);
        cells[1] = static_cast<std::uint16_t>(reply[4] << 8 | reply[5]);
        return 0;
    });
}

TAMRIS_EXPORT int write_date(uint16_t* cells, int mode) {
    if (cells == nullptr || (mode != 0 && mode != 1)) return -1;
    return on_line([&] {
        const std::uint8_t request[] = {static_cast<std::uint8_t>(modbus_get_slave(line)),
                                        fc_set_clock,
                                        static_cast<std::uint8_t>(mode),
                                        static_cast<std::uint8_t>(cells[0] >> 8),
                                        static_cast<std::uint8_t>(cells[0]),
                                        static_cast<std::uint8_t>(cells[1] >> 8),
                                        static_cast<std::uint8_t>(cells[1])};
        std::uint8_t reply[9];  // echo of the request
        if (device_exchange(request, sizeof request, reply, sizeof reply) != 0) return -1;
        if (std::memcmp(reply, request, sizeof request) != 0) {
            recover(false);
            return -1;
        }
        return 0;
    });
}

TAMRIS_EXPORT int read_archive(const uint8_t* archive, const uint8_t* count, const uint8_t* time, int mode,
                               uint8_t* response, int address) {
    if (archive == nullptr || count == nullptr || time == nullptr || response == nullptr || address < 1 ||
        address > 247 || mode < 0 || mode > 255)
        return -1;
    return on_line([&] {
        std::uint8_t request[13] = {static_cast<std::uint8_t>(address), fc_read_archive, archive[0], archive[1],
                                    count[0], count[1]};
        std::memcpy(request + 6, time, 6);
        request[12] = static_cast<std::uint8_t>(mode);
        std::uint8_t reply[archive_reply_length];
        if (device_exchange(request, sizeof request, reply, sizeof reply) != 0) return -1;
        if (reply[2] != 250) {
            recover(false);
            return -1;
        }
        std::memcpy(response, reply, archive_copy_length);
        return 0;
    });
}
