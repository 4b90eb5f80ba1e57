// The register access layer through the real c_files/main.so to the virtual device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>

#include "link/config.h"
#include "link/registers.h"
#include "tests/support/error_file.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_registers_test {

using test::error_file;

using sim::FaultKind;
using sim::FaultRule;

// Runs the shared link setup first, then deletes error.txt from the working directory, so any
// marker a test finds afterwards was written by that test's own calls.
class Registers : public test::LinkTest {
protected:
    void SetUp() override {
        test::LinkTest::SetUp();
        std::filesystem::remove("error.txt");
    }
};

// One read case: `prepare` puts values into the device model, `read` makes the call through the
// register layer and renders it as text, and the last three fields are the single request the
// device must log for it.
struct ReadRow {
    const char* name;
    std::function<void(sim::DeviceModel&)> prepare;
    std::function<std::string()> read;
    const char* text;
    int function, reference, quantity;  // the request the device must see
};
void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

class RegisterRead : public Registers, public ::testing::WithParamInterface<ReadRow> {};

// Exactly one logged request means a 32-bit value is fetched as one two-register request, not two
// single reads; a successful read must also leave no error.txt behind.
TEST_P(RegisterRead, DecodesTheCellsOfOneRequest) {
    const ReadRow& row = GetParam();
    row.prepare(sim.model());
    EXPECT_EQ(row.read(), row.text);
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].function, row.function);
    EXPECT_EQ(log[0].reference, row.reference);
    EXPECT_EQ(log[0].quantity, row.quantity);
    EXPECT_FALSE(std::filesystem::exists("error.txt"));
}

// Stores the high word at `reference` and the low word at the next register, the order the 32-bit
// readers expect; for example, 0x3F80 then 0x0000 is the IEEE single 1.0.
void set_pair(sim::DeviceModel& m, int reference, std::uint16_t high, std::uint16_t low) {
    m.set(reference, high);
    m.set(reference + 1, low);
}

// Worked cases: 0xFFFF,0xFFFE read signed is -2; 0x0001,0x0002 high word first is 65538; 0x0123
// keeps only its low byte 0x23, which is 35; -0.0001 at three places keeps its sign as "-0.000".
// Function 3 reads holding registers and 4 reads input registers.
INSTANTIATE_TEST_SUITE_P(
    Link, RegisterRead,
    ::testing::Values(ReadRow{"read_entry_one", [](auto& m) { set_pair(m, 449485, 0x3F80, 0x0000); },
                              [] { return read_entry(449485, format_float2).text(); }, "1.00", 3, 449485, 2},
                      ReadRow{"read_entry_pulse_weight", [](auto& m) { m.setFloat(449421, 2.5f); },
                              [] { return read_entry(449421, format_float6).text(); }, "2.500000", 3, 449421, 2},
                      ReadRow{"read_entry_input_flow", [](auto& m) { m.setFloat(349239, 0.0025f); },
                              [] { return read_entry_input(349239, format_float7).text(); }, "0.0025000", 4, 349239, 2},
                      ReadRow{"read_entry_input_negative_zero", [](auto& m) { m.setFloat(349241, -0.0001f); },
                              [] { return read_entry_input(349241, format_float3).text(); }, "-0.000", 4, 349241, 2},
                      ReadRow{"read_discrete32_signed", [](auto& m) { set_pair(m, 432769, 0xFFFF, 0xFFFE); },
                              [] { return read_discrete32(432769).text(); }, "-2", 3, 432769, 2},
                      ReadRow{"read_discrete32_input_high_word_first",
                              [](auto& m) { set_pair(m, 332771, 0x0001, 0x0002); },
                              [] { return read_discrete32_input(332771).text(); }, "65538", 4, 332771, 2},
                      ReadRow{"read_discrete_input_low_byte", [](auto& m) { m.set(300002, 0x0123); },
                              [] { return read_discrete_input(300002).text(); }, "35", 4, 300002, 1},
                      ReadRow{"read_16_input_unsigned", [](auto& m) { m.set(316388, 0xFFFF); },
                              [] { return read_16_input(316388).text(); }, "65535", 4, 316388, 1},
                      ReadRow{"read_16_checksum", [](auto& m) { m.set(416404, 0x00AB); },
                              [] { return read_16(416404).text(); }, "171", 3, 416404, 1},
                      ReadRow{"read_discrete_value", [](auto& m) { m.set(400227, 4); },
                              [] { return std::to_string(read_discrete(400227).value_or(999)); }, "4", 3, 400227, 1},
                      ReadRow{"read_discrete_connect_address", [](auto&) {},
                              [] { return read_discrete_connect(400001).text(); }, "1", 3, 400001, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One write case: `values` are the cells the device must log and then hold from `reference`
// onward; function 6 writes one register and 16 writes several.
struct WriteRow {
    const char* name;
    std::function<WriteResult()> write;
    int function, reference;
    std::vector<std::uint16_t> values;
};
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

class RegisterWrite : public Registers, public ::testing::WithParamInterface<WriteRow> {};

// Checks both the request as logged and the device model afterwards, so a value sent but not
// stored, or stored at the wrong register, fails.
TEST_P(RegisterWrite, SendsTheConvertedCells) {
    const WriteRow& row = GetParam();
    EXPECT_EQ(row.write(), WriteResult::ok);
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].function, row.function);
    EXPECT_EQ(log[0].reference, row.reference);
    EXPECT_EQ(log[0].values, row.values);
    for (std::size_t i = 0; i < row.values.size(); ++i)
        EXPECT_EQ(sim.model().get(row.reference + static_cast<int>(i)), row.values[i]);
    EXPECT_FALSE(std::filesystem::exists("error.txt"));
}

// Conversions traced: "300" keeps its low 8 bits, 300 mod 256 = 44; "-1" becomes 255; 70000 mod
// 65536 = 4464; 305419896 is 0x12345678, sent 0x1234 then 0x5678; 18446744073709551617 is 2^64+1,
// whose low 32 bits give 0x0000,0x0001. The entries are IEEE singles: 0.1 rounds to 0x3DCCCCCD,
// 1e3 is 0x447A0000, and 3.4028235e38 is the largest finite single, 0x7F7FFFFF.
INSTANTIATE_TEST_SUITE_P(
    Link, RegisterWrite,
    ::testing::Values(
        WriteRow{"discrete_low_8_bits", [] { return write_discrete("300", 400224); }, 6, 400224, {44}},
        WriteRow{"discrete_minus_one", [] { return write_discrete("-1", 400224); }, 6, 400224, {255}},
        WriteRow{"discrete_blanks_and_plus", [] { return write_discrete(" +7 ", 400224); }, 6, 400224, {7}},
        WriteRow{"discrete_number", [] { return write_discrete(300LL, 400224); }, 6, 400224, {44}},
        WriteRow{"discrete_16_modulo", [] { return write_discrete_16("70000", 416385); }, 6, 416385, {4464}},
        WriteRow{"discrete_32_minus_one", [] { return write_discrete_32("-1", 432769); }, 16, 432769, {0xFFFF, 0xFFFF}},
        WriteRow{"discrete_32_largest",
                 [] { return write_discrete_32("4294967295", 432769); },
                 16,
                 432769,
                 {0xFFFF, 0xFFFF}},
        WriteRow{"discrete_32_high_word_first",
                 [] { return write_discrete_32("305419896", 432769); },
                 16,
                 432769,
                 {0x1234, 0x5678}},
        WriteRow{"discrete_32_beyond_64_bits",
                 [] { return write_discrete_32("18446744073709551617", 432769); },
                 16,
                 432769,
                 {0x0000, 0x0001}},
        WriteRow{"entry_one", [] { return write_entry("1", 449485); }, 16, 449485, {0x3F80, 0x0000}},
        WriteRow{"entry_nearest_single", [] { return write_entry(" 0.1 ", 449485); }, 16, 449485, {0x3DCC, 0xCCCD}},
        WriteRow{"entry_exponent", [] { return write_entry("1e3", 449485); }, 16, 449485, {0x447A, 0x0000}},
        WriteRow{"entry_negative_zero", [] { return write_entry("-0", 449485); }, 16, 449485, {0x8000, 0x0000}},
        WriteRow{
            "entry_largest_single", [] { return write_entry("3.4028235e38", 449485); }, 16, 449485, {0x7F7F, 0xFFFF}},
        WriteRow{"entry_number", [] { return write_entry(1.5, 449485); }, 16, 449485, {0x3FC0, 0x0000}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text or a number that the write functions must reject before anything reaches the line.
struct InvalidRow {
    const char* name;
    std::function<WriteResult()> write;
};
void PrintTo(const InvalidRow& row, std::ostream* out) { *out << row.name; }

class RegisterWriteRefused : public Registers, public ::testing::WithParamInterface<InvalidRow> {};

// The marker is written beforehand, so the test proves that a rejected value neither sends a
// request nor rewrites or empties error.txt.
TEST_P(RegisterWriteRefused, SendsNothingAndLeavesTheMarkerAlone) {
    std::ofstream("error.txt") << "error";
    EXPECT_EQ(GetParam().write(), WriteResult::invalid);
    EXPECT_EQ(sim.server().requestCount(), 0u);
    EXPECT_EQ(error_file(), "error");
}

// "1.0" is refused although it is whole, because the discrete writers take only digits with an
// optional sign. 3.5e38 and 1e39 lie past the largest single, and inf and nan are not finite.
INSTANTIATE_TEST_SUITE_P(Link, RegisterWriteRefused,
                         ::testing::Values(InvalidRow{"fraction", [] { return write_discrete("1.5", 400224); }},
                                           InvalidRow{"decimal_comma", [] { return write_discrete_16("1,5", 416385); }},
                                           InvalidRow{"empty", [] { return write_discrete_32("", 432769); }},
                                           InvalidRow{"blanks", [] { return write_discrete("   ", 400224); }},
                                           InvalidRow{"letters", [] { return write_discrete("abc", 400224); }},
                                           InvalidRow{"whole_with_point", [] { return write_discrete("1.0", 400224); }},
                                           InvalidRow{"sign_only", [] { return write_discrete("-", 400224); }},
                                           InvalidRow{"entry_decimal_comma", [] { return write_entry("1,5", 449485); }},
                                           InvalidRow{"entry_empty", [] { return write_entry(" ", 449485); }},
                                           InvalidRow{"entry_letters", [] { return write_entry("abc", 449485); }},
                                           InvalidRow{"entry_two_signs", [] { return write_entry("+-1", 449485); }},
                                           InvalidRow{"entry_too_large", [] { return write_entry("3.5e38", 449485); }},
                                           InvalidRow{"entry_not_finite", [] { return write_entry("inf", 449485); }},
                                           InvalidRow{"entry_not_a_number", [] { return write_entry("nan", 449485); }},
                                           InvalidRow{"entry_number_too_large",
                                                      [] { return write_entry(1e39, 449485); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// One fault drops only the first reply, so the second attempt gets its answer, and the count of 2
// shows that no third attempt follows.
TEST_F(Registers, AttemptsStopAtTheFirstAnswer) {
    config::number_of_retries = 3;
    sim.model().setFloat(449485, 1.0f);
    sim.addFault({.kind = FaultKind::NoReply, .function = 3, .reference = 449485, .count = 1});
    EXPECT_EQ(read_entry(449485, format_float2).text(), "1.00");
    EXPECT_EQ(sim.server().requestCount(), 2u);
}

// With every reply dropped, the device sees exactly 3 requests for number_of_retries = 3, so the
// setting counts all attempts, not extra ones after the first.
TEST_F(Registers, EveryAttemptIsMadeBeforeError) {
    config::number_of_retries = 3;
    sim.addFault({.kind = FaultKind::NoReply, .function = 3});
    EXPECT_FALSE(read_discrete(400227).has_value());
    EXPECT_EQ(sim.server().requestCount(), 3u);
    EXPECT_FALSE(std::filesystem::exists("error.txt")) << "reads never touch the marker";
}

// The connect probe ignores number_of_retries and tries once, reporting "error" on silence.
TEST_F(Registers, ConnectProbeMakesOneAttempt) {
    config::number_of_retries = 3;
    sim.addFault({.kind = FaultKind::NoReply, .function = 3});
    EXPECT_EQ(read_discrete_connect(400001).text(), "error");
    EXPECT_EQ(sim.server().requestCount(), 1u);
}

// The first write times out and the second is answered, so two requests are made out of the two
// allowed, and the marker stays absent because the write succeeded.
TEST_F(Registers, WriteAttemptsStopAtTheFirstAnswer) {
    config::number_of_retries = 2;
    sim.addFault({.kind = FaultKind::NoReply, .function = 6, .count = 1});
    EXPECT_EQ(write_discrete("5", 400224), WriteResult::ok);
    EXPECT_EQ(sim.server().requestCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists("error.txt"));
}

// A fault with no function or count drops every reply here. Two failed writes leave the file
// holding "error" once, so the marker overwrites rather than appends.
TEST_F(Registers, TwoFailedWritesLeaveErrorOnce) {
    sim.addFault({.kind = FaultKind::NoReply});
    EXPECT_EQ(write_discrete("5", 400224), WriteResult::error);
    EXPECT_EQ(write_entry("1.5", 449485), WriteResult::error);
    EXPECT_EQ(error_file(), "error");
    EXPECT_TRUE(error_file_holds_error());
}

// A refusal by exception is an answer, yet the write still counts as failed and marks the file.
TEST_F(Registers, RefusedWriteMarksTheError) {
    // The device refuses bus address 0 with exception 3.
    EXPECT_EQ(write_discrete("0", 400001), WriteResult::error);
    EXPECT_EQ(error_file(), "error");
}

// Both helpers replace the whole file: the longer text does not survive past "error", and
// truncation leaves it empty.
TEST_F(Registers, MarkerHelpersReplaceTheWholeFile) {
    std::ofstream("error.txt") << "something longer";
    mark_error_file();
    EXPECT_EQ(error_file(), "error");
    truncate_error_file();
    EXPECT_EQ(error_file(), "");
    EXPECT_FALSE(error_file_holds_error());
}

// The device answers 400005 with exception 2, and the following read of 400001 shows that the
// exception leaves the line usable.
TEST_F(Registers, ReadOutsideTheMapFails) {
    EXPECT_EQ(read_16(400005).text(), "error");  // exception 2 from the device
    EXPECT_EQ(read_16(400001).text(), "1");      // and the line is fine afterwards
}

}  // namespace link_registers_test
}  // namespace tamris
