// Values the meter refuses to store: a write holding one is answered with exception 3 and changes nothing.
// Values set from outside (the model's own setters, --set) are not checked, so a test can still put a meter into
// a state that only a fault or an older firmware would leave.
#pragma once
#include <cstdint>
#include <span>

namespace tamris::sim {

// `values` as a bus write would put them from holding register `start` on.
bool writeAccepted(int start, std::span<const std::uint16_t> values);

}  // namespace tamris::sim
