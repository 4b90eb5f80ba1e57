// Registers that repeat per measuring point, flow channel or heat system, described once as {first, step}: the
// register of member n is first + step · (n − the family's first member). The names the tabs use (`temp_0_reg`,
// `mult_rpoint1_reg`) are aliases of these, so a family is never typed out by hand.
#pragma once

namespace tamris {

struct RegisterFamily {
    int first;  // register of the first member
    int step;   // distance between neighbours
    int base;   // number of the first member

    constexpr int operator()(int n) const { return first + step * (n - base); }
};

// Registers kept in a block per member: the family of the register `offset` into each member's block.
struct RegisterBlock {
    RegisterFamily head;  // the first register of each block

    constexpr RegisterFamily at(int offset) const { return {head.first + offset, head.step, head.base}; }
};

// Measuring points are numbered 1 to 6, flow channels 0 to 6, heat systems 1 to 3.
constexpr RegisterFamily point(int first, int step) { return {first, step, 1}; }
constexpr RegisterFamily channel(int first, int step) { return {first, step, 0}; }
constexpr RegisterFamily heat_system(int first, int step) { return {first, step, 1}; }

inline constexpr int point_count = 6;
inline constexpr int channel_count = 7;
inline constexpr int heat_system_count = 3;

}  // namespace tamris

// The names of a family's members, `prefix`N`suffix` for each member N: TAMRIS_POINT_ALIASES(temp_point, _reg,
// temp_point) names temp_point1_reg … temp_point6_reg.
#define TAMRIS_POINT_ALIASES(prefix, suffix, family)                                       \
    inline constexpr int prefix##1##suffix = (family)(1), prefix##2##suffix = (family)(2), \
                         prefix##3##suffix = (family)(3), prefix##4##suffix = (family)(4), \
                         prefix##5##suffix = (family)(5), prefix##6##suffix = (family)(6)
#define TAMRIS_CHANNEL_ALIASES(prefix, suffix, family)    \
    inline constexpr int prefix##0##suffix = (family)(0); \
    TAMRIS_POINT_ALIASES(prefix, suffix, family)
#define TAMRIS_HEAT_SYSTEM_ALIASES(prefix, suffix, family)                                 \
    inline constexpr int prefix##1##suffix = (family)(1), prefix##2##suffix = (family)(2), \
                         prefix##3##suffix = (family)(3)
