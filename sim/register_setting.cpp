#include "sim/register_setting.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "sim/register_map.h"

namespace tamris::sim {
namespace {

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
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<RegisterSetting> parseSetting(std::string_view text, std::string* error) {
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
    }
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos)
        return fail("expected REFERENCE=VALUE, u32:REFERENCE=VALUE or f32:REFERENCE=VALUE");
    const std::string_view reference = rest.substr(0, eq);
    const std::string_view value = rest.substr(eq + 1);
    const auto number = whole(reference);
    if (!number || reference.starts_with("0x") || *number > 999999)
        return fail("\"" + std::string(reference) + "\" is not a register reference such as 400218");
    setting.reference = static_cast<int>(*number);
    const bool pair = setting.width != RegisterSetting::Width::U16;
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
    }
    return setting;
}

bool applySetting(DeviceModel& model, const RegisterSetting& setting) {
    if (setting.width == RegisterSetting::Width::U16)
        return model.set(setting.reference, static_cast<std::uint16_t>(setting.bits));
    return model.setU32(setting.reference, setting.bits);
}

}  // namespace tamris::sim
