#include "sim/framer.h"

#include "sim/rtu.h"

namespace tamris::sim {
namespace {

// A Modbus RTU frame is at most 256 bytes; a longer run cannot be one frame of an unknown function.
constexpr std::size_t longestUnknownFrame = 256;

}  // namespace

void Framer::append(std::span<const std::uint8_t> bytes, Clock::time_point arrived) {
    // Taken bytes go once they are the larger part, so each byte is moved a bounded number of times.
    if (from_ > 0 && from_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(from_));
        from_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    lastArrival_ = arrived;
}

std::optional<std::span<const std::uint8_t>> Framer::next(int address, bool silent) {
    return next(std::span(&address, 1), silent);
}

std::optional<std::span<const std::uint8_t>> Framer::next(std::span<const int> addresses, bool silent) {
    const auto ours = [&](std::uint8_t address) {
        for (int a : addresses)
            if (a == address) return true;
        return false;
    };
    while (!empty()) {
        const std::span<const std::uint8_t> rest = pending();
        const int length = requestLength(rest);
        if (length == 0 || (length > 0 && rest.size() < static_cast<std::size_t>(length))) {
            if (!silent) return std::nullopt;
            ++from_;  // a truncated frame: a whole one may still start inside it
            continue;
        }
        if (length < 0) {
            // A function the meter does not frame ends only at silence.
            if (ours(rest[0]) && rest.size() <= longestUnknownFrame) {
                if (!silent) return std::nullopt;
                if (crcValid(rest)) {
                    from_ = bytes_.size();
                    return rest;
                }
            }
            ++from_;
            continue;
        }
        const std::span<const std::uint8_t> frame = rest.first(static_cast<std::size_t>(length));
        if (!crcValid(frame)) {
            ++from_;
            continue;
        }
        from_ += frame.size();
        return frame;
    }
    return std::nullopt;
}

}  // namespace tamris::sim
