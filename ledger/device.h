// What a ledger takes from the device besides the archive: the heat system's formula scheme (which channels its
// heat is computed over) and the serial number. Through the register layer; no widgets.
#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "ledger/ledger.h"
#include "store/store.h"

namespace tamris::ledger {

// The selectors of W1, W2 and W3 and the channel registers the formulas of W1 and W2 use; none when any of these reads
// failed or held a value out of range (a channel the formula does not use is not read).
std::optional<HeatScheme> read_heat_scheme(int heat_system);

// The formulas kept in the local store under the meter's serial number as they are read, so that the ledger of a
// stored month can be made without a link. None from the store with `error` empty when it holds none for them.
bool keep_heat_scheme(store::MeterSerial serial, int heat_system, const HeatScheme& scheme, QString* error);
std::optional<HeatScheme> stored_heat_scheme(store::MeterSerial serial, int heat_system, QString* error);

}  // namespace tamris::ledger
