// What the meter answers to each function it knows: 3, 4, 6, 16, 17 and its own 0x41, 0x42, 0x43.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/device_model.h"

namespace tamris::sim {

inline constexpr char identification[] = "TAMRIS OKFL-310 V1";  // the 18 characters of function 17

struct Answer {
    std::vector<std::uint8_t> reply;  // CRC not yet appended
    int newAddress = 0;               // a write moved the bus address here, from the next request on; 0: unchanged
};

// The answer to a well-formed request addressed to the meter; writes are carried out on `model`.
Answer execute(DeviceModel& model, std::span<const std::uint8_t> frame);

std::vector<std::uint8_t> exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code);

}  // namespace tamris::sim
