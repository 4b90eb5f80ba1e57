/*
 * Computes the Modbus RTU CRC, appends and checks it, and works out a frame's full length from its
 * leading bytes, so that a reader of a byte stream knows when a request or reply is whole. Both
 * length functions return 0 while too few bytes are in to tell, and -1 for a function code not
 * listed.
 */
#include "sim/rtu.h"

namespace tamris::sim {

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void appendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcValid(std::span<const std::uint8_t> frame) {
    // Fewer than four bytes cannot hold an address, a function code and a CRC, so they never pass.
    if (frame.size() < 4) return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

int requestLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return 0;
    switch (bytes[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;  // address, code, start (2), quantity or value (2), CRC (2)
    case 15:
    case 16:
        // address, code, start (2), quantity (2), byte count, values, CRC
        return bytes.size() < 7 ? 0 : 9 + bytes[6];
    case 17:
    case 0x41: return 4;
    case 0x42: return 9;   // address, code, mode, clock (4), CRC
    case 0x43: return 15;  // address, code, archive (2), count (2), time (6), mode, CRC
    default: return -1;
    }
}

int replyLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return 0;
    const std::uint8_t function = bytes[1];
    // An exception reply has the function's high bit set: address, code, exception code and CRC, 5
    // bytes.
    if (function & 0x80) return 5;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    // A read of 2 registers has byte count 4, giving 5 + 4 = 9 bytes.
    case 17: return bytes.size() < 3 ? 0 : 5 + bytes[2];  // address, code, byte count, data, CRC
    case 5:
    case 6:
    case 15:
    case 16: return 8;
    case 0x41: return 8;
    case 0x42: return 9;
    case 0x43: return 255;
    default: return -1;
    }
}

}  // namespace tamris::sim
