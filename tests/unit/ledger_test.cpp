// The heat ledger over byte-table archives: per-row consumption equal to the archive table's difference mode, totals
// equal to its sums, the Гкал columns, averages over the rows present, absent periods shown and counted, a missing
// starting reading, and the channels a heat system's formulas use.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "archive/record.h"
#include "ledger/ledger.h"
#include "link/dates.h"

namespace tamris::ledger {
namespace ledger_test {

using archive::response_size;

// One daily record as totals since commissioning: heat of heat system 2 (the one the ledgers below are made for),
// its times, and channels 3 and 4. The other heat systems and channels hold values of their own, so a ledger that
// reads the wrong place shows the wrong numbers.
struct Day {
    // Dates are dd/mm/yy, as at() parses them. An absent day's other fields never reach its
    // response.
    const char* date;
    bool absent;
    float w1, w2, w3;                   // GJ
    std::uint32_t work, idle, ns1;      // s
    float mass3, mass4;                 // t
    std::int16_t temp3, temp4;          // 0.01 °C
    std::int16_t pressure3, pressure4;  // 0.01 MPa
};

// A response whose first three bytes the initialiser fixes; payload offsets count after them. u32
// and u16 write the most significant byte first, so u32(0, 0x01020304) fills data[3..6] with 01 02
// 03 04. f32 stores a float's bit pattern the same way.
struct Response {
    std::array<std::uint8_t, response_size> data{1, 0x43, 250};
    void u32(int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data[3 + at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    void u16(int at, std::uint16_t v) {
        data[3 + at] = static_cast<std::uint8_t>(v >> 8);
        data[3 + at + 1] = static_cast<std::uint8_t>(v);
    }
    void f32(int at, float v) { u32(at, std::bit_cast<std::uint32_t>(v)); }
};

// Seconds at the date's midnight. The optional is dereferenced unchecked, so every date used here
// must parse.
long long at(const char* date) { return *date_to_seconds(std::string(date) + " 00:00:00"); }

Response bytes(const Day& d) {
    Response r;
    // An absent day gets only a fixed word in its time field, with zeros elsewhere.
    if (d.absent) {
        r.u32(0, 831586304);
        return r;
    }
    r.u32(0, static_cast<std::uint32_t>(at(d.date)));
    for (int n = 0; n < 3; ++n) {  // heat systems 1 and 3: ten times as much, so a mix-up shows
        // There are three heat-system blocks of 44 bytes, at 4, 48 and 92. The second (n == 1) is
        // heat system 2 and holds the day's values; the others hold scaled or filler numbers.
        const int block = 4 + 44 * n;
        const float scale = n == 1 ? 1.0f : 10.0f;
        r.f32(block, d.w1 * scale);
        r.f32(block + 4, d.w2 * scale);
        r.f32(block + 8, d.w3 * scale);
        r.u32(block + 12, d.work * (n == 1 ? 1 : 3));
        r.u32(block + 16, d.idle * (n == 1 ? 1 : 3));
        r.u32(block + 20, d.ns1 * (n == 1 ? 1 : 3));
        r.u32(block + 24, n == 1 ? 0 : 777);
        r.u32(block + 28, n == 1 ? 0 : 777);
        r.u32(block + 32, n == 1 ? 36 : 777);
    }
    // Seven channel blocks of 14 bytes follow from 136 = 4 + 3 × 44, counted from channel 0. Each
    // has mass as a float at +0, and temperature and pressure as 16-bit cells at +4 and +6. Only
    // channels 3 and 4 carry the day.
    for (int c = 0; c < 7; ++c) {
        const int block = 136 + 14 * c;
        r.f32(block, c == 3 ? d.mass3 : c == 4 ? d.mass4 : 99999.0f);
        // The cast keeps a negative reading's two's-complement bits in the cell.
        r.u16(block + 4, static_cast<std::uint16_t>(c == 3 ? d.temp3 : c == 4 ? d.temp4 : 12345));
        r.u16(block + 6, static_cast<std::uint16_t>(c == 3 ? d.pressure3 : c == 4 ? d.pressure4 : 999));
    }
    return r;
}

// The periods as the archives tab keeps them for the ledger, and the rows the archive table shows for the same
// records in difference mode.
struct Read {
    std::vector<Record> records;
    std::vector<std::optional<archive::Row>> difference;  // per period, none when absent
};

// One decoder takes the days in order, so each difference row is formed against the records added
// before it. Absent days still pass through add, and their shown row is kept too.
Read read(const std::vector<Day>& days) {
    Read out;
    archive::RecordDecoder decoder;
    decoder.reset();
    for (const Day& d : days) {
        const Response r = bytes(d);
        const auto shown = decoder.add(archive::Response(r.data), archive::daily, {false, true});
        Record record{at(d.date), {}};
        // Only present days take the decoded totals; an absent day's Record keeps own empty.
        if (!d.absent) record.own = decoder.last_valid();
        out.records.push_back(record);
        out.difference.push_back(shown);
    }
    return out;
}

// Archive table columns of heat system 2 and of channels 3 and 4.
constexpr int w_columns[3] = {12, 13, 14};
// Indexes into archive::Row::values for heat system 2's times and for the masses of channels 3 and
// 4.
constexpr int time_work = 15, time_idle = 16, time_ns1 = 17, time_ns0 = 20;
constexpr int mass3 = 44, mass4 = 48;

// heat_system 2 is the block bytes() fills with the day's own values. made is the date printed as
// the ledger's compilation date.
Identity system2() {
    return {.device = "ОКФЛ-310 v2.1", .serial = "123456", .address = 7, .heat_system = 2, .made = at("05/04/24")};
}

// 29/02 is the starting reading; 03/03 is lost, so 04/03 carries two days.
const std::vector<Day> march = {
    {"29/02/24", false, 1000.0f, 400.0f, 600.0f, 360000, 36000, 3600, 5000.0f, 4800.0f, 7012, 4105, 61, 55},
    {"01/03/24", false, 1012.5f, 405.25f, 607.25f, 441000, 37800, 3600, 5210.5f, 5001.25f, 6950, 4010, 60, 54},
    {"02/03/24", false, 1030.75f, 410.5f, 620.25f, 522000, 39600, 7200, 5433.125f, 5210.0f, 7105, 3998, 62, 56},
    {"03/03/24", true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"04/03/24", false, 1061.0f, 421.0f, 640.0f, 684000, 43200, 7200, 5870.0f, 5600.5f, 6801, 4202, 59, 53},
    {"05/03/24", false, 1070.125f, 423.5f, 646.625f, 765000, 43200, 7200, 6080.0f, 5801.0f, 7299, 4099, 61, 55},
};

// Channels given as {4, 3} come back sorted. Value columns 0–2 are heat in GJ, 3–5 the same in
// Гкал, 6–9 times per row, and per-channel columns start at 12.
TEST(Ledger, RowsAreTheArchiveTablesDifferencesAndTotalsTheirSums) {
    const Read r = read(march);
    const Ledger ledger = make_ledger(archive::daily, r.records, {4, 3}, system2());
    ASSERT_EQ(ledger.channels, (std::vector<int>{3, 4}));
    ASSERT_EQ(ledger.rows.size(), march.size() - 1) << "the first record is the starting reading";
    EXPECT_EQ(ledger.start, at("29/02/24"));

    std::array<double, 3> heat_sum{};
    double mass3_sum = 0, work_sum = 0;
    for (std::size_t i = 1; i < march.size(); ++i) {
        const Row& row = ledger.rows[i - 1];
        SCOPED_TRACE(march[i].date);
        EXPECT_EQ(row.time, at(march[i].date));
        // An absent period is still a row with its own time, but with no values.
        if (march[i].absent) {
            EXPECT_EQ(row.state, Row::State::absent);
            EXPECT_FALSE(value(ledger, row, 0));
            continue;
        }
        ASSERT_EQ(row.state, Row::State::present);
        // after_gap marks the first present row after an absent one, which is 04/03 here.
        EXPECT_EQ(row.after_gap, march[i - 1].absent);
        const archive::Row& shown = *r.difference[i];
        for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(row.heat[w], shown.values[w_columns[w]]) << "W" << w + 1;
            EXPECT_EQ(*value(ledger, row, w), shown.values[w_columns[w]]);
            EXPECT_EQ(*value(ledger, row, 3 + w), shown.values[w_columns[w]] * gcal_per_gj) << "Гкал";
            heat_sum[w] += shown.values[w_columns[w]];
        }
        EXPECT_EQ(row.mass[0], shown.values[mass3]);
        EXPECT_EQ(row.mass[1], shown.values[mass4]);
        mass3_sum += shown.values[mass3];
        // Times are totals in the record too; the table shows them as they are, the ledger per row.
        const archive::Row& own = *r.records[i].own;
        // This is the previous present record. For 04/03 that is 02/03, two records back, so its
        // times cover both days. The step reaches over one absent day only, which is all march
        // has.
        const archive::Row& before = *r.records[i - (march[i - 1].absent ? 2 : 1)].own;
        // Column 8 is ns0 and column 9 is ns1, the reverse of their archive columns' order.
        EXPECT_DOUBLE_EQ(*value(ledger, row, 6), own.values[time_work] - before.values[time_work]);
        EXPECT_DOUBLE_EQ(*value(ledger, row, 7), own.values[time_idle] - before.values[time_idle]);
        EXPECT_DOUBLE_EQ(*value(ledger, row, 8), own.values[time_ns0] - before.values[time_ns0]);
        EXPECT_DOUBLE_EQ(*value(ledger, row, 9), own.values[time_ns1] - before.values[time_ns1]);
        work_sum += own.values[time_work] - before.values[time_work];
        // Temperatures are not differenced: each row shows that day's reading, so 6950 on 01/03
        // becomes 69.50.
        EXPECT_EQ(row.temperature, (std::vector<double>{march[i].temp3 / 100.0, march[i].temp4 / 100.0}));
    }
    // Heat totals are sums of the rows' differences, both in GJ and in Гкал.
    for (int w = 0; w < 3; ++w) {
        EXPECT_NEAR(*total(ledger, w), heat_sum[w], 1e-9);
        EXPECT_NEAR(*total(ledger, 3 + w), heat_sum[w] * gcal_per_gj, 1e-9);
    }
    // Nothing is lost across the gap: the totals are the last reading less the starting one.
    EXPECT_NEAR(*total(ledger, 0), 1070.125 - 1000.0, 1e-9);
    // Column 12 is the mass of channel 3, the first listed channel, and its total is a sum.
    EXPECT_NEAR(*total(ledger, 12), mass3_sum, 1e-9);
    EXPECT_NEAR(*total(ledger, 6), work_sum, 1e-9);
}

TEST(Ledger, AveragesSkipAbsentRowsAndTheAbsentAreCounted) {
    const Ledger ledger = make_ledger(archive::daily, read(march).records, {3, 4}, system2());
    double temp3 = 0, pressure4 = 0;
    int present = 0;
    for (std::size_t i = 1; i < march.size(); ++i)
        if (!march[i].absent) {
            temp3 += march[i].temp3 / 100.0;
            pressure4 += march[i].pressure4 / 100.0;
            ++present;
        }
    const auto cols = columns(ledger);
    // Twelve fixed columns plus three for each of the two channels.
    ASSERT_EQ(cols.size(), 12u + 6u);
    EXPECT_EQ(cols[13].total, Total::average);
    EXPECT_NEAR(*total(ledger, 13), temp3 / present, 1e-9) << "t of channel 3";
    EXPECT_NEAR(*total(ledger, 17), pressure4 / present, 1e-9) << "P of channel 4";
    // The absent 03/03 counts once, and the first note reports that count.
    EXPECT_EQ(ledger.absent_count, 1);
    EXPECT_EQ(notes(ledger).front(), "Суток без данных: 1");
}

// With 29/02 absent there is nothing to subtract from, so 01/03 becomes a no_start row. Its heat
// and mass are unknown, its 69.50 °C is kept, and the heat total runs from 1012.5 to 1070.125,
// which is 57.625 GJ.
TEST(Ledger, WithoutAStartingReadingTheFirstRowHasNoConsumption) {
    std::vector<Day> days = march;
    days[0].absent = true;
    const Ledger ledger = make_ledger(archive::daily, read(days).records, {3}, system2());
    EXPECT_TRUE(ledger.start_absent);
    const Row& first = ledger.rows.front();
    EXPECT_EQ(first.state, Row::State::no_start);
    EXPECT_FALSE(value(ledger, first, 0)) << "its heat is unknown";
    EXPECT_FALSE(value(ledger, first, 12)) << "its mass is unknown";
    EXPECT_EQ(*value(ledger, first, 13), days[1].temp3 / 100.0) << "its temperature was recorded";
    EXPECT_NEAR(*total(ledger, 0), 1070.125 - 1012.5, 1e-9) << "counted from the first record present";
    EXPECT_EQ(ledger.absent_count, 1) << "the starting reading is no row of the ledger";
    EXPECT_EQ(notes(ledger).size(), 3u);
}

TEST(Ledger, AMonthWithAbsentDaysAndNoneAtAll) {
    std::vector<Day> days = march;
    days[1].absent = days[2].absent = true;
    const Ledger ledger = make_ledger(archive::daily, read(days).records, {3}, system2());
    // With 01/03, 02/03 and 03/03 absent the count is three, and rows[3] (04/03) follows the gap.
    EXPECT_EQ(ledger.absent_count, 3);
    EXPECT_EQ(notes(ledger).front(), "Суток без данных: 3");
    EXPECT_TRUE(ledger.rows[3].after_gap);

    // With every day absent, all five rows count but the starting reading does not. The heat total
    // is 0 rather than none, while an average with no value is none. An empty record list gives no
    // rows.
    for (Day& d : days) d.absent = true;
    const Ledger empty = make_ledger(archive::daily, read(days).records, {3}, system2());
    EXPECT_EQ(empty.absent_count, 5);
    EXPECT_EQ(*total(empty, 0), 0.0);
    EXPECT_FALSE(total(empty, 13)) << "no average without a value";
    EXPECT_EQ(make_ledger(archive::daily, {}, {3}, system2()).rows.size(), 0u);
}

TEST(Ledger, HeadingTextsNameTheMeterAndThePeriod) {
    const Ledger ledger = make_ledger(archive::daily, read(march).records, {3, 4}, system2());
    // The period runs over the rows, from the first row after the starting reading to the last;
    // the starting reading's date appears in the second header line instead.
    EXPECT_EQ(period_text(ledger), "с 01/03/24 по 05/03/24");
    const auto lines = header_lines(ledger);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Прибор: ОКФЛ-310 v2.1"), std::string::npos);
    EXPECT_NE(lines[0].find("Заводской номер: 123456"), std::string::npos);
    EXPECT_NE(lines[0].find("Адрес на шине: 7"), std::string::npos);
    EXPECT_NE(lines[1].find("Теплосистема 2"), std::string::npos);
    EXPECT_NE(lines[1].find("запись 29/02/24"), std::string::npos);
    EXPECT_EQ(lines[2], "Дата составления: 05/04/24 00:00");
    // number shows no minus when the rounded value is zero, unlike format_fixed. It rounds from
    // the double's exact value, and 2.675 is stored just below it.
    EXPECT_EQ(number(-0.0004, 3), "0.000");
    EXPECT_EQ(number(-0.0006, 3), "-0.001");
    EXPECT_EQ(number(2.675, 2), "2.67") << "rounded from the exact binary value, just below the half";
}

// In these rows the first two scheme fields act as the formulas of W1 and W2, and the array holds
// channels[W][group].
struct SchemeRow {
    const char* name;
    HeatScheme scheme;
    std::vector<int> channels;
};
void PrintTo(const SchemeRow& row, std::ostream* out) { *out << row.name; }
class LedgerChannels : public ::testing::TestWithParam<SchemeRow> {};

// Results are sorted, with each channel once. formula_5_shared uses channels 1–4 in both Ws yet
// lists them once; formula 4 in W2 gives 0, 2, 5 and skips the H2 channel; formula 9 adds nothing.
TEST_P(LedgerChannels, AreThoseTheFormulasUse) { EXPECT_EQ(scheme_channels(GetParam().scheme), GetParam().channels); }

// Channels [W][M1, H1, M2, H2]; groups a formula does not use hold channels that must not appear.
INSTANTIATE_TEST_SUITE_P(
    Rows, LedgerChannels,
    ::testing::Values(
        SchemeRow{.name = "supply_and_return", .scheme = {1, 1, 1, {{{1, 1, 6, 6}, {2, 2, 5, 5}}}}, .channels = {1, 2}},
        SchemeRow{.name = "formula_2_all_groups",
                  .scheme = {2, 0, 0, {{{3, 4, 5, 6}, {0, 0, 0, 0}}}},
                  .channels = {3, 4, 5, 6}},
        SchemeRow{
            .name = "formula_3_no_m2", .scheme = {3, 0, 0, {{{1, 2, 6, 3}, {0, 0, 0, 0}}}}, .channels = {1, 2, 3}},
        SchemeRow{
            .name = "formula_4_no_h2", .scheme = {0, 4, 0, {{{6, 6, 6, 6}, {2, 0, 5, 6}}}}, .channels = {0, 2, 5}},
        SchemeRow{
            .name = "formula_5_shared", .scheme = {5, 5, 1, {{{1, 2, 3, 4}, {4, 3, 2, 1}}}}, .channels = {1, 2, 3, 4}},
        SchemeRow{.name = "both_zero", .scheme = {0, 0, 0, {{{1, 2, 3, 4}, {5, 6, 0, 1}}}}, .channels = {}},
        SchemeRow{.name = "unknown_selector", .scheme = {9, 1, 0, {{{1, 2, 3, 4}, {0, 0, 0, 0}}}}, .channels = {0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace ledger_test
}  // namespace tamris::ledger
