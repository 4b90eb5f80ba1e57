// The registers of the abnormal situations of each heat system: situation 0's enable flags, the ten-register
// block and the two constants of situations 1 to 3, and the order a write sends them in. Widget-free: the tab and
// the command-line companion share it.
#pragma once
#include "link/families.h"

namespace warnings_situation {

inline constexpr int situation_count = 3;  // situations 1 to 3; situation 0 has only its enable flags

// Enable flags of situation 0: bit 0 its condition, bit 4 its reaction.
inline constexpr tamris::RegisterFamily resolution = tamris::heat_system(400224, 1);
TAMRIS_HEAT_SYSTEM_ALIASES(resolution, _reg, resolution);

// Each situation S of heat system H is a block of ten holding registers in the heat system's block of 41, after
// the eleven formula registers, and two float pairs among the heat system's twelve constant registers.
constexpr int situation_block(int heat_system, int situation) {
    return tamris::heat_system(400023, 41)(heat_system) + 10 * (situation - 1);
}
constexpr int condition_constant(int heat_system, int situation) {
    return tamris::heat_system(449189, 12)(heat_system) + 4 * (situation - 1);
}

// Offsets within a situation block. Offset 7 belongs to the device: it is neither shown nor written.
enum Offset : int {
    condition_kind = 0,
    condition_number = 1,
    comparison = 2,
    condition_second_number = 3,
    condition_operator = 4,
    reaction_kind = 5,
    reaction_number = 6,
    device_own = 7,
    reaction_second_number = 8,
    reaction_operator = 9,
};

struct SituationRegisters {
    int block;               // offset 0
    int condition_constant;  // float pair
    int reaction_constant;   // float pair, two registers after the condition's
    constexpr int at(Offset offset) const { return block + offset; }
};
constexpr SituationRegisters situation_registers(int heat_system, int situation) {
    return {situation_block(heat_system, situation), condition_constant(heat_system, situation),
            condition_constant(heat_system, situation) + 2};
}

// The register names, one per stored value (the other fields of a mirror group name the same register):
// warning_S_condition_reg_H is offset 0 of situation S in heat system H, and so on.
#define TAMRIS_SITUATION_REGISTERS(s, h)                                                                  \
    inline constexpr int warning_##s##_condition_reg_##h = situation_registers(h, s).at(condition_kind);  \
    inline constexpr int warning_##s##_2_reg_##h = situation_registers(h, s).at(condition_number);        \
    inline constexpr int warning_##s##_3_reg_##h = situation_registers(h, s).at(comparison);              \
    inline constexpr int warning_##s##_8_reg_##h = situation_registers(h, s).at(condition_second_number); \
    inline constexpr int warning_##s##_9_reg_##h = situation_registers(h, s).at(condition_operator);      \
    inline constexpr int warning_##s##_reaction_reg_##h = situation_registers(h, s).at(reaction_kind);    \
    inline constexpr int reaction_##s##_2_reg_##h = situation_registers(h, s).at(reaction_number);        \
    inline constexpr int reaction_##s##_9_reg_##h = situation_registers(h, s).at(reaction_second_number); \
    inline constexpr int reaction_##s##_10_reg_##h = situation_registers(h, s).at(reaction_operator);     \
    inline constexpr int warning_##s##_10_reg_##h = situation_registers(h, s).condition_constant;         \
    inline constexpr int reaction_##s##_4_reg_##h = situation_registers(h, s).reaction_constant;
TAMRIS_SITUATION_REGISTERS(1, 1)
TAMRIS_SITUATION_REGISTERS(2, 1)
TAMRIS_SITUATION_REGISTERS(3, 1)
TAMRIS_SITUATION_REGISTERS(1, 2)
TAMRIS_SITUATION_REGISTERS(2, 2)
TAMRIS_SITUATION_REGISTERS(3, 2)
TAMRIS_SITUATION_REGISTERS(1, 3)
TAMRIS_SITUATION_REGISTERS(2, 3)
TAMRIS_SITUATION_REGISTERS(3, 3)
#undef TAMRIS_SITUATION_REGISTERS

// Stored codes: a choice's index plus kind_base, comparison_base or operator_base.
inline constexpr int kind_base = 1, comparison_base = 2, operator_base = 4;
// Mode 2 with no operator chosen is stored as this operator code.
inline constexpr int no_operator = 3;

// The write order differs by heat system: heat system 3's enable flags follow the reaction of situation 1 (the
// others' lead), and the reaction's constant goes before or after its kind by heat system and situation.
constexpr bool enable_flags_after_first_situation(int heat_system) { return heat_system == 3; }
constexpr bool reaction_constant_before_kind(int heat_system, int situation) {
    return heat_system == 1 || situation == 3 || (heat_system == 3 && situation == 1);
}

}  // namespace warnings_situation
