/*
 * Turns a typed setting such as "f32:449437=0.555" into raw register bits and writes them into a
 * DeviceModel. parseSetting strips an optional width prefix, splits at the first '=', checks the
 * reference (and, for pairs, the register after it) against inRegisterMap, then converts the value
 * by width into `bits`. applySetting only forwards those bits to the model's set or setU32, so
 * every check happens while parsing.
 */
#include "sim/register_setting.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "sim/register_map.h"

namespace tamris::sim {
namespace {

// Accepts unsigned decimal or "0x"/"0X" hexadecimal with nothing around it; the prefix is stripped
// because from_chars does not take it, and the emptiness check then rejects a bare "0x".
std::optional<std::uint64_t> whole(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> decimal(std::string_view text) {
    float value = 0;
    // Fixed format only, so "1e3" stops at 'e' and fails the end check; values outside float range
    // fail through `ec`, and parsed infinities or NaN fail through isfinite.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whole parts of heat system k's totals 1 to 3 lie at 449153 + 12(k − 1) + 2(t − 1), each fraction 6 registers on.
bool heatTotalWhole(int reference) {
    const int offset = reference - 449153;
    return offset >= 0 && offset < 36 && offset % 12 % 2 == 0 && offset % 12 < 6;
}
// The fraction pair of the total whose whole part sits at 449153 is 449159.
constexpr int heatFractionOffset = 6;

}  // namespace

std::optional<RegisterSetting> parseSetting(std::string_view text, std::string* error) {
    // Every error repeats the whole input in quotes before the reason.
    auto fail = [&](const std::string& why) -> std::optional<RegisterSetting> {
        if (error) *error = "\"" + std::string(text) + "\": " + why;
        return std::nullopt;
    };
    RegisterSetting setting;
    std::string_view rest = text;
    if (rest.starts_with("u32:")) {
        setting.width = RegisterSetting::Width::U32;
        rest.remove_prefix(4);
    } else if (rest.starts_with("f32:")) {
        setting.width = RegisterSetting::Width::F32;
        rest.remove_prefix(4);
    } else if (rest.starts_with("heat:")) {
        setting.width = RegisterSetting::Width::HeatTotal;
        rest.remove_prefix(5);
    }
    // The first '=' splits the text, so any further '=' lands in the value and makes its number
    // parse fail.
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos)
        return fail("expected REFERENCE=VALUE, u32:REFERENCE=VALUE or f32:REFERENCE=VALUE");
    const std::string_view reference = rest.substr(0, eq);
    const std::string_view value = rest.substr(eq + 1);
    const auto number = whole(reference);
    // References are decimal only; the 999999 limit keeps the int cast in range.
    if (!number || reference.starts_with("0x") || *number > 999999)
        return fail("\"" + std::string(reference) + "\" is not a register reference such as 400218");
    setting.reference = static_cast<int>(*number);
    if (setting.width == RegisterSetting::Width::HeatTotal && !heatTotalWhole(setting.reference))
        return fail(std::to_string(setting.reference) + " is not the whole part of a heat total (449153, 449155, ...)");
    const bool pair = setting.width != RegisterSetting::Width::U16;
    // A pair needs both registers mapped: "u32:400003=1" fails because 400004 lies between blocks.
    if (!inRegisterMap(setting.reference) || (pair && !inRegisterMap(setting.reference + 1)))
        return fail(std::to_string(setting.reference) + (pair ? " and the register after it are" : " is") +
                    " not in the meter's map");
    switch (setting.width) {
    case RegisterSetting::Width::U16: {
        const auto v = whole(value);
        if (!v || *v > 0xFFFF) return fail("\"" + std::string(value) + "\" is not a whole number 0..65535");
        setting.bits = static_cast<std::uint32_t>(*v);
        break;
    }
    case RegisterSetting::Width::U32: {
        const auto v = whole(value);
        if (!v || *v > 0xFFFFFFFF) return fail("\"" + std::string(value) + "\" is not a whole number 0..4294967295");
        setting.bits = static_cast<std::uint32_t>(*v);
        break;
    }
    case RegisterSetting::Width::F32: {
        const auto v = decimal(value);
        if (!v) return fail("\"" + std::string(value) + "\" is not a decimal number such as 0.555");
        setting.bits = std::bit_cast<std::uint32_t>(*v);
        break;
    }
    case RegisterSetting::Width::HeatTotal: {
        // Parsed as double so the fraction is formed before rounding to float: -5.25 gives whole
        // part -6 and fraction 0.75.
        double v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v, std::chars_format::fixed);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v))
            return fail("\"" + std::string(value) + "\" is not a decimal number such as -5.25");
        const double wholePart = std::floor(v);
        setting.bits = std::bit_cast<std::uint32_t>(static_cast<float>(wholePart));
        setting.fractionReference = setting.reference + heatFractionOffset;
        setting.fractionBits = std::bit_cast<std::uint32_t>(static_cast<float>(v - wholePart));
        break;
    }
    }
    return setting;
}

// HeatTotal writes the whole part first; if that fails, && skips the fraction, so the fraction is
// never written alone.
bool applySetting(DeviceModel& model, const RegisterSetting& setting) {
    if (setting.width == RegisterSetting::Width::U16)
        return model.set(setting.reference, static_cast<std::uint16_t>(setting.bits));
    if (setting.width == RegisterSetting::Width::HeatTotal)
        return model.setU32(setting.reference, setting.bits) &&
               model.setU32(setting.fractionReference, setting.fractionBits);
    return model.setU32(setting.reference, setting.bits);
}

}  // namespace tamris::sim
