// The device library's side of a Modbus TCP gateway: ADUs read off a stream socket. The input is what the gateway
// sends before it closes the connection; the reader must take exactly the ADUs that a plain reading of those bytes
// finds, each turned into its RTU form with a right CRC, and stop at the first header that is no Modbus TCP
// (garbled) or at the close (lost), never reading past the ADU it takes.
#include <sys/socket.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "link/device/network.h"
#include "link/device/rtu_frame.h"
#include "sim/rtu.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tamris;

// A socket's buffer takes this much at once, so the whole input is there before reading starts.
constexpr std::size_t most_input = 16 * 1024;

unsigned get16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > most_input) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    if (size > 0 && ::send(ends[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        ::close(ends[0]);
        ::close(ends[1]);
        return 0;
    }
    ::shutdown(ends[1], SHUT_WR);
    const timespec deadline = device::after_nsec(device::monotonic_now(), 5'000'000'000LL);

    std::span<const std::uint8_t> line(data, size);
    for (;;) {
        std::uint16_t transaction = 0;
        std::uint8_t frame[device::longest_frame];
        std::size_t frame_length = 0;
        const device::MbapStatus status = device::read_mbap(ends[0], deadline, transaction, frame, frame_length);
        // A plain reading: a header, then as many bytes as its length says.
        if (line.size() < device::mbap_header_length) {
            FUZZ_CHECK(status == device::MbapStatus::lost);
            break;
        }
        const unsigned length = get16(line.data() + 4);
        if (get16(line.data() + 2) != 0 || length < 2 || length > device::mbap_longest_length) {
            FUZZ_CHECK(status == device::MbapStatus::garbled);
            break;
        }
        if (line.size() < device::mbap_header_length - 1 + length) {
            FUZZ_CHECK(status == device::MbapStatus::lost);
            break;
        }
        FUZZ_CHECK(status == device::MbapStatus::ok);
        FUZZ_CHECK(transaction == get16(line.data()));
        FUZZ_CHECK(frame_length == length + 2);
        FUZZ_CHECK(std::memcmp(frame, line.data() + device::mbap_header_length - 1, length) == 0);
        FUZZ_CHECK(sim::crcValid(std::span<const std::uint8_t>(frame, frame_length)));
        line = line.subspan(device::mbap_header_length - 1 + length);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
