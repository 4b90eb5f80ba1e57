#include "sim/value_limits.h"

#include <bit>
#include <cmath>

namespace tamris::sim {
namespace {

// The abnormal-situation blocks: ten registers per situation, three situations after the eleven formula
// registers of each heat system's block of 41.
constexpr int situationBlocks = 400023, heatSystemStep = 41, situationStep = 10;
// Their constants: two float pairs per situation, twelve registers per heat system.
constexpr int situationConstants = 449189, situationConstantsLast = 449224;

bool situationValueAccepted(int offset, std::uint16_t value) {
    switch (offset) {
    case 0:  // condition kind: not set, Qm, T, P
    case 5:  // reaction kind: failure, Qm, T, P
        return value <= 3;
    case 1:  // parameter numbers
    case 3:
    case 6:
    case 8: return value <= 6;
    case 2:  // comparison: not set, <, >
        return value == 0 || value == 2 || value == 3;
    case 4:  // operator: none (modes 0 and 1), none in the second row, + - * /
    case 9: return value == 0 || (value >= 3 && value <= 7);
    default: return true;  // offset 7 is the meter's own
    }
}

bool valueAccepted(int reference, std::uint16_t value) {
    for (int k = 0; k < 3; ++k) {
        const int first = situationBlocks + heatSystemStep * k;
        if (reference >= first && reference < first + 3 * situationStep)
            return situationValueAccepted((reference - first) % situationStep, value);
    }
    return true;
}

}  // namespace

bool writeAccepted(int start, std::span<const std::uint16_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int reference = start + static_cast<int>(i);
        if (!valueAccepted(reference, values[i])) return false;
        // A situation constant must be a number; only a whole pair can be judged.
        const bool pairStart = reference >= situationConstants && reference < situationConstantsLast &&
                               (reference - situationConstants) % 2 == 0;
        if (pairStart && i + 1 < values.size()) {
            const auto bits = static_cast<std::uint32_t>(values[i]) << 16 | values[i + 1];
            if (!std::isfinite(std::bit_cast<float>(bits))) return false;
        }
    }
    return true;
}

}  // namespace tamris::sim
