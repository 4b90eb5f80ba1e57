// What an archive read asks for: the request's arguments, the number of records in a date range, each record's
// date and the progress figure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/request.h"
#include "link/dates.h"

namespace tamris::archive {
namespace archive_request_test {

// Every date text passed here must be one date_to_seconds accepts, because the returned optional
// is dereferenced without a check.
long long at(const char* text) { return *date_to_seconds(text); }

// One range case: the archive kind, the from and to texts, and the exact record dates expected.
// The number of listed dates is also the count that record_count must give.
struct CountRow {
    const char* name;
    int archive;
    const char* from;
    const char* to;
    std::vector<const char*> dates;  // every record asked for, in order
};
// Lets gtest print a failing row by its name instead of by its raw bytes.
void PrintTo(const CountRow& row, std::ostream* out) { *out << row.name; }

class RecordsOfARange : public ::testing::TestWithParam<CountRow> {};

// Asks record_date for each index below record_count, always counting from the from date, so the
// count and every date are checked together. For example, 00:00 to 02:00 hourly gives 00:00 and
// 01:00: the to date itself is never read.
TEST_P(RecordsOfARange, OnePerPeriodBeforeTheToDate) {
    const CountRow& row = GetParam();
    const int count = record_count(row.archive, at(row.from), at(row.to));
    std::vector<std::string> dates;
    for (int k = 0; k < count; ++k) dates.push_back(seconds_to_date(record_date(row.archive, at(row.from), k)));
    EXPECT_EQ(dates, std::vector<std::string>(row.dates.begin(), row.dates.end()));
}

// Each case is named by its name field, so names must stay valid gtest identifiers. In
// from_the_31st_clamped, each month is counted from the 31st rather than from the record before
// it: March comes out as 31/03, not 29/03.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RecordsOfARange,
    ::testing::Values(
        CountRow{"equal_dates_read_one", hourly, "01/01/70 00:00:00", "01/01/70 00:00:00", {"01/01/70 00:00:00"}},
        CountRow{"two_hours_read_two",
                 hourly,
                 "01/01/24 00:00:00",
                 "01/01/24 02:00:00",
                 {"01/01/24 00:00:00", "01/01/24 01:00:00"}},
        CountRow{"under_an_hour_reads_one", hourly, "01/01/24 00:00:00", "01/01/24 00:59:59", {"01/01/24 00:00:00"}},
        CountRow{"hours_over_midnight",
                 hourly,
                 "31/12/23 23:00:00",
                 "01/01/24 01:00:00",
                 {"31/12/23 23:00:00", "01/01/24 00:00:00"}},
        CountRow{
            "one_day_23_hours_reads_one_day", daily, "01/03/24 00:00:00", "02/03/24 23:00:00", {"01/03/24 00:00:00"}},
        CountRow{"days_over_a_leap_day",
                 daily,
                 "28/02/24 00:00:00",
                 "02/03/24 00:00:00",
                 {"28/02/24 00:00:00", "29/02/24 00:00:00", "01/03/24 00:00:00"}},
        // Calendar months: a 30-day unit read only February here.
        CountRow{"february_and_march",
                 monthly,
                 "01/02/23 00:00:00",
                 "01/04/23 00:00:00",
                 {"01/02/23 00:00:00", "01/03/23 00:00:00"}},
        CountRow{"from_the_31st_clamped",
                 monthly,
                 "31/01/24 00:00:00",
                 "01/04/24 00:00:00",
                 {"31/01/24 00:00:00", "29/02/24 00:00:00", "31/03/24 00:00:00"}},
        CountRow{"year_2099_is_not_reached",
                 monthly,
                 "01/11/68 00:00:00",
                 "31/12/68 23:59:59",
                 {"01/11/68 00:00:00", "01/12/68 00:00:00"}},
        CountRow{"under_a_month_reads_one", monthly, "01/02/24 00:00:00", "29/02/24 00:00:00", {"01/02/24 00:00:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks only the count, for ranges whose dates are too many to list.
struct CountOnlyRow {
    const char* name;
    int archive;
    const char* from;
    const char* to;
    int count;
};

TEST(RecordCount, LongRanges) {
    const CountOnlyRow rows[] = {
        {"a_year_of_months", monthly, "01/01/23 00:00:00", "01/01/24 00:00:00", 12},
        // 2191 days: 73 units of 30 days would ask for the to date itself.
        {"six_years_of_months", monthly, "01/01/18 00:00:00", "01/01/24 00:00:00", 72},
        {"a_leap_year_of_days", daily, "01/01/24 00:00:00", "01/01/25 00:00:00", 366},
        {"five_hundred_days_of_hours", hourly, "01/01/23 00:00:00", "15/05/24 00:00:00", 12000},
        {"the_whole_calendar_in_hours", hourly, "01/01/69 00:00:00", "31/12/68 23:59:59", 876599},
    };
    // A plain loop is not parameterised, so the row name is streamed into each failure to tell the
    // cases apart.
    for (const auto& row : rows) EXPECT_EQ(record_count(row.archive, at(row.from), at(row.to)), row.count) << row.name;
}

// Checks that the percent is the share worked out first and then scaled and truncated, not
// rounded: 2 of 3 gives 66.67, which truncates to 66. 57 of 100 gives 0.57 × 100, which in double
// is just under 57, so the result is 56.
TEST(Progress, DivisionFirstInFloatingPoint) {
    EXPECT_EQ(progress_percent(29, 100), 28);  // 29 / 100 * 100 is just under 29
    EXPECT_EQ(progress_percent(0, 3), 0);
    EXPECT_EQ(progress_percent(1, 3), 33);
    EXPECT_EQ(progress_percent(2, 3), 66);
    EXPECT_EQ(progress_percent(57, 100), 56);
    EXPECT_EQ(progress_percent(50, 100), 50);
}

// archive_argument puts the high byte first, so 0x0102 gives {1, 2}. time_argument orders seconds,
// minutes, hours, day, month and then a two-digit year, so 15/03/24 09:05:07 gives {7, 5, 9, 15,
// 3, 24}, and the year 2000 gives 0.
TEST(RequestArguments, AsTheDeviceTakesThem) {
    EXPECT_EQ(archive_argument(hourly), (std::array<std::uint8_t, 2>{0, 1}));
    EXPECT_EQ(archive_argument(monthly), (std::array<std::uint8_t, 2>{0, 3}));
    EXPECT_EQ(archive_argument(0x0102), (std::array<std::uint8_t, 2>{1, 2}));
    EXPECT_EQ(count_argument, (std::array<std::uint8_t, 2>{0, 1}));
    EXPECT_EQ(time_argument(at("15/03/24 09:05:07")), (std::array<std::uint8_t, 6>{7, 5, 9, 15, 3, 24}));
    EXPECT_EQ(time_argument(at("31/12/99 23:59:59")), (std::array<std::uint8_t, 6>{59, 59, 23, 31, 12, 99}));
    EXPECT_EQ(time_argument(at("01/01/69 00:00:00")), (std::array<std::uint8_t, 6>{0, 0, 0, 1, 1, 69}));
    EXPECT_EQ(time_argument(at("01/01/00 00:00:00")), (std::array<std::uint8_t, 6>{0, 0, 0, 1, 1, 0}));
}

}  // namespace archive_request_test
}  // namespace tamris::archive
