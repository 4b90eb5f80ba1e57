// How each heat system forms its heat: the formulas of W1 and W2 over the mass and enthalpy of chosen flow
// channels, and W3 from them. Kept apart from the widgets so that every reader of a heat-system scheme (the
// configuration tab, the command-line companion, the heat ledger) uses one register map and one set of rules.
#pragma once
#include <array>
#include <optional>
#include <vector>

#include "link/families.h"

namespace config_system {

// The heat-formula registers at the head of each heat system's 41-register block: the channels of the formulas'
// groups, then the three formula selectors (W1 and W2 0 to 5, W3 0 to 1).
inline constexpr tamris::RegisterBlock formula_block{tamris::heat_system(400012, 41)};
inline constexpr tamris::RegisterFamily w1_m1 = formula_block.at(0), w1_m2 = formula_block.at(1),
                                        w2_m1 = formula_block.at(2), w2_m2 = formula_block.at(3),
                                        w1_h1 = formula_block.at(4), w1_h2 = formula_block.at(5),
                                        w2_h1 = formula_block.at(6), w2_h2 = formula_block.at(7);
inline constexpr tamris::RegisterFamily Checkbutton_w1 = formula_block.at(8), Checkbutton_w2 = formula_block.at(9),
                                        Checkbutton_w3 = formula_block.at(10);
TAMRIS_HEAT_SYSTEM_ALIASES(tep, _Checkbutton_w1_reg, Checkbutton_w1);
TAMRIS_HEAT_SYSTEM_ALIASES(tep, _Checkbutton_w2_reg, Checkbutton_w2);
TAMRIS_HEAT_SYSTEM_ALIASES(tep, _Checkbutton_w3_reg, Checkbutton_w3);

// The values the registers take: a formula of W1 or W2, the formula of W3 ("W3 = W1 + W2", "W3 = W1 - W2"), a
// flow channel.
inline constexpr int formula_max = 5;
inline constexpr int w3_formula_max = 1;
inline constexpr int formula_channel_max = tamris::channel_count - 1;

// The channel groups of a heat formula: all fields of a group hold the same channel, kept in one register.
enum Group { M1, H1, M2, H2 };
// The sixteen channel fields of a formula frame, by the suffix of their variable (textvariable_w1_t1m …).
enum FieldName {
    t1m,
    t2m,
    t3m,
    t4xh,
    t5xh,  // M1
    t1h,
    t2xh,
    t3xh,
    t4_bracket_h,
    t5_bracket_h,  // H1
    t2_minusm,
    t5_minusm,
    t4_minusm,  // M2
    t2xh2,
    t3_minush,
    t5_minush,  // H2
    field_count
};
inline constexpr const char* field_names[field_count] = {
    "t1m",          "t2m",          "t3m",       "t4xh",      "t5xh",      "t1h",   "t2xh",      "t3xh",
    "t4_bracket_h", "t5_bracket_h", "t2_minusm", "t5_minusm", "t4_minusm", "t2xh2", "t3_minush", "t5_minush"};

Group group_of(FieldName field);
// The field of `group` in the row of `formula` (1 to 5); none when that formula does not use the group.
std::optional<FieldName> row_field(int formula, Group group);
// The groups a formula uses, in the order a write sends their registers.
std::vector<Group> written_groups(int formula);
// Registers of heat system k: group `group` of formula w (1: W1, 2: W2); the selector of formula w (1 to 3).
int channel_reg(int k, int w, Group group);
int selector_reg(int k, int w);

// The heat formulas of a heat system as its registers hold them: the selectors of W1, W2 (0 to 5) and W3, and the
// channel of each group of W1 and W2 (0 where the formula does not use the group).
struct HeatScheme {
    int w1 = 0, w2 = 0, w3 = 0;
    std::array<std::array<int, 4>, 2> channel{};  // [W1, W2][Group]
    bool operator==(const HeatScheme&) const = default;
};
// The channels (0 to 6) that the formulas of W1 and W2 take, ascending, each once.
std::vector<int> scheme_channels(const HeatScheme& scheme);

}  // namespace config_system
