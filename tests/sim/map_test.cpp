// The device's memory map as the bus sees it: what exists, what answers exception 2, writes kept, a sane scheme.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace map_test {

struct Family {
    const char* name;
    int first;  // reference of the first member
    int step;   // between members
    int count;  // members
    // For example, heat_system_blocks has three 41-register members at 400012, 400053 and 400094.
    int width;  // registers per member
};

// Every register the program's tabs read or write, by family.
const Family families[] = {
    {"bus_settings", 400001, 1, 3, 1},
    {"heat_system_blocks", 400012, 41, 3, 41},
    {"point_sources", 400135, 5, 7, 1},
    {"point_sensor_settings", 400172, 5, 6, 3},
    {"discrete_output", 400200, 1, 6, 1},
    {"filters", 400218, 1, 3, 1},
    {"situation0_enable", 400224, 1, 3, 1},
    {"summer_rule_and_total_formula", 400227, 1, 2, 1},
    {"journal", 416385, 1, 1, 1},
    {"firmware_checksum", 416404, 1, 1, 1},
    {"serial_number", 432769, 1, 1, 2},
    {"heat_totals", 449153, 12, 3, 12},
    {"situation_constants", 449189, 12, 3, 12},
    {"channel_blocks", 449225, 28, 7, 28},
    {"pulse_weights", 449421, 2, 6, 2},
    {"output_coefficient", 449433, 1, 1, 2},
    {"point_corrections", 449437, 8, 6, 8},
    {"ns0_coefficient", 449485, 1, 1, 2},
    {"point_states", 300002, 1, 6, 1},
    {"flow_direction", 300008, 1, 1, 1},
    {"point_frequencies", 316388, 1, 6, 1},
    {"channel_states", 316403, 1, 7, 1},
    {"heat_system_states", 332771, 2, 3, 2},
    {"powers", 349153, 6, 3, 6},
    {"channel0_readings", 349171, 1, 1, 8},
    {"channel_readings", 349179, 10, 6, 10},
    {"point_readings", 349239, 6, 6, 6},
    {"total_heat", 349299, 1, 1, 2},
};

class MapFamilyTest : public SimTest, public ::testing::WithParamInterface<Family> {};

TEST_P(MapFamilyTest, ReadsOverTheBus) {
    const Family& f = GetParam();
    RawClient client(sim.path());
    // The leading digit picks the table: 4xxxxx is holding and read with function 3, anything else
    // with function 4. For example, 449485 gives 4, so function 3.
    const std::uint8_t function = f.first / 100000 == 4 ? 3 : 4;
    for (int i = 0; i < f.count; ++i) {
        const int reference = f.first + i * f.step;
        // The wire address is the reference minus its table digit, minus 1: 449485 becomes 49484.
        const Bytes reply = client.exchange(readRequest(1, function, static_cast<std::uint16_t>(reference % 100000 - 1),
                                                        static_cast<std::uint16_t>(f.width)));
        // A read reply has address, function and byte count, two bytes per register, then two CRC
        // bytes. For example, width 41 gives 87 bytes.
        ASSERT_EQ(reply.size(), 5u + 2 * f.width) << reference;
        EXPECT_EQ(reply[1], function) << reference;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, MapFamilyTest, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutsideRow {
    const char* name;
    std::uint8_t function;
    int reference;
    int quantity;
};

class OutsideMapTest : public SimTest, public ::testing::WithParamInterface<OutsideRow> {};

TEST_P(OutsideMapTest, AnswersExceptionTwo) {
    const OutsideRow& row = GetParam();
    RawClient client(sim.path());
    const Bytes reply =
        client.exchange(readRequest(1, row.function, static_cast<std::uint16_t>(row.reference % 100000 - 1),
                                    static_cast<std::uint16_t>(row.quantity)));
    // An unmapped register is answered with the function's high bit set and exception code 2.
    EXPECT_EQ(reply, withCrc({0x01, static_cast<std::uint8_t>(row.function | 0x80), 0x02}));
}

// A request must lie wholly inside the map. Reading 400227 with quantity 3 runs into 400229, past
// the two-register family, so it is refused even though 400227 exists. Address 217 read with
// function 4 is 300218 in the input table, which is unmapped. 465536 is the top address 65535.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutsideMapTest,
    ::testing::Values(OutsideRow{"gap_after_bus_settings", 3, 400004, 1},
                      OutsideRow{"after_total_formula", 3, 400229, 1}, OutsideRow{"runs_out_of_a_block", 3, 400227, 3},
                      OutsideRow{"before_journal", 3, 416384, 1}, OutsideRow{"after_serial", 3, 432771, 1},
                      OutsideRow{"before_heat_totals", 3, 449152, 1}, OutsideRow{"after_ns0", 3, 449487, 1},
                      OutsideRow{"last_holding", 3, 465536, 1}, OutsideRow{"input_after_direction", 4, 300011, 1},
                      OutsideRow{"input_before_powers", 4, 349152, 1},
                      OutsideRow{"input_after_total_heat", 4, 349303, 1},
                      OutsideRow{"holding_only_number_as_input", 4, 400218, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, QuantityOutsideLimitsAnswersExceptionThree) {
    RawClient client(sim.path());
    // Quantity is checked before the map: 400001 exists, yet quantity 0 gives exception 3.
    EXPECT_EQ(client.exchange(readRequest(1, 3, 0, 0)), withCrc({0x01, 0x83, 0x03}));
    // Modbus allows at most 125 registers in a read and 123 in a multiple write, so 126 and 124
    // are refused. This happens even though 349153 and 449153 exist.
    EXPECT_EQ(client.exchange(readRequest(1, 4, 49152, 126)), withCrc({0x01, 0x84, 0x03}));
    EXPECT_EQ(client.exchange(writeMultipleRequest(1, 49152, std::vector<std::uint16_t>(124, 0))),
              withCrc({0x01, 0x90, 0x03}));
}

TEST_F(SimTest, WritesAreKeptAndReadBack) {
    RawClient client(sim.path());
    const Bytes single = writeSingleRequest(1, 217, 0x00AB);
    EXPECT_EQ(client.exchange(single), single) << "function 6 echoes the request";
    EXPECT_EQ(client.exchange(readRequest(1, 3, 217, 1)), withCrc({0x01, 0x03, 0x02, 0x00, 0xAB}));

    // 2.5f as the pair 0x4020, 0x0000, high word first
    EXPECT_EQ(client.exchange(writeMultipleRequest(1, 49484, {0x4020, 0x0000})),
              withCrc({0x01, 0x10, 0xC1, 0x4C, 0x00, 0x02}));
    // The function 16 reply above echoes the address 0xC14C (49484) and the quantity 2. The model
    // holds the float at 449485.
    EXPECT_EQ(sim.model().getFloat(449485), 2.5f);
    EXPECT_EQ(client.exchange(readRequest(1, 3, 49484, 2)), withCrc({0x01, 0x03, 0x04, 0x40, 0x20, 0x00, 0x00}));
}

TEST_F(SimTest, WriteReachingOutsideTheMapChangesNothing) {
    sim.model().set(400227, 2);
    sim.model().set(400228, 4);
    RawClient client(sim.path());
    // Three registers from address 226 cover 400227..400229. Since 400229 is unmapped, the whole
    // write is refused and the two mapped registers keep their values.
    EXPECT_EQ(client.exchange(writeMultipleRequest(1, 226, {9, 9, 9})), withCrc({0x01, 0x90, 0x02}));
    EXPECT_EQ(sim.model().get(400227), 2);
    EXPECT_EQ(sim.model().get(400228), 4);
    // Address 3 is 400004, the gap after the bus settings.
    EXPECT_EQ(client.exchange(writeSingleRequest(1, 3, 1)), withCrc({0x01, 0x86, 0x02}));
}

TEST_F(SimTest, NewBusAddressTakesEffectAfterTheReply) {
    RawClient client(sim.path());
    const Bytes toFive = writeSingleRequest(1, 0, 5);
    EXPECT_EQ(client.exchange(toFive), toFive);
    // After its reply at address 1, the device answers only to 5, so address 1 is now silent.
    EXPECT_TRUE(client.exchange(readRequest(1, 3, 0, 1), 150ms).empty());
    EXPECT_EQ(client.exchange(readRequest(5, 3, 0, 1)), withCrc({0x05, 0x03, 0x02, 0x00, 0x05}));
    EXPECT_EQ(sim.server().address(), 5);
}

TEST_F(SimTest, AddressRegisterSetFromOutsideDoesNotMoveTheDevice) {
    sim.model().set(400001, 0);
    RawClient client(sim.path());
    // Setting the register directly changes what is read back but not which address the device
    // answers.
    EXPECT_EQ(client.exchange(readRequest(1, 3, 0, 1)), withCrc({0x01, 0x03, 0x02, 0x00, 0x00}));
}

TEST_F(SimTest, BusAddressTheDeviceCannotAnswerToIsRefused) {
    RawClient client(sim.path());
    // Modbus device addresses run 1..247, so 0 and 248 are refused with exception 3, and the
    // address stays 1.
    EXPECT_EQ(client.exchange(writeSingleRequest(1, 0, 0)), withCrc({0x01, 0x86, 0x03}));
    EXPECT_EQ(client.exchange(writeSingleRequest(1, 0, 248)), withCrc({0x01, 0x86, 0x03}));
    EXPECT_EQ(sim.model().address(), 1);
}

// The starting values describe one consistent measuring scheme.
TEST(DeviceModelScheme, ChannelsTakeConnectedPointsAndHeatSystemsTakeMeasuredChannels) {
    sim::DeviceModel m(7, false);
    for (int n = 1; n <= 6; ++n) {
        const int source = *m.get(400135 + 5 * n);
        // Channel n's source word at 400135 + 5n holds the temperature point in bits 0..3 and the
        // pressure point in bits 4..7. For example, 0x21 would give temperature point 1 and
        // pressure point 2.
        const int temperaturePoint = source & 15, pressurePoint = source >> 4 & 15;
        for (int p : {temperaturePoint, pressurePoint}) {
            ASSERT_TRUE(p >= 1 && p <= 6) << "channel " << n;
            // Bits 0x15 (bits 0, 2 and 4) must be set in the point's settings word at 400174 + 5(p
            // - 1) and in its state word at 300001 + p.
            EXPECT_EQ(*m.get(400174 + 5 * (p - 1)) & 0x15, 0x15) << "point " << p << " has its converters";
            EXPECT_EQ(*m.get(300001 + p) & 0x15, 0x15) << "point " << p << " reports them present";
        }
    }
    for (int k = 1; k <= 3; ++k) {
        // Heat system k's block starts at 400012 + 41(k - 1). Its first eight words are channel
        // numbers up to 6, followed by small selector words.
        const int b = 400012 + 41 * (k - 1);
        for (int i = 0; i < 8; ++i) EXPECT_LE(*m.get(b + i), 6) << "channel number, heat system " << k;
        EXPECT_LE(*m.get(b + 8), 5);
        EXPECT_LE(*m.get(b + 9), 5);
        EXPECT_LE(*m.get(b + 10), 1);
        EXPECT_GE(*m.get(b), 1) << "W1 takes the mass of a channel with flow";
    }
    EXPECT_LE(*m.get(400228), 4);
    for (int p = 1; p <= 6; ++p) {
        const int thermometer = *m.get(400172 + 5 * (p - 1));
        const int pressure = *m.get(400173 + 5 * (p - 1));
        // For each point, the thermometer word's bits 1..3 must be at most 3. The pressure word's
        // low nibble must be at most 12, bits 4..5 must be 1 or 2, and bits 6..7 must be nonzero.
        EXPECT_LE(thermometer >> 1 & 7, 3);
        EXPECT_LE(pressure & 15, 12);
        EXPECT_TRUE((pressure >> 4 & 3) >= 1 && (pressure >> 4 & 3) <= 2);
        EXPECT_TRUE((pressure >> 6 & 3) >= 1);
    }
}

TEST(DeviceModelScheme, ReadingsLookLikeAHeatingLoop) {
    sim::DeviceModel m(7, false);
    for (int p = 1; p <= 6; ++p) {
        // Each point block is 6 registers long, starting at 349239, and holds three floats. The
        // middle one is the temperature, near 70 for odd points and near 40 for even ones.
        const float t = *m.getFloat(349241 + 6 * (p - 1));
        const float expected = p % 2 == 1 ? 70.0f : 40.0f;
        EXPECT_NEAR(t, expected, 3.0f) << "point " << p;
        EXPECT_NEAR(*m.getFloat(349243 + 6 * (p - 1)), 0.6f, 0.1f);
        EXPECT_GT(*m.getFloat(349239 + 6 * (p - 1)), 0.0f);
    }
    for (int k = 1; k <= 3; ++k)
        for (int term = 0; term < 3; ++term) {
            // Each total is a float whole part plus a float fraction held 6 registers later. This
            // keeps precision a single float would lose on large totals.
            const float whole = *m.getFloat(449153 + 12 * (k - 1) + 2 * term);
            const float fraction = *m.getFloat(449159 + 12 * (k - 1) + 2 * term);
            EXPECT_EQ(whole, std::floor(whole));
            EXPECT_TRUE(fraction >= 0.0f && fraction < 1.0f);
            EXPECT_GT(whole + fraction, 0.0f);
        }
}

TEST(DeviceModelDynamics, ATickMovesFlowsAndGrowsTotalsButKeepsSettings) {
    sim::DeviceModel m(3, false);
    m.set(400218, 77);
    // The two parts are added in double, so a small growth is not lost to rounding.
    auto split = [&](int whole, int fraction) { return double(*m.getFloat(whole)) + *m.getFloat(fraction); };
    const double heat = split(449153, 449159);
    const double mass = split(449255, 449257);
    const float flow = *m.getFloat(349239);
    const float total = *m.getFloat(349299);
    for (int i = 0; i < 60; ++i) m.tick();
    EXPECT_GT(split(449153, 449159), heat);
    EXPECT_GT(split(449255, 449257), mass);
    EXPECT_GT(*m.getFloat(349299), total);
    EXPECT_NE(*m.getFloat(349239), flow);
    // Sixty ticks move readings and totals but leave a stored setting untouched.
    EXPECT_EQ(m.get(400218), 77);
}

// Channel 0 measures no flow but counts its mass; channel states set from outside stay while values move.
TEST(DeviceModelDynamics, ChannelZeroMassGrowsAndChannelStatesStay) {
    sim::DeviceModel m(3, false);
    auto split = [&](int whole, int fraction) { return double(*m.getFloat(whole)) + *m.getFloat(fraction); };
    // Each channel gets a distinct state word, 0x0101 shifted by its number. For example, channel
    // 2 gets 0x0404.
    for (int n = 0; n <= 6; ++n) m.set(316403 + n, static_cast<std::uint16_t>(0x0101 << (n % 8)));
    // Channel 0's mass split sits at 449227/449229, inside the first channel block at 449225.
    const double mass = split(449227, 449229);
    for (int i = 0; i < 60; ++i) m.tick();
    EXPECT_GT(split(449227, 449229), mass);
    for (int n = 0; n <= 6; ++n) EXPECT_EQ(m.get(316403 + n), static_cast<std::uint16_t>(0x0101 << (n % 8)));
}

TEST(DeviceModelDynamics, FractionCarriesIntoTheWholePart) {
    sim::DeviceModel m(3, false);
    m.setFloat(449153, 1234.0f);
    m.setFloat(449159, 0.99999f);
    m.tick();  // about 0.0007 GJ a second
    // 0.99999 plus about 0.0007 passes 1, so the whole part steps to 1235 and the fraction
    // restarts near 0.0007.
    EXPECT_EQ(m.getFloat(449153), 1235.0f);
    EXPECT_LT(*m.getFloat(449159), 0.01f);
}

}  // namespace map_test
}  // namespace tamris::test
