// Date texts: the parser and pattern_check against a plain reading of the format, the text <-> seconds round trip,
// and calendar-month steps.
//
// Input: the text itself; its first eight bytes are also taken as seconds and the next four as a month step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/dates.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tamris;

bool leap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(long long year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// DD/MM/YY HH:MM:SS naming a real moment, read field by field without the parser's pattern.
bool plainlyValid(std::string_view t) {
    if (t.size() != 17) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = i == 2 || i == 5 ? '/' : i == 8 ? ' ' : i == 11 || i == 14 ? ':' : '#';
        if (want == '#' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != want) return false;
    }
    const auto field = [&](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    const int day = field(0), month = field(3), yy = field(6), hour = field(9), minute = field(12), second = field(15);
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1) return false;
    return day <= daysIn(yy >= 69 ? 1900 + yy : 2000 + yy, month);
}

// Seconds whose year a DateFields can hold, with room for a step of any int number of months.
constexpr long long secondsRange = 1LL << 55;

void checkFields(const DateFields& f) {
    FUZZ_CHECK(f.month >= 1 && f.month <= 12);
    FUZZ_CHECK(f.day >= 1 && f.day <= daysIn(f.year, f.month));
    FUZZ_CHECK(f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool valid = plainlyValid(text);
    FUZZ_CHECK(pattern_check(text) == valid);
    FUZZ_CHECK(parse_date(text).has_value() == valid);
    const auto seconds = date_to_seconds(text);
    FUZZ_CHECK(seconds.has_value() == valid);
    if (valid) {
        FUZZ_CHECK(seconds_to_date(*seconds) == text);
        // The two-digit years 69-99 and 00-68 cover 1969 to 2068.
        FUZZ_CHECK(*seconds >= fields_to_seconds({1969, 1, 1, 0, 0, 0}));
        FUZZ_CHECK(*seconds < fields_to_seconds({2069, 1, 1, 0, 0, 0}));
    }

    std::uint8_t raw[12] = {};
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    long long s = 0;
    std::int32_t months = 0;
    std::memcpy(&s, raw, sizeof s);
    std::memcpy(&months, raw + 8, sizeof months);
    s %= secondsRange;

    const DateFields f = seconds_to_fields(s);
    checkFields(f);
    FUZZ_CHECK(fields_to_seconds(f) == s);
    // Any moment writes as a date text, which reads back as the same moment of the century it names.
    const std::string written = seconds_to_date(s);
    FUZZ_CHECK(pattern_check(written));
    if (f.year >= 1969 && f.year <= 2068) FUZZ_CHECK(date_to_seconds(written) == s);

    const long long moved = add_months(s, months);
    const DateFields g = seconds_to_fields(moved);
    checkFields(g);
    FUZZ_CHECK(g.year * 12LL + g.month - 1 == f.year * 12LL + f.month - 1 + months);
    FUZZ_CHECK(g.day == (f.day < daysIn(g.year, g.month) ? f.day : daysIn(g.year, g.month)));
    FUZZ_CHECK(g.hour == f.hour && g.minute == f.minute && g.second == f.second);
    return 0;
}
