// Number texts: the parsers agree with one another on any text, and what the formatters write reads back as the
// same value. Runs in a comma-decimal locale when one is installed, which must change nothing.
//
// Input: the text itself; its first eight bytes are also taken as a double (the first four as a float) and the
// ninth picks the number of decimals for fixed-point text.
#include <bit>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/number_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tamris;

void checkParsers(std::string_view text) {
    const auto number = parse_number(text);
    const auto anyNumber = parse_number(text, false);
    const auto single = parse_single(text);
    const auto whole = parse_whole(text);
    const auto wrapped = parse_whole_wrapped(text);

    if (number) {
        FUZZ_CHECK(std::isfinite(*number));
        FUZZ_CHECK(anyNumber && std::bit_cast<std::uint64_t>(*anyNumber) == std::bit_cast<std::uint64_t>(*number));
    }
    if (anyNumber && std::isfinite(*anyNumber)) FUZZ_CHECK(number.has_value());
    // A single is a number of the same text, finite, and the double read rounded to a float or, where that double
    // rounding goes the wrong way, its neighbour.
    if (single) {
        FUZZ_CHECK(std::isfinite(*single));
        FUZZ_CHECK(number.has_value());
        const float viaDouble = static_cast<float>(*number);
        FUZZ_CHECK(*single == viaDouble || std::nextafter(viaDouble, *single) == *single);
    }
    if (number && std::fabs(*number) < 1e38) FUZZ_CHECK(single.has_value());
    if (whole) {
        FUZZ_CHECK(number && *number == static_cast<double>(*whole));
        FUZZ_CHECK(wrapped == static_cast<std::uint64_t>(*whole));
    }
}

void checkRoundTrips(double value, float single, int decimals) {
    const std::string shortest = format_shortest(value);
    const auto back = parse_number(shortest, false);
    FUZZ_CHECK(back.has_value());
    if (std::isnan(value))
        FUZZ_CHECK(std::isnan(*back));
    else
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(value));

    if (std::isfinite(single)) {
        const auto singleBack = parse_single(format_shortest(single));
        FUZZ_CHECK(singleBack && std::bit_cast<std::uint32_t>(*singleBack) == std::bit_cast<std::uint32_t>(single));
    }

    // Fixed-point text reads back as a value that writes as the same text.
    const std::string fixed = format_fixed(value, decimals);
    const auto fixedBack = parse_number(fixed, false);
    FUZZ_CHECK(fixedBack.has_value());
    if (std::isnan(value))
        FUZZ_CHECK(std::isnan(*fixedBack));
    else
        FUZZ_CHECK(format_fixed(*fixedBack, decimals) == fixed);
    if (std::isfinite(value))
        FUZZ_CHECK(std::fabs(*fixedBack - value) <=
                   0.5 * std::pow(10.0, -decimals) * (1 + 1e-9) + std::fabs(value) * 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkParsers(std::string_view(reinterpret_cast<const char*>(data), size));

    std::uint8_t raw[9] = {};
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    double value = 0;
    float single = 0;
    std::memcpy(&value, raw, sizeof value);
    std::memcpy(&single, raw, sizeof single);
    checkRoundTrips(value, single, raw[8] % 21);
    return 0;
}
