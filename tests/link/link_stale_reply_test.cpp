// A reply that comes late, or twice, must never be taken for the answer to a later request: every read below asks
// for a different register with a different value, so an answer shifted by one request shows as a wrong value.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "link/device_library.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace {

using sim::FaultKind;
using sim::FaultRule;

constexpr int turnaround_reg = 400003;  // milliseconds the virtual device waits before every reply
constexpr int first_holding_pair = 449153;
constexpr int first_input_pair = 349153;
// The time-outs the connection tab starts with.
constexpr std::uint32_t tab_reply_usec = 2000000, tab_byte_usec = 20000;

struct StaleRow {
    const char* name;
    int turnaroundMs;
    FaultRule fault;  // on the reads of holding registers (3) or, for the first read only, of input registers (4)
    int reads;
    int failures;  // calls that fail: the one whose reply comes after the reply time-out
    std::uint32_t replyUsec = test::link_reply_usec;
    std::uint32_t byteUsec = test::link_byte_usec;
};
void PrintTo(const StaleRow& row, std::ostream* out) { *out << row.name; }

// Delays beyond the reply time-out: the reply comes while the next request is already on its way.
constexpr FaultRule late_once{.kind = FaultKind::Delay, .count = 1, .delayMs = 400};
constexpr FaultRule late_once_input{.kind = FaultKind::Delay, .function = 4, .count = 1, .delayMs = 400};
constexpr FaultRule late_once_at_tab_defaults{.kind = FaultKind::Delay, .count = 1, .delayMs = 2300};
constexpr FaultRule every_reply_twice{.kind = FaultKind::Duplicate, .delayMs = 30};
constexpr FaultRule one_reply_twice{.kind = FaultKind::Duplicate, .count = 1, .delayMs = 30, .after = 5};

const StaleRow rows[] = {
    {"late_once_then_turnaround_10ms", 10, late_once, 50, 1},
    {"late_once_then_turnaround_30ms", 30, late_once, 50, 1},
    {"late_once_then_turnaround_60ms", 60, late_once, 50, 1},
    {"late_once_then_turnaround_100ms", 100, late_once, 50, 1},
    {"late_input_reply_then_holding_reads", 60, late_once_input, 20, 1},
    {"late_once_at_the_connection_tab_defaults_turnaround_50ms", 50, late_once_at_tab_defaults, 20, 1, tab_reply_usec,
     tab_byte_usec},
    {"every_reply_twice", 0, every_reply_twice, 20, 0},
    {"every_reply_twice_turnaround_60ms", 60, every_reply_twice, 20, 0},
    {"sixth_reply_twice", 0, one_reply_twice, 20, 0},
    {"sixth_reply_twice_at_the_connection_tab_defaults_turnaround_50ms", 50, one_reply_twice, 20, 0, tab_reply_usec,
     tab_byte_usec},
};

class LinkStaleReply : public test::LinkTest, public ::testing::WithParamInterface<StaleRow> {};

std::uint32_t pair(const std::uint16_t* cells) { return std::uint32_t{cells[0]} << 16 | cells[1]; }

TEST_P(LinkStaleReply, NoAnswerIsShiftedToAnotherRequest) {
    const StaleRow& row = GetParam();
    const DeviceLibrary l = device_library();
    ASSERT_EQ(test::open_link(sim.path(), 1, 19200, row.replyUsec, row.byteUsec), 0);
    ASSERT_TRUE(sim.model().set(turnaround_reg, static_cast<std::uint16_t>(row.turnaroundMs)));
    const bool input_first = row.fault.function == 4;
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < row.reads; ++i) {
        const std::uint32_t value =
            0x10000u * static_cast<std::uint32_t>(i + 1) + 0x0A00u + static_cast<std::uint32_t>(i);
        const int reference = i == 0 && input_first ? first_input_pair : first_holding_pair + 2 * i;
        ASSERT_TRUE(sim.model().setU32(reference, value));
        expected.push_back(value);
    }
    sim.addFault(row.fault);

    int wrong = 0, failed = 0;
    for (int i = 0; i < row.reads; ++i) {
        std::uint16_t cells[4] = {};
        const int rc = i == 0 && input_first ? l.read_reg_entry_input(cells, first_input_pair % 100000 - 1)
                                             : l.read_reg_entry(cells, (first_holding_pair + 2 * i) % 100000 - 1);
        if (rc != 0) {
            ++failed;
        } else if (pair(cells) != expected[static_cast<std::size_t>(i)]) {
            ++wrong;
            ADD_FAILURE() << "read " << i << " returned 0 with " << std::hex << pair(cells) << " instead of "
                          << expected[static_cast<std::size_t>(i)];
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, row.failures);
    // One request a call: a suspicious answer is settled by listening, never by asking again.
    EXPECT_EQ(sim.server().requestCount(), static_cast<std::size_t>(row.reads));
}

INSTANTIATE_TEST_SUITE_P(Link, LinkStaleReply, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamris
