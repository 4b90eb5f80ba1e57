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
