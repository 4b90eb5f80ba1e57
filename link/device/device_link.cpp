// c_files/main.so: the device link. libmodbus opens the serial line, sends the requests and flushes; the
// replies are read by length and checked here for every function, so that a reply from another address, an
// exception, a wrong length or CRC is a failure and a silent device costs one reply time-out, never more.
// An internal lock keeps the line whole even if callers forget theirs.
#include "link/device_link.h"

#include <sys/stat.h>
#include <termios.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <modbus.h>

#include "link/device/rtu_frame.h"

#define TAMRIS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tamris::device::ReplyStatus;

// build_server results besides 0, -3 (no access) and -4 (no such port).
constexpr int failed = -1;
constexpr int bad_argument = -2;  // address, rate, parity or time-out the line cannot take
constexpr int not_a_serial_line = -5;

constexpr std::uint8_t fc_read_holding = 3;
constexpr std::uint8_t fc_read_input = 4;
constexpr std::uint8_t fc_write_single = 6;
constexpr std::uint8_t fc_write_multiple = 16;
constexpr std::uint8_t fc_read_clock = 0x41;
constexpr std::uint8_t fc_set_clock = 0x42;
constexpr std::uint8_t fc_read_archive = 0x43;
constexpr std::size_t archive_reply_length = 255;  // address, code, byte count 250, record, CRC
constexpr std::size_t archive_copy_length = 253;   // everything but the CRC

struct Line {
    modbus_t* ctx = nullptr;
    int fd = -1;
    std::uint8_t address = 1;
    int baud = 19200;
    tamris::device::ReplyTimeouts timeouts{};
    // A request failed: its reply may still come and be taken for the next one's.
    bool late_reply_possible = false;
};

std::mutex line_mutex;
Line line;

bool known_baud(int baud) {
    static constexpr std::array rates{50,   75,   110,  134,   150,   200,   300,    600,    1200,   1800,
                                      2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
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
    if (line.ctx == nullptr) return;
    modbus_close(line.ctx);
    modbus_free(line.ctx);
    line = Line{};
}

// How long the line must stay silent to count as quiet: a byte time-out, and at least the time the device
// needs to put a further request's reply on the wire.
timeval quiet_period(std::size_t request_length, std::size_t reply_length) {
    const long wire_usec =
        static_cast<long>((request_length + reply_length + 7) * 10 * 1000000.0 / line.baud);  // + 3.5 chars each
    const timeval& byte = line.timeouts.byte;
    const long byte_usec = byte.tv_sec * 1000000L + byte.tv_usec;
    const long usec = std::max({byte_usec, wire_usec, 20000L});
    return timeval{usec / 1000000, usec % 1000000};
}

using Check = bool (*)(const std::uint8_t* request, const std::uint8_t* reply);

bool no_check(const std::uint8_t*, const std::uint8_t*) { return true; }

// One request (without CRC) and its reply of `length` bytes, checked by `check`. 0 or -1.
int exchange(const std::uint8_t* request, int request_length, std::uint8_t* reply, std::size_t length,
             Check check = no_check) {
    const timeval quiet = quiet_period(static_cast<std::size_t>(request_length) + 2, length);
    for (int pass = 0; pass < 2; ++pass) {
        const timespec deadline = tamris::device::after(tamris::device::monotonic_now(), line.timeouts.reply);
        // Bytes of an earlier exchange must not pass for this reply.
        tcflush(line.fd, TCIFLUSH);
        ReplyStatus status = ReplyStatus::garbled;
        if (modbus_send_raw_request(line.ctx, request, request_length) != -1) {
            status = tamris::device::read_reply(line.fd, request[0], request[1], reply, length, line.timeouts);
            if (status == ReplyStatus::ok && !check(request, reply)) status = ReplyStatus::garbled;
        }
        if (status != ReplyStatus::ok) {
            // The rest of a garbled reply may still be on its way: let it pass before the next request.
            if (status == ReplyStatus::garbled) tamris::device::drain(line.fd, deadline, quiet);
            modbus_flush(line.ctx);
            line.late_reply_possible = line.late_reply_possible || status != ReplyStatus::refused;
            return -1;
        }
        if (!line.late_reply_possible) return 0;
        // After a failure the reply just read may be the late one of the failed request; this request's own
        // reply then follows at once. Ask again on a clean line.
        if (tamris::device::stays_quiet(line.fd, quiet)) {
            line.late_reply_possible = false;
            return 0;
        }
        tamris::device::drain(line.fd, tamris::device::monotonic_now(), quiet);
        modbus_flush(line.ctx);
    }
    return -1;
}

template <class Exchange>
int on_line(Exchange exchange) {
    std::lock_guard lock(line_mutex);
    if (line.ctx == nullptr) return -1;
    return exchange();
}

void put16(std::uint8_t* at, unsigned value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

unsigned get16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

bool valid_range(int index, int quantity) { return index >= 0 && index + quantity <= 0x10000; }

// Echo of start and quantity (16) or of address and value (6).
bool echoes_request(const std::uint8_t* request, const std::uint8_t* reply) {
    return std::memcmp(request + 2, reply + 2, 4) == 0;
}

int read_registers(std::uint8_t function, std::uint16_t* cells, int index, int quantity) {
    if (cells == nullptr || !valid_range(index, quantity)) return -1;
    return on_line([&] {
        std::uint8_t request[6] = {line.address, function};
        put16(request + 2, static_cast<unsigned>(index));
        put16(request + 4, static_cast<unsigned>(quantity));
        std::uint8_t reply[5 + 2 * 2];  // address, code, byte count, registers, CRC
        const std::size_t length = 5 + 2 * static_cast<std::size_t>(quantity);
        const Check byte_count = [](const std::uint8_t* q, const std::uint8_t* r) { return r[2] == 2 * get16(q + 4); };
        if (exchange(request, sizeof request, reply, length, byte_count) != 0) return -1;
        for (int i = 0; i < quantity; ++i) cells[i] = static_cast<std::uint16_t>(get16(reply + 3 + 2 * i));
        return 0;
    });
}

int write_registers(const std::uint16_t* values, int index, int quantity) {
    if (values == nullptr || !valid_range(index, quantity)) return -1;
    return on_line([&] {
        std::uint8_t request[7 + 2 * 2] = {line.address};
        put16(request + 2, static_cast<unsigned>(index));
        int request_length = 6;
        if (quantity == 1) {
            request[1] = fc_write_single;
            put16(request + 4, values[0]);
        } else {
            request[1] = fc_write_multiple;
            put16(request + 4, static_cast<unsigned>(quantity));
            request[6] = static_cast<std::uint8_t>(2 * quantity);
            for (int i = 0; i < quantity; ++i) put16(request + 7 + 2 * i, values[i]);
            request_length = 7 + 2 * quantity;
        }
        std::uint8_t reply[8];  // address, code, 4 bytes echoed, CRC
        return exchange(request, request_length, reply, sizeof reply, echoes_request);
    });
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

    struct stat info {};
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
    line.ctx = ctx;
    line.fd = modbus_get_socket(ctx);
    line.address = static_cast<std::uint8_t>(address);
    line.baud = baud;
    line.timeouts = {reply, byte};
    return 0;
}

TAMRIS_EXPORT int close_connection(void) {
    std::lock_guard lock(line_mutex);
    close_line();
    return 0;
}

TAMRIS_EXPORT int read_discrete_output_type(uint16_t* cells, int index) {
    return read_registers(fc_read_holding, cells, index, 1);
}
TAMRIS_EXPORT int read_discrete_output_type32(uint16_t* cells, int index) {
    return read_registers(fc_read_holding, cells, index, 2);
}
TAMRIS_EXPORT int read_discrete_input(uint16_t* cells, int index) {
    return read_registers(fc_read_input, cells, index, 1);
}
TAMRIS_EXPORT int read_discrete_input32(uint16_t* cells, int index) {
    return read_registers(fc_read_input, cells, index, 2);
}
TAMRIS_EXPORT int read_reg_entry(uint16_t* cells, int index) {
    return read_registers(fc_read_holding, cells, index, 2);
}
TAMRIS_EXPORT int read_reg_entry_input(uint16_t* cells, int index) {
    return read_registers(fc_read_input, cells, index, 2);
}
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
        const std::uint8_t request[] = {line.address, fc_read_clock};
        std::uint8_t reply[8];  // address, code, clock (4), CRC
        if (exchange(request, sizeof request, reply, sizeof reply) != 0) return -1;
        cells[0] = static_cast<std::uint16_t>(get16(reply + 2));
        cells[1] = static_cast<std::uint16_t>(get16(reply + 4));
        return 0;
    });
}

TAMRIS_EXPORT int write_date(uint16_t* cells, int mode) {
    if (cells == nullptr || (mode != 0 && mode != 1)) return -1;
    return on_line([&] {
        std::uint8_t request[7] = {line.address, fc_set_clock, static_cast<std::uint8_t>(mode)};
        put16(request + 3, cells[0]);
        put16(request + 5, cells[1]);
        std::uint8_t reply[9];  // echo of the request
        return exchange(request, sizeof request, reply, sizeof reply,
                        [](const std::uint8_t* q, const std::uint8_t* r) { return std::memcmp(q, r, 7) == 0; });
    });
}

TAMRIS_EXPORT int read_archive(const uint8_t* archive, const uint8_t* count, const uint8_t* time, int mode,
                               uint8_t* response, int address) {
    if (archive == nullptr || count == nullptr || time == nullptr || response == nullptr || address < 1 ||
        address > 247 || mode < 0 || mode > 255)
        return -1;
    return on_line([&] {
        std::uint8_t request[13] = {
            static_cast<std::uint8_t>(address), fc_read_archive, archive[0], archive[1], count[0], count[1]};
        std::memcpy(request + 6, time, 6);
        request[12] = static_cast<std::uint8_t>(mode);
        std::uint8_t reply[archive_reply_length];
        if (exchange(request, sizeof request, reply, sizeof reply,
                     [](const std::uint8_t*, const std::uint8_t* r) { return r[2] == 250; }) != 0)
            return -1;
        std::memcpy(response, reply, archive_copy_length);
        return 0;
    });
}
