/*
 * Builds the meter's reply, without CRC, to one framed request. execute dispatches on the function
 * byte, and register reads and writes go through DeviceModel's all-or-nothing read and write. The
 * meter's own functions read the clock, set it with a journal entry, or fetch one archive record.
 * A bad quantity, count or value gives exception 3, a range outside the map exception 2, and an
 * unknown function exception 1.
 */
#include "sim/functions.h"

#include <algorithm>
#include <optional>

#include "sim/archive.h"
#include "sim/value_limits.h"

namespace tamris::sim {
namespace {

// sizeof counts the terminating NUL, hence the -1.
static_assert(sizeof(identification) - 1 == 18);

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
void push32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    push16(v, static_cast<std::uint16_t>(x >> 16));
    push16(v, static_cast<std::uint16_t>(x));
}

std::vector<std::uint8_t> readRegisters(DeviceModel& model, std::span<const std::uint8_t> frame) {
    const std::uint8_t address = frame[0], function = frame[1];
    // 125 words is the most a 250-byte count can carry.
    const int quantity = be16(&frame[4]);
    if (quantity < 1 || quantity > 125) return exceptionReply(address, function, 3);
    std::vector<std::uint16_t> words;
    // The protocol's zero-based start becomes a reference: start 152 under function 4 reads from
    // 300153.
    if (!model.read((function == 3 ? 400001 : 300001) + be16(&frame[2]), quantity, words))
        return exceptionReply(address, function, 2);
    std::vector<std::uint8_t> reply = {address, function, static_cast<std::uint8_t>(2 * quantity)};
    for (std::uint16_t w : words) push16(reply, w);
    return reply;
}

Answer writeRegisters(DeviceModel& model, std::span<const std::uint8_t> frame) {
    const std::uint8_t address = frame[0], function = frame[1];
    const int start = 400001 + be16(&frame[2]);
    std::vector<std::uint16_t> values;
    if (function == 6) {
        values.push_back(be16(&frame[4]));
    } else {
        const int quantity = be16(&frame[4]);
        // The byte count at frame[6] must agree with the quantity; the values follow from byte 7.
        if (quantity < 1 || quantity > 123 || frame[6] != 2 * quantity) return {exceptionReply(address, function, 3)};
        for (int i = 0; i < quantity; ++i) values.push_back(be16(&frame[7 + 2 * static_cast<std::size_t>(i)]));
    }
    // The bus address must stay one the device can answer to.
    const int addressAt = addressReference - start;
    const bool movesAddress = addressAt >= 0 && addressAt < static_cast<int>(values.size());
    const int newAddress = movesAddress ? values[static_cast<std::size_t>(addressAt)] : 0;
    // Checked before anything is written, so a refused address leaves every register as it was.
    if (movesAddress && (newAddress < 1 || newAddress > 247)) return {exceptionReply(address, function, 3)};
    // The value checks come before model.write, so a refused value writes nothing.
    if (!writeAccepted(start, values)) return {exceptionReply(address, function, 3)};
    if (!model.write(start, values)) return {exceptionReply(address, function, 2)};
    // address, function, start, quantity (or value): the request's first six bytes
    return {std::vector<std::uint8_t>(frame.begin(), frame.begin() + 6), newAddress};
}

std::vector<std::uint8_t> archiveRecord(DeviceModel& model, std::span<const std::uint8_t> frame) {
    const std::uint8_t address = frame[0], function = frame[1];
    const int archive = be16(&frame[2]);
    const int count = be16(&frame[4]);
    // Bytes 2..3 are the archive, 4..5 the record count, and 6..11 the time; byte 12 must be 1.
    const std::optional<std::int64_t> time = decodeArchiveTime(frame.subspan<6, 6>());
    if (archive < 1 || archive > 3 || count != 1 || frame[12] != 1 || !time)
        return exceptionReply(address, function, 3);
    ArchiveRecord record{};
    // A time outside 0..0xFFFFFFFF leaves the record all zero, which reads as a period without a
    // record.
    if (*time >= 0 && *time <= 0xFFFFFFFFLL) record = model.archiveRecord(archive, static_cast<std::uint32_t>(*time));
    std::vector<std::uint8_t> reply(3 + record.size());
    reply[0] = address;
    reply[1] = function;
    reply[2] = static_cast<std::uint8_t>(record.size());
    std::copy(record.begin(), record.end(), reply.begin() + 3);
    return reply;
}

}  // namespace

// The high bit marks an exception, so function 3 gives 0x83.
std::vector<std::uint8_t> exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    return {address, static_cast<std::uint8_t>(function | 0x80), code};
}

Answer execute(DeviceModel& model, std::span<const std::uint8_t> frame) {
    const std::uint8_t address = frame[0];
    const std::uint8_t function = frame[1];
    switch (function) {
    case 3:
    case 4: return {readRegisters(model, frame)};
    case 6:
    case 16: return writeRegisters(model, frame);
    case 17: {
        // byte count (text and run indicator), 18 characters of text, run indicator 0xFF
        std::vector<std::uint8_t> reply(22, 0xFF);
        reply[0] = address;
        reply[1] = function;
        reply[2] = 19;
        std::copy(identification, identification + 18, reply.begin() + 3);
        return {reply};
    }
    case 0x41: {
        std::vector<std::uint8_t> reply = {address, function};
        // The clock goes out as four bytes, high first.
        push32(reply, model.clock());
        return {reply};
    }
    case 0x42: {
        // frame[2] is the mode and bytes 3..6 the value, high word first; a mode above 1 or a
        // value above 0x7FFFFFFF is refused before the clock changes.
        const std::uint32_t value = static_cast<std::uint32_t>(be16(&frame[3])) << 16 | be16(&frame[5]);
        if (frame[2] > 1 || value > 0x7FFFFFFF) return {exceptionReply(address, function, 3)};
        model.setClockJournalled(value, frame[2]);
        return {std::vector<std::uint8_t>(frame.begin(), frame.begin() + 7)};  // echo without the CRC
    }
    case 0x43: return {archiveRecord(model, frame)};
    default: return {exceptionReply(address, function, 1)};
    }
}

}  // namespace tamris::sim
