// What a ledger takes from the device besides the archive: the heat system's formula scheme (which channels its
// heat is computed over) and the serial number. Through the register layer; no widgets.
#pragma once
#include <optional>
#include <string>

#include "ledger/ledger.h"

namespace tamris::ledger {

// The selectors of W1 and W2 and the channel registers their formulas use; none when any of these reads failed or
// held a value out of range (a channel the formula does not use is not read).
std::optional<HeatScheme> read_heat_scheme(int heat_system);
std::optional<std::string> read_serial_number();

}  // namespace tamris::ledger
