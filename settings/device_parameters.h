// The device's own parameters: their registers and choice lists. Widget-free: the tab and the command-line
// companion share it.
#pragma once
#include <array>

namespace system_settings {

// Holding registers of the device's own parameters.
inline constexpr int adress_reg = 400001;
inline constexpr int rate_reg = 400002;   // index into `rates`
inline constexpr int delay_reg = 400003;  // reply delay, ms
inline constexpr int journal_reg = 416385;
inline constexpr int crc_reg = 416404;
inline constexpr int serialnumber_reg = 432769;  // pair, high word first
inline constexpr int rule_tc_reg = 400227;       // index into `rules_tc`
inline constexpr int ns0_reg = 449485;           // float pair

// A bus address outside these makes the device unreachable (0 is broadcast, 248 and up are reserved).
inline constexpr int first_adress = 1, last_adress = 247;

inline constexpr std::array<const char*, 6> rates = {"1200", "2400", "4800", "9600", "19200", "38400"};
inline constexpr std::array<const char*, 5> rules_tc = {"Низкий реверс или Q2=0", "Высокий реверс или Q2=0", "Отключен",
                                                        "Низкий реверс", "Высокий реверс"};

}  // namespace system_settings
