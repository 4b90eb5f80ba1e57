// The meter's own turnaround: register 400003 in milliseconds, counted from the end of the request, on top of
// line-speed pacing and of a delay fault. Only lower bounds are asserted: a slow machine makes replies later, never
// earlier.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace reply_delay_test {

const Bytes request = readRequest(1, 3, 217, 1);  // holding 400218
const Bytes reply = withCrc({0x01, 0x03, 0x02, 0x12, 0x34});

struct DelayRow {
    const char* name;
    std::uint16_t replyDelayMs;  // register 400003
    int faultDelayMs;            // a Delay fault on top; 0: none
    int lineSpeedBaud;           // 0: no pacing
    int byteGapMs;               // the client writes the request byte by byte with this pause; 0: at once
    int quietMs;                 // nothing arrives this long after the request's last byte
};

class ReplyDelayTest : public ::testing::TestWithParam<DelayRow> {};

TEST_P(ReplyDelayTest, ReplyWaitsForTheDelayAfterTheRequest) {
    const DelayRow& row = GetParam();
    sim::ServerOptions options;
    options.live = false;
    options.lineSpeed = row.lineSpeedBaud > 0;
    if (row.lineSpeedBaud > 0) options.baud = row.lineSpeedBaud;
    SimDevice sim(options);
    sim.model().set(400218, 0x1234);
    sim.model().set(400003, row.replyDelayMs);
    if (row.faultDelayMs > 0) sim.addFault({.kind = sim::FaultKind::Delay, .count = 1, .delayMs = row.faultDelayMs});
    RawClient client(sim.path());
    ASSERT_TRUE(client.isOpen());
    if (row.byteGapMs == 0) {
        client.send(request);
    } else {
        for (std::size_t i = 0; i < request.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(row.byteGapMs));  // pacing the writer
            client.send(Bytes{request[i]});
        }
    }
    if (row.quietMs > 0) {
        EXPECT_TRUE(client.readReply(std::chrono::milliseconds(row.quietMs)).empty()) << "not before the delay";
    }
    EXPECT_EQ(client.readReply(10s), reply);
}

// Where delays add up, the quiet time is longer than either alone, so one that did not add shows.
INSTANTIATE_TEST_SUITE_P(Rows, ReplyDelayTest,
                         ::testing::Values(DelayRow{"none_of_its_own", 0, 0, 0, 0, 0},
                                           DelayRow{"register_delay", 300, 0, 0, 0, 200},
                                           // Counted from the first byte, it would come 295 ms after the last.
                                           DelayRow{"counted_from_the_last_byte", 400, 0, 0, 15, 350},
                                           DelayRow{"adds_to_a_delay_fault", 200, 200, 0, 0, 300},
                                           // 22 characters at 1200 baud take 183 ms on the wire.
                                           DelayRow{"adds_to_line_speed", 200, 0, 1200, 0, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, WrittenReplyDelayAppliesFromTheNextRequest) {
    sim.model().set(400218, 0x1234);
    RawClient client(sim.path());
    const Bytes slow = writeSingleRequest(1, 2, 300);
    EXPECT_EQ(client.exchange(slow, 10s), slow);
    EXPECT_EQ(sim.model().get(400003), 300);
    client.send(request);
    EXPECT_TRUE(client.readReply(200ms).empty()) << "not before the delay";
    EXPECT_EQ(client.readReply(10s), reply);
}

TEST(ReplyDelay, FreshMeterHasNoTurnaroundOfItsOwn) {
    sim::DeviceModel fresh(1, false);
    EXPECT_EQ(fresh.get(400003), 0) << "tests and benchmarks over the virtual meter rely on it";
}

}  // namespace reply_delay_test
}  // namespace tamris::test
