// The device clock over the bus (0x41 read, 0x42 set) and as it runs.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace clock_test {

// Builds a function 0x42 request for address 1: the mode byte, then the value most significant
// byte first, with withCrc appending the checksum. For example, 1709474709 is 0x65E48395 and goes
// out as 0x65 0xE4 0x83 0x95.
Bytes setClock(std::uint8_t mode, std::uint32_t value) {
    return withCrc({0x01, 0x42, mode, static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                    static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

TEST_F(SimTest, ReadClockGivesTheDeviceSeconds) {
    sim.model().setClock(1709474709);
    RawClient client(sim.path());
    // The reply echoes the address and function and then carries the clock big-endian. The bytes
    // 0x65 0xE4 0x83 0x95 are 0x65E48395, which is exactly the 1709474709 set just before.
    EXPECT_EQ(client.exchange(withCrc({0x01, 0x41})), withCrc({0x01, 0x41, 0x65, 0xE4, 0x83, 0x95}));
}

struct SetClockRow {
    const char* name;
    std::uint8_t mode;
    std::uint32_t value;
    bool accepted;
};

class SetClockTest : public SimTest, public ::testing::WithParamInterface<SetClockRow> {};

TEST_P(SetClockTest, StoresValidValuesAndRefusesOthers) {
    const SetClockRow& row = GetParam();
    // The clock starts at 1000, so a refused row can show that the clock did not move.
    sim.model().setClock(1000);
    RawClient client(sim.path());
    const Bytes request = setClock(row.mode, row.value);
    // The journal counter at 416385 is set to 65535, so an accepted row shows it wrapping to 0
    // when the set adds its entry.
    sim.model().set(416385, 65535);
    if (row.accepted) {
        EXPECT_EQ(client.exchange(request), request) << "echo";
        // One user-journal entry: its number follows 65535 round to 0, and it keeps the mode.
        EXPECT_EQ(sim.model().get(416385), 0);
        const auto journal = sim.model().journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].number, 0);
        EXPECT_EQ(journal[0].mode, row.mode);
        EXPECT_EQ(journal[0].clock, row.value);
        EXPECT_EQ(sim.model().clock(), row.value);
        const Bytes read = client.exchange(withCrc({0x01, 0x41}));
        // Eight bytes are the address, the function, four clock bytes and two CRC bytes, so be32
        // at offset 2 reads the clock.
        ASSERT_EQ(read.size(), 8u);
        EXPECT_EQ(be32(read, 2), row.value);
    } else {
        // The refusal is function 0x42 with its high bit set (0xC2) and exception code 3, and
        // nothing else changes.
        EXPECT_EQ(client.exchange(request), withCrc({0x01, 0xC2, 0x03}));
        EXPECT_EQ(sim.model().clock(), 1000u);
        EXPECT_EQ(sim.model().get(416385), 65535) << "no journal entry";
        EXPECT_TRUE(sim.model().journal().empty());
    }
}

// The rows cover both accepted modes and 0x7FFFFFFF as the largest accepted value. They also show
// that a value with bit 31 set, or mode 2, is refused.
INSTANTIATE_TEST_SUITE_P(Rows, SetClockTest,
                         ::testing::Values(SetClockRow{"workstation_time", 0, 1709474709, true},
                                           SetClockRow{"typed_time", 1, 0, true},
                                           SetClockRow{"last_valid_second", 1, 0x7FFFFFFF, true},
                                           SetClockRow{"high_bit_set", 1, 0x80000000, false},
                                           SetClockRow{"unknown_mode", 2, 1709474709, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceClock, StandsStillWhenStaticExceptForTicks) {
    // With false as the second argument, the clock moves only through tick(), one second per call:
    // 500 becomes 501.
    sim::DeviceModel m(1, false);
    m.setClock(500);
    m.tick();
    EXPECT_EQ(m.clock(), 501u);
}

TEST(DeviceClock, RunsInRealTimeWhenLive) {
    sim::DeviceModel m(1, true);
    m.setClock(500);
    // Polls every 20 ms, for at most 3 s, until the clock leaves 500. The upper bound of 504
    // allows for the whole wait plus a second.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (m.clock() == 500 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);  // polling the running clock with a deadline
    EXPECT_GE(m.clock(), 501u);
    EXPECT_LE(m.clock(), 504u);
}

TEST(DeviceClock, StartsAtTheWorkstationsWallClock) {
    sim::DeviceModel m(1, false);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The expected start is the UTC seconds plus tm_gmtoff, which gives local time counted as
    // seconds, within 5 s of slack.
    EXPECT_NEAR(static_cast<double>(m.clock()), static_cast<double>(now + local.tm_gmtoff), 5.0);
}

}  // namespace clock_test
}  // namespace tamris::test
