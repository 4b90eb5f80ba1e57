// The meter's own register map: which blocks exist and what a fresh meter holds. Deliberately apart from the
// program's register constants, so that each side checks the other.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tamris::sim {

// References as the program names them (4xxxxx holding, 3xxxxx input), both ends included. What lies between
// blocks does not exist and answers exception 2.
struct RegisterBlock {
    int first;
    int last;
};
std::span<const RegisterBlock> registerBlocks();
bool inRegisterMap(int reference);

inline constexpr int addressReference = 400001;
inline constexpr int journalReference = 416385;  // number of the user journal's last entry
inline constexpr int baudReference = 400002;
inline constexpr int replyDelayReference = 400003;  // milliseconds the meter waits before it answers

struct RegisterValue {
    int reference;
    std::uint16_t value;
};

// The settings and states of a fresh meter: one consistent measuring scheme. Totals and live readings are not
// here; they depend on the clock and move (DeviceModel).
std::vector<RegisterValue> defaultRegisters(std::uint32_t seed);

}  // namespace tamris::sim
