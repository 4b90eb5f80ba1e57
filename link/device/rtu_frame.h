// Reading RTU frames by their own length on the line's descriptor, with the reply and byte time-outs in force.
#pragma once
#include <sys/time.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tamris::device {

std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// Address, code, byte count, as many bytes as a byte count can announce, CRC.
inline constexpr std::size_t longest_frame = 5 + 255;

struct LineTiming {
    timeval reply;            // until the first byte of a reply
    timeval byte;             // between bytes; zero: the whole reply within `reply`
    long character_nsec = 0;  // one character on the wire (start, data, parity and stop bits)
};

timespec monotonic_now();
timespec after(timespec t, const timeval& d);
timespec after_nsec(timespec t, long long nsec);
bool earlier(const timespec& a, const timespec& b);

// Length of the device's frame that starts with `have` bytes `head` (address first): 0 while more bytes are
// needed to tell, -1 when no reply of the device starts like this.
long frame_length(const std::uint8_t* head, std::size_t have);

enum class FrameStatus {
    ok,       // a whole frame, CRC right; from the address asked or from another meter's
    silent,   // nothing came in time
    garbled,  // no bus address, an unknown function, a wrong CRC, a gap, too slow
    lost,     // the port hung up or gives I/O errors: the adapter is gone, not merely the device silent
};

// An errno of a read or write that means the port itself is gone (unplugged adapter, closed pseudo-terminal).
bool port_gone(int error);

// Takes whole frames off the line one after the other. Reads towards the expected reply's length and never past
// the end of a frame it knows the length of, so a reply of that length costs one read.
class FrameReader {
public:
    FrameReader(int fd, const LineTiming& timing, std::size_t expected);

    // The next frame: its first byte by `first_by`, its bytes no further apart than the byte time-out, all of it
    // within its own wire time plus one byte time-out from its first byte, and never later than `limit`.
    FrameStatus next(const timespec& first_by, const timespec& limit);
    const std::uint8_t* frame() const { return buffer_; }
    std::size_t size() const { return size_; }
    std::size_t held() const { return have_; }  // bytes taken off the line and not yet returned as a frame
    // After `lost` (or a drain that met a hang-up): the errno of the read, 0 for an end of stream (a gateway that
    // closed the connection in order).
    int lost_error() const { return lost_error_; }

    // Reads and drops what arrives until `until`; false when the port hung up meanwhile (which ends it at once).
    // `dropped`, if given, counts the bytes.
    bool drain(const timespec& until, std::size_t* dropped = nullptr);

private:
    int fd_;
    LineTiming timing_;
    std::size_t expected_;
    std::uint8_t buffer_[longest_frame];
    std::size_t have_ = 0;  // bytes in buffer_, the last frame returned first
    std::size_t size_ = 0;  // length of the last frame returned
    int lost_error_ = 0;
};

// True when `fd` is ready for `events` (poll's) before `deadline`; a hang-up counts, the next read or write tells.
bool ready_before(int fd, short events, const timespec& deadline);
// True when `fd` has something to read (or has hung up, which the read then reports) before `deadline`.
bool readable_before(int fd, const timespec& deadline);

// Drops whatever has arrived and not been read; true when there was something.
bool discard_input(int fd);

}  // namespace tamris::device
