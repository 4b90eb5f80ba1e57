/*
 * Maps the heat formulas' channel fields onto their groups, rows and registers. It also works out
 * which groups a formula writes and which channels a scheme uses. group_of and row_field depend on
 * the enum order of FieldName and Group, and channel_reg and selector_reg index fixed family
 * tables by the same values.
 */
#include "settings/heat_formulas.h"

#include <algorithm>

namespace config_system {

// FieldName lists each group's fields in one run, so the last field of each run bounds its group;
// reordering the enum breaks this.
Group group_of(FieldName field) {
    if (field <= t5xh) return M1;
    if (field <= t5_bracket_h) return H1;
    if (field <= t4_minusm) return M2;
    return H2;
}

std::optional<FieldName> row_field(int formula, Group group) {
    // Rows 1 to 5 of a formula frame; -1 where the row has no field of the group.
    static constexpr int rows[5][4] = {
        // M1   H1            M2         H2
        {t1m, t1h, -1, -1},
        {t2m, t2xh, t2_minusm, t2xh2},
        {t3m, t3xh, -1, t3_minush},
        {t4xh, t4_bracket_h, t4_minusm, -1},
        {t5xh, t5_bracket_h, t5_minusm, t5_minush},
    };
    // The Group value is the column index, so the columns follow the enum order M1, H1, M2, H2.
    if (formula < 1 || formula > 5 || rows[formula - 1][group] < 0) return std::nullopt;
    return static_cast<FieldName>(rows[formula - 1][group]);
}

// Any selector outside 1 to 5, including 0, yields no groups.
std::vector<Group> written_groups(int formula) {
    switch (formula) {
    case 1: return {M1, H1};
    case 2: return {M1, H1, M2, H2};
    case 3: return {M1, H1, H2};
    case 4: return {M1, M2, H1};
    case 5: return {M1, M2, H1, H2};
    default: return {};
    }
}

// w must be 1 or 2, since it indexes the table as w - 1.
int channel_reg(int k, int w, Group group) {
    static constexpr tamris::RegisterFamily families[2][4] = {{w1_m1, w1_h1, w1_m2, w1_h2},
                                                              {w2_m1, w2_h1, w2_m2, w2_h2}};
    return families[w - 1][group](k);
}

int selector_reg(int k, int w) {
    static constexpr tamris::RegisterFamily families[3] = {Checkbutton_w1, Checkbutton_w2, Checkbutton_w3};
    return families[w - 1](k);
}

// Only the groups a selector writes are counted, so channels left in unused groups are ignored.
// For example, W1 = 1 with M1 = H1 = 2 and W2 = 0 gives {2}.
std::vector<int> scheme_channels(const HeatScheme& scheme) {
    std::vector<int> used;
    const int selectors[2] = {scheme.w1, scheme.w2};
    for (int w = 0; w < 2; ++w)
        for (const auto group : config_system::written_groups(selectors[w])) {
            const int channel = scheme.channel[static_cast<std::size_t>(w)][group];
            if (channel >= 0 && channel <= 6) used.push_back(channel);
        }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
}

}  // namespace config_system
