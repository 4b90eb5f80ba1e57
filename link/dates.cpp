/*
 * Converts between the DD/MM/YY HH:MM:SS date text, its fields and seconds since 1970, using the
 * device library's day-count conversions for the calendar. parse_date is the one reader of the
 * text: date_to_seconds, pattern_check and typed_date_text all go through it. typed_date_text
 * first rewrites the forms it accepts into the program's own. The writers go the other way,
 * through seconds_to_fields.
 */
#include "link/dates.h"

#include <cstdio>
#include <regex>

#include "link/device/archive_time.h"

namespace tamris {

namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

using device::days_from_civil;

// Rounds toward negative infinity: floor_div(-1, 86400) is 0 - 1 = -1, where plain division gives
// 0.
long long floor_div(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Reads two ASCII digits unchecked, so callers pass only text that the regex or a digit test has
// vetted.
int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

}  // namespace

std::optional<DateFields> parse_date(std::string_view text) {
    static const std::regex pattern(regex_pattern);
    // The pattern fixes every field's width, so a date text is exactly 17 characters.
    if (text.size() != 17 || !std::regex_match(text.begin(), text.end(), pattern)) return std::nullopt;
    DateFields f;
    const int yy = two_digits(text, 6);
    // The 69 pivot: "69" gives 1969 and "68" gives 2068.
    f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
    f.month = two_digits(text, 3);
    f.day = two_digits(text, 0);
    f.hour = two_digits(text, 9);
    f.minute = two_digits(text, 12);
    f.second = two_digits(text, 15);
    // The regex lets 31 stand in any month; this rejects 31/04, and 29/02 of a year that is not
    // leap, while 29/02/24 passes.
    if (f.day > days_in_month(f.year, f.month)) return std::nullopt;
    return f;
}

bool pattern_check(std::string_view text) { return text.size() <= 19 && parse_date(text).has_value(); }

namespace {

// The two digits of a four-digit year, when they name it: 69..99 are 19xx, 00..68 20xx.
std::optional<std::string_view> year_digits(std::string_view year) {
    if (year.size() != 4) return std::nullopt;
    for (const char c : year)
        if (c < '0' || c > '9') return std::nullopt;
    // The leading digits must be the century the pivot gives: "1969" gives "69", and "2069" is
    // refused because 69 means 1969.
    if (year.substr(0, 2) != (two_digits(year, 2) >= 69 ? "19" : "20")) return std::nullopt;
    return year.substr(2);
}

}  // namespace

std::optional<std::string> typed_date_text(std::string_view text) {
    if (pattern_check(text)) return std::string(text);
    // The day, month and two-digit year in hand, the fields' digits are left to the one parser above, once rewritten
    // into its form.
    std::string_view day, month, year, time = "00:00:00";
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        // YYYY-MM-DD
        const auto digits = year_digits(text.substr(0, 4));
        if (!digits) return std::nullopt;
        year = *digits;
        month = text.substr(5, 2);
        day = text.substr(8, 2);
        if (text.size() > 10) {
            // Anything after the date must start with one blank or 'T'; the rest is checked as the
            // time by pattern_check.
            if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
            time = text.substr(11);
        }
    } else if (text.size() >= 8 && text[2] == '.' && text[5] == '.') {
        // DD.MM.YYYY or DD.MM.YY
        const std::size_t blank = text.find(' ');
        const std::string_view date = text.substr(0, blank);
        // The year is whatever follows the second dot up to the first blank, so only 2 or 4
        // characters pass.
        year = date.substr(6);
        if (year.size() == 4) {
            const auto digits = year_digits(year);
            if (!digits) return std::nullopt;
            year = *digits;
        } else if (year.size() != 2) {
            return std::nullopt;
        }
        day = date.substr(0, 2);
        month = date.substr(3, 2);
        if (blank != std::string_view::npos) time = text.substr(blank + 1);
    } else {
        return std::nullopt;
    }
    std::string program;
    // For example "2024-03-05T10:20:30" becomes "05/03/24 10:20:30", and "05.03.2024" becomes
    // "05/03/24 00:00:00".
    program.append(day).append("/").append(month).append("/").append(year).append(" ").append(time);
    if (!pattern_check(program)) return std::nullopt;
    return program;
}

std::string seconds_to_iso(long long seconds) {
    const DateFields f = seconds_to_fields(seconds);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return text;
}

long long fields_to_seconds(const DateFields& f) {
    // The day count is long long, so the sum does not overflow int: 02/01/70 00:00:01 gives 86400
    // + 1 = 86401.
    return days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

DateFields seconds_to_fields(long long seconds) {
    DateFields f;
    const long long days = floor_div(seconds, 86400);
    // With the floored day, rest always lies in 0..86399: -1 second gives day -1 and rest 86399,
    // which is 31/12/1969 23:59:59.
    const long long rest = seconds - days * 86400;
    const device::CivilDate date = device::civil_from_days(days);
    f.year = date.year;
    f.month = date.month;
    f.day = date.day;
    f.hour = static_cast<int>(rest / 3600);
    f.minute = static_cast<int>(rest / 60 % 60);
    f.second = static_cast<int>(rest % 60);
    return f;
}

std::optional<long long> date_to_seconds(std::string_view text) {
    const auto fields = parse_date(text);
    if (!fields) return std::nullopt;
    return fields_to_seconds(*fields);
}

std::string seconds_to_date(long long seconds) {
    const DateFields f = seconds_to_fields(seconds);
    // Kept non-negative for years before 0 as well; 1969 prints 69 and 2068 prints 68.
    const int yy = ((f.year % 100) + 100) % 100;
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", f.day, f.month, yy, f.hour, f.minute, f.second);
    return text;
}

long long add_months(long long seconds, int months) {
    DateFields f = seconds_to_fields(seconds);
    // Months are counted from year 0, so carrying across years takes one floor division:
    // 15/01/2024 less one month is index 2024*12 - 1, which gives year 2023 and month 12.
    const long long month_index = static_cast<long long>(f.year) * 12 + (f.month - 1) + months;
    f.year = static_cast<int>(floor_div(month_index, 12));
    f.month = static_cast<int>(month_index - static_cast<long long>(f.year) * 12) + 1;
    // 31/01/2024 plus one month lands on 29/02/2024; the time of day is kept.
    if (f.day > days_in_month(f.year, f.month)) f.day = days_in_month(f.year, f.month);
    return fields_to_seconds(f);
}

}  // namespace tamris
