/*
 * Reads and writes numbers as text through std::from_chars and std::to_chars, so the process
 * locale never changes the decimal point or adds grouping. Each parser first passes its text
 * through unsigned_or_minus, which trims blanks and drops one leading "+", because from_chars
 * accepts a leading minus but no plus. A parse counts only when it consumes the whole remaining
 * text without error. The formatters write into fixed stack buffers and always spell nan the same
 * way.
 */
#include "link/number_text.h"

#include <charconv>
#include <cmath>

namespace tamris {

namespace {

// The text without blanks and one leading "+"; none when a second sign follows.
std::optional<std::string_view> unsigned_or_minus(std::string_view text) {
    text = trim_blanks(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // "+-5" is refused here, because once the "+" is gone from_chars would read "-5" as a
        // valid number.
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    // An all-blank text, or a lone "+", leaves nothing to parse.
    if (text.empty()) return std::nullopt;
    return text;
}

template <class T>
std::string shortest(T value) {
    // Every nan becomes "nan", whatever its sign bit.
    if (std::isnan(value)) return "nan";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) return {};
    // For "  12 ", first is 2 and the last non-blank is 3, so the length is 2 and the result is
    // "12".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<double> parse_number(std::string_view text, bool finite) {
    const auto body = unsigned_or_minus(text);
    if (!body) return std::nullopt;
    double value = 0;
    const char* end = body->data() + body->size();
    const auto [p, error] = std::from_chars(body->data(), end, value);
    // "12abc" stops at 'a', so p != end; "1e400" sets result_out_of_range; both give none.
    if (p != end || error != std::errc()) return std::nullopt;
    // With finite false, a register's nan or inf passes through as read.
    if (finite && !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> parse_single(std::string_view text) {
    const auto body = unsigned_or_minus(text);
    if (!body) return std::nullopt;
    const char* end = body->data() + body->size();
    // Beyond even the double range (1e400, 1e-400) is no value worth sending.
    double wide = 0;
    // Parsing as a double first checks the syntax and refuses anything beyond the double range.
    const auto [p, error] = std::from_chars(body->data(), end, wide);
    if (p != end || error != std::errc()) return std::nullopt;
    float single = 0;
    // Parsing straight to float rounds only once; this reports out of range both for overflow and
    // for underflow.
    if (std::from_chars(body->data(), end, single).ec == std::errc::result_out_of_range) {
        // Underflow has |wide| < 1: "1e-50" casts to 0. "1e39" has |wide| >= 1 and is refused.
        if (!(std::fabs(wide) < 1)) return std::nullopt;  // too large for a single
        single = static_cast<float>(wide);                // too small: zero or a subnormal, as the cast gives
    }
    // "inf" and "nan" parse without error and are refused here.
    if (!std::isfinite(single)) return std::nullopt;
    return single;
}

std::optional<long long> parse_whole(std::string_view text) {
    const auto body = unsigned_or_minus(text);
    if (!body) return std::nullopt;
    long long value = 0;
    const char* end = body->data() + body->size();
    const auto [p, error] = std::from_chars(body->data(), end, value);
    // "1.0" stops at the point, and "9223372036854775808" is out of range.
    if (p != end || error != std::errc()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_whole_wrapped(std::string_view text) {
    auto body = unsigned_or_minus(text);
    if (!body) return std::nullopt;
    const bool negative = body->front() == '-';
    if (negative) body->remove_prefix(1);
    // A lone "-" has no digits.
    if (body->empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : *body) {
        if (c < '0' || c > '9') return std::nullopt;
        // Unsigned arithmetic wraps, so "18446744073709551617" gives 1.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // ~value + 1 is negation modulo 2^64: "-1" gives all ones, whose low 16 bits are 0xFFFF.
    return negative ? ~value + 1 : value;
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    char text[400];  // DBL_MAX has 309 digits before the point
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // A result that does not fit the buffer, such as a huge `decimals`, gives "error".
    if (result.ec != std::errc()) return "error";
    return std::string(text, result.ptr);
}

std::string format_shortest(double value) { return shortest(value); }
std::string format_shortest(float value) { return shortest(value); }

std::string format_shortest_decimal(double value) {
    // inf and nan take the shortest form ("inf", "-inf", "nan").
    if (!std::isfinite(value)) return shortest(value);
    char text[400];  // DBL_MAX has 309 digits before the point
    // Fixed format without a precision gives the shortest round-trip digits in positional form:
    // 1e5 becomes "100000", and the next line makes it "100000.0".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string shown(text, result.ptr);
    if (shown.find('.') == std::string::npos) shown += ".0";
    return shown;
}

}  // namespace tamris
