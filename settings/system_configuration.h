// The system configuration's registers: the point sources of each flow channel, the total-heat formula and each
// measuring point's sensor settings and pulse weight (the heat formulas are in heat_formulas.h). Widget-free: the tab
// and the command-line companion share it.
#pragma once
#include "link/families.h"
#include "settings/heat_formulas.h"

namespace config_system {

// Point-source register of flow channel N: bits 0–3 the point of its temperature, bits 4–7 that of its pressure.
inline constexpr tamris::RegisterFamily point_source = tamris::channel(400135, 5);
TAMRIS_CHANNEL_ALIASES(point, _reg, point_source);
inline constexpr int Checkbutton_summa_reg = 400228;  // total-heat formula 0 to 4

// Point configuration of points 1 to 6: thermometer, pressure sensor and connected-sensor bits, and the pulse weight
// (pulses per litre × 1000, a float pair).
inline constexpr tamris::RegisterBlock sensor_block{tamris::point(400172, 5)};
inline constexpr tamris::RegisterFamily type_sensors = sensor_block.at(0), minimum_sensors = sensor_block.at(1),
                                        enabled_sensors = sensor_block.at(2);
inline constexpr tamris::RegisterFamily weight_impulse = tamris::point(449421, 2);
TAMRIS_POINT_ALIASES(type_sensors, _reg, type_sensors);
TAMRIS_POINT_ALIASES(minimum_sensors_, _reg, minimum_sensors);
TAMRIS_POINT_ALIASES(weight_impulse, _reg, weight_impulse);

}  // namespace config_system
