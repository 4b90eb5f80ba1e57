// How the device finds frames in what arrives on its line: by length and CRC, dropping what does not fit.
#include <gtest/gtest.h>

#include <thread>

#include "sim/rtu.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace framing_test {

// Eight bytes: address, function, two address bytes, two quantity bytes and two CRC bytes. That is
// why the split row cuts at 3 and 8.
const Bytes request = readRequest(1, 3, 217, 1);  // holding 400218
// The reply carries 0x1234, the value every row stores at 400218.
const Bytes reply = withCrc({0x01, 0x03, 0x02, 0x12, 0x34});

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }
Bytes badCrc(Bytes b) {
    // Flipping every bit of the last CRC byte guarantees a checksum mismatch.
    b.back() ^= 0xFF;
    return b;
}
Bytes readFrom(std::uint8_t address) { return readRequest(address, 3, 217, 1); }

struct FramingRow {
    const char* name;
    std::vector<Bytes> chunks;  // written one after another
    int pauseMs;                // between chunks
    bool answered;              // the device answers `request` from them
    // Gives a leftover fragment this long before the final request is sent.
    int silenceAfterMs = 0;     // before the next request
};

std::vector<Bytes> bytewise(const Bytes& b) {
    std::vector<Bytes> chunks;
    for (std::uint8_t x : b) chunks.push_back({x});
    return chunks;
}

class FramingTest : public SimTest, public ::testing::WithParamInterface<FramingRow> {};

TEST_P(FramingTest, ServesWhatIsWholeAndTheNextFrame) {
    const FramingRow& row = GetParam();
    sim.model().set(400218, 0x1234);
    RawClient client(sim.path());
    ASSERT_TRUE(client.isOpen());
    for (std::size_t i = 0; i < row.chunks.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(row.pauseMs));  // pacing the writer, not waiting
        client.send(row.chunks[i]);
    }
    if (row.answered) {
        EXPECT_EQ(client.readReply(), reply);
    } else {
        // The absence of a reply, together with a request count of 0, shows the bytes never became
        // a request.
        EXPECT_TRUE(client.readReply(150ms).empty());
        EXPECT_EQ(sim.server().requestCount(), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(row.silenceAfterMs));
    // Every row ends with a plain exchange, which shows the device finds frames again after
    // whatever came before.
    EXPECT_EQ(client.exchange(request), reply) << "the next frame is served";
}

// garbage_before shows leading bytes being skipped until a frame with a valid CRC is found. In
// truncated_then_good_at_once, five bytes of a request and then a whole request arrive in one
// write. A frame for address 2 is read past rather than answered. A broadcast read at address 0
// gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Rows, FramingTest,
    ::testing::Values(FramingRow{"whole", {request}, 0, true},
                      FramingRow{"split_in_two", {slice(request, 0, 3), slice(request, 3, 8)}, 5, true},
                      FramingRow{"byte_by_byte", bytewise(request), 2, true},
                      FramingRow{"garbage_before", {concat({{0xFF, 0x00, 0x13, 0x01}, request})}, 0, true},
                      FramingRow{"truncated_then_good_at_once", {concat({slice(request, 0, 5), request})}, 0, true},
                      FramingRow{"foreign_frame_then_ours", {concat({readFrom(2), request})}, 0, true},
                      FramingRow{"bad_crc", {badCrc(request)}, 0, false},
                      FramingRow{"truncated_then_silence", {slice(request, 0, 5)}, 0, false, 150},
                      FramingRow{"foreign_address", {readFrom(2)}, 0, false},
                      FramingRow{"broadcast", {readFrom(0)}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, BroadcastWriteIsNotCarriedOut) {
    sim.model().set(400218, 7);
    RawClient client(sim.path());
    client.send(writeSingleRequest(0, 217, 99));
    // Address 0 gets no reply, and the register keeps 7, so the write was not applied.
    EXPECT_TRUE(client.readReply(150ms).empty());
    EXPECT_EQ(sim.model().get(400218), 7);
}

TEST_F(SimTest, UnknownFunctionGetsExceptionOne) {
    sim.model().set(400218, 0x1234);
    RawClient client(sim.path());
    // The unknown function 0x2B is answered as 0x2B | 0x80 = 0xAB with exception code 1. The next
    // ordinary request is still served.
    EXPECT_EQ(client.exchange(withCrc({0x01, 0x2B, 0x0E, 0x01, 0x00})), withCrc({0x01, 0xAB, 0x01}));
    EXPECT_EQ(client.exchange(request), reply);
}

}  // namespace framing_test
}  // namespace tamris::test
