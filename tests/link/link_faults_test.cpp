// Every fault of the virtual device against every kind of exchange of c_files/main.so: the call fails within
// its time-out, and the next call gets its own, right answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>

#include "link/device_library.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_faults_test {

using sim::FaultKind;
using Clock = std::chrono::steady_clock;

struct Operation {
    const char* name;
    int function;
    // Makes the exchange; on success also checks what came back.
    std::function<int(const DeviceLibrary&, sim::DeviceModel&)> call;
};
void PrintTo(const Operation& row, std::ostream* out) { *out << row.name; }

int read_holding(const DeviceLibrary& l, sim::DeviceModel& m) {
    std::uint16_t cells[2] = {};
    const int rc = l.read_reg_entry(cells, 49484);
    if (rc == 0) {
        EXPECT_EQ(cells[0] << 16 | cells[1], *m.get(449485) << 16 | *m.get(449486));
    }
    return rc;
}

int read_input(const DeviceLibrary& l, sim::DeviceModel& m) {
    std::uint16_t cells[4] = {};
    const int rc = l.read_reg_entry_input(cells, 49240);
    if (rc == 0) {
        EXPECT_EQ(cells[0] << 16 | cells[1], *m.get(349241) << 16 | *m.get(349242));
    }
    return rc;
}

int write_single(const DeviceLibrary& l, sim::DeviceModel& m) {
    std::uint16_t cells[1] = {77};
    const int rc = l.write_discrete_output_type(cells, 223);
    if (rc == 0) {
        EXPECT_EQ(m.get(400224), 77);
    }
    return rc;
}

int write_multiple(const DeviceLibrary& l, sim::DeviceModel& m) {
    std::uint16_t cells[2] = {0x4049, 0x0FDB};
    const int rc = l.write_reg_entry(cells, 49484);
    if (rc == 0) {
        EXPECT_EQ(m.getFloat(449485), 3.14159274f);
    }
    return rc;
}

int read_clock(const DeviceLibrary& l, sim::DeviceModel& m) {
    std::uint16_t cells[2] = {};
    const int rc = l.read_date(cells, 0);
    if (rc == 0) {
        EXPECT_EQ(static_cast<std::uint32_t>(cells[0] << 16 | cells[1]), m.clock());
    }
    return rc;
}

int set_clock(const DeviceLibrary& l, sim::DeviceModel& m) {
    std::uint16_t cells[2] = {0x6000, 0x0001};
    const int rc = l.write_date(cells, 1);
    if (rc == 0) {
        EXPECT_EQ(m.clock(), 0x60000001u);
    }
    return rc;
}

int read_archive(const DeviceLibrary& l, sim::DeviceModel& m) {
    const std::uint8_t archive[2] = {0, 2}, count[2] = {0, 1};
    const std::uint8_t time[6] = {0, 0, 0, 1, 1, 24};  // 01/01/24 00:00:00, daily
    std::uint8_t response[253] = {};
    const int rc = l.read_archive(archive, count, time, 1, response, 1);
    if (rc == 0) {
        const sim::ArchiveRecord record = m.archiveRecord(2, 1704067200);
        EXPECT_EQ(std::memcmp(response + 3, record.data(), record.size()), 0);
    }
    return rc;
}

const Operation operations[] = {
    {"read_holding", 3, read_holding},      {"read_input", 4, read_input},    {"write_single", 6, write_single},
    {"write_multiple", 16, write_multiple}, {"read_clock", 0x41, read_clock}, {"set_clock", 0x42, set_clock},
    {"read_archive", 0x43, read_archive},
};

struct Fault {
    const char* name;
    FaultKind kind;
    int exceptionCode = 4;
    int delayMs = 0;
    int failure = link_failure_no_answer;  // what link_failure tells of it
    int detail = 0;
};
void PrintTo(const Fault& row, std::ostream* out) { *out << row.name; }

const Fault faults[] = {
    {"no_reply", FaultKind::NoReply},
    {"bad_crc", FaultKind::BadCrc, 4, 0, link_failure_garbled},
    // Another meter's frame is set aside, and then nothing comes: our meter did not answer.
    {"other_address", FaultKind::OtherAddress},
    {"exception_2", FaultKind::Exception, 2, 0, link_failure_exception, 2},
    {"delay_beyond_reply_timeout", FaultKind::Delay, 4, 450},
    {"split_frame_gap_beyond_byte_timeout", FaultKind::SplitFrame, 4, 120, link_failure_garbled},
};

class LinkFault : public test::LinkTest, public ::testing::WithParamInterface<std::tuple<Fault, Operation>> {
protected:
    void SetUp() override {
        test::LinkTest::SetUp();
        sim.model().setFloat(449485, 1.25f);
        sim.model().setFloat(349241, 21.5f);
        sim.model().setClock(1704153600);  // 02/01/24 00:00:00: the daily record of 01/01/24 exists
    }
};

TEST_P(LinkFault, FailsWithinTheTimeoutAndTheNextCallSucceeds) {
    const auto& [fault, operation] = GetParam();
    const DeviceLibrary l = device_library();
    sim.addFault({.kind = fault.kind,
                  .function = operation.function,
                  .count = 1,
                  .exceptionCode = fault.exceptionCode,
                  .delayMs = fault.delayMs});

    const auto start = Clock::now();
    EXPECT_EQ(operation.call(l, sim.model()), -1);
    const auto elapsed = Clock::now() - start;
    // One reply time-out at most, never two: the bound sits at two, so a loaded machine's scheduling delays do not
    // count, while a second wait of a whole time-out still fails.
    EXPECT_LT(elapsed, std::chrono::microseconds(test::link_reply_usec) * 2);
    // What the call met, for the message that tells the engineer.
    int detail = -1;
    EXPECT_EQ(l.link_failure(&detail), fault.failure);
    EXPECT_EQ(detail, fault.detail);

    // The device's late or partial answer to the failed request must not be taken for this one's.
    EXPECT_EQ(operation.call(l, sim.model()), 0);
    EXPECT_EQ(l.link_failure(nullptr), link_failure_none);
}

INSTANTIATE_TEST_SUITE_P(Link, LinkFault,
                         ::testing::Combine(::testing::ValuesIn(faults), ::testing::ValuesIn(operations)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "__" + std::get<1>(info.param).name;
                         });

class LinkSlowDevice : public test::LinkTest, public ::testing::WithParamInterface<Operation> {};

// A reply that starts late but within the reply time-out, or pauses within the byte time-out, is still good.
TEST_P(LinkSlowDevice, AnswersWithinTheTimeoutsAreTaken) {
    const DeviceLibrary l = device_library();
    ASSERT_EQ(test::open_link(sim.path(), 1, 19200, 1000000, 300000), 0);
    sim.model().setFloat(449485, 1.25f);
    sim.model().setClock(1704153600);
    sim.addFault({.kind = FaultKind::Delay, .function = GetParam().function, .count = 1, .delayMs = 100});
    EXPECT_EQ(GetParam().call(l, sim.model()), 0);
    sim.addFault({.kind = FaultKind::SplitFrame, .function = GetParam().function, .count = 1, .delayMs = 30});
    EXPECT_EQ(GetParam().call(l, sim.model()), 0);
    EXPECT_EQ(sim.server().requestCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Link, LinkSlowDevice, ::testing::ValuesIn(operations),
                         [](const auto& info) { return std::string(info.param.name); });

using LinkLine = test::LinkTest;

TEST_F(LinkLine, VanishedPortFailsAndANewDeviceConnects) {
    const DeviceLibrary l = device_library();
    sim.addFault({.kind = FaultKind::PortVanishes, .count = 1});
    const std::string old_path = sim.path();
    std::uint16_t cells[2] = {};
    const auto start = Clock::now();
    EXPECT_EQ(l.read_discrete_output_type(cells, 0), -1);
    EXPECT_EQ(l.read_date(cells, 0), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::microseconds(test::link_reply_usec) * 3.2);
    // The hang-up is what the calls are told of, the one after it too (nothing was asked then).
    EXPECT_EQ(l.link_failure(nullptr), link_failure_broken);

    test::SimDevice other(1);
    other.model().set(400224, 42);
    ASSERT_EQ(test::open_link(other.path()), 0);
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), 0);
    EXPECT_EQ(cells[0], 42);
}

}  // namespace link_faults_test
}  // namespace tamris
