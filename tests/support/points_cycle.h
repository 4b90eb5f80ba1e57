// One live cycle of the points tab as the meter must see it: (function, first register) in order, each point's
// state read twice running, then its values and its pulse weight.
#pragma once
#include <utility>
#include <vector>

#include "tabs/points.h"

namespace tamris::test {

inline std::vector<std::pair<int, int>> points_cycle() {
    constexpr int read_input = 4, read_holding = 3;
    std::vector<std::pair<int, int>> cycle;
    for (const auto& reg : points::point_registers) {
        for (int reference : {reg.state, reg.state, reg.consumption, reg.temp, reg.pressure, reg.freq})
            cycle.emplace_back(read_input, reference);
        cycle.emplace_back(read_holding, reg.weight_imp);
    }
    return cycle;
}

}  // namespace tamris::test
