// CRC and request framing rules of the virtual device.
#include <gtest/gtest.h>

#include "sim/rtu.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace rtu_test {

// One CRC case: the name becomes the test's name suffix, `bytes` is what the CRC covers, and `crc`
// is the value `crc16` must return for them.
struct CrcRow {
    const char* name;
    Bytes bytes;
    std::uint16_t crc;
};

class CrcTest : public ::testing::TestWithParam<CrcRow> {};

// Checks both sides together: `crc16` on the bare bytes gives the row's value, and `crcValid`
// accepts those bytes once `withCrc` has appended their CRC, so the computing and checking paths
// must agree.
TEST_P(CrcTest, MatchesModbusCrc) {
    EXPECT_EQ(sim::crc16(GetParam().bytes), GetParam().crc);
    EXPECT_TRUE(sim::crcValid(withCrc(GetParam().bytes)));
}

// The check_string row is the digits 1 to 9 as ASCII, the usual check input for the Modbus CRC,
// whose expected result is 0x4B37.
INSTANTIATE_TEST_SUITE_P(Rows, CrcTest,
                         ::testing::Values(CrcRow{"identification_address_1", {0x01, 0x11}, 0x2CC0},
                                           CrcRow{"identification_address_247", {0xF7, 0x11}, 0x8C87},
                                           CrcRow{
                                               "check_string", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
                                           CrcRow{"read_two_holding", {0x01, 0x03, 0x00, 0x00, 0x00, 0x02}, 0x0BC4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Flips the lowest bit of each byte in turn, CRC bytes included; a 16-bit CRC detects every
// single-bit change, so each altered frame must be refused.
TEST(CrcCheck, RefusesAFrameWithAnyByteChanged) {
    const Bytes frame = withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    for (std::size_t i = 0; i < frame.size(); ++i) {
        Bytes broken = frame;
        broken[i] ^= 0x01;
        EXPECT_FALSE(sim::crcValid(broken)) << "byte " << i;
    }
}

// `length` is the whole request in bytes once it can be told, 0 while more bytes are needed, and
// -1 for a function code that is not framed.
struct LengthRow {
    const char* name;
    Bytes bytes;
    int length;
};

class RequestLengthTest : public ::testing::TestWithParam<LengthRow> {};

TEST_P(RequestLengthTest, FollowsFromTheFirstBytes) {
    EXPECT_EQ(sim::requestLength(GetParam().bytes), GetParam().length);
}

// Worked case: function 0x10 needs its byte count at index 6; with 4 data bytes the request is 7
// header bytes + 4 + 2 CRC = 13, while the fixed 8 of 0x03/0x04/0x06 is address, function, four
// bytes and CRC.
INSTANTIATE_TEST_SUITE_P(
    Rows, RequestLengthTest,
    ::testing::Values(LengthRow{"one_byte_needs_more", {0x01}, 0}, LengthRow{"read_holding", {0x01, 0x03}, 8},
                      LengthRow{"read_input", {0x01, 0x04}, 8}, LengthRow{"write_single", {0x01, 0x06}, 8},
                      LengthRow{"write_multiple_before_count", {0x01, 0x10, 0, 0, 0, 2}, 0},
                      LengthRow{"write_multiple_two_registers", {0x01, 0x10, 0, 0, 0, 2, 4}, 13},
                      LengthRow{"report_server_id", {0x01, 0x11}, 4}, LengthRow{"read_clock", {0x01, 0x41}, 4},
                      LengthRow{"set_clock", {0x01, 0x42}, 9}, LengthRow{"archive_record", {0x01, 0x43}, 15},
                      LengthRow{"unknown_function", {0x01, 0x2B}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace rtu_test
}  // namespace tamris::test
