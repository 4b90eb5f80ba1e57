// The heat-formula registers a scheme write sends, in order, against the meter's documented writes: a wrong family
// or group order would put a channel into another group's register.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "settings/heat_formulas.h"

namespace heat_formulas_test {

using namespace config_system;

// Registers of one formula's write: its selector, then the groups it uses.
std::vector<int> formula_write(int k, int w, int formula) {
    // The selector comes first, then one channel register per group in the order written_groups
    // returns them. The rows compare whole vectors, so the order counts.
    std::vector<int> out{selector_reg(k, w)};
    for (Group group : written_groups(formula)) out.push_back(channel_reg(k, w, group));
    return out;
}

// k and w go to selector_reg and channel_reg unchanged; registers is the whole expected write.
struct WriteRow {
    const char* name;
    int k, w, formula;
    std::vector<int> registers;
};
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

class FormulaWrite : public ::testing::TestWithParam<WriteRow> {};

TEST_P(FormulaWrite, SendsTheDocumentedRegistersInOrder) {
    const WriteRow& row = GetParam();
    EXPECT_EQ(formula_write(row.k, row.w, row.formula), row.registers);
}

// In these rows each k starts 41 registers after the one before (400012, 400053, 400094). Channels
// of w = 1 sit at offsets 0, 1, 4 and 5 from that start, those of w = 2 at 2, 3, 6 and 7, and the
// selector at 8 + w − 1. Formula 0 writes only its selector.
INSTANTIATE_TEST_SUITE_P(
    HeatSystems, FormulaWrite,
    ::testing::Values(WriteRow{"system3_w1_formula3", 3, 1, 3, {400102, 400094, 400098, 400099}},
                      WriteRow{"system1_w2_formula2", 1, 2, 2, {400021, 400014, 400018, 400015, 400019}},
                      WriteRow{"system2_w1_formula4", 2, 1, 4, {400061, 400053, 400054, 400057}},
                      WriteRow{"system2_w2_formula5", 2, 2, 5, {400062, 400055, 400056, 400059, 400060}},
                      WriteRow{"system1_w1_formula1", 1, 1, 1, {400020, 400012, 400016}},
                      WriteRow{"system3_w2_formula0", 3, 2, 0, {400103}}),
    [](const auto& info) { return std::string(info.param.name); });

// Offset 10 is the last of the eleven: 400012 + 10 = 400022, and 400094 + 10 = 400104.
TEST(HeatFormulas, W3SelectorEndsEachSystemsBlockOfEleven) {
    EXPECT_EQ(selector_reg(1, 3), 400022);
    EXPECT_EQ(selector_reg(3, 3), 400104);
}

// For each formula and group, row_field has a value exactly when the group is written, and that
// field maps back to the same group. Formula 0 has no field.
TEST(HeatFormulas, EveryRowFieldBelongsToItsGroup) {
    for (int formula = 1; formula <= formula_max; ++formula)
        for (Group group : {M1, H1, M2, H2}) {
            const auto field = row_field(formula, group);
            const auto& used = written_groups(formula);
            EXPECT_EQ(field.has_value(), std::find(used.begin(), used.end(), group) != used.end())
                << "formula " << formula << " group " << group;
            if (field) {
                EXPECT_EQ(group_of(*field), group);
            }
        }
    EXPECT_FALSE(row_field(0, M1));
}

}  // namespace heat_formulas_test
