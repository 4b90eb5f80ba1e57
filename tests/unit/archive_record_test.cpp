// Archive records decoded from byte tables: every column from its place in the record, the number texts, the
// absent markers of each archive, the row numbering with absent records shown or left out, the difference mode.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/record.h"

namespace tamris::archive {
namespace archive_record_test {

// A response as read_archive fills it: three bytes of frame, then the record. Offsets below are the record's.
struct Bytes {
    // All zero except what the setters write, so an unset time field holds 0, which every archive
    // takes as absent.
    std::array<std::uint8_t, response_size> data{};

    // Address 1, function 0x43 and 250 fill the three frame bytes; the record follows from
    // record_offset.
    Bytes() {
        data[0] = 1;
        data[1] = 0x43;
        data[2] = 250;
    }
    // Big-endian at record offset `at`, so offsets follow the record's layout, not the frame's;
    // returns *this so writes chain.
    Bytes& u32(int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data[record_offset + at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        return *this;
    }
    Bytes& u16(int at, std::uint16_t v) {
        data[record_offset + at] = static_cast<std::uint8_t>(v >> 8);
        data[record_offset + at + 1] = static_cast<std::uint8_t>(v);
        return *this;
    }
    // A float is written as its IEEE bits, big-endian.
    Bytes& f32(int at, float v) { return u32(at, std::bit_cast<std::uint32_t>(v)); }
    Response response() const { return Response(data); }
};

// The display texts of all column_count columns of `row`, in order.
std::vector<std::string> texts(const Row& row) {
    std::vector<std::string> out;
    for (int c = 0; c < column_count; ++c) out.push_back(cell_text(row, c));
    return out;
}

// Every field holds a value of its own, and the reserved words hold all ones, so a column that reads the wrong
// place shows the wrong text.
Bytes every_field() {
    Bytes b;
    b.u32(0, 1709188215);  // 29/02/24 06:30:15
    const float third[3] = {1234.5678f, -0.0001f, 0.0625f};
    const std::uint32_t work[3] = {5400, 3600, 1};
    const std::uint32_t state[3] = {0x8000000F, 0x1A, 0};
    for (int n = 0; n < 3; ++n) {
        // Each ТС block is 44 bytes from offset 4: three float heats, then eight 32-bit words, one
        // of them the reserved word at +36. Times are seconds shown in hours to three decimals:
        // 5400 gives 1.5 and 4000 gives 1.111.
        const int block = 4 + 44 * n;
        b.f32(block, 10.0f * (n + 1) + 0.5f).f32(block + 4, 10.0f * (n + 1) + 1.25f).f32(block + 8, third[n]);
        b.u32(block + 12, work[n]).u32(block + 16, 7200u * (n + 1)).u32(block + 20, 900).u32(block + 24, 1800);
        b.u32(block + 28, 4000).u32(block + 32, 4500).u32(block + 36, 0xFFFFFFFF).u32(block + 40, state[n]);
    }
    const std::uint16_t word[7] = {0, 0x1A, 0xFFFF, 2, 2, 2, 2};
    for (int m = 0; m < 7; ++m) {
        // Seven 14-byte blocks from 136: a float mass, a signed temperature in hundredths (-512
        // gives -5.12, 7001 gives 70.01), a pressure in hundredths (55 gives 0.55), a reserved
        // word and a 16-bit state word.
        const int block = 136 + 14 * m;
        b.f32(block, 100.5f + m);
        b.u16(block + 4, static_cast<std::uint16_t>(m == 0 ? -512 : 7000 + m));
        b.u16(block + 6, static_cast<std::uint16_t>(55 + m));
        b.u32(block + 8, 0xFFFFFFFF).u16(block + 12, word[m]);
    }
    // 136 + 7 * 14 = 234 puts the total heat right after the last block, and the three words after
    // it are reserved.
    b.f32(234, 3.0f).u32(238, 0xFFFFFFFF).u32(242, 0xFFFFFFFF).u32(246, 0xFFFFFFFF);
    return b;
}

TEST(ArchiveRecord, EveryColumnComesFromItsPlaceInTheRecord) {
    // Hourly archive, default options and row number 7, which becomes the text of column 0.
    const Decoded decoded = decode_record(every_field().response(), hourly, {}, nullptr, 7);
    ASSERT_TRUE(decoded.shown);
    const std::vector<std::string> expected = {
        "7", "29/02/24 06:30:15",
        // ТС1: heat 1-3, work, idle, НС 1, 2, 3, 0, state word
        "10.5", "11.25", "1234.568", "1.5", "2.0", "0.25", "0.5", "1.111", "1.25", "$8000000F",
        // ТС2: a negative heat that rounds to zero keeps its sign
        "20.5", "21.25", "-0.0", "1.0", "4.0", "0.25", "0.5", "1.111", "1.25", "$0000001A",
        // ТС3: 0.0625 lies exactly between 0.062 and 0.063 and goes to the even one; 1 s is 0.0 h
        "30.5", "31.25", "0.062", "0.0", "6.0", "0.25", "0.5", "1.111", "1.25", "$00000000",
        // measurement blocks 0-6: mass, temperature, pressure, state word
        "100.5", "-5.12", "0.55", "$0000", "101.5", "70.01", "0.56", "$001A", "102.5", "70.02", "0.57", "$FFFF",
        "103.5", "70.03", "0.58", "$0002", "104.5", "70.04", "0.59", "$0002", "105.5", "70.05", "0.6", "$0002", "106.5",
        "70.06", "0.61", "$0002",
        // total heat
        "3.0"};
    EXPECT_EQ(texts(*decoded.shown), expected);
    // With difference mode off, the record's own values print the same as the shown ones.
    EXPECT_EQ(texts(*decoded.own), expected);
}

TEST(ArchiveRecord, ColumnsCarryTheirKeysAndHeadingsAsWritten) {
    struct Expected {
        int column;
        const char* key;
        const char* heading;
    };
    // Headings here keep the table's trailing blanks, including those that the file drops.
    const Expected rows[] = {{0, "entry_no", "№ записи "},
                             {1, "entry_time", "Время архивации "},
                             {2, "tc1_warm1", "ТС1: Теплота 1, ГДж "},
                             {11, "tc1_word_state", "ТС1: Слово состояния "},
                             {13, "tc2_warm2", "ТС2: Теплота 2, ГДж "},
                             {16, "tc2_time_no_work", "ТС2: Время простоя, ч "},
                             {30, "tc3_time_ns0", "ТС3: Время НС 0, ч "},
                             {32, "weight 0", "Масса 0, т "},
                             {33, "temp 0", "Температура 0, °C "},
                             {34, "pressure 0", "Давление 0, МПа "},
                             {59, "word_state 6", "Слово состояния 6 "},
                             {60, "summa_warm", "Суммарное тепло, ГДж"}};
    for (const Expected& row : rows) {
        EXPECT_STREQ(columns[row.column].key, row.key) << row.column;
        EXPECT_STREQ(columns[row.column].heading, row.heading) << row.column;
    }
    // Only the heats, the masses and the total heat are differenced; times, temperatures,
    // pressures and state words stay absolute.
    std::vector<std::string> differenced;
    for (const Column& column : columns)
        if (column.difference) differenced.push_back(column.key);
    EXPECT_EQ(differenced,
              (std::vector<std::string>{"tc1_warm1", "tc1_warm2", "tc1_warm3", "tc2_warm1", "tc2_warm2", "tc2_warm3",
                                        "tc3_warm1", "tc3_warm2", "tc3_warm3", "weight 0", "weight 1", "weight 2",
                                        "weight 3", "weight 4", "weight 5", "weight 6", "summa_warm"}));
}

struct MarkerRow {
    const char* name;
    std::uint32_t time;
    bool hourly_absent;
    bool others_absent;
};
void PrintTo(const MarkerRow& row, std::ostream* out) { *out << row.name; }

class AbsentMarker : public ::testing::TestWithParam<MarkerRow> {};

// An absent record with "Выводить записи с ошибками" on is a row of 61 texts "Архивная запись отсутствует"; off,
// nothing. A valid one is its date.
TEST_P(AbsentMarker, PerArchive) {
    // Every marker time is tried in each archive; hourly_absent and others_absent separate the
    // times that only the hourly archive takes as absent.
    for (int archive : {hourly, daily, monthly}) {
        const bool absent = archive == hourly ? GetParam().hourly_absent : GetParam().others_absent;
        Bytes b;
        // Heat 1 of 1.0 shows in column 2 whenever the record is valid.
        b.u32(0, GetParam().time).f32(4, 1.0f);
        const Decoded hidden = decode_record(b.response(), archive, {}, nullptr, 1);
        const Decoded shown = decode_record(b.response(), archive, {.show_absent = true}, nullptr, 1);
        EXPECT_EQ(hidden.shown.has_value(), !absent) << archive;
        EXPECT_EQ(hidden.own.has_value(), !absent) << archive;
        ASSERT_TRUE(shown.shown);
        if (absent)
            EXPECT_EQ(texts(*shown.shown), std::vector<std::string>(column_count, no_archive_entry)) << archive;
        else
            EXPECT_EQ(cell_text(*shown.shown, 2), "1.0") << archive;
    }
}

// The last case lies one second past a marker and must decode as valid, so markers match exactly.
INSTANTIATE_TEST_SUITE_P(Markers, AbsentMarker,
                         ::testing::Values(MarkerRow{"zero", 0, true, true},
                                           MarkerRow{"m831586304", 831586304, true, true},
                                           MarkerRow{"m1764460799", 1764460799, true, true},
                                           MarkerRow{"m1772589046", 1772589046, true, true},
                                           MarkerRow{"m1777985999", 1777985999, true, true},
                                           MarkerRow{"m3238293587", 3238293587, true, true},
                                           MarkerRow{"hourly_only_1769903999", 1769903999, true, false},
                                           MarkerRow{"hourly_only_3247505408", 3247505408, true, false},
                                           MarkerRow{"marker_plus_one", 831586305, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimeRow {
    const char* name;
    std::uint32_t time;
    const char* text;
};

class RecordTime : public ::testing::TestWithParam<TimeRow> {};

// The whole unsigned range, past 2038 and past what a signed 32-bit time holds.
TEST_P(RecordTime, ShownAsTheDeviceStoresIt) {
    Bytes b;
    b.u32(0, GetParam().time);
    // The daily archive, so a time the hourly archive takes as absent shows as an ordinary date.
    const Decoded decoded = decode_record(b.response(), daily, {}, nullptr, 1);
    ASSERT_TRUE(decoded.shown);
    EXPECT_EQ(cell_text(*decoded.shown, 1), GetParam().text);
}

// Unsigned seconds since 1970 with two-digit years, so 4294967295 falls in 2106 and shows as "06".
INSTANTIATE_TEST_SUITE_P(Times, RecordTime,
                         ::testing::Values(TimeRow{"hourly_only_marker_in_daily", 1769903999, "31/01/26 23:59:59"},
                                           TimeRow{"last_signed_second", 2147483647, "19/01/38 03:14:07"},
                                           TimeRow{"first_unsigned_second", 2147483648, "19/01/38 03:14:08"},
                                           TimeRow{"three_billion", 3000000000, "24/01/65 05:20:00"},
                                           TimeRow{"last_second", 4294967295, "07/02/06 06:28:15"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveRecord, NumbersThatAreNoNumbers) {
    Bytes b;
    // A quiet NaN and negative infinity as heats 1 and 2, under a time that is no marker.
    b.u32(0, 86400).f32(4, std::bit_cast<float>(0x7FC00000u)).f32(8, std::bit_cast<float>(0xFF800000u));
    const Decoded decoded = decode_record(b.response(), daily, {}, nullptr, 1);
    EXPECT_EQ(cell_text(*decoded.shown, 2), "nan");
    EXPECT_EQ(cell_text(*decoded.shown, 3), "-inf");
}

// One read through the decoder's state: `present[i]` false makes record i absent (marker 0).
struct Sequence {
    std::vector<float> heat;  // ТС1 heat 1 of each record
    std::vector<bool> present;
};

// Feeds each record to one RecordDecoder in order and keeps the number column and `column` of
// every row returned. Record i gets time 3600 * (i + 1), heat[i] as heats 1 and 2, and work time
// 5400 * (i + 1), giving 1.5, 3.0, 4.5 h. An unwritten time stays 0, so that record is absent.
std::vector<std::vector<std::string>> read(const Sequence& s, Options options, int column) {
    RecordDecoder decoder;
    decoder.reset();
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < s.heat.size(); ++i) {
        Bytes b;
        if (s.present[i]) b.u32(0, 3600 * static_cast<std::uint32_t>(i + 1)).f32(4, s.heat[i]).f32(8, s.heat[i]);
        b.u32(16, 5400 * static_cast<std::uint32_t>(i + 1));  // work time, never differenced
        // add returns no row for an absent record unless show_absent is set.
        if (auto row = decoder.add(b.response(), hourly, options))
            rows.push_back({cell_text(*row, 0), cell_text(*row, column)});
    }
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

// Record 2 is absent and hidden, so records 3 to 5 become rows 2 to 4 with heats 3, 4 and 5.
TEST(RecordDecoder, AbsentRecordsLeftOutNumberTheRowsWithoutGaps) {
    const Sequence s{{1, 2, 3, 4, 5}, {true, false, true, true, true}};
    EXPECT_EQ(read(s, {}, 2), (Rows{{"1", "1.0"}, {"2", "3.0"}, {"3", "4.0"}, {"4", "5.0"}}));
}

// Shown, the absent record takes row 2 and prints the absent text in both columns, so later rows
// keep their record numbers.
TEST(RecordDecoder, AbsentRecordsShownUseUpTheirNumber) {
    const Sequence s{{1, 2, 3, 4, 5}, {true, false, true, true, true}};
    const std::string absent = no_archive_entry;
    EXPECT_EQ(read(s, {.show_absent = true}, 2),
              (Rows{{"1", "1.0"}, {absent, absent}, {"3", "3.0"}, {"4", "4.0"}, {"5", "5.0"}}));
}

struct DifferenceRow {
    const char* name;
    Sequence sequence;
    int column;
    Rows expected;
};
void PrintTo(const DifferenceRow& row, std::ostream* out) { *out << row.name; }

class DifferenceMode : public ::testing::TestWithParam<DifferenceRow> {};

// The first valid record shows as it is, and each later one shows its value minus the last valid
// record's: 12.0 - 10.5 = 1.5, then 12.25 - 12.0 = 0.25.
TEST_P(DifferenceMode, FirstValidRecordAbsoluteThenIncreases) {
    EXPECT_EQ(read(GetParam().sequence, {.show_absent = true, .difference = true}, GetParam().column),
              GetParam().expected);
}

const std::string absent = no_archive_entry;
// Work time (column 5) and time (column 1) stay absolute. An absent record leaves the base at the
// last valid one, and a falling total shows a negative increase, 10.5 - 12.0 = -1.5.
INSTANTIATE_TEST_SUITE_P(
    Rows, DifferenceMode,
    ::testing::Values(
        DifferenceRow{
            "heat_1", {{10.5f, 12.0f, 12.25f}, {true, true, true}}, 2, {{"1", "10.5"}, {"2", "1.5"}, {"3", "0.25"}}},
        DifferenceRow{
            "heat_2", {{10.5f, 12.0f, 12.25f}, {true, true, true}}, 3, {{"1", "10.5"}, {"2", "1.5"}, {"3", "0.25"}}},
        DifferenceRow{"work_time_stays_absolute",
                      {{10.5f, 12.0f, 12.25f}, {true, true, true}},
                      5,
                      {{"1", "1.5"}, {"2", "3.0"}, {"3", "4.5"}}},
        DifferenceRow{"time_stays_absolute",
                      {{10.5f, 12.0f}, {true, true}},
                      1,
                      {{"1", "01/01/70 01:00:00"}, {"2", "01/01/70 02:00:00"}}},
        // The increase is over the last valid record, whatever lay between.
        DifferenceRow{"over_an_absent_record",
                      {{10.5f, 0, 12.25f}, {true, false, true}},
                      2,
                      {{"1", "10.5"}, {absent, absent}, {"3", "1.75"}}},
        DifferenceRow{"first_valid_after_an_absent_one",
                      {{0, 7.0f, 8.0f}, {false, true, true}},
                      2,
                      {{absent, absent}, {"2", "7.0"}, {"3", "1.0"}}},
        DifferenceRow{"a_total_that_fell", {{12.0f, 10.5f}, {true, true}}, 2, {{"1", "12.0"}, {"2", "-1.5"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordDecoder, DifferenceIsTakenFromEachRecordsOwnValues) {
    // Toggled mid-read: the third row's increase is over the second record's own value, not its difference.
    RecordDecoder decoder;
    decoder.reset();
    std::vector<std::string> shown;
    const float heat[] = {10.0f, 15.0f, 16.5f};
    const bool difference[] = {false, true, true};
    for (int i = 0; i < 3; ++i) {
        Bytes b;
        b.u32(0, 3600 * static_cast<std::uint32_t>(i + 1)).f32(4, heat[i]);
        // Difference is chosen per call: 10.0 as it is, then 15.0 - 10.0 = 5.0, then 16.5 - 15.0 =
        // 1.5.
        shown.push_back(cell_text(*decoder.add(b.response(), hourly, {.difference = difference[i]}), 2));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"10.0", "5.0", "1.5"}));
    // valid_count counts the valid records added; reset zeroes it and restarts row numbering at 1.
    EXPECT_EQ(decoder.valid_count(), 3);
    decoder.reset();
    EXPECT_EQ(decoder.valid_count(), 0);
    EXPECT_EQ(decoder.next_number(), 1);
}

struct RoundRow {
    double value;
    int decimals;
    const char* text;
};

TEST(NumberText, ShortestFormWithAPointAfterRoundingHalfToEven) {
    // 0.0625, 0.1875 and -5.125 are exact ties and go to the even digit (0.062, 0.188, -5.12). The
    // text is the shortest form but always keeps a point and one decimal, and a negative value
    // that rounds to zero keeps its sign.
    const RoundRow rows[] = {{2.0, 3, "2.0"},
                             {1.0005, 3, "1.0"},  // 1.0005 is just below the tie
                             {0.0625, 3, "0.062"},
                             {0.1875, 3, "0.188"},
                             {-0.0004, 3, "-0.0"},
                             {123456789.0, 3, "123456789.0"},
                             {1e20, 3, "100000000000000000000.0"},
                             {0.1 + 0.2, 3, "0.3"},
                             {-5.125, 2, "-5.12"},
                             {1.0 / 3, 3, "0.333"}};
    for (const RoundRow& row : rows) EXPECT_EQ(number_text(round_to(row.value, row.decimals)), row.text) << row.value;
}

}  // namespace archive_record_test
}  // namespace tamris::archive
