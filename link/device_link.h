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

#ifdef __cplusplus
}
#endif
