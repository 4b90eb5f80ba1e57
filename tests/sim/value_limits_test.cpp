// The meter refuses situation codes and constants it could not act on (exception 3, nothing stored) and takes
// everything else, its own word at offset 7 included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace value_limits_test {

struct LimitRow {
    const char* name;
    int reference;
    std::vector<std::uint16_t> values;
    bool accepted;
};
void PrintTo(const LimitRow& row, std::ostream* out) { *out << row.name; }

std::vector<std::uint16_t> pair(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)};
}

class ValueLimitsTest : public SimTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(ValueLimitsTest, RefusedValuesChangeNothing) {
    const LimitRow& row = GetParam();
    std::vector<std::uint16_t> held;
    for (std::size_t i = 0; i < row.values.size(); ++i)
        held.push_back(*sim.model().get(row.reference + static_cast<int>(i)));
    RawClient client(sim.path());
    const auto index = static_cast<std::uint16_t>(row.reference % 100000 - 1);
    const bool single = row.values.size() == 1;
    const Bytes request =
        single ? writeSingleRequest(1, index, row.values[0]) : writeMultipleRequest(1, index, row.values);
    const Bytes reply = client.exchange(request);
    const std::uint8_t function = single ? 6 : 16;
    if (row.accepted) {
        ASSERT_GE(reply.size(), 2u);
        EXPECT_EQ(reply[1], function);
    } else {
        EXPECT_EQ(reply, withCrc({0x01, static_cast<std::uint8_t>(function | 0x80), 0x03}));
    }
    for (std::size_t i = 0; i < row.values.size(); ++i)
        EXPECT_EQ(sim.model().get(row.reference + static_cast<int>(i)), row.accepted ? row.values[i] : held[i])
            << "register " << row.reference + static_cast<int>(i);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ValueLimitsTest,
    ::testing::Values(
        // Situation 1 of heat system 1 from 400023, situation 3 of heat system 3 from 400125.
        LimitRow{"condition_kind_pressure", 400023, {3}, true}, LimitRow{"condition_kind_four", 400023, {4}, false},
        LimitRow{"reaction_kind_four", 400128 + 2, {4}, false}, LimitRow{"parameter_number_six", 400024, {6}, true},
        LimitRow{"parameter_number_seven", 400024, {7}, false}, LimitRow{"second_number_seven", 400134 - 1, {7}, false},
        LimitRow{"comparison_greater", 400025, {3}, true}, LimitRow{"comparison_one", 400025, {1}, false},
        LimitRow{"operator_divide", 400027, {7}, true}, LimitRow{"operator_none_second_row", 400027, {3}, true},
        LimitRow{"operator_two", 400027, {2}, false}, LimitRow{"operator_eight", 400134, {8}, false},
        LimitRow{"own_word_anything", 400030, {0xFFFF}, true},
        LimitRow{"block_in_one_write_with_a_bad_value", 400033, {1, 2, 3, 4, 5, 1, 2, 0, 9, 4}, false},
        LimitRow{"block_in_one_write", 400033, {1, 2, 3, 4, 5, 1, 2, 0xABCD, 6, 4}, true},
        LimitRow{"formula_register_before_the_blocks", 400022, {200}, true},
        LimitRow{"constant_number", 449189, pair(2.5f), true},
        LimitRow{"constant_nan", 449223, pair(std::numeric_limits<float>::quiet_NaN()), false},
        LimitRow{"constant_infinity", 449195, pair(-std::numeric_limits<float>::infinity()), false},
        LimitRow{"channel_value_after_the_constants", 449225, pair(std::numeric_limits<float>::infinity()), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace value_limits_test
}  // namespace tamris::test
