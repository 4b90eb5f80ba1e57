// The settings of the measuring points that the points tab writes: the corrections of each point and the
// device-wide filter settings. Widget-free: the tab and the command-line companion share it.
#pragma once
#include "link/families.h"

namespace points {

// Corrections (holding register pairs; the current ones in amperes).
inline constexpr tamris::RegisterFamily mult_rpoint = tamris::point(449437, 8);
inline constexpr tamris::RegisterFamily add_rpoint = tamris::point(449439, 8);
inline constexpr tamris::RegisterFamily mult_ipoint = tamris::point(449441, 8);
inline constexpr tamris::RegisterFamily add_ipoint = tamris::point(449443, 8);

// Device-wide filter settings (holding registers).
inline constexpr int settings_exp_reg = 400218;
inline constexpr int settings_exp_current_reg = 400219;
inline constexpr int signal_inversion_reg = 400220;

}  // namespace points
