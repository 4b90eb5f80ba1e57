// The device link's network side: a connection to a gateway, bounded by the reply time-out, and the Modbus TCP
// framing (MBAP header) of the frames the link otherwise sends as RTU.
#pragma once
#include <sys/time.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "link/network_port.h"

namespace tamris::device {

struct Connected {
    int fd = -1;     // non-blocking, close-on-exec, Nagle off; -1 on failure
    int result = 0;  // a build_server_result
};

// Connects to `target` within `timeout` (name lookup aside), trying each of its addresses in turn.
Connected connect_to(const NetworkPort& target, const timeval& timeout);

// Writes all of `bytes` before `deadline`; false on an error (errno set) or a time-out (errno ETIMEDOUT). Never
// raises SIGPIPE: a gateway that has gone is a lost port, not the end of the program.
bool send_all(int fd, const std::uint8_t* bytes, std::size_t length, const timespec& deadline);

// MBAP header: transaction id, protocol id 0, the length of what follows (unit id and PDU).
inline constexpr std::size_t mbap_header_length = 7;
// A PDU is at most 253 bytes; the length counts the unit id too.
inline constexpr unsigned mbap_longest_length = 254;

// An RTU frame without its CRC (address, function, data) as a Modbus TCP request: the address is the unit id.
// `adu` has room for mbap_header_length - 1 + length bytes; returns the bytes used.
std::size_t mbap_request(std::uint16_t transaction, const std::uint8_t* frame, std::size_t length, std::uint8_t* adu);

enum class MbapStatus {
    ok,      // a whole ADU: `transaction` and the frame (unit id, PDU, CRC made here) filled in
    silent,  // nothing came before the deadline
    // Not Modbus TCP (a protocol id other than 0, an impossible length) or an ADU cut short by the deadline: the
    // stream is out of step, and only a new connection puts it right.
    garbled,
    lost,  // the gateway closed the connection or it broke
};

// Reads the next ADU, all of it before `deadline`. On ok `frame` (room for longest RTU frame) holds it in RTU form
// so that the link checks it as it checks a serial reply, and `frame_length` its length. On lost, `lost_error` (if
// given) gets the errno of the read, 0 for a connection the gateway closed in order.
MbapStatus read_mbap(int fd, const timespec& deadline, std::uint16_t& transaction, std::uint8_t* frame,
                     std::size_t& frame_length, int* lost_error = nullptr);

}  // namespace tamris::device
