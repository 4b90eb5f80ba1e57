// Date texts DD/MM/YY HH:MM:SS, read and written as seconds since 01/01/70 00:00:00 taken as UTC: the device
// clock has no zone and no daylight saving.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tamris {

inline constexpr const char* date_format = "%d/%m/%y %H:%M:%S";
inline constexpr const char* regex_pattern =
    R"((0[1-9]|[12][0-9]|3[01])/(0[1-9]|1[0-2])/[0-9]{2} ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])";

struct DateFields {
    int year = 1970;  // full year; the text's two digits 69-99 mean 19xx, 00-68 mean 20xx
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// True exactly for a 17-character date text naming a real calendar moment.
bool pattern_check(std::string_view text);

std::optional<DateFields> parse_date(std::string_view text);  // none unless pattern_check holds
std::optional<long long> date_to_seconds(std::string_view text);
std::string seconds_to_date(long long seconds);
long long fields_to_seconds(const DateFields& fields);
DateFields seconds_to_fields(long long seconds);

// `seconds` moved by whole calendar months, the day clamped to the last day of the target month.
long long add_months(long long seconds, int months);

// A date as an engineer types it into a date field or on a command line, in the program's own form: a date text as it
// stands, the usual Russian DD.MM.YYYY or DD.MM.YY, or ISO's YYYY-MM-DD, each alone (midnight) or followed by one
// blank and HH:MM:SS (ISO's "T" too). None unless the result passes pattern_check, so a four-digit year must be one
// that two digits name (1969 to 2068).
std::optional<std::string> typed_date_text(std::string_view text);

// `seconds` as ISO's YYYY-MM-DD HH:MM:SS, for what scripts read.
std::string seconds_to_iso(long long seconds);

}  // namespace tamris
