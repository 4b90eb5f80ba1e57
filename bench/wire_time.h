// Wire time of what the virtual device logged: the bytes each exchange puts on the line, request and reply with
// their CRC, plus the two 3.5-character silences that frame them, at 10 bits a character.
#pragma once
#include <cstddef>
#include <vector>

#include "sim/request_log.h"

namespace tamris::bench {

inline std::size_t exchange_bytes(const sim::LogEntry& entry) {
    const auto q = static_cast<std::size_t>(entry.quantity);
    switch (entry.function) {
    case 3:
    case 4: return 8 + 5 + 2 * q;
    case 6: return 8 + 8;
    case 16: return 9 + 2 * q + 8;
    case 0x41: return 4 + 8;
    case 0x42: return 9 + 9;
    case 0x43: return 15 + 255;  // one archive record: the 13-byte request and the 250-byte record, with CRCs
    default: return 0;
    }
}

inline double wire_ms(const std::vector<sim::LogEntry>& log, int baud) {
    std::size_t characters = 0;
    for (const auto& entry : log) characters += exchange_bytes(entry) + 7;
    return static_cast<double>(characters) * 10.0 / baud * 1000.0;
}

}  // namespace tamris::bench
