// C ABI of the device link library c_files/main.so. The program loads it with dlopen and calls these by name.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What build_server returns.
enum build_server_result {
    build_server_opened = 0,
    build_server_failed = -1,             // any failure not named below
    build_server_bad_argument = -2,       // an address, rate, parity or time-out the line cannot take
    build_server_no_access = -3,          // no permission to open the port
    build_server_no_such_port = -4,       // no such path, or no device behind it
    build_server_not_a_serial_line = -5,  // a directory, a regular file, a device that is no terminal
    build_server_refused = -6,            // a network gateway refused the connection (nothing listens there)
    build_server_unreachable = -7,        // a network gateway did not answer the connection within the reply time-out
    build_server_no_rts = -8,             // an RTS mode is set (set_rts_mode) and the serial port cannot switch RTS
};

// Opens the line for all later calls (closing the one open before); a build_server_result. `port` is a serial path,
// tcp://HOST:PORT (RTU frames over TCP) or modbus-tcp://HOST:PORT (Modbus TCP, unit id = address); the rate and
// parity mean nothing to a network port, and its connect is bounded by the reply time-out.
int build_server(int address, const char* port, int baud, char parity, uint32_t reply_sec, uint32_t reply_usec,
                 uint32_t byte_sec, uint32_t byte_usec);
int close_connection(void);
// 1 when the open line's port has gone (hang-up or I/O error on it, e.g. the adapter was unplugged): every call
// fails at once from then on, until the line is closed or opened again; 0 otherwise.
int port_lost(void);
// The device's identification (Report Server ID, function 17) over the open line, for a network port, where the
// program cannot open a second handle beside the library's (a gateway serves one client): the answer as an RTU frame
// (address, 17, byte count, data, CRC; over Modbus TCP the CRC is made here) into `answer` of room `size`. The number
// of bytes put there, or -1 when no whole, checked answer came within the reply time-out. Over a serial line -1:
// the program asks there itself.
int report_server_id(uint8_t* answer, int size);

int read_discrete_output_type(uint16_t* cells, int index);     // one holding register into cells[0]
int read_discrete_output_type32(uint16_t* cells, int index);   // holding index, index+1
int read_discrete_input(uint16_t* cells, int index);           // one input register
int read_discrete_input32(uint16_t* cells, int index);         // input index, index+1
int read_reg_entry(uint16_t* cells, int index);                // holding index, index+1
int read_reg_entry_input(uint16_t* cells, int index);          // cells has room for 4; input index, index+1 filled
int write_discrete_output_type(uint16_t* cells, int index);    // cells[0] into holding index
int write_discrete_output_type32(uint32_t* cells, int index);  // cells[0] into index (high word), index+1 (low word)
int write_reg_entry(uint16_t* cells, int index);               // cells[0], cells[1] into holding index, index+1

int read_date(uint16_t* cells, int unused);  // device clock, high word first; -1 failure
int write_date(uint16_t* cells, int mode);   // 0 workstation time, 1 typed time; -1 failure
// archive[2], count[2], time[6] (s, min, h, day, month, yy); response has room for 253 bytes; -1 failure.
int read_archive(const uint8_t* archive, const uint8_t* count, const uint8_t* time, int mode, uint8_t* response,
                 int address);

// 1: from now on every exchange confirms a reply equal byte for byte to the frame before by listening for what
// follows (as a new connection's first exchanges do), whatever the line has shown; for reads whose values may be
// written back. 0 (the default): only on evidence of a sick line. Holds across connections; returns the setting
// before.
int doubt_equal_replies(int always);

// RS-485 direction by RTS, for adapters that need the workstation to switch the line to sending: applied by every later
// build_server that opens a serial port (network ports ignore it), until set again. `mode` 0 none (the default: the
// adapter switches by itself), 1 RTS up while a request is sent, 2 RTS down while it is sent; RTS is held so for
// `delay_usec` before the first byte and after the request's wire time (libmodbus's RTS mode), -1 for one character's
// time. A serial port that cannot switch RTS (a pseudo-terminal, a driver without modem control lines) makes
// build_server fail with build_server_no_rts rather than send requests nobody hears. 0, or -1 for a mode or delay
// out of range (0..1000000 or -1), which changes nothing.
int set_rts_mode(int mode, int delay_usec);

// What the last call on the line met when it failed.
enum link_failure_kind {
    link_failure_none = 0,       // it was answered, or no call has been made since build_server
    link_failure_no_answer = 1,  // nothing that answered it came within the reply time-out
    link_failure_exception = 2,  // the device (or a Modbus TCP gateway) refused it with an exception
    link_failure_garbled = 3,    // bytes that are no Modbus frame came: a wrong CRC, noise, a stream not Modbus TCP
    link_failure_closed = 4,     // a gateway closed the connection
    link_failure_reset = 5,      // a gateway's connection was reset
    link_failure_broken = 6,     // the port or the connection failed otherwise (the adapter unplugged)
    link_failure_other = 7,      // anything else, e.g. a request that could not be written in time
};
// A link_failure_kind for the last call on the line; `detail`, if given, gets the exception code of a refusal and
// the errno of a broken, closed or reset line or of another failure (0 for a connection closed in order), else 0.
// build_server starts afresh (after build_server_no_rts: link_failure_other with the errno of switching RTS); a call
// made with no line open, or on a lost port, leaves what ended the line.
int link_failure(int* detail);

#ifdef __cplusplus
}
#endif
