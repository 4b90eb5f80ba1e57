// The device library's side of the line: replies read off a descriptor by their own length. The input's bytes are
// what the line delivers before it hangs up; the reader must take exactly the frames that a plain reading of those
// bytes finds, and stop at the first that is not one (garbled) or at the hang-up (lost).
//
// Input: one byte no longer read (frames of every bus address are read, the caller sets aside another meter's; the
// byte stays so that the seeds keep their meaning); the expected reply length, its low byte and then bit 0 of the next
// byte as its ninth bit; bit 1 of that byte turns the byte time-out on, and bits 2-7, when not all zero, seed the
// pieces the line delivers the bytes in (otherwise they are all there at once); then the line's bytes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "link/device/rtu_frame.h"
#include "sim/rtu.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tamris;
using Bytes = std::vector<std::uint8_t>;

// The length a frame's first bytes give never changes as more bytes come, and is one a reply can have.
void checkFrameLength(std::span<const std::uint8_t> line) {
    long known = 0;
    for (std::size_t have = 0; have <= line.size(); ++have) {
        const long length = device::frame_length(line.data(), have);
        if (have < 2) FUZZ_CHECK(length == 0);
        FUZZ_CHECK(length == 0 || length == -1 || (length >= 5 && length <= long{device::longest_frame}));
        if (known != 0) FUZZ_CHECK(length == known);
        known = length;
        if (have >= 4) break;  // no rule looks further than the byte count
    }
    if (line.size() > 4) FUZZ_CHECK(device::frame_length(line.data(), line.size()) == known);
}

struct Reading {
    std::vector<Bytes> frames;
    device::FrameStatus end;  // after the last frame
};

// The frames a plain reading finds: from a bus address, of a length the first bytes give, all there, CRC right.
// Then either a frame that is none (garbled) or the end of the line, where the line hangs up (lost).
Reading framesIn(std::span<const std::uint8_t> line) {
    Reading reading{{}, device::FrameStatus::lost};
    while (!line.empty()) {
        const long length = device::frame_length(line.data(), line.size());
        if (line[0] == 0 || line[0] > 247 || length < 0) {
            reading.end = device::FrameStatus::garbled;
            break;
        }
        if (length == 0 || line.size() < static_cast<std::size_t>(length)) break;
        const auto frame = line.first(static_cast<std::size_t>(length));
        if (!sim::crcValid(frame)) {
            reading.end = device::FrameStatus::garbled;
            break;
        }
        reading.frames.emplace_back(frame.begin(), frame.end());
        line = line.subspan(frame.size());
    }
    return reading;
}

// Delivers the line in pieces, each only once the reader has taken all of the one before, so that every read
// ends where a piece does whatever the scheduling (a pipe write up to PIPE_BUF bytes arrives whole). Closes the
// line after the last piece.
class PieceWriter {
public:
    PieceWriter(int readEnd, int writeEnd, std::span<const std::uint8_t> line, unsigned seed)
        : thread_([=, this] { run(readEnd, writeEnd, line, seed); }) {}
    ~PieceWriter() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(int readEnd, int writeEnd, std::span<const std::uint8_t> line, unsigned state) {
        for (std::size_t at = 0; at < line.size() && !stop_;) {
            int waiting = 1;
            while (!stop_ && ioctl(readEnd, FIONREAD, &waiting) == 0 && waiting > 0) std::this_thread::yield();
            if (stop_) break;
            state = state * 1103515245u + 12345u;
            const std::size_t n = std::min<std::size_t>(1 + (state >> 16) % 12, line.size() - at);
            FUZZ_CHECK(::write(writeEnd, line.data() + at, n) == static_cast<ssize_t>(n));
            at += n;
        }
        ::close(writeEnd);
    }

    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole line fits a pipe's buffer, so it can be written before the reader starts.
    if (size < 3 || size > 16384) return 0;
    const std::size_t expected = data[1] | (data[2] & 1u) << 8;
    const bool byteTimeout = data[2] & 2;
    const unsigned pieces = data[2] >> 2;
    const std::span<const std::uint8_t> line(data + 3, size - 3);

    checkFrameLength(line);
    FUZZ_CHECK(device::crc16(line.data(), line.size()) == sim::crc16(line));

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    std::optional<PieceWriter> writer;
    if (pieces != 0) {
        writer.emplace(fds[0], fds[1], line, pieces);
    } else {
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t n = ::write(fds[1], line.data() + at, line.size() - at);
            FUZZ_CHECK(n > 0);
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);  // the line closes after its bytes
    }

    // Time-outs far beyond a run: the bytes come at once or as soon as the reader is ready for them, and the end
    // comes as a hang-up.
    const device::LineTiming timing{{5, 0}, byteTimeout ? timeval{2, 0} : timeval{0, 0}, 520833};
    device::FrameReader reader(fds[0], timing, expected);
    const timespec limit = device::after(device::monotonic_now(), timing.reply);
    const Reading plain = framesIn(line);
    std::size_t taken = 0, framed = 0;  // frames and their bytes
    for (;;) {
        const device::FrameStatus status = reader.next(limit, limit);
        if (status != device::FrameStatus::ok) {
            FUZZ_CHECK(status == plain.end);
            break;
        }
        FUZZ_CHECK(taken < plain.frames.size());
        FUZZ_CHECK(Bytes(reader.frame(), reader.frame() + reader.size()) == plain.frames[taken]);
        ++taken;
        framed += reader.size();
    }
    FUZZ_CHECK(taken == plain.frames.size());
    // Every byte of the line is a frame's, held by the reader or drained, once; the drain ends at the hang-up.
    const std::size_t held = reader.held();
    writer.reset();
    std::size_t dropped = 0;
    FUZZ_CHECK(!reader.drain(limit, &dropped));
    if (pieces == 0)
        FUZZ_CHECK(framed + held + dropped == line.size());
    else
        FUZZ_CHECK(framed + held + dropped <= line.size());  // pieces not yet sent when the reader stopped are not
    ::close(fds[0]);
    return 0;
}
