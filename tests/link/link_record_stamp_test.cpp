// Archive records as meters stamp them, through read_archive of the real c_files/main.so over a pty: a meter that
// stamps at the time asked and one that stamps at the period's last second are both read as they send, and neither
// has a record of another period taken for the one asked when the line answers late, twice or out of order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "link/dates.h"
#include "link/device_library.h"
#include "sim/archive.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_record_stamp_test {

using sim::FaultKind;
using sim::RecordStamp;

constexpr int first_holding_pair = 449153;

std::array<std::uint8_t, 6> request_time(long long seconds) {
    const DateFields f = seconds_to_fields(seconds);
    return {static_cast<std::uint8_t>(f.second), static_cast<std::uint8_t>(f.minute),
            static_cast<std::uint8_t>(f.hour),   static_cast<std::uint8_t>(f.day),
            static_cast<std::uint8_t>(f.month),  static_cast<std::uint8_t>(f.year % 100)};
}

std::uint32_t stamp_of(const std::uint8_t* record) {
    return std::uint32_t{record[0]} << 24 | std::uint32_t{record[1]} << 16 | std::uint32_t{record[2]} << 8 | record[3];
}

// Four periods in a row of each archive, well inside the meter's 500 days before its clock and away from the
// moments where a last-second stamp equals an absent marker.
constexpr const char* clock_text = "20/03/24 12:30:00";
std::vector<long long> periods(int archive) {
    const long long first = *date_to_seconds(archive == sim::Hourly  ? "20/03/24 04:00:00"
                                             : archive == sim::Daily ? "09/03/24 00:00:00"
                                                                     : "01/10/23 00:00:00");
    std::vector<long long> out{first};
    for (int i = 1; i < 4; ++i)
        out.push_back(archive == sim::Monthly ? add_months(first, i) : out.back() + (archive == 1 ? 3600 : 86400));
    return out;
}

const char* stamp_name(RecordStamp stamp) { return stamp == RecordStamp::asked ? "asked" : "last_second"; }
const char* archive_name(int archive) {
    return archive == sim::Hourly ? "hourly" : archive == sim::Daily ? "daily" : "monthly";
}

class StampedMeter : public test::LinkTest {
protected:
    void start(RecordStamp stamp) {
        sim.model().setRecordStamp(stamp);
        sim.model().setClock(static_cast<std::uint32_t>(*date_to_seconds(clock_text)));
    }

    int read(int archive, long long period, std::uint8_t* response) {
        const std::uint8_t number[2] = {0, static_cast<std::uint8_t>(archive)}, count[2] = {0, 1};
        const auto time = request_time(period);
        std::memset(response, 0, 253);
        return device_library().read_archive(number, count, time.data(), 1, response, 1);
    }

    // What the meter holds for the period: the bytes a read must return.
    sim::ArchiveRecord held(int archive, long long period) {
        return sim.model().archiveRecord(archive, static_cast<std::uint32_t>(period));
    }

    // The stamp a record of the period carries by the meter's way of stamping.
    static long long expected_stamp(RecordStamp stamp, int archive, long long period) {
        return stamp == RecordStamp::asked ? period : *sim::periodEnd(archive, period) - 1;
    }

    // Exchanges that fail by silence: a time-out is the evidence of a sick line that the record check waits for.
    void time_out_once() {
        sim.addFault({.kind = FaultKind::NoReply, .function = 3, .count = 1});
        std::uint16_t cells[2] = {};
        ASSERT_EQ(device_library().read_reg_entry(cells, first_holding_pair % 100000 - 1), -1);
    }
};

struct CleanRow {
    int archive;
    RecordStamp stamp;
    bool after_time_out;  // read under the evidence a time-out leaves, with nothing learned of the stamps yet
};
void PrintTo(const CleanRow& row, std::ostream* out) {
    *out << archive_name(row.archive) << "_" << stamp_name(row.stamp);
}

class StampedRecords : public StampedMeter, public ::testing::WithParamInterface<CleanRow> {};

// Every record is taken as the meter sent it, byte for byte, its stamp included, on a clean line and under evidence.
TEST_P(StampedRecords, AreTakenAsTheMeterSendsThem) {
    const CleanRow& row = GetParam();
    start(row.stamp);
    if (row.after_time_out) time_out_once();
    for (const long long period : periods(row.archive)) {
        const sim::ArchiveRecord record = held(row.archive, period);
        ASSERT_EQ(stamp_of(record.data()), expected_stamp(row.stamp, row.archive, period))
            << "the meter keeps a record of " << seconds_to_date(period);
        std::uint8_t response[253];
        ASSERT_EQ(read(row.archive, period, response), 0) << seconds_to_date(period);
        EXPECT_EQ(response[0], 1);
        EXPECT_EQ(response[1], 0x43);
        EXPECT_EQ(response[2], 250);
        EXPECT_EQ(std::memcmp(response + 3, record.data(), record.size()), 0) << seconds_to_date(period);
    }
    EXPECT_EQ(sim.server().requestCount(), periods(row.archive).size() + (row.after_time_out ? 1 : 0));
}

std::vector<CleanRow> clean_rows() {
    std::vector<CleanRow> rows;
    for (const bool evidence : {false, true})
        for (const int archive : {1, 2, 3})
            for (const RecordStamp stamp : {RecordStamp::asked, RecordStamp::last_second})
                rows.push_back({archive, stamp, evidence});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Link, StampedRecords, ::testing::ValuesIn(clean_rows()), [](const auto& info) {
    return std::string(archive_name(info.param.archive)) + "_" + stamp_name(info.param.stamp) +
           (info.param.after_time_out ? "_after_a_time_out" : "_clean_line");
});

// How the line misbehaves on the second of the four periods.
enum class Sickness {
    out_of_order,         // its reply held back and sent right after the third period's
    late,                 // its reply after the reply time-out, while the third period is being asked for
    doubled_after_trust,  // on a line clean for longer than a new connection doubts: its reply sent twice
};
const char* sickness_name(Sickness s) {
    return s == Sickness::out_of_order ? "out_of_order" : s == Sickness::late ? "late" : "doubled_after_trust";
}

struct SickRow {
    int archive;
    RecordStamp stamp;
    Sickness sickness;
    bool learned;  // the meter's stamps seen on this connection before the trouble
};

class StampedRecordsOnASickLine : public StampedMeter, public ::testing::WithParamInterface<SickRow> {};
void PrintTo(const SickRow& row, std::ostream* out) {
    *out << archive_name(row.archive) << "_" << stamp_name(row.stamp) << "_" << sickness_name(row.sickness);
}

// A call may fail, but a record it returns is always the period asked for: never the neighbour that came late or
// twice. Once the line is sound again the next period is read as it is.
TEST_P(StampedRecordsOnASickLine, NeverTakeAnotherPeriodsRecord) {
    const SickRow& row = GetParam();
    start(row.stamp);
    const std::vector<long long> p = periods(row.archive);
    for (const long long period : p)
        ASSERT_EQ(stamp_of(held(row.archive, period).data()), expected_stamp(row.stamp, row.archive, period))
            << "the meter keeps a record of " << seconds_to_date(period);
    std::uint8_t response[253];
    if (row.learned) ASSERT_EQ(read(row.archive, p[0], response), 0);
    // Past the exchanges a new connection doubts, so that only what the line shows decides.
    for (int i = 0; i < 20; ++i) {
        std::uint16_t cells[2] = {};
        ASSERT_EQ(device_library().read_reg_entry(cells, first_holding_pair % 100000 - 1 + 2 * i), 0);
    }
    switch (row.sickness) {
    case Sickness::out_of_order: sim.addFault({.kind = FaultKind::Reorder, .function = 0x43, .count = 1}); break;
    case Sickness::late: sim.addFault({.kind = FaultKind::Delay, .function = 0x43, .count = 1, .delayMs = 400}); break;
    case Sickness::doubled_after_trust:
        sim.addFault({.kind = FaultKind::Duplicate, .function = 0x43, .count = 1, .delayMs = 30});
        break;
    }
    int failed = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
        const sim::ArchiveRecord record = held(row.archive, p[i]);
        if (read(row.archive, p[i], response) != 0) {
            ++failed;
            continue;
        }
        EXPECT_EQ(std::memcmp(response + 3, record.data(), record.size()), 0)
            << seconds_to_date(p[i]) << " returned the record stamped " << seconds_to_date(stamp_of(response + 3));
    }
    // The period whose reply came late or out of order has no answer in its own call; the one after it may fail
    // too when the stale record follows its answer. The last read is on a sound line again.
    const int most = row.sickness == Sickness::out_of_order ? 2 : row.sickness == Sickness::late ? 1 : 0;
    EXPECT_LE(failed, most);
    if (row.sickness != Sickness::doubled_after_trust) EXPECT_GE(failed, 1);
    EXPECT_EQ(std::memcmp(response + 3, held(row.archive, p.back()).data(), 250), 0) << "the last period";
}

std::vector<SickRow> sick_rows() {
    std::vector<SickRow> rows;
    for (const Sickness sickness : {Sickness::out_of_order, Sickness::late, Sickness::doubled_after_trust})
        for (const int archive : {1, 2, 3})
            for (const RecordStamp stamp : {RecordStamp::asked, RecordStamp::last_second})
                for (const bool learned : {true, false})
                    // A doubled record is told by its equal bytes, whatever was learned.
                    if (learned || sickness != Sickness::doubled_after_trust)
                        rows.push_back({archive, stamp, sickness, learned});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Link, StampedRecordsOnASickLine, ::testing::ValuesIn(sick_rows()), [](const auto& info) {
    return std::string(archive_name(info.param.archive)) + "_" + stamp_name(info.param.stamp) + "_" +
           sickness_name(info.param.sickness) + (info.param.learned ? "_stamps_learned" : "_nothing_learned");
});

}  // namespace link_record_stamp_test
}  // namespace tamris
