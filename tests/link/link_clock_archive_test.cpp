// The device's own functions through c_files/main.so: the clock and one archive record of each kind.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>

#include "link/dates.h"
#include "link/device_library.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_clock_archive_test {

using LinkClock = test::LinkTest;

// Each row gives a 32-bit clock value and the mode handed to write_date; the name only labels the
// generated test.
struct ClockRow {
    const char* name;
    std::uint32_t value;
    int mode;
};
void PrintTo(const ClockRow& row, std::ostream* out) { *out << row.name; }

class ClockRoundTrip : public test::LinkTest, public ::testing::WithParamInterface<ClockRow> {};

// The value goes out as two 16-bit cells, high word first: 0x7FFFFFFF becomes {0x7FFF, 0xFFFF}.
// The model's clock must then hold the whole value, and read_date must give back the same two
// halves in the same order.
TEST_P(ClockRoundTrip, WrittenValueIsReadBack) {
    const DeviceLibrary l = device_library();
    const std::uint32_t value = GetParam().value;
    std::uint16_t cells[2] = {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)};
    ASSERT_EQ(l.write_date(cells, GetParam().mode), 0);
    EXPECT_EQ(sim.model().clock(), value);

    std::uint16_t read[2] = {};
    ASSERT_EQ(l.read_date(read, 0), 0);
    EXPECT_EQ(read[0], value >> 16);
    EXPECT_EQ(read[1], value & 0xFFFF);
}

// Both modes 1 and 0 are accepted. The rows cover zero, the largest signed 32-bit value, and a
// mode-0 write.
INSTANTIATE_TEST_SUITE_P(Link, ClockRoundTrip,
                         ::testing::Values(ClockRow{"epoch_typed", 0, 1}, ClockRow{"last_valid_second", 0x7FFFFFFF, 1},
                                           ClockRow{"workstation_time", 1709474709, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// {0x8000, 0x0000} forms 0x80000000, one past the largest signed 32-bit value. The device refuses
// it, and the clock preset to 1000 must be left as it was.
TEST_F(LinkClock, DeviceRefusesAClockBeyondTheSignedRange) {
    const DeviceLibrary l = device_library();
    sim.model().setClock(1000);
    std::uint16_t cells[2] = {0x8000, 0x0000};
    EXPECT_EQ(l.write_date(cells, 1), -1);
    EXPECT_EQ(sim.model().clock(), 1000u);
}

// Mode 2 is refused with a request count of zero, so the library turns it away before anything
// reaches the line.
TEST_F(LinkClock, UnknownModeIsNotSent) {
    const DeviceLibrary l = device_library();
    std::uint16_t cells[2] = {0, 1};
    EXPECT_EQ(l.write_date(cells, 2), -1);
    EXPECT_EQ(sim.server().requestCount(), 0u);
}

// Time bytes of a request as the archives tab forms them from a date text.
std::array<std::uint8_t, 6> archive_time(long long seconds) {
    // Bytes run from second to year, and only the year's last two digits are kept: a year of 2024
    // gives 24.
    const DateFields f = seconds_to_fields(seconds);
    return {static_cast<std::uint8_t>(f.second), static_cast<std::uint8_t>(f.minute),
            static_cast<std::uint8_t>(f.hour),   static_cast<std::uint8_t>(f.day),
            static_cast<std::uint8_t>(f.month),  static_cast<std::uint8_t>(f.year % 100)};
}

// Bytes 3 to 6 of a reply hold the record's time, big-endian, behind the three header bytes: 0x12,
// 0x34, 0x56, 0x78 reads as 0x12345678.
std::uint32_t record_time(const std::uint8_t* response) {
    return std::uint32_t{response[3]} << 24 | std::uint32_t{response[4]} << 16 | std::uint32_t{response[5]} << 8 |
           response[6];
}

struct ArchiveRow {
    const char* name;
    int archive;
    const char* period;  // start of the period asked for
};
void PrintTo(const ArchiveRow& row, std::ostream* out) { *out << row.name; }

class ArchiveRecord : public test::LinkTest, public ::testing::WithParamInterface<ArchiveRow> {
protected:
    void SetUp() override {
        test::LinkTest::SetUp();
        // Every row's period lies before this clock, and the 01/01/25 period asked for below lies
        // after it. date_to_seconds is dereferenced unchecked, so these texts must parse.
        sim.model().setClock(static_cast<std::uint32_t>(*date_to_seconds("15/03/24 12:30:00")));
    }

    // read_archive into a buffer with a guard zone behind the 253 bytes the library may fill.
    int read(long long period, int address = 1) {
        // Archive number and record count are each sent as two bytes, high byte first; one record
        // is asked for.
        const std::uint8_t archive[2] = {0, static_cast<std::uint8_t>(GetParam().archive)}, count[2] = {0, 1};
        const auto time = archive_time(period);
        // Refilled before every read so that any byte past 253 that is no longer 0xEE shows a
        // write beyond the record.
        buffer.fill(0xEE);
        return device_library().read_archive(archive, count, time.data(), 1, buffer.data(), address);
    }

    // 253 bytes of reply plus a guard zone of 7.
    std::array<std::uint8_t, 260> buffer{};
};

// The header must be address 1, function 0x43 and length 250. The body is compared from offset 3
// against the model's record, and the time field must equal the period asked for.
TEST_P(ArchiveRecord, ComesAsTheDeviceHoldsIt) {
    const long long period = *date_to_seconds(GetParam().period);
    ASSERT_EQ(read(period), 0);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0x43);
    EXPECT_EQ(buffer[2], 250);
    const sim::ArchiveRecord record = sim.model().archiveRecord(GetParam().archive, static_cast<std::uint32_t>(period));
    EXPECT_EQ(std::memcmp(buffer.data() + 3, record.data(), record.size()), 0);
    EXPECT_EQ(record_time(buffer.data()), period);
    for (std::size_t i = 253; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written";
}

// The record's time field carries the marker value given to markAbsent in place of the period.
TEST_P(ArchiveRecord, LostRecordCarriesItsMarker) {
    const long long period = *date_to_seconds(GetParam().period);
    sim.model().markAbsent(GetParam().archive, static_cast<std::uint32_t>(period), 831586304);
    ASSERT_EQ(read(period), 0);
    EXPECT_EQ(record_time(buffer.data()), 831586304u);
}

TEST_P(ArchiveRecord, PeriodAfterTheDeviceClockIsEmpty) {
    ASSERT_EQ(read(*date_to_seconds("01/01/25 00:00:00")), 0);
    EXPECT_EQ(record_time(buffer.data()), 0u);
}

TEST_P(ArchiveRecord, RequestCarriesTheAddressGiven) {
    // The read fails and the simulator's log stays empty, since no device answers at address 2.
    EXPECT_EQ(read(*date_to_seconds(GetParam().period), 2), -1);  // nobody answers at address 2
    EXPECT_EQ(sim.log().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Link, ArchiveRecord,
                         ::testing::Values(ArchiveRow{"hourly", 1, "15/03/24 09:00:00"},
                                           ArchiveRow{"daily", 2, "14/03/24 00:00:00"},
                                           ArchiveRow{"monthly", 3, "01/02/24 00:00:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Day 31 of month 2 makes the call fail, yet the log holds one entry: the request still goes out
// and the refusal comes back from the device's side.
TEST_F(LinkClock, ArchiveRequestForANonexistentDateFails) {
    const std::uint8_t archive[2] = {0, 2}, count[2] = {0, 1}, time[6] = {0, 0, 0, 31, 2, 24};
    std::uint8_t response[253];
    EXPECT_EQ(device_library().read_archive(archive, count, time, 1, response, 1), -1);
    EXPECT_EQ(sim.log().size(), 1u);
}

}  // namespace link_clock_archive_test
}  // namespace tamris
