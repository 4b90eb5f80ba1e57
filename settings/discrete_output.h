// The discrete output's registers and the translation between its choices and the codes the device stores, which
// depends on the signal type and the parameter. Widget-free: the tab and the command-line companion share it.
#pragma once

namespace discrete_exit {

// Holding registers.
inline constexpr int type_signal_reg = 400200;
inline constexpr int param_reg = 400201;
inline constexpr int index_1_reg = 400202;
inline constexpr int index_2_reg = 400203;
inline constexpr int action_reg = 400204;
inline constexpr int action2_reg = 400205;
inline constexpr int coe_reg = 449433;  // float pair

// Radio-button values: 0 to count − 1 of each group.
inline constexpr int type_signal_count = 3;  // "Не задан", "Частотный", "Логический"
inline constexpr int param_count = 6;        // "Расход" … "T-система 3"
inline constexpr int action_count = 7;       // "Нет", "+", "-", "*", "/", "<", ">"
inline constexpr int action2_count = 4;      // "+", "-", "*", "/"

// Code translation, device code ↔ radio value; `type` is the signal type value. A value outside a group's range
// comes only from a device code and is written back as that code, so the tables need not be inverse there.
int param_code(int value);
int param_value(long long code);
int action_code(int value, int type);
int action_value(long long code, int type);
int action2_code(int value, int type);
int action2_value(long long code, int type);
// The index as stored: one less than typed but for a point parameter ("Расход" to "Давление") with index 0 to 6.
long long index_code(long long typed, int param);
// The index as shown: one more than stored when the parameter code is 5 or more ("T-система 1" to "T-система 3").
long long index_shown(long long code, long long param_code);

}  // namespace discrete_exit
