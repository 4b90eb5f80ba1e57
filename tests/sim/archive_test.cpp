// Archive records: the request over the bus, the 250-byte layout, growing totals, lost and missing records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>

#include "sim/archive.h"
#include "sim/rtu.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace archive_test {

constexpr std::int64_t day = 86400;
// The clock stands at 10:30 on 16 December 2026, and today is that day's midnight, 37800 seconds
// earlier.
const std::uint32_t clockNow = static_cast<std::uint32_t>(sim::daysFromCivil(2026, 12, 16) * day + 10 * 3600 + 1800);
const std::uint32_t today = clockNow - clockNow % day;

std::uint32_t u32(const sim::ArchiveRecord& r, std::size_t at) {
    return static_cast<std::uint32_t>(r[at]) << 24 | r[at + 1] << 16 | r[at + 2] << 8 | r[at + 3];
}
// The four big-endian bytes are reinterpreted as an IEEE float.
float f32(const sim::ArchiveRecord& r, std::size_t at) { return std::bit_cast<float>(u32(r, at)); }
std::int16_t i16(const sim::ArchiveRecord& r, std::size_t at) {
    return static_cast<std::int16_t>(r[at] << 8 | r[at + 1]);
}

// Offsets of every total that only grows: heat 1..3 of each heat system, the seven masses, the total heat.
std::vector<std::size_t> totalOffsets() {
    // This gives 17 offsets: three totals 4 bytes apart in each of three 44-byte blocks from
    // offset 4, seven entries 14 bytes apart from 136, and one at 234.
    std::vector<std::size_t> at;
    for (std::size_t s = 0; s < 3; ++s)
        for (std::size_t t = 0; t < 3; ++t) at.push_back(4 + 44 * s + 4 * t);
    for (std::size_t n = 0; n < 7; ++n) at.push_back(136 + 14 * n);
    at.push_back(234);
    return at;
}

class ArchiveBusTest : public SimTest {
protected:
    // The clock is fixed before each test, so which periods have ended does not depend on the real
    // time.
    void SetUp() override { sim.model().setClock(clockNow); }
    Bytes record(std::uint16_t archive, std::uint32_t time) {
        RawClient client(sim.path());
        // Each call opens its own client and asks meter address 1 for one record.
        return client.exchange(archiveRequest(1, archive, time));
    }
};

TEST_F(ArchiveBusTest, ReplyCarriesTheRecordOfThePeriod) {
    const Bytes reply = record(sim::Daily, today - 3 * day);
    // 255 bytes: address, function, the byte count 250, the 250-byte record and a two-byte CRC.
    ASSERT_EQ(reply.size(), 255u);
    EXPECT_TRUE(sim::crcValid(reply));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), (Bytes{0x01, 0x43, 250}));
    EXPECT_EQ(be32(reply, 3), today - 3 * day);
    sim::ArchiveRecord r;
    // Reply bytes 3 to 252 are exactly the record, so record offset n sits at reply offset n + 3.
    std::copy(reply.begin() + 3, reply.begin() + 253, r.begin());
    EXPECT_EQ(r, sim.model().archiveRecord(sim::Daily, today - 3 * day));
}

TEST_F(ArchiveBusTest, LostRecordCarriesItsMarker) {
    // A record marked absent is sent with the marker in its time field in place of the period's
    // start.
    sim.model().markAbsent(sim::Hourly, today - 7200, 1769903999);
    const Bytes reply = record(sim::Hourly, today - 7200);
    ASSERT_EQ(reply.size(), 255u);
    EXPECT_EQ(be32(reply, 3), 1769903999u);
}

struct NoRecordRow {
    const char* name;
    std::uint16_t archive;
    std::int64_t fromToday;  // seconds relative to today's midnight
};

class NoRecordTest : public ArchiveBusTest, public ::testing::WithParamInterface<NoRecordRow> {};

TEST_P(NoRecordTest, AnswersWithTimeZero) {
    const Bytes reply = record(GetParam().archive, static_cast<std::uint32_t>(today + GetParam().fromToday));
    ASSERT_EQ(reply.size(), 255u);
    EXPECT_TRUE(sim::crcValid(reply));
    // The whole record is zero, its time field included.
    EXPECT_TRUE(std::all_of(reply.begin() + 3, reply.begin() + 253, [](std::uint8_t b) { return b == 0; }));
}

// These times are not period starts, belong to periods still running at 10:30 today (the 10:00
// hour, today), lie after the clock, or fall 600 days back, beyond the kept archive.
INSTANTIATE_TEST_SUITE_P(Rows, NoRecordTest,
                         ::testing::Values(NoRecordRow{"hourly_between_period_starts", sim::Hourly, -3 * 3600 - 1800},
                                           NoRecordRow{"daily_at_noon", sim::Daily, -2 * day + 12 * 3600},
                                           NoRecordRow{"monthly_not_on_the_first", sim::Monthly, -15 * day},
                                           NoRecordRow{"hourly_period_still_running", sim::Hourly, 10 * 3600},
                                           NoRecordRow{"daily_today_still_running", sim::Daily, 0},
                                           NoRecordRow{"daily_after_the_clock", sim::Daily, 5 * day},
                                           NoRecordRow{"daily_older_than_the_archive", sim::Daily, -600 * day}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadRequestRow {
    const char* name;
    Bytes body;  // after address and code
};

class BadArchiveRequestTest : public ArchiveBusTest, public ::testing::WithParamInterface<BadRequestRow> {};

TEST_P(BadArchiveRequestTest, AnswersExceptionThree) {
    Bytes frame{0x01, 0x43};
    frame.insert(frame.end(), GetParam().body.begin(), GetParam().body.end());
    RawClient client(sim.path());
    // The exception reply sets the high bit of the function code (0x43 becomes 0xC3) and carries
    // code 3.
    EXPECT_EQ(client.exchange(withCrc(frame)), withCrc({0x01, 0xC3, 0x03}));
}

// The body holds the archive and the count as 16-bit values, two zero bytes, then hour, day,
// month, two-digit year and mode. Each row breaks exactly one field.
INSTANTIATE_TEST_SUITE_P(Rows, BadArchiveRequestTest,
                         ::testing::Values(BadRequestRow{"archive_0", {0, 0, 0, 1, 0, 0, 0, 1, 1, 26, 1}},
                                           BadRequestRow{"archive_4", {0, 4, 0, 1, 0, 0, 0, 1, 1, 26, 1}},
                                           BadRequestRow{"count_2", {0, 2, 0, 2, 0, 0, 0, 1, 1, 26, 1}},
                                           BadRequestRow{"thirty_first_of_february",
                                                         {0, 2, 0, 1, 0, 0, 0, 31, 2, 26, 1}},
                                           BadRequestRow{"hour_24", {0, 1, 0, 1, 0, 0, 24, 1, 1, 26, 1}},
                                           BadRequestRow{"month_13", {0, 3, 0, 1, 0, 0, 0, 1, 13, 26, 1}},
                                           BadRequestRow{"year_100", {0, 3, 0, 1, 0, 0, 0, 1, 1, 100, 1}},
                                           BadRequestRow{"mode_0", {0, 2, 0, 1, 0, 0, 0, 1, 1, 26, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArchiveRow {
    const char* name;
    int archive;
};

class ArchiveContentTest : public ::testing::TestWithParam<ArchiveRow> {};

// Walks every period of the last 400 days: each has a record or a lost one, and totals never run backwards.
TEST_P(ArchiveContentTest, FourHundredDaysOfGrowingTotals) {
    const int archive = GetParam().archive;
    sim::DeviceModel m(11, false);
    m.setClock(clockNow);
    const std::int64_t from = clockNow - 400 * day;
    // The window's start is rounded down to an hour or to midnight, so the walk begins on a period
    // start.
    std::int64_t start = archive == sim::Hourly ? from - from % 3600 : from - from % day;
    if (archive == sim::Monthly) {
        // For the monthly archive the start moves to the first of the following month, the first
        // whole month inside the window.
        const sim::CivilTime c = sim::civilFromSeconds(start);
        start = sim::daysFromCivil(c.month == 12 ? c.year + 1 : c.year, c.month == 12 ? 1 : c.month + 1, 1) * day;
    }
    std::optional<sim::ArchiveRecord> previous;
    int valid = 0, lost = 0;
    std::set<std::uint32_t> markersSeen;
    // Each period's end is the next period's start; the walk stops at the first period that has
    // not yet ended.
    for (std::int64_t t = start;; t = *sim::periodEnd(archive, t)) {
        if (*sim::periodEnd(archive, t) > clockNow) break;
        const sim::ArchiveRecord r = m.archiveRecord(archive, static_cast<std::uint32_t>(t));
        const std::uint32_t time = u32(r, 0);
        // A time other than the period's start must be a marker. Lost records are skipped, so
        // previous stays the last kept record.
        if (time != t) {
            ASSERT_TRUE(sim::isAbsentMarker(archive, time)) << "a period within the archive is kept or lost: " << t;
            markersSeen.insert(time);
            ++lost;
            continue;
        }
        ++valid;
        // The word at offset 40 of each 44-byte block must be zero.
        for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(u32(r, 4 + 44 * s + 36), 0u) << "reserved";
        for (std::size_t n = 1; n < 7; ++n) {
            // Entry 0 is skipped. The odd entries stay near 70.00 and the even ones near 40.00,
            // both stored in hundredths.
            const double celsius = i16(r, 136 + 14 * n + 4) / 100.0;
            EXPECT_NEAR(celsius, n % 2 ? 70.0 : 40.0, 5.0);
            EXPECT_NEAR(i16(r, 136 + 14 * n + 6) / 100.0, 0.6, 0.1);
        }
        if (previous) {
            for (std::size_t at : totalOffsets()) {
                ASSERT_GE(f32(r, at), f32(*previous, at)) << "offset " << at << " at " << t;
            }
            // The first total must strictly grow from one kept record to the next, not merely stay
            // the same.
            EXPECT_GT(f32(r, 4), f32(*previous, 4));
            EXPECT_GE(u32(r, 16), u32(*previous, 16)) << "work time";
        }
        previous = r;
    }
    // 400 days hold about 400 daily and 13 monthly periods, so these floors leave room for lost
    // ones. Lost hourly records must stay under 5 percent of the kept ones.
    EXPECT_GE(valid, archive == sim::Monthly ? 10 : 380);
    if (archive == sim::Hourly) {
        EXPECT_GT(lost, 0);
        EXPECT_LT(lost, valid / 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchiveContentTest,
                         ::testing::Values(ArchiveRow{"hourly", sim::Hourly}, ArchiveRow{"daily", sim::Daily},
                                           ArchiveRow{"monthly", sim::Monthly}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the meter stamps the records it has: at the period's start, the time asked, or at the period's last second.
// Only the time field differs; lost and missing records keep their marker. A stamp may equal a marker by chance
// (29/11/25 23:59:59 in every archive, 31/01/26 23:59:59 in the hourly one): the meter sends it all the same.
struct StampRow {
    const char* name;
    int archive;
    sim::RecordStamp stamp;
    const char* period;  // the period's start as a request names it
    const char* stamped;
};

class RecordStampTest : public ArchiveBusTest, public ::testing::WithParamInterface<StampRow> {};

std::uint32_t seconds(int year, int month, int dayOfMonth, int hour = 0, int minute = 0, int second = 0) {
    return static_cast<std::uint32_t>(sim::daysFromCivil(year, month, dayOfMonth) * day + hour * 3600 + minute * 60 +
                                      second);
}

std::uint32_t textSeconds(const char* text) {
    int d = 0, m = 0, y = 0, h = 0, mi = 0, s = 0;
    // Dates are dd/mm/yy, and the two-digit year is taken as 2000 plus its value.
    EXPECT_EQ(std::sscanf(text, "%d/%d/%d %d:%d:%d", &d, &m, &y, &h, &mi, &s), 6) << text;
    return seconds(2000 + y, m, d, h, mi, s);
}

TEST_P(RecordStampTest, TimeFieldIsTheStampTheRestTheRecord) {
    const StampRow& row = GetParam();
    const std::uint32_t period = textSeconds(row.period);
    const sim::ArchiveRecord asked = sim.model().archiveRecord(row.archive, period);
    // The period must hold a kept record, so the only change under test is the stamp.
    ASSERT_EQ(u32(asked, 0), period) << "a record the meter keeps";
    sim.model().setRecordStamp(row.stamp);
    EXPECT_EQ(sim.model().recordStamp(), row.stamp);
    const Bytes reply = record(static_cast<std::uint16_t>(row.archive), period);
    ASSERT_EQ(reply.size(), 255u);
    EXPECT_TRUE(sim::crcValid(reply));
    EXPECT_EQ(be32(reply, 3), textSeconds(row.stamped));
    // The comparison starts at record byte 4 against reply byte 7, so everything after the time
    // field must match.
    EXPECT_TRUE(std::equal(asked.begin() + 4, asked.end(), reply.begin() + 7)) << "only the time field differs";

    // A lost record keeps its marker, a period after the clock its zeros, whatever the stamping.
    sim.model().markAbsent(row.archive, period, 1772589046);
    // A marked record keeps its marker whatever the stamp.
    EXPECT_EQ(be32(record(static_cast<std::uint16_t>(row.archive), period), 3), 1772589046u);
    // 1 January 2027 lies after the clock, so its time field stays zero.
    EXPECT_EQ(be32(record(static_cast<std::uint16_t>(row.archive), seconds(2027, 1, 1)), 3), 0u);
}

// The last-second rows end each month on its own last day: 28 for February 2026, 30 for November.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordStampTest,
    ::testing::Values(
        StampRow{"hourly_asked", sim::Hourly, sim::RecordStamp::asked, "15/12/26 08:00:00", "15/12/26 08:00:00"},
        StampRow{"hourly_last_second", sim::Hourly, sim::RecordStamp::last_second, "15/12/26 08:00:00",
                 "15/12/26 08:59:59"},
        StampRow{"daily_last_second", sim::Daily, sim::RecordStamp::last_second, "14/12/26 00:00:00",
                 "14/12/26 23:59:59"},
        StampRow{"monthly_last_second_of_a_28_day_month", sim::Monthly, sim::RecordStamp::last_second,
                 "01/02/26 00:00:00", "28/02/26 23:59:59"},
        StampRow{"monthly_last_second_of_a_30_day_month", sim::Monthly, sim::RecordStamp::last_second,
                 "01/11/26 00:00:00", "30/11/26 23:59:59"},
        // 1769903999, a marker of the hourly archive only: in the monthly one a record's time like any other.
        StampRow{"monthly_stamp_equal_to_an_hourly_marker", sim::Monthly, sim::RecordStamp::last_second,
                 "01/01/26 00:00:00", "31/01/26 23:59:59"},
        // 1764460799, a marker in every archive: the decoder will show it as a lost record, as it would from a
        // meter that stamps this way.
        StampRow{"daily_stamp_equal_to_a_marker", sim::Daily, sim::RecordStamp::last_second, "29/11/25 00:00:00",
                 "29/11/25 23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's option stamps every meter on its line alike.
TEST(RecordStampOption, AppliesToEveryMeterOnTheLine) {
    sim::ServerOptions options;
    // Addresses 2 and 5 join the device's own address 1 on the same line.
    options.otherAddresses = {2, 5};
    options.live = false;
    options.recordStamp = sim::RecordStamp::last_second;
    SimDevice meters(options);
    for (int address : {1, 2, 5}) {
        ASSERT_NE(meters.server().modelAt(address), nullptr);
        EXPECT_EQ(meters.server().modelAt(address)->recordStamp(), sim::RecordStamp::last_second) << address;
    }
    // A SimDevice built with default options stamps records at the time asked.
    EXPECT_EQ(SimDevice().model().recordStamp(), sim::RecordStamp::asked) << "the default";
}

TEST(ArchiveGeneration, SameSeedSameRecordsOtherSeedOthers) {
    // The records depend on the seed, so a and b match and c differs.
    sim::DeviceModel a(5, false), b(5, false), c(6, false);
    for (auto* m : {&a, &b, &c}) m->setClock(clockNow);
    const std::uint32_t t = today - 10 * day;
    EXPECT_EQ(a.archiveRecord(sim::Daily, t), b.archiveRecord(sim::Daily, t));
    EXPECT_NE(a.archiveRecord(sim::Daily, t), c.archiveRecord(sim::Daily, t));
}

TEST(ArchiveGeneration, HourlyOnlyMarkersAreRecordsElsewhere) {
    EXPECT_TRUE(sim::isAbsentMarker(sim::Hourly, 1769903999));
    EXPECT_FALSE(sim::isAbsentMarker(sim::Daily, 1769903999));
    EXPECT_FALSE(sim::isAbsentMarker(sim::Monthly, 3247505408));
    // 831586304 is a marker in each of the three archives.
    for (int archive : {1, 2, 3}) EXPECT_TRUE(sim::isAbsentMarker(archive, 831586304));
}

}  // namespace archive_test
}  // namespace tamris::test
