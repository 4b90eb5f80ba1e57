// The one way numbers are read from and written as text in this program: a point as the decimal separator and
// no digit grouping, whatever the process locale; surrounding blanks allowed; at most one sign.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamris {

std::string_view trim_blanks(std::string_view text);

// A decimal number, an exponent allowed ("1e3"). With `finite`, nan and inf are refused (a typed value); a
// device's register may hold them, and they are taken as read then.
std::optional<double> parse_number(std::string_view text, bool finite = true);
// The nearest single-precision float to a decimal text, parsed as a single directly (no double rounding);
// none for a non-number, nan, inf, or a value beyond the single range.
std::optional<float> parse_single(std::string_view text);
// A whole number within the range of long long; "1.0" and "1e3" are not whole numbers.
std::optional<long long> parse_whole(std::string_view text);
// A whole number of any length, reduced modulo 2^64 (two's complement when negative), which keeps it exact modulo
// every smaller power of two: what a register write of 8, 16 or 32 bits needs.
std::optional<std::uint64_t> parse_whole_wrapped(std::string_view text);

// Fixed-point text with exactly `decimals` digits after the point, correctly rounded; "nan", "inf", "-inf" as such.
std::string format_fixed(double value, int decimals);
// The shortest decimal text that reads back as the same double (or float): 0.1 + 0.2 gives 0.30000000000000004.
std::string format_shortest(double value);
std::string format_shortest(float value);
// The shortest text that reads back as the same double, always in positional notation and with at least one
// digit after the point (12.0, 100000.0, 1234.5678), as a total is shown.
std::string format_shortest_decimal(double value);

}  // namespace tamris
