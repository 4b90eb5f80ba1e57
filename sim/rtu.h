// Modbus RTU framing shared by the virtual device and its tests: CRC and request lengths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamris::sim {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// Appends the CRC, low byte first, as it travels on the wire.
void appendCrc(std::vector<std::uint8_t>& frame);
bool crcValid(std::span<const std::uint8_t> frame);  // the last two bytes are the CRC of the others

// Length of the request starting at `bytes`, CRC included, as its first bytes fix it: 0 while more bytes are
// needed to tell, -1 for a function code whose request length the device does not know.
int requestLength(std::span<const std::uint8_t> bytes);

// Length of the reply to `function`, CRC included, from its first bytes (for the tests' client): 0 while more bytes
// are needed, -1 unknown.
int replyLength(std::span<const std::uint8_t> bytes);

}  // namespace tamris::sim
