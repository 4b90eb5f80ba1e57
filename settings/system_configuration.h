// The system configuration's registers: the point sources of each flow channel, the total-heat formula and each
// measuring point's sensor settings and pulse weight (the heat formulas are in heat_formulas.h). Widget-free: the tab
// and the command-line companion share it.
#pragma once
#include "link/families.h"
#include "settings/heat_formulas.h"

namespace config_system {

// Point-source register of flow channel N: bits 0–3 the point of its temperature, bits 4–7 that of its pressure.
inline constexpr tamris::RegisterFamily point_source = tamris::channel(400135, 5);
inline constexpr int point0_reg = point_source(0), point1_reg = point_source(1), point2_reg = point_source(2),
                     point3_reg = point_source(3), point4_reg = point_source(4), point5_reg = point_source(5),
                     point6_reg = point_source(6);
inline constexpr int Checkbutton_summa_reg = 400228;  // total-heat formula 0 to 4

// Point configuration of points 1 to 6: thermometer, pressure sensor and connected-sensor bits, and the pulse weight
// (pulses per litre × 1000, a float pair).
inline constexpr tamris::RegisterBlock sensor_block{tamris::point(400172, 5)};
inline constexpr tamris::RegisterFamily type_sensors = sensor_block.at(0), minimum_sensors = sensor_block.at(1),
                                        enabled_sensors = sensor_block.at(2);
inline constexpr tamris::RegisterFamily weight_impulse = tamris::point(449421, 2);
inline constexpr int type_sensors1_reg = type_sensors(1), type_sensors2_reg = type_sensors(2),
                     type_sensors3_reg = type_sensors(3), type_sensors4_reg = type_sensors(4),
                     type_sensors5_reg = type_sensors(5), type_sensors6_reg = type_sensors(6);
inline constexpr int minimum_sensors_1_reg = minimum_sensors(1), minimum_sensors_2_reg = minimum_sensors(2),
                     minimum_sensors_3_reg = minimum_sensors(3), minimum_sensors_4_reg = minimum_sensors(4),
                     minimum_sensors_5_reg = minimum_sensors(5), minimum_sensors_6_reg = minimum_sensors(6);
inline constexpr int weight_impulse1_reg = weight_impulse(1), weight_impulse2_reg = weight_impulse(2),
                     weight_impulse3_reg = weight_impulse(3), weight_impulse4_reg = weight_impulse(4),
                     weight_impulse5_reg = weight_impulse(5), weight_impulse6_reg = weight_impulse(6);

}  // namespace config_system
