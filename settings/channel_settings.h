// The settable parameters of each flow channel (a block of 28 holding registers) and its point-source register.
// Widget-free: the tab and the command-line companion share it.
#pragma once
#include "link/families.h"

namespace channels {

// Holding register pairs: a block of 28 per channel.
inline constexpr tamris::RegisterFamily channel_block = tamris::channel(449225, 28);
inline constexpr tamris::RegisterFamily consamption_contract = tamris::channel(449225, 28);
inline constexpr tamris::RegisterFamily full_watrer = tamris::channel(449227, 28);
inline constexpr tamris::RegisterFamily full_watrer_float = tamris::channel(449229, 28);
inline constexpr tamris::RegisterFamily temp_contract = tamris::channel(449231, 28);
inline constexpr tamris::RegisterFamily temp_hour = tamris::channel(449233, 28);
inline constexpr tamris::RegisterFamily temp_day = tamris::channel(449235, 28);
inline constexpr tamris::RegisterFamily temp_month = tamris::channel(449237, 28);
inline constexpr tamris::RegisterFamily pressure_contract = tamris::channel(449239, 28);
inline constexpr tamris::RegisterFamily pressure_hour = tamris::channel(449241, 28);
inline constexpr tamris::RegisterFamily pressure_day = tamris::channel(449243, 28);
inline constexpr tamris::RegisterFamily pressure_month = tamris::channel(449245, 28);
inline constexpr tamris::RegisterFamily koe_hour = tamris::channel(449247, 28);
inline constexpr tamris::RegisterFamily koe_day = tamris::channel(449249, 28);
inline constexpr tamris::RegisterFamily koe_month = tamris::channel(449251, 28);
// Point-source register (holding): bits 0-3 the temperature's measuring point, bits 4-7 the pressure's.
inline constexpr tamris::RegisterFamily temp_pressure = tamris::channel(400135, 5);

}  // namespace channels
