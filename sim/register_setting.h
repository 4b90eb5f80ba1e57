// A register value given from outside, as people type it: "400218=3" (one register), "u32:416385=123456" (a
// pair, high word first), "f32:449437=0.555" (a float in a pair, high word first), "heat:449153=-5.25" (a heat
// total by its whole-part pair: whole part floor(x) there, fraction x − floor(x) in its fraction pair, as the
// meter keeps its counters).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/device_model.h"

namespace tamris::sim {

struct RegisterSetting {
    enum class Width { U16, U32, F32, HeatTotal };
    Width width = Width::U16;
    int reference = 0;
    std::uint32_t bits = 0;  // the register's value, or the pair's bits
    // HeatTotal: the fraction's pair and its bits (`bits` holds the whole part's).
    int fractionReference = 0;
    std::uint32_t fractionBits = 0;
};

// Whole numbers are decimal or 0x hexadecimal; a float is a decimal number such as 0.555 or -12. Empty with a
// reason in `error` when the reference (or either register of a pair) is not in the meter's map or the value
// does not fit.
std::optional<RegisterSetting> parseSetting(std::string_view text, std::string* error = nullptr);

// False when the register (pair) is outside the map.
bool applySetting(DeviceModel& model, const RegisterSetting& setting);

}  // namespace tamris::sim
