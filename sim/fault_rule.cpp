/*
 * Parses a colon-separated fault rule into a FaultRule. The first part names the kind through the
 * table below, and each later part is a key=value pair whose value is a decimal or 0x-hexadecimal
 * whole number. The finished rule is then range-checked. Any failure returns empty, with the
 * reason written to `error` when one is given.
 */
#include "sim/fault_rule.h"

#include <charconv>
#include <vector>

namespace tamris::sim {
namespace {

struct KindName {
    std::string_view name;
    FaultKind kind;
};
// Matched exactly and case-sensitively against the first part of the text.
constexpr KindName kinds[] = {
    {"no-reply", FaultKind::NoReply},
    {"bad-crc", FaultKind::BadCrc},
    {"other-address", FaultKind::OtherAddress},
    {"exception", FaultKind::Exception},
    {"delay", FaultKind::Delay},
    {"split", FaultKind::SplitFrame},
    {"vanish", FaultKind::PortVanishes},
    {"duplicate", FaultKind::Duplicate},
    {"reorder", FaultKind::Reorder},
    {"drop", FaultKind::Drop},
    {"wrong-tid", FaultKind::WrongTransaction},
};

// "a:b" gives {"a", "b"}, "a::" gives {"a", "", ""}, and empty text gives one empty part, so
// parts[0] always exists.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = text.find(by)) != std::string_view::npos; text.remove_prefix(at + 1))
        parts.push_back(text.substr(0, at));
    parts.push_back(text);
    return parts;
}

}  // namespace

std::optional<FaultRule> parseFault(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<FaultRule> {
        if (error) *error = "fault \"" + std::string(text) + "\": " + why;
        return std::nullopt;
    };
    const std::vector<std::string_view> parts = split(text, ':');
    std::optional<FaultKind> kind;
    for (const KindName& k : kinds)
        if (k.name == parts[0]) kind = k.kind;
    if (!kind) return fail("unknown kind \"" + std::string(parts[0]) + "\"");
    FaultRule rule{.kind = *kind};
    // The kind's default delays are set before the keys are read, so an ms= key overrides them.
    if (rule.kind == FaultKind::SplitFrame) rule.delayMs = 5;
    // Long enough that a client which took the first copy has already sent its next request.
    if (rule.kind == FaultKind::Duplicate) rule.delayMs = 30;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t eq = parts[i].find('=');
        if (eq == std::string_view::npos) return fail("expected key=value, got \"" + std::string(parts[i]) + "\"");
        const std::string_view key = parts[i].substr(0, eq);
        const std::string_view value = parts[i].substr(eq + 1);
        // Hexadecimal too, as the meter's own function codes are usually written (0x43).
        const bool hex = value.starts_with("0x") || value.starts_with("0X");
        const std::string_view digits = hex ? value.substr(2) : value;
        int number = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, hex ? 16 : 10);
        // Empty digits ("ms="), trailing text ("ms=5x") and values that overflow int are all
        // refused.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return fail("\"" + std::string(value) + "\" is not a whole number");
        // A key given twice keeps its last value.
        if (key == "function")
            rule.function = number;
        else if (key == "reference")
            rule.reference = number;
        else if (key == "count")
            rule.count = number;
        else if (key == "code")
            rule.exceptionCode = number;
        else if (key == "ms")
            rule.delayMs = number;
        else if (key == "after")
            rule.after = number;
        else
            return fail("unknown key \"" + std::string(key) + "\"");
    }
    // -1 passes; 0 and anything below -1 fail.
    if (rule.count == 0 || rule.count < -1) return fail("count must be positive");
    // Reference 0 passes and places no register condition.
    if (rule.reference != 0 && rule.reference / 100000 != 3 && rule.reference / 100000 != 4)
        return fail("reference must be 3xxxxx or 4xxxxx");
    // Applies to the default code too, even when no code= key was given; a delay of 0 is allowed.
    if (rule.exceptionCode < 1 || rule.exceptionCode > 255 || rule.delayMs < 0)
        return fail("code must be 1..255 and ms not negative");
    if (rule.after < 0) return fail("after must not be negative");
    return rule;
}

}  // namespace tamris::sim
