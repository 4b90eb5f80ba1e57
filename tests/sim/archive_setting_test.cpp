// Odd archive records on demand: the option texts that name them, and the records the meter then sends.
#include <gtest/gtest.h>

#include <string>

#include "sim/archive.h"
#include "sim/archive_setting.h"

namespace tamris::sim {
namespace archive_setting_test {

// Times here are seconds since the epoch, built from civil dates as whole days times this
// constant.
constexpr std::int64_t day = 86400;
// The clock stands at midnight on 20 March 2024, five days after march15, so the 15 March records
// lie in the past.
const std::uint32_t clockNow = static_cast<std::uint32_t>(daysFromCivil(2024, 3, 20) * day);
const auto march15 = static_cast<std::uint32_t>(daysFromCivil(2024, 3, 15) * day);

struct ParseRow {
    const char* name;
    ArchiveSetting::Kind kind;
    const char* text;
    // A 0 here marks a row that must be refused; only the reason is then checked.
    int archive;  // 0: refused
    std::uint32_t time;
    std::uint32_t marker;
    const char* reason;  // part of the reason when refused
};
// With PrintTo, gtest names a failing row instead of dumping its bytes.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

class ArchiveSettingParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ArchiveSettingParse, TakesWhatNamesAPeriodAndRefusesTheRest) {
    const ParseRow& row = GetParam();
    std::string error;
    const auto setting = parseArchiveSetting(row.kind, row.text, &error);
    if (row.archive == 0) {
        EXPECT_FALSE(setting);
        // The reason is matched as a substring, so only its key word is pinned.
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(setting) << error;
    EXPECT_EQ(setting->archive, row.archive);
    EXPECT_EQ(setting->time, row.time);
    EXPECT_EQ(setting->marker, row.marker);
    EXPECT_EQ(setting->kind, row.kind);
}

using K = ArchiveSetting::Kind;
// The rows that give no marker expect 831586304, so parsing fills that in. A period is named
// either as ARCHIVE:TIME or as a name and a dd/mm/yy date, and 1710460800 equals march15. An Odd
// setting refuses any marker, and a marker from another archive is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchiveSettingParse,
    ::testing::Values(
        ParseRow{"hourly_date_text", K::Absent, "hourly:15/03/24 09:00:00", Hourly, march15 + 9 * 3600, 831586304, ""},
        ParseRow{"daily_seconds_with_marker", K::Absent, "2:1710460800=1764460799", Daily, march15, 1764460799, ""},
        ParseRow{"hourly_only_marker", K::Absent, "1:1710460800=3247505408", Hourly, march15, 3247505408, ""},
        ParseRow{"monthly_odd", K::Odd, "monthly:01/03/24 00:00:00", Monthly,
                 static_cast<std::uint32_t>(daysFromCivil(2024, 3, 1) * day), 831586304, ""},
        ParseRow{"no_colon", K::Absent, "1710460800", 0, 0, 0, "ARCHIVE:TIME"},
        ParseRow{"archive_4", K::Absent, "4:1710460800", 0, 0, 0, "archive"},
        ParseRow{"not_a_period_start", K::Absent, "daily:15/03/24 09:00:00", 0, 0, 0, "start"},
        ParseRow{"no_such_date", K::Odd, "hourly:30/02/24 09:00:00", 0, 0, 0, "neither"},
        ParseRow{"beyond_32_bits", K::Absent, "1:4294970000", 0, 0, 0, "neither"},
        ParseRow{"hourly_marker_in_daily", K::Absent, "2:1710460800=1769903999", 0, 0, 0, "marker"},
        ParseRow{"marker_for_odd", K::Odd, "2:1710460800=0", 0, 0, 0, "marker"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads four bytes at the offset as a big-endian unsigned value.
std::uint32_t u32(const ArchiveRecord& r, std::size_t at) {
    return std::uint32_t{r[at]} << 24 | std::uint32_t{r[at + 1]} << 16 | std::uint32_t{r[at + 2]} << 8 | r[at + 3];
}
// Reads two bytes as a big-endian signed value.
std::int16_t i16(const ArchiveRecord& r, std::size_t at) { return static_cast<std::int16_t>(r[at] << 8 | r[at + 1]); }

TEST(ArchiveSettingApply, AbsentRecordCarriesItsMarkerAndOddRecordItsValues) {
    DeviceModel model(1, false);
    model.setClock(clockNow);
    // Before the setting is applied, the daily record is a kept one: its time field is the
    // period's start.
    const ArchiveRecord before = model.archiveRecord(Daily, march15);
    ASSERT_EQ(u32(before, 0), march15);
    // The dereference relies on the text parsing; this text is a daily period start.
    applyArchiveSetting(model, *parseArchiveSetting(K::Odd, "daily:15/03/24 00:00:00"));
    const ArchiveRecord odd = model.archiveRecord(Daily, march15);
    EXPECT_EQ(u32(odd, 0), march15);
    // The odd record puts fixed words at offsets 44 and 88, just past the first two 44-byte
    // blocks.
    EXPECT_EQ(u32(odd, 4 + 40), 0x8000000Fu);
    EXPECT_EQ(u32(odd, 48 + 40), 0xFFFFFFFFu);
    // Seven entries sit 14 bytes apart from 136, and each one's signed value at +4 runs -512, -513
    // and so on to -518.
    for (std::size_t n = 0; n < 7; ++n) EXPECT_EQ(i16(odd, 136 + 14 * n + 4), -512 - static_cast<int>(n));
    EXPECT_EQ(odd[136 + 12] << 8 | odd[136 + 13], 0x0000);
    EXPECT_EQ(odd[150 + 12] << 8 | odd[150 + 13], 0xFFFF);
    // Bytes 4 to 43 keep their earlier values.
    EXPECT_EQ(std::vector<std::uint8_t>(odd.begin() + 4, odd.begin() + 44),
              std::vector<std::uint8_t>(before.begin() + 4, before.begin() + 44))
        << "the totals stay as they were";
    // Other archives and periods are left alone.
    EXPECT_GT(i16(model.archiveRecord(Daily, march15 + day), 136 + 4), 0);
    // The next day and the hourly archive still hold positive values at that spot, unlike the
    // negative odd ones.
    EXPECT_GT(i16(model.archiveRecord(Hourly, march15), 136 + 4), 0);

    // An Absent setting replaces the time field with the marker the parse rows default to.
    applyArchiveSetting(model, *parseArchiveSetting(K::Absent, "daily:15/03/24 00:00:00"));
    EXPECT_EQ(u32(model.archiveRecord(Daily, march15), 0), 831586304u);
}

}  // namespace archive_setting_test
}  // namespace tamris::sim
