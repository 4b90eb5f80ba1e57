/*
 * Translates the discrete output's radio-button choices into the codes the device stores, and back
 * again. The action codes also shift with the signal type. Each *_code function is paired with its
 * *_value function, the first used on write and the second on read.
 */
#include "settings/discrete_output.h"

namespace discrete_exit {

int param_code(int value) { return value <= 2 ? value + 1 : value + 2; }  // code 4 is never written

// Code 7 reads as 6 - 1 = 5, the last parameter, and code 1 reads as 0.
int param_value(long long code) {
    const long long value = code - 1;
    return static_cast<int>(value >= 4 ? value - 1 : value);  // codes 4 and 5 both mean "T-система 1"
}

int action_code(int value, int type) {
    if (type == 1 && value >= 1 && value <= 4) return value + 3;    // arithmetic actions as 4 to 7
    if (type == 2 && (value == 5 || value == 6)) return value - 3;  // comparisons as 2 and 3
    return value;
}

// Code 0 means no action and reads as 0 whatever the type; with type 1, code 4 reads as 1.
int action_value(long long code, int type) {
    if (code > 0 && type == 1) return static_cast<int>(code - 3);
    if (code > 0 && type == 2) return static_cast<int>(code + 3);
    return static_cast<int>(code);
}

int action2_code(int value, int type) { return type == 0 ? value : value + 4; }

int action2_value(long long code, int type) { return type == 0 ? 0 : static_cast<int>(code - 4); }

// With parameter 4, a typed index of 3 is stored as 2; with parameter 1, it stays 3.
long long index_code(long long typed, int param) {
    return param >= 0 && param <= 2 && typed >= 0 && typed <= 6 ? typed : typed - 1;
}

long long index_shown(long long code, long long param_code) { return param_code >= 5 ? code + 1 : code; }

}  // namespace discrete_exit
