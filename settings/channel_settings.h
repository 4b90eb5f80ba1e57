// The settable parameters of each flow channel (a block of 28 holding registers) and its point-source register.
// Widget-free: the tab and the command-line companion share it.
#pragma once
#include "link/families.h"
#include "settings/system_configuration.h"

namespace channels {

// Holding register pairs at their offsets in each channel's block.
inline constexpr tamris::RegisterBlock parameter_block{tamris::channel(449225, 28)};
inline constexpr tamris::RegisterFamily channel_block = parameter_block.head;
inline constexpr tamris::RegisterFamily consamption_contract = parameter_block.at(0),
                                        full_watrer = parameter_block.at(2), full_watrer_float = parameter_block.at(4),
                                        temp_contract = parameter_block.at(6), temp_hour = parameter_block.at(8),
                                        temp_day = parameter_block.at(10), temp_month = parameter_block.at(12),
                                        pressure_contract = parameter_block.at(14),
                                        pressure_hour = parameter_block.at(16), pressure_day = parameter_block.at(18),
                                        pressure_month = parameter_block.at(20), koe_hour = parameter_block.at(22),
                                        koe_day = parameter_block.at(24), koe_month = parameter_block.at(26);
// The configuration tab's point-source register: bits 0-3 the temperature's measuring point, bits 4-7 the pressure's.
inline constexpr tamris::RegisterFamily temp_pressure = config_system::point_source;

}  // namespace channels
