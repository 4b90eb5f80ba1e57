// The device's identification: one raw Modbus RTU request, function 17 (Report Server ID), written on a second handle
// to the port beside the device link library's own, and its answer of fixed length.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamris {

// Address, 17, byte count, 18 characters, run indicator, 2 bytes CRC.
inline constexpr int identification_length = 24;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
std::uint16_t crc16_generator_hex(std::span<const std::uint8_t> bytes);
// Address, 17, CRC low byte, CRC high byte.
std::vector<std::uint8_t> identification_request(int address);
// The identification text of a 24-byte answer: without address, function and byte count, and without the run
// indicator and CRC.
std::vector<std::uint8_t> parse_answer(std::span<const std::uint8_t> bytes);

struct Identification {
    // bad_reply: 24 bytes came, but not from the address asked, not of function 17, or with a wrong CRC (a garbled
    // line or another device): no text of the device's to show.
    enum class Outcome { ok, cannot_open, io_failed, no_reply, short_reply, bad_reply };
    Outcome outcome = Outcome::cannot_open;
    std::vector<std::uint8_t> answer;  // what arrived, at most 24 bytes
};

// Opens `port` (8N1 at `baud`), sends the request for `address` one byte at a time and reads the 24-byte answer.
// The answer may take `reply_seconds` to start and then the line time of its 24 characters; the wait ends there.
// `rts_mode` 1 or 2 (set_rts_mode's): RTS up or down while the request is sent, held `rts_delay_usec` (-1: one
// character's time) before its first byte and after its last has left; a port that cannot switch RTS is io_failed.
Identification exchange_identification(const std::string& port, int baud, int address, double reply_seconds,
                                       int rts_mode = 0, int rts_delay_usec = -1);

}  // namespace tamris
