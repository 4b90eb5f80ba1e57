// Several meters on one line: each answers its own address only, with values and archives of its own; the first keeps
// the seed, so a line of one meter is what it always was.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "sim/archive.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace multi_meter_test {

constexpr std::int64_t day = 86400;
const std::uint32_t clockNow = static_cast<std::uint32_t>(sim::daysFromCivil(2024, 3, 20) * day + 12 * 3600);
const std::uint32_t period = static_cast<std::uint32_t>(sim::daysFromCivil(2024, 3, 14) * day + 9 * 3600);

Bytes recordOf(const Bytes& reply) { return Bytes(reply.begin() + 3, reply.end() - 2); }

TEST(MultiMeter, EachAddressAnswersItselfWithItsOwnArchive) {
    SimDevice sim(three_meters());
    EXPECT_EQ(sim.server().addresses(), (std::vector<int>{1, 2, 5}));
    for (int a : {1, 2, 5}) sim.server().modelAt(a)->setClock(clockNow);
    RawClient client(sim.path());
    std::set<Bytes> records;
    for (std::uint8_t a : {1, 2, 5}) {
        SCOPED_TRACE(int{a});
        EXPECT_EQ(client.exchange(readRequest(a, 3, 0, 1)), withCrc({a, 3, 2, 0, a}));
        const Bytes reply = client.exchange(archiveRequest(a, sim::Hourly, period));
        ASSERT_EQ(reply.size(), 255u);
        EXPECT_EQ(reply[0], a);
        EXPECT_EQ(be32(reply, 3), period);
        // The first meter keeps the seed; the others have seeds of their own.
        const std::uint32_t seed = a == 1 ? 1 : sim::meterSeed(1, a);
        const sim::ArchiveRecord expected = sim::generateRecord(seed, sim::Hourly, period, clockNow);
        EXPECT_EQ(recordOf(reply), Bytes(expected.begin(), expected.end()));
        records.insert(recordOf(reply));
    }
    EXPECT_EQ(records.size(), 3u);
    // Nobody is at 3: no meter answers for another.
    EXPECT_TRUE(client.exchange(readRequest(3, 3, 0, 1), 300ms).empty());
}

TEST(MultiMeter, WritesReachOnlyTheAddressedMeterAndMoveOnlyItsAddress) {
    SimDevice sim(three_meters());
    RawClient client(sim.path());
    EXPECT_EQ(client.exchange(writeSingleRequest(2, 217, 3)), withCrc({2, 6, 0, 217, 0, 3}));
    EXPECT_EQ(sim.server().modelAt(2)->get(400218), 3);
    EXPECT_NE(sim.server().modelAt(1)->get(400218), 3);
    EXPECT_NE(sim.server().modelAt(5)->get(400218), 3);
    // Meter 5 moves to 9: it answers there from the next request on, and the others stay where they were.
    EXPECT_EQ(client.exchange(writeSingleRequest(5, 0, 9)), withCrc({5, 6, 0, 0, 0, 9}));
    EXPECT_TRUE(client.exchange(readRequest(5, 3, 0, 1), 300ms).empty());
    EXPECT_EQ(client.exchange(readRequest(9, 3, 0, 1)), withCrc({9, 3, 2, 0, 9}));
    EXPECT_EQ(client.exchange(readRequest(2, 3, 217, 1)), withCrc({2, 3, 2, 0, 3}));
    EXPECT_EQ(sim.server().addresses(), (std::vector<int>{1, 2, 9}));
    EXPECT_EQ(sim.server().address(), 1);
}

TEST(MultiMeter, ProgramServesEveryAddressAndSetsEachMeter) {
    RunningProcess sim(
        {std::string(TAMRIS_BUILD_DIR) + "/tamris-sim", "--static", "--address", "4,2,5", "--set", "400218=3"});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    RawClient client(first.substr(5));
    for (std::uint8_t a : {4, 2, 5}) EXPECT_EQ(client.exchange(readRequest(a, 3, 217, 1)), withCrc({a, 3, 2, 0, 3}));
    EXPECT_TRUE(client.exchange(readRequest(1, 3, 217, 1), 300ms).empty());
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

}  // namespace multi_meter_test
}  // namespace tamris::test
