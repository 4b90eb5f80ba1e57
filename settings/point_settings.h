// The settings of the measuring points that the points tab writes: the corrections of each point and the
// device-wide filter settings. Widget-free: the tab and the command-line companion share it.
#pragma once
#include "link/families.h"

namespace points {

// Corrections: a block of four holding register pairs per point (the current ones in amperes).
inline constexpr tamris::RegisterBlock correction_block{tamris::point(449437, 8)};
inline constexpr tamris::RegisterFamily mult_rpoint = correction_block.at(0), add_rpoint = correction_block.at(2),
                                        mult_ipoint = correction_block.at(4), add_ipoint = correction_block.at(6);

// Device-wide filter settings (holding registers).
inline constexpr int settings_exp_reg = 400218;
inline constexpr int settings_exp_current_reg = 400219;
inline constexpr int signal_inversion_reg = 400220;

}  // namespace points
