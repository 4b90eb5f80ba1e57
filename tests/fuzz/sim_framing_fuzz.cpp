// The virtual meter's side of the line: bytes arrive in pieces of any size, the line falls silent now and then, the
// framer hands on what it takes for a request, and the meter carries out each request to its address.
//
// Input: a control byte, then the line's bytes.
//   control bit 0 clear: the bytes go on the line as they are (noise, truncated and foreign frames, anything);
//   control bit 0 set:   the bytes are the material of whole requests, each closed with its CRC, and every one of
//                        them must come out of the framer, in order, however the line splits them;
//   control bits 1-7:    seed of the split points and of where the line falls silent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/device/rtu_frame.h"
#include "sim/device_model.h"
#include "sim/framer.h"
#include "sim/functions.h"
#include "sim/request_log.h"
#include "sim/rtu.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tamris;
using Bytes = std::vector<std::uint8_t>;
using Clock = sim::Framer::Clock;

constexpr int startAddress = 1;
constexpr std::size_t longestUnknownFrame = 256;  // a Modbus RTU frame's limit

// Split points and silences from a small generator, so that one byte of the input steers them all.
class Splits {
public:
    explicit Splits(std::uint8_t seed) : state_(seed * 2654435761u + 1u) {}
    std::size_t chunk() {
        const std::uint32_t r = next();
        return r % 8 == 0 ? 1 + r % 300 : 1 + r % 9;
    }
    bool silence() { return next() % 4 == 0; }

private:
    std::uint32_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 16;
    }
    std::uint32_t state_;
};

bool framedByTheLink(std::uint8_t function) {
    switch (function) {
    case 3:
    case 4:
    case 6:
    case 16:
    case 0x41:
    case 0x42:
    case 0x43: return true;
    default: return false;
    }
}

// What the framer hands on is a request: CRC right, as long as its function makes it, and a function the meter
// does not frame only from the meter's own address and no longer than a frame can be.
void checkRequest(std::span<const std::uint8_t> frame, int address) {
    FUZZ_CHECK(frame.size() >= 4);
    FUZZ_CHECK(sim::crcValid(frame));
    const int length = sim::requestLength(frame);
    FUZZ_CHECK(length != 0);
    if (length > 0) {
        FUZZ_CHECK(frame.size() == static_cast<std::size_t>(length));
    } else {
        FUZZ_CHECK(frame[0] == address);
        FUZZ_CHECK(frame.size() <= longestUnknownFrame);
    }
}

// The meter as the server runs it: requests to its address are logged and carried out, and a write may move the
// address for the next request. One model serves every input (making one costs more than a run); what a write
// leaves in it changes values, never which requests are well-formed.
class Meter {
public:
    int address = startAddress;

    void take(std::span<const std::uint8_t> frame) {
        if (frame[0] == 0 || frame[0] != address) return;
        const sim::LogEntry entry = sim::describeRequest(frame, Clock::now());
        FUZZ_CHECK(entry.function == frame[1]);
        static sim::DeviceModel model(1, false);
        sim::Answer answer = sim::execute(model, frame);
        checkReply(frame, answer);
        if (answer.newAddress != 0) address = answer.newAddress;
    }

private:
    // A reply the client can frame: from the request's address, its function or its exception, within a frame's
    // length, and as long as the device library expects a reply of its function to be.
    static void checkReply(std::span<const std::uint8_t> request, sim::Answer& answer) {
        Bytes& reply = answer.reply;
        FUZZ_CHECK(reply.size() >= 3);
        FUZZ_CHECK(reply[0] == request[0]);
        const bool exception = reply[1] == (request[1] | 0x80);
        FUZZ_CHECK(reply[1] == request[1] || exception);
        if (exception) FUZZ_CHECK(reply.size() == 3 && reply[2] >= 1 && reply[2] <= 4);
        FUZZ_CHECK(answer.newAddress == 0 || (answer.newAddress >= 1 && answer.newAddress <= 247));
        sim::appendCrc(reply);
        FUZZ_CHECK(reply.size() <= longestUnknownFrame);
        const int length = sim::replyLength(reply);
        FUZZ_CHECK(length < 0 || reply.size() == static_cast<std::size_t>(length));
        if (exception || framedByTheLink(request[1]))
            FUZZ_CHECK(device::frame_length(reply.data(), reply.size()) == static_cast<long>(reply.size()));
    }
};

// Takes every request the framer has, as the server does after a read or after the silent gap.
template <class Take>
void drain(sim::Framer& framer, int address, bool silent, Take take) {
    while (const auto frame = framer.next(address, silent)) {
        checkRequest(*frame, address);
        take(*frame);
    }
    // At a silence nothing is kept for later: what was left held whole frames or went.
    if (silent) FUZZ_CHECK(framer.empty());
}

void rawLine(std::span<const std::uint8_t> line, Splits& splits) {
    sim::Framer framer;
    Meter meter;
    const auto take = [&](std::span<const std::uint8_t> frame) { meter.take(frame); };
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t n = std::min(splits.chunk(), line.size() - at);
        framer.append(line.subspan(at, n), Clock::now());
        at += n;
        drain(framer, meter.address, false, take);
        if (splits.silence()) drain(framer, meter.address, true, take);
    }
    drain(framer, meter.address, true, take);
}

struct Request {
    Bytes bytes;
    bool endsAtSilence;  // a function the meter does not frame: only the silence after it ends it
};

// Whole requests from the material: address and function from it, as long as the function makes the request
// (byte count included), a function the meter does not frame sent to the meter's address with a length from it.
std::vector<Request> requestsFrom(std::span<const std::uint8_t> material) {
    std::size_t at = 0;
    const auto byte = [&]() -> std::uint8_t { return at < material.size() ? material[at++] : 0; };
    std::vector<Request> requests;
    while (at < material.size()) {
        Request request{{byte(), byte()}, false};
        Bytes& b = request.bytes;
        while (sim::requestLength(b) == 0) b.push_back(byte());
        int length = sim::requestLength(b);
        if (length < 0) {
            b[0] = startAddress;
            length = 4 + byte() % 40;
            request.endsAtSilence = true;
        }
        while (b.size() < static_cast<std::size_t>(length) - 2) b.push_back(byte());
        sim::appendCrc(b);
        requests.push_back(std::move(request));
    }
    return requests;
}

void wholeRequests(std::span<const std::uint8_t> material, Splits& splits) {
    const std::vector<Request> requests = requestsFrom(material);
    Bytes line;
    std::vector<std::size_t> ends;  // where each request ends on the line
    for (const Request& r : requests) {
        line.insert(line.end(), r.bytes.begin(), r.bytes.end());
        ends.push_back(line.size());
    }
    sim::Framer framer;
    Meter meter;
    std::vector<Bytes> taken;
    const auto take = [&](std::span<const std::uint8_t> frame) {
        taken.emplace_back(frame.begin(), frame.end());
        meter.take(frame);
    };
    // The framer is told the start address throughout: the material's own writes may move the meter's, and a
    // request it cannot frame would then be noise.
    std::size_t at = 0, next = 0;  // `next`: the first request not yet wholly on the line
    while (at < line.size()) {
        std::size_t limit = line.size();  // no piece runs past a request that only silence ends
        for (std::size_t i = next; i < requests.size(); ++i)
            if (requests[i].endsAtSilence) {
                limit = ends[i];
                break;
            }
        const std::size_t n = std::min(splits.chunk(), limit - at);
        framer.append(std::span(line).subspan(at, n), Clock::now());
        at += n;
        drain(framer, startAddress, false, take);
        bool boundary = false;
        while (next < ends.size() && ends[next] <= at) boundary = ends[next++] == at;
        const bool mustFallSilent = boundary && requests[next - 1].endsAtSilence;
        if (mustFallSilent || (boundary && splits.silence())) drain(framer, startAddress, true, take);
    }
    drain(framer, startAddress, true, take);
    FUZZ_CHECK(taken.size() == requests.size());
    for (std::size_t i = 0; i < taken.size(); ++i) FUZZ_CHECK(taken[i] == requests[i].bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    Splits splits(static_cast<std::uint8_t>(control >> 1));
    if (control & 1)
        wholeRequests(rest, splits);
    else
        rawLine(rest, splits);
    return 0;
}
