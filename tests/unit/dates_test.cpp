/*
 * Tests the date helpers against the device's fixed two-digit-year text form. pattern_check
 * accepts only that exact form of a real calendar date. typed_date_text rewrites the program form,
 * a dotted day-first form or an ISO form into that text, or returns nothing. date_to_seconds and
 * seconds_to_date convert both ways as UTC, and seconds_to_iso gives the ISO text. add_months
 * steps whole calendar months, and device::next_period_start finds the next hour, midnight or
 * month start. Each table is a parameterised suite, and every case is named by its row's name
 * field.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link/dates.h"
#include "link/device/archive_time.h"

namespace tamris {
namespace dates_test {

struct CheckRow {
    const char* name;
    const char* text;
    bool valid;
};

class PatternCheck : public ::testing::TestWithParam<CheckRow> {};

// The form has fixed widths: two digits per field, slashes, one space and colons, with nothing
// before or after. The day must also exist: 29/02/00 passes because 2000 is a leap year, while
// 29/02/21 fails.
TEST_P(PatternCheck, AcceptsExactlyRealDateTexts) {
    EXPECT_EQ(pattern_check(GetParam().text), GetParam().valid) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Dates, PatternCheck,
    ::testing::Values(
        CheckRow{"epoch", "01/01/70 00:00:00", true}, CheckRow{"leap_day_2020", "29/02/20 12:00:00", true},
        CheckRow{"leap_day_2000", "29/02/00 00:00:00", true},
        CheckRow{"last_second_of_1999", "31/12/99 23:59:59", true},
        CheckRow{"no_leap_day_2021", "29/02/21 12:00:00", false},
        CheckRow{"thirty_first_of_february", "31/02/24 00:00:00", false},
        CheckRow{"thirty_first_of_april", "31/04/23 00:00:00", false},
        CheckRow{"one_digit_day", "1/01/70 00:00:00", false}, CheckRow{"hour_24", "01/01/70 24:00:00", false},
        CheckRow{"second_60", "01/01/70 00:00:60", false}, CheckRow{"day_0", "00/01/70 00:00:00", false},
        CheckRow{"month_13", "01/13/70 00:00:00", false}, CheckRow{"trailing_blank", "01/01/70 00:00:00 ", false},
        CheckRow{"trailing_digits", "01/01/70 00:00:001", false},
        CheckRow{"leading_blank", " 01/01/70 00:00:00", false}, CheckRow{"dashes", "01-01-70 00:00:00", false},
        CheckRow{"two_blanks", "01/01/70  0:00:00", false}, CheckRow{"four_digit_year", "01/01/1970 00:00:00", false},
        // The Russian and ISO forms are typed_date_text's, rewritten into the date text, which is the device's alone.
        CheckRow{"russian_form", "16.12.2026", false}, CheckRow{"russian_form_with_time", "16.12.26 00:00:00", false},
        CheckRow{"iso_form", "2026-12-16 00:00:00", false}, CheckRow{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null text marks an input that typed_date_text must reject.
struct TypedRow {
    const char* name;
    const char* typed;
    const char* text;  // nullptr: no date
};

class TypedDate : public ::testing::TestWithParam<TypedRow> {};

TEST_P(TypedDate, IsTheProgramsOwnTextOfTheDateTyped) {
    const TypedRow& row = GetParam();
    const std::optional<std::string> text = typed_date_text(row.typed);
    // On an unexpected result, value_or("") puts the text that came back into the failure message.
    if (row.text == nullptr) {
        EXPECT_FALSE(text.has_value()) << '"' << row.typed << "\" gave " << text.value_or("");
    } else {
        EXPECT_EQ(text, std::optional<std::string>(row.text)) << '"' << row.typed << '"';
    }
}

// For example, "16.12.2026" becomes "16/12/26 00:00:00": a missing time means midnight, and the
// year is cut to two digits. Years outside 1969 to 2068 are rejected, as are times without
// seconds. ISO accepts a space or T between date and time, but no zone mark.
INSTANTIATE_TEST_SUITE_P(
    Dates, TypedDate,
    ::testing::Values(
        TypedRow{"program_form", "15/03/24 09:30:00", "15/03/24 09:30:00"},
        TypedRow{"russian_date", "16.12.2026", "16/12/26 00:00:00"},
        TypedRow{"russian_date_and_time", "16.12.2026 00:00:00", "16/12/26 00:00:00"},
        TypedRow{"russian_date_and_afternoon", "16.12.2026 17:05:09", "16/12/26 17:05:09"},
        TypedRow{"two_digit_year", "16.12.26", "16/12/26 00:00:00"},
        TypedRow{"two_digit_year_and_time", "16.12.26 23:59:59", "16/12/26 23:59:59"},
        TypedRow{"first_year_two_digits_name", "01.01.1969", "01/01/69 00:00:00"},
        TypedRow{"last_year_two_digits_name", "31.12.2068 23:59:59", "31/12/68 23:59:59"},
        TypedRow{"leap_day", "29.02.2024", "29/02/24 00:00:00"}, TypedRow{"year_before_1969", "01.01.1968", nullptr},
        TypedRow{"year_after_2068", "01.01.2069", nullptr}, TypedRow{"no_such_day", "29.02.2023", nullptr},
        TypedRow{"month_13", "16.13.2026", nullptr}, TypedRow{"hour_24", "16.12.2026 24:00:00", nullptr},
        TypedRow{"time_without_seconds", "16.12.2026 10:00", nullptr},
        TypedRow{"trailing_blank", "16.12.2026 ", nullptr}, TypedRow{"two_blanks", "16.12.2026  10:00:00", nullptr},
        TypedRow{"one_digit_day", "6.12.2026", nullptr}, TypedRow{"three_digit_year", "16.12.202", nullptr},
        TypedRow{"letters_in_the_year", "16.12.20x6", nullptr},
        TypedRow{"slashes_with_four_digit_year", "16/12/2026", nullptr}, TypedRow{"dashes", "16-12-2026", nullptr},
        TypedRow{"empty", "", nullptr}, TypedRow{"iso_date", "2026-12-15", "15/12/26 00:00:00"},
        TypedRow{"iso_date_and_time", "2026-12-15 17:05:09", "15/12/26 17:05:09"},
        TypedRow{"iso_with_t", "2026-12-15T17:05:09", "15/12/26 17:05:09"},
        TypedRow{"iso_first_year_two_digits_name", "1969-01-01", "01/01/69 00:00:00"},
        TypedRow{"iso_leap_day", "2024-02-29 23:59:59", "29/02/24 23:59:59"},
        TypedRow{"iso_year_before_1969", "1968-12-31", nullptr}, TypedRow{"iso_year_after_2068", "2069-01-01", nullptr},
        TypedRow{"iso_no_such_day", "2023-02-29", nullptr}, TypedRow{"iso_month_13", "2026-13-01", nullptr},
        TypedRow{"iso_one_digit_month", "2026-1-15", nullptr},
        TypedRow{"iso_time_without_seconds", "2026-12-15 17:05", nullptr},
        TypedRow{"iso_trailing_blank", "2026-12-15 ", nullptr},
        TypedRow{"iso_other_mark", "2026-12-15_17:05:09", nullptr},
        TypedRow{"iso_zone", "2026-12-15T17:05:09Z", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One fixed moment in three forms: the device text, its UTC seconds and its ISO text.
struct SecondsRow {
    const char* name;
    const char* text;
    long long seconds;
    const char* iso;  // the same moment as scripts read it
};

class DateSeconds : public ::testing::TestWithParam<SecondsRow> {};

// Each row checks four conversions. The last one feeds the ISO text back through typed_date_text
// and must get the same device text.
TEST_P(DateSeconds, TextAndSecondsRoundTripAsUtc) {
    EXPECT_EQ(date_to_seconds(GetParam().text), GetParam().seconds);
    EXPECT_EQ(seconds_to_date(GetParam().seconds), GetParam().text);
    EXPECT_EQ(seconds_to_iso(GetParam().seconds), GetParam().iso);
    EXPECT_EQ(typed_date_text(GetParam().iso), std::optional<std::string>(GetParam().text));
}

// A year of 69 means 1969, so 31/12/69 23:59:59 is -1 and seconds must be signed. A year of 68
// means 2068, whose last second, 3124223999, is above 2147483647, so the value needs more than 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Dates, DateSeconds,
    ::testing::Values(SecondsRow{"epoch", "01/01/70 00:00:00", 0, "1970-01-01 00:00:00"},
                      SecondsRow{"last_signed_second", "19/01/38 03:14:07", 2147483647, "2038-01-19 03:14:07"},
                      SecondsRow{"year_69_is_1969", "31/12/69 23:59:59", -1, "1969-12-31 23:59:59"},
                      SecondsRow{"year_00_is_2000", "01/01/00 00:00:00", 946684800, "2000-01-01 00:00:00"},
                      SecondsRow{"year_68_is_2068", "31/12/68 23:59:59", 3124223999, "2068-12-31 23:59:59"},
                      SecondsRow{"leap_day", "29/02/24 06:30:15", 1709188215, "2024-02-29 06:30:15"},
                      SecondsRow{"workstation_example", "03/03/24 14:05:09", 1709474709, "2024-03-03 14:05:09"}),
    [](const auto& info) { return std::string(info.param.name); });

// A day that does not exist and a text missing its seconds both give no value.
TEST(DateSeconds, NoSecondsForAnInvalidText) {
    EXPECT_FALSE(date_to_seconds("31/02/24 00:00:00").has_value());
    EXPECT_FALSE(date_to_seconds("01/01/70 00:00").has_value());
}

struct MonthsRow {
    const char* name;
    const char* from;
    int months;
    const char* to;
};

class AddMonths : public ::testing::TestWithParam<MonthsRow> {};

// The day is clamped only in the final month: 31/01/23 plus 3 months is 30/04/23, not 28/04/23 as
// it would be if the clamp went through February. The time of day is kept.
TEST_P(AddMonths, ClampsTheDayToTheTargetMonth) {
    const auto from = date_to_seconds(GetParam().from);
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(seconds_to_date(add_months(*from, GetParam().months)), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(Dates, AddMonths,
                         ::testing::Values(MonthsRow{"into_february", "31/01/23 10:20:30", 1, "28/02/23 10:20:30"},
                                           MonthsRow{"into_leap_february", "31/01/24 00:00:00", 1, "29/02/24 00:00:00"},
                                           MonthsRow{"counted_from_the_start", "31/01/23 00:00:00", 3,
                                                     "30/04/23 00:00:00"},
                                           MonthsRow{"across_the_year", "15/11/23 00:00:00", 2, "15/01/24 00:00:00"},
                                           MonthsRow{"a_whole_year", "01/01/23 00:00:00", 12, "01/01/24 00:00:00"},
                                           MonthsRow{"backwards", "31/03/23 00:00:00", -1, "28/02/23 00:00:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The start of the period after the one a time lies in, as the device library bounds an archive record's stamp.
struct NextPeriodRow {
    const char* name;
    // A bare number; the case names show 1, 2 and 3 as the hourly, daily and monthly archives.
    int archive;
    const char* time;
    const char* next;
};

class NextPeriodStart : public ::testing::TestWithParam<NextPeriodRow> {};

// A time already on a period start still moves to the next one: 09:00:00 hourly gives 10:00:00.
TEST_P(NextPeriodStart, IsTheNextHourMidnightOrFirstOfTheMonth) {
    const auto time = date_to_seconds(GetParam().time);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(seconds_to_date(device::next_period_start(GetParam().archive, *time)), GetParam().next);
}

// The last case starts at negative seconds and lands exactly on 0, at 01/01/70.
INSTANTIATE_TEST_SUITE_P(
    Dates, NextPeriodStart,
    ::testing::Values(NextPeriodRow{"hourly", 1, "15/03/24 09:00:00", "15/03/24 10:00:00"},
                      NextPeriodRow{"hourly_from_within_the_hour", 1, "15/03/24 09:59:59", "15/03/24 10:00:00"},
                      NextPeriodRow{"hourly_across_midnight", 1, "31/12/23 23:00:00", "01/01/24 00:00:00"},
                      NextPeriodRow{"daily", 2, "14/03/24 00:00:00", "15/03/24 00:00:00"},
                      NextPeriodRow{"daily_into_the_leap_day", 2, "28/02/24 00:00:00", "29/02/24 00:00:00"},
                      NextPeriodRow{"monthly_31_days", 3, "01/01/24 00:00:00", "01/02/24 00:00:00"},
                      NextPeriodRow{"monthly_leap_february", 3, "01/02/24 00:00:00", "01/03/24 00:00:00"},
                      NextPeriodRow{"monthly_february", 3, "01/02/23 00:00:00", "01/03/23 00:00:00"},
                      NextPeriodRow{"monthly_across_the_year", 3, "01/12/23 00:00:00", "01/01/24 00:00:00"},
                      NextPeriodRow{"monthly_before_1970", 3, "01/12/69 00:00:00", "01/01/70 00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// An archive number outside the three kinds gives -1.
TEST(NextPeriodStart, NoneForAnotherArchive) { EXPECT_EQ(device::next_period_start(4, 0), -1); }

}  // namespace dates_test
}  // namespace tamris
