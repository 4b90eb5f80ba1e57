// c_files/main.so: the device link. libmodbus opens the serial line and sends the requests; the replies are
// read by length and checked here for every function, so that an exception, a wrong length or CRC is a failure and
// another meter's frame is set aside, and on a healthy line a call ends within the reply time-out, the reply's wire
// time and one byte time-out, whatever the line does. After anything that could leave a stale frame on the line,
// answers are confirmed by silence, so that a late or repeated reply never passes for a later request's
// (docs/device-protocol.md, "Time-outs"). An internal lock keeps the line whole even if callers forget theirs.
#include "link/device_link.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <modbus.h>

#include "link/device/archive_time.h"
#include "link/device/network.h"
#include "link/device/rtu_frame.h"
#include "link/device/traffic_log.h"

#define TAMRIS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint8_t fc_read_holding = 3;
constexpr std::uint8_t fc_read_input = 4;
constexpr std::uint8_t fc_write_single = 6;
constexpr std::uint8_t fc_write_multiple = 16;
constexpr std::uint8_t fc_report_server_id = 17;
constexpr std::uint8_t fc_read_clock = 0x41;
constexpr std::uint8_t fc_set_clock = 0x42;
constexpr std::uint8_t fc_read_archive = 0x43;
constexpr std::size_t archive_reply_length = 255;        // address, code, byte count 250, record, CRC
constexpr std::size_t archive_copy_length = 253;         // everything but the CRC
constexpr std::size_t longest_request = 13;              // the archive request without its CRC
constexpr std::size_t identification_reply_length = 24;  // address, 17, byte count, 18 characters, run, CRC
// Frames read in one call while a stale frame is possible: a late reply and its echo, ours and its echo.
constexpr int most_frames = 4;
// A reply equal to the frame before may be that frame sent again, or the answer to this request. Telling them apart
// costs a wait, so it is paid on evidence: while a connection is new (so that a device which doubles or delays its
// replies is caught before it is ever trusted) and after a symptom of a sick line, for the next exchanges or until
// the line has been clean for a while, whichever ends first; every new symptom starts the window again.
constexpr int exchanges_doubted_at_first = 16;
constexpr int exchanges_doubted_after_symptom = 64;
constexpr long long symptom_memory_nsec = 10'000'000'000LL;

// How the frames travel: on a serial line, as RTU over a gateway's TCP stream (the same rules as a serial line: the
// stream carries whatever the RS-485 line does), or as Modbus TCP, whose transaction id tells a late reply from the
// answer, so that none of the serial line's waits for silence is needed.
enum class Wire { serial, rtu_over_tcp, modbus_tcp };

// Where a meter stamps the records of one archive, learned from the records it sent: within the period (at its start,
// the time asked; at its last second, whatever the month's length; or anywhere between), or at the next period's
// start, the moment it closes. A record stamped within its own period can be taken for a neighbour's only at a
// bound the two periods share, and which of them a stamp there belongs to is what this settles.
enum class Stamping : std::uint8_t { unknown, within, at_next_start };
constexpr std::size_t archive_kinds = 3;  // 1 hourly, 2 daily, 3 monthly

struct Line {
    modbus_t* ctx = nullptr;  // the serial line's; a network line has its socket alone
    int fd = -1;
    bool open = false;  // from build_server to close_connection, even with the port lost
    Wire wire = Wire::serial;
    tamris::NetworkPort gateway;    // a network line's, to connect again when its stream is out of step
    std::uint16_t transaction = 0;  // the last Modbus TCP transaction id sent
    tamris::device::LineTiming timing{};
    std::uint8_t address = 1;
    // A frame may be on its way that answers an earlier request: after a failed call, after bytes found on the
    // line before a request, after a frame that could not be the answer. Replies are then confirmed by silence.
    bool stale_possible = false;
    // The meter whose late frame may come, or 0 when it may come from any (bytes of unknown origin, two meters).
    // A frame carries its sender's address, so another meter's late reply never passes for the answer of the
    // meter asked now: a silent meter on a shared line costs only its own time-outs.
    std::uint8_t stale_from = 0;
    // The last request was a repeat of the one before and its answer equal to the frame before: that may have been
    // the earlier answer sent twice, and this request's own answer may still come. Harmless while the requests
    // stay the same; a different request that such an answer would pass for is confirmed by silence.
    bool repeat_pending = false;
    std::uint8_t last_request[longest_request] = {};
    std::size_t last_request_length = 0;
    std::size_t last_reply_length = 0;  // the length the last request expected
    std::uint8_t last_frame[tamris::device::longest_frame] = {};
    std::size_t last_frame_length = 0;
    // The device's longest turnaround over the last confirmed exchanges on this line (an exchange's time less the
    // wire time of its request and reply). Recent rather than all-time: one slow reply (a delayed device, a loaded
    // workstation) would otherwise stretch every later echo wait for the rest of the connection, seconds per pair of
    // equal replies. Negative until an exchange has been confirmed.
    long long turnaround_nsec = -1;
    std::array<long long, 16> recent_turnarounds{};
    std::size_t turnarounds_seen = 0;
    // Exchanges still to doubt equal replies in, and, once a symptom has been seen, the time after which the line
    // is trusted again even if they are not used up.
    int doubted_left = exchanges_doubted_at_first;
    bool symptom_seen = false;
    timespec doubted_until{};
    // The port hung up or gave I/O errors (adapter unplugged): every later call fails at once, and the program
    // asks port_lost() to tell the engineer and close, instead of waiting out a time-out on each.
    bool lost = false;
    // By bus address and archive, from the records taken on this connection.
    std::array<std::array<Stamping, archive_kinds>, 248> stamping{};
};

std::mutex line_mutex;
Line line;
// Set by the program around reads whose values may be written back (doubt_equal_replies): every exchange then doubts
// a reply equal to the frame before, as a new connection's first exchanges do. Kept across connections, under
// line_mutex.
bool doubting_always = false;
tamris::device::TrafficLog traffic;  // under line_mutex, like the line
// libmodbus's RTS mode and delay for the serial lines opened from now on (set_rts_mode); under line_mutex.
int rts_mode = MODBUS_RTU_RTS_NONE;
int rts_delay_usec = -1;
int rts_error = 0;  // the errno of the last switch of RTS that failed, for the open that tries it first

// What the last call on the line met (link_failure). Outside `line`, so that it outlives a close: a caller that
// closes the line after a failed call (a connect that found no meter) can still say why. Under line_mutex.
struct Failure {
    int kind = link_failure_none;
    int detail = 0;
};
Failure last_failure;

// A line that broke under a read or write, by its errno: a gateway that closed the connection (the end of its
// stream, 0, or EPIPE under a write) or reset it, or a port or connection that failed otherwise.
Failure broken_line(int error) {
    if (line.wire != Wire::serial && (error == 0 || error == EPIPE)) return {link_failure_closed, error};
    if (line.wire != Wire::serial && error == ECONNRESET) return {link_failure_reset, error};
    return {link_failure_broken, error};
}

bool known_baud(int baud) {
    static constexpr std::array rates{50,   75,   110,  134,   150,   200,   300,    600,    1200,   1800,
                                      2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int r : rates)
        if (r == baud) return true;
    return false;  // libmodbus would silently fall back to 9600
}

timeval to_timeval(std::uint32_t sec, std::uint32_t usec) {
    return timeval{static_cast<time_t>(sec + usec / 1000000u), static_cast<suseconds_t>(usec % 1000000u)};
}

int open_error_code(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return build_server_no_access;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return build_server_no_such_port;
    case ENOTTY:
    case EISDIR:
    case EINVAL: return build_server_not_a_serial_line;
    default: return build_server_failed;
    }
}

void close_line() {
    traffic.close();
    if (line.ctx != nullptr) {
        modbus_close(line.ctx);
        modbus_free(line.ctx);
    } else if (line.fd >= 0) {
        ::close(line.fd);
    }
    line = Line{};
}

// For the frame log: a whole frame whose CRC is wrong is named as such; anything else is garbled.
const char* garbled_kind(const std::uint8_t* bytes, std::size_t held) {
    const long length = tamris::device::frame_length(bytes, held);
    if (length < 4 || held < static_cast<std::size_t>(length)) return "garbled";
    const std::uint16_t crc = tamris::device::crc16(bytes, static_cast<std::size_t>(length) - 2);
    const bool right = bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
    return right ? "garbled" : "CRC error";
}

// Whether a frame of the right address, function and length answers `request`. `doubted`: a stale frame is possible
// in this exchange (the line has shown a symptom), so a check that can tell a late reply by its content does.
using Check = bool (*)(const std::uint8_t* request, const std::uint8_t* reply, bool doubted);

bool no_check(const std::uint8_t*, const std::uint8_t*, bool) { return true; }

void remember_frame(const std::uint8_t* frame, std::size_t length) {
    std::memcpy(line.last_frame, frame, length);
    line.last_frame_length = length;
}

bool equals_last_frame(const std::uint8_t* frame, std::size_t length) {
    return length == line.last_frame_length && std::memcmp(frame, line.last_frame, length) == 0;
}

// A time-out, bytes before a request, a frame after the answer or for another request, a garbled frame: the line
// may carry late or doubled frames for a while.
void symptom() {
    line.doubted_left = exchanges_doubted_after_symptom;
    line.symptom_seen = true;
    line.doubted_until = tamris::device::after_nsec(tamris::device::monotonic_now(), symptom_memory_nsec);
}

// Whether this exchange lies in a window of doubt (a new connection's first exchanges, or after a symptom); counts
// the exchange.
bool in_doubted_window() {
    if (line.doubted_left == 0) return false;
    if (line.symptom_seen && !tamris::device::earlier(tamris::device::monotonic_now(), line.doubted_until)) {
        line.doubted_left = 0;
        return false;
    }
    --line.doubted_left;
    return true;
}

void remember_turnaround(long long nsec) {
    line.recent_turnarounds[line.turnarounds_seen++ % line.recent_turnarounds.size()] = nsec;
    const std::size_t kept = std::min(line.turnarounds_seen, line.recent_turnarounds.size());
    line.turnaround_nsec = *std::max_element(line.recent_turnarounds.begin(),
                                             line.recent_turnarounds.begin() + static_cast<std::ptrdiff_t>(kept));
}

// How long to listen for a further frame when the only doubt is a frame equal to the one before (a device that
// sends a reply twice, or two registers that happen to hold the same): the answer that may still follow comes at
// the device's own pace, so twice its longest recent turnaround, the reply's wire time and 20 ms for the scheduler will
// do; the whole reply time-out would make every pair of equal neighbours (unwired sensors reading 0) cost seconds
// on a healthy line. Before any exchange is confirmed, and never beyond it, the reply time-out.
timespec echo_quiet_until(std::size_t reply_length) {
    const timespec now = tamris::device::monotonic_now();
    const timespec whole = tamris::device::after(now, line.timing.reply);
    if (line.turnaround_nsec < 0) return whole;
    const long long wire = line.timing.character_nsec * static_cast<long long>(reply_length);
    const timespec paced = tamris::device::after_nsec(now, 2 * line.turnaround_nsec + wire + 20'000'000LL);
    return tamris::device::earlier(paced, whole) ? paced : whole;
}

// One request (without CRC) and its reply of `length` bytes, checked by `check`, as it goes through the steps
// below. Lives on the caller's stack for one call: an exchange allocates nothing.
//
// A frame is the answer when it comes from the address with the request's function, its length and passes
// `check`; an exception frame for the function refuses the request. On a healthy line the first frame decides.
// While a stale frame is possible, the answer is the last frame before the line stays silent for one reply
// time-out: a device answers within that time, so a frame followed by that much silence has nothing after it,
// and a stale frame that came after the request is followed by the answer to it.
struct Exchange {
    Exchange(const std::uint8_t* request, std::size_t request_length, std::uint8_t* reply, std::size_t length,
             Check check, bool doubt_always)
        : request(request),
          request_length(request_length),
          reply(reply),
          length(length),
          check(check),
          doubt_always(doubt_always),
          reader(line.fd, line.timing, length),
          // All of a frame within its wire time and a byte time-out more after its first byte.
          frame_nsec(line.timing.character_nsec * static_cast<long long>(length) +
                     line.timing.byte.tv_sec * 1000000000LL + line.timing.byte.tv_usec * 1000LL) {}

    const std::uint8_t* request;
    std::size_t request_length;
    std::uint8_t* reply;
    std::size_t length;
    Check check;
    bool doubt_always;  // a reply equal to the frame before is doubted whatever the line has shown

    // Weighed before the request goes out.
    bool repeat = false;               // the request is the one before, byte for byte
    bool doubt = false;                // a reply equal to the frame before is doubted
    bool symptomatic = false;          // within the window a symptom opened: a stale frame is possible
    std::uint8_t asked = 0;            // the meter asked
    std::uint8_t stale_elsewhere = 0;  // another meter whose late frame may come: its doubt waits for its turn
    bool unknown_origin = false;       // bytes of no known sender were on the line before the request
    // A further frame may come: the answer is the last frame before silence...
    bool listen = false;
    // ...and that silence is the whole reply time-out, since a late reply of unknown delay may be about.
    bool full_quiet = false;

    // The frames that come back.
    tamris::device::FrameReader reader;
    long long frame_nsec;
    timespec sent{};
    timespec first_by{};  // the next frame's first byte, or the end of the silence that confirms the last one
    timespec limit{};     // the end of the frame being read
    tamris::device::FrameStatus status = tamris::device::FrameStatus::silent;
    int frames = 0;     // frames taken before the one being read
    bool echo = false;  // the frame just taken equals the frame before it
    enum { none, answered, refused } candidate = none;
    // The turnaround of an answer that came first and was then confirmed by an echo wait: measured too, or a line
    // whose replies are all alike would never learn that a slow moment has passed.
    long long first_turnaround = -1;
    int result = -1;
    Failure failure{link_failure_no_answer, 0};  // what it met, when it fails
};

enum class Step {
    weigh_doubts,
    discard_early_bytes,
    send_request,
    read_frame,
    take_frame,
    confirm,
    listen_for_more,
    end_on_silence,
    drop_the_rest,
    end_on_lost_port,
    done,
};

// The device's time for this request so far: the time since it went out less the wire time of request and reply.
long long turnaround_now(const Exchange& x) {
    const timespec now = tamris::device::monotonic_now();
    const long long took = (now.tv_sec - x.sent.tv_sec) * 1000000000LL + (now.tv_nsec - x.sent.tv_nsec);
    const long long wire = line.timing.character_nsec * static_cast<long long>(x.request_length + 2 + x.length);
    return std::max(took - wire, 0LL);
}

// What the line has shown so far decides what this exchange doubts.
Step weigh_doubts(Exchange& x) {
    x.repeat = x.request_length == line.last_request_length &&
               std::memcmp(x.request, line.last_request, x.request_length) == 0;
    const bool window = in_doubted_window();
    x.doubt = window || x.doubt_always || doubting_always;
    x.symptomatic = window && line.symptom_seen;
    x.asked = x.request[0];
    if (line.stale_possible && line.stale_from != 0 && line.stale_from != x.asked) {
        x.stale_elsewhere = line.stale_from;
        line.stale_possible = false;
    }
    // An answer still coming to the repeated request would pass for this one's.
    x.listen = line.stale_possible || (line.repeat_pending && !x.repeat && x.request[1] == line.last_request[1] &&
                                       x.length == line.last_reply_length);
    x.full_quiet = line.stale_possible;
    return Step::discard_early_bytes;
}

// What came before the request cannot be its answer; that anything came means more may follow.
Step discard_early_bytes(Exchange& x) {
    if (tamris::device::discard_input(line.fd)) {
        x.listen = x.full_quiet = x.unknown_origin = true;
        symptom();
        traffic.event("input discarded before the request");
    }
    line.stale_possible = x.listen;
    return Step::send_request;
}

// The request with its CRC. On a serial line libmodbus writes it; on a network line it is one write to the socket,
// which gets the reply time-out to be taken (a gateway whose window is full is as good as silent).
bool send_frame(const std::uint8_t* request, std::size_t length) {
    if (line.wire == Wire::serial) return modbus_send_raw_request(line.ctx, request, static_cast<int>(length)) != -1;
    std::uint8_t frame[longest_request + 2];
    std::memcpy(frame, request, length);
    const std::uint16_t crc = tamris::device::crc16(request, length);
    frame[length] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    return tamris::device::send_all(line.fd, frame, length + 2,
                                    tamris::device::after(tamris::device::monotonic_now(), line.timing.reply));
}

Step send_request(Exchange& x) {
    std::memcpy(line.last_request, x.request, x.request_length);
    line.last_request_length = x.request_length;
    line.last_reply_length = x.length;
    traffic.request(x.request, x.request_length);
    if (!send_frame(x.request, x.request_length)) {
        const int error = errno;
        line.stale_possible = true;  // part of it may have gone out
        symptom();
        if (tamris::device::port_gone(error)) line.lost = true;
        x.failure = line.lost ? broken_line(error) : Failure{link_failure_other, error};
        traffic.event(line.lost ? "write failed: port lost" : "write failed");
        return Step::done;
    }
    x.sent = tamris::device::monotonic_now();
    x.first_by = tamris::device::after(tamris::device::monotonic_now(), line.timing.reply);
    return Step::read_frame;
}

// The next frame, whole by the length its header announces and with its CRC checked; one frame more than a stale
// line can explain ends the call like a garbled one.
Step read_frame(Exchange& x) {
    using tamris::device::FrameStatus;
    x.limit = tamris::device::after_nsec(x.first_by, x.frame_nsec);
    x.status = x.reader.next(x.first_by, x.limit);
    switch (x.status) {
    case FrameStatus::silent: return Step::end_on_silence;
    case FrameStatus::lost: return Step::end_on_lost_port;
    case FrameStatus::garbled: return Step::drop_the_rest;
    case FrameStatus::ok: break;
    }
    return x.frames == most_frames ? Step::drop_the_rest : Step::take_frame;
}

// Address, function, length and the request's own check: the answer, a refusal, or a frame that answers someone else.
Step take_frame(Exchange& x) {
    const std::uint8_t* frame = x.reader.frame();
    const std::size_t size = x.reader.size();
    if (x.frames > 0) symptom();  // something came after a frame that could have been the answer
    x.echo = equals_last_frame(frame, size);
    remember_frame(frame, size);
    const bool ours = frame[0] == x.asked;
    if (ours && size == x.length && frame[1] == x.request[1] && x.check(x.request, frame, x.listen || x.symptomatic)) {
        std::memcpy(x.reply, frame, x.length);
        x.candidate = Exchange::answered;
        traffic.reply(frame, size, "reply");
    } else if (ours && size == 5 && frame[1] == (x.request[1] | 0x80)) {
        x.candidate = Exchange::refused;
        x.failure = {link_failure_exception, frame[2]};
        traffic.reply(frame, size, "exception");
    } else {
        x.candidate = Exchange::none;  // an answer to another request or another meter: ours is still to come
        x.listen = x.full_quiet = true;
        symptom();
        traffic.reply(frame, size, "not the answer");
    }
    return Step::confirm;
}

// Whether the frame just taken ends the call now or only once the line has stayed silent after it.
Step confirm(Exchange& x) {
    // Only a first frame after a clean line, and only while no later frame has come, times the device.
    x.first_turnaround = x.frames == 0 && !x.full_quiet && x.candidate == Exchange::answered ? turnaround_now(x) : -1;
    // The frame before sent again would look just like the answer to a different request. On a trusted line a
    // double sent at once is found on the line before the next request goes out (evidence that opens the
    // window again), so only a doubting exchange listens.
    if (!x.listen && x.echo && !x.repeat && x.doubt) {
        x.listen = true;
        traffic.event("equal to the frame before: listening");
    }
    if (x.listen) return Step::listen_for_more;
    line.repeat_pending = x.doubt && x.repeat && (line.repeat_pending || x.echo);
    remember_turnaround(turnaround_now(x));
    x.result = x.candidate == Exchange::answered ? 0 : -1;
    return Step::done;
}

// The silence that confirms the frame just taken: a whole reply time-out while a late reply of unknown delay may
// be about, the device's own pace when the only doubt is an equal frame.
Step listen_for_more(Exchange& x) {
    line.stale_possible = true;
    x.first_by = x.full_quiet ? tamris::device::after(tamris::device::monotonic_now(), line.timing.reply)
                              : echo_quiet_until(x.length);
    ++x.frames;
    return Step::read_frame;
}

// Nothing came in time: the last frame taken stands, or there is no answer.
Step end_on_silence(Exchange& x) {
    if (x.candidate == Exchange::none) {
        line.stale_possible = true;  // the answer may yet come, after the next request
        symptom();
        x.failure = {link_failure_no_answer, 0};
        traffic.event("time-out", x.reader.frame(), x.reader.held());
        return Step::done;
    }
    line.stale_possible = false;
    line.repeat_pending = false;
    if (x.candidate == Exchange::answered && x.first_turnaround >= 0) remember_turnaround(x.first_turnaround);
    x.result = x.candidate == Exchange::answered ? 0 : -1;
    return Step::done;
}

// A garbled frame, or more frames than a stale line explains.
Step drop_the_rest(Exchange& x) {
    const bool garbled = x.status == tamris::device::FrameStatus::garbled;
    traffic.event(garbled ? garbled_kind(x.reader.frame(), x.reader.held()) : "too many frames", x.reader.frame(),
                  x.reader.held());
    // The rest of a garbled frame may still be on its way: let it pass within this call's time.
    std::size_t dropped = 0;
    if (!x.reader.drain(x.limit, traffic.on() ? &dropped : nullptr)) line.lost = true;
    x.failure = line.lost ? broken_line(x.reader.lost_error()) : Failure{link_failure_garbled, 0};
    if (dropped > 0) traffic.event(("drained " + std::to_string(dropped) + " bytes").c_str());
    if (line.lost) traffic.event("port lost");
    line.stale_possible = true;
    symptom();
    return Step::done;
}

Step end_on_lost_port(Exchange& x) {
    line.lost = true;
    x.failure = broken_line(x.reader.lost_error());
    traffic.event("port lost", x.reader.frame(), x.reader.held());
    return Step::done;
}

Step run_step(Step step, Exchange& x) {
    switch (step) {
    case Step::weigh_doubts: return weigh_doubts(x);
    case Step::discard_early_bytes: return discard_early_bytes(x);
    case Step::send_request: return send_request(x);
    case Step::read_frame: return read_frame(x);
    case Step::take_frame: return take_frame(x);
    case Step::confirm: return confirm(x);
    case Step::listen_for_more: return listen_for_more(x);
    case Step::end_on_silence: return end_on_silence(x);
    case Step::drop_the_rest: return drop_the_rest(x);
    case Step::end_on_lost_port: return end_on_lost_port(x);
    case Step::done: break;
    }
    return Step::done;
}

// Whatever doubt the exchange leaves is its meter's, or anyone's; another meter's doubt waits for its next turn.
void leave_doubt(const Exchange& x) {
    if (line.stale_possible) {
        line.stale_from = x.stale_elsewhere != 0 || x.unknown_origin ? 0 : x.asked;
    } else if (x.stale_elsewhere != 0) {
        line.stale_possible = true;
        line.stale_from = x.stale_elsewhere;
    }
}

// A Modbus TCP stream out of step (a header that is none, an ADU cut short) is put right by a new connection; a
// gateway that takes none any more is gone, like an unplugged adapter.
void connect_again() {
    ::close(line.fd);
    line.fd = -1;
    const tamris::device::Connected again = tamris::device::connect_to(line.gateway, line.timing.reply);
    line.fd = again.fd;
    line.lost = again.fd < 0;
    traffic.event(line.lost ? "connecting again failed: port lost" : "connected again");
}

// Over Modbus TCP the answer is the ADU with this request's transaction id: one that carries an earlier id is a late
// reply and is passed over, whatever it holds, so a healthy line never waits for silence.
int mbap_exchange(const std::uint8_t* request, std::size_t request_length, std::uint8_t* reply, std::size_t length,
                  Check check) {
    using tamris::device::MbapStatus;
    const std::uint16_t id = ++line.transaction;
    std::uint8_t adu[tamris::device::mbap_header_length - 1 + longest_request];
    const std::size_t size = tamris::device::mbap_request(id, request, request_length, adu);
    const timespec deadline = tamris::device::after(tamris::device::monotonic_now(), line.timing.reply);
    traffic.request(request, request_length);
    if (!tamris::device::send_all(line.fd, adu, size, deadline)) {
        const int error = errno;
        line.lost = tamris::device::port_gone(error);
        last_failure = line.lost ? broken_line(error) : Failure{link_failure_other, error};
        traffic.event(line.lost ? "write failed: port lost" : "write failed");
        return -1;
    }
    std::uint8_t frame[tamris::device::longest_frame];
    for (;;) {
        std::uint16_t transaction = 0;
        std::size_t frame_length = 0;
        int lost_error = 0;
        switch (tamris::device::read_mbap(line.fd, deadline, transaction, frame, frame_length, &lost_error)) {
        case MbapStatus::ok: break;
        case MbapStatus::silent:
            last_failure = {link_failure_no_answer, 0};
            traffic.event("time-out");
            return -1;
        case MbapStatus::garbled:
            last_failure = {link_failure_garbled, 0};
            traffic.event("not Modbus TCP");
            connect_again();
            return -1;
        case MbapStatus::lost:
            line.lost = true;
            last_failure = broken_line(lost_error);
            traffic.event("port lost");
            return -1;
        }
        if (transaction != id) {
            traffic.reply(frame, frame_length, "another transaction's");
            continue;
        }
        const bool ours = frame[0] == request[0];
        // The transaction id has told a late reply already: nothing more to doubt in the content.
        if (ours && frame_length == length && frame[1] == request[1] && check(request, frame, false)) {
            std::memcpy(reply, frame, length);
            traffic.reply(frame, frame_length, "reply");
            last_failure = {};
            return 0;
        }
        const bool exception = ours && frame[1] == (request[1] | 0x80) && frame_length == 5;
        last_failure = exception ? Failure{link_failure_exception, frame[2]} : Failure{link_failure_garbled, 0};
        traffic.reply(frame, frame_length, exception ? "exception" : "not the answer");
        return -1;
    }
}

// 0 when the request was answered, -1 otherwise. `doubt_always`: a reply equal to the frame before is confirmed
// whatever the line has shown.
int exchange(const std::uint8_t* request, std::size_t request_length, std::uint8_t* reply, std::size_t length,
             Check check = no_check, bool doubt_always = false) {
    if (line.wire == Wire::modbus_tcp) return mbap_exchange(request, request_length, reply, length, check);
    Exchange x(request, request_length, reply, length, check, doubt_always);
    for (Step step = Step::weigh_doubts; step != Step::done;) step = run_step(step, x);
    leave_doubt(x);
    last_failure = x.result == 0 ? Failure{} : x.failure;
    return x.result;
}

template <class Exchange>
int on_line(Exchange exchange) {
    std::lock_guard lock(line_mutex);
    // No line, or a lost port: the failure that ended it (or build_server's) stays what the caller is told.
    if (!line.open || line.lost) return -1;
    return exchange();
}

void put16(std::uint8_t* at, unsigned value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

unsigned get16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

// Register addresses are 16 bits; written so that no index, however large, overflows.
bool valid_range(int index, int quantity) { return index >= 0 && index <= 0x10000 - quantity; }

// Echo of start and quantity (16) or of address and value (6).
bool echoes_request(const std::uint8_t* request, const std::uint8_t* reply, bool) {
    return std::memcmp(request + 2, reply + 2, 4) == 0;
}

int read_registers(std::uint8_t function, std::uint16_t* cells, int index, int quantity) {
    if (cells == nullptr || !valid_range(index, quantity)) return -1;
    return on_line([&] {
        std::uint8_t request[6] = {line.address, function};
        put16(request + 2, static_cast<unsigned>(index));
        put16(request + 4, static_cast<unsigned>(quantity));
        std::uint8_t reply[5 + 2 * 2];  // address, code, byte count, registers, CRC
        const std::size_t length = 5 + 2 * static_cast<std::size_t>(quantity);
        const Check byte_count = [](const std::uint8_t* q, const std::uint8_t* r, bool) {
            return r[2] == 2 * get16(q + 4);
        };
        if (exchange(request, sizeof request, reply, length, byte_count) != 0) return -1;
        for (int i = 0; i < quantity; ++i) cells[i] = static_cast<std::uint16_t>(get16(reply + 3 + 2 * i));
        return 0;
    });
}

int write_registers(const std::uint16_t* values, int index, int quantity) {
    if (values == nullptr || !valid_range(index, quantity)) return -1;
    return on_line([&] {
        std::uint8_t request[7 + 2 * 2] = {line.address};
        put16(request + 2, static_cast<unsigned>(index));
        std::size_t request_length = 6;
        if (quantity == 1) {
            request[1] = fc_write_single;
            put16(request + 4, values[0]);
        } else {
            request[1] = fc_write_multiple;
            put16(request + 4, static_cast<unsigned>(quantity));
            request[6] = static_cast<std::uint8_t>(2 * quantity);
            for (int i = 0; i < quantity; ++i) put16(request + 7 + 2 * i, values[i]);
            request_length = 7 + 2 * static_cast<std::size_t>(quantity);
        }
        std::uint8_t reply[8];  // address, code, 4 bytes echoed, CRC
        return exchange(request, request_length, reply, sizeof reply, echoes_request);
    });
}

}  // namespace

namespace {

// A gateway's line: the rate and parity are the gateway's business.
int open_network(const char* port, std::uint8_t address, const timeval& reply, const timeval& byte) {
    const std::optional<tamris::NetworkPort> gateway = tamris::network_port(port);
    if (!gateway) return build_server_no_such_port;
    const tamris::device::Connected connected = tamris::device::connect_to(*gateway, reply);
    if (connected.fd < 0) return connected.result;
    traffic.openFromEnvironment();
    line.open = true;
    line.fd = connected.fd;
    line.wire = gateway->framing == tamris::PortFraming::modbus_tcp ? Wire::modbus_tcp : Wire::rtu_over_tcp;
    line.gateway = *gateway;
    line.address = address;
    line.timing = {reply, byte, 0};  // no wire time of its own: the stream carries the frames as they come
    return build_server_opened;
}

// libmodbus switches RTS through this before and after each request it sends (its RTS mode). One line, by
// TIOCMBIS or TIOCMBIC, leaving DTR as it is; a switch that fails is kept for the open and told in the frame log.
void switch_rts(modbus_t* ctx, int on) {
    int bits = TIOCM_RTS;
    if (::ioctl(modbus_get_socket(ctx), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
    rts_error = errno;
    traffic.event(("RTS not switched: " + std::string(std::strerror(rts_error))).c_str());
}

// libmodbus's RTS mode on the serial line just opened. RTS goes to its idle level at once, so that a port that cannot
// switch it (a pseudo-terminal has no modem lines) is refused now, not found out as a meter that never answers.
int apply_rts(modbus_t* ctx) {
    rts_error = 0;
    if (modbus_rtu_set_custom_rts(ctx, switch_rts) != 0 || modbus_rtu_set_rts(ctx, rts_mode) != 0) {
        last_failure = {link_failure_other, errno};
        return build_server_no_rts;
    }
    // The idle level, had libmodbus not set it through us.
    if (rts_error == 0) switch_rts(ctx, rts_mode != MODBUS_RTU_RTS_UP);
    if (rts_error != 0) {
        last_failure = {link_failure_other, rts_error};
        return build_server_no_rts;
    }
    if (rts_delay_usec >= 0 && modbus_rtu_set_rts_delay(ctx, rts_delay_usec) != 0) return build_server_bad_argument;
    const std::string mode = std::string("RTS ") + (rts_mode == MODBUS_RTU_RTS_UP ? "up" : "down") +
                             " while sending, held " + std::to_string(modbus_rtu_get_rts_delay(ctx)) +
                             " us before and after";
    traffic.event(mode.c_str());
    return build_server_opened;
}

}  // namespace

TAMRIS_EXPORT int build_server(int address, const char* port, int baud, char parity, uint32_t reply_sec,
                               uint32_t reply_usec, uint32_t byte_sec, uint32_t byte_usec) {
    std::lock_guard lock(line_mutex);
    close_line();
    last_failure = {};
    if (port == nullptr || *port == '\0') return build_server_no_such_port;
    const bool network = tamris::names_network(port);
    if (address < 0 || address > 247 || (!network && !known_baud(baud)) ||
        (parity != 'N' && parity != 'E' && parity != 'O'))
        return build_server_bad_argument;
    const timeval reply = to_timeval(reply_sec, reply_usec);
    const timeval byte = to_timeval(byte_sec, byte_usec);
    if (reply.tv_sec == 0 && reply.tv_usec == 0) return build_server_bad_argument;
    if (network) return open_network(port, static_cast<std::uint8_t>(address), reply, byte);

    struct stat info {};
    if (stat(port, &info) != 0) return open_error_code(errno);
    if (S_ISDIR(info.st_mode)) return build_server_not_a_serial_line;

    modbus_t* ctx = modbus_new_rtu(port, baud, parity, 8, 1);
    if (ctx == nullptr) return build_server_failed;
    if (modbus_set_slave(ctx, address) != 0 || modbus_set_response_timeout(ctx, reply.tv_sec, reply.tv_usec) != 0 ||
        modbus_set_byte_timeout(ctx, byte.tv_sec, byte.tv_usec) != 0) {
        modbus_free(ctx);
        return build_server_bad_argument;
    }
    if (modbus_connect(ctx) != 0) {
        const int error = errno;
        modbus_free(ctx);
        return open_error_code(error);
    }
    modbus_flush(ctx);
    traffic.openFromEnvironment();
    if (rts_mode != MODBUS_RTU_RTS_NONE) {
        const int applied = apply_rts(ctx);
        if (applied != build_server_opened) {
            traffic.close();
            modbus_close(ctx);
            modbus_free(ctx);
            return applied;
        }
    }
    line.open = true;
    line.ctx = ctx;
    line.fd = modbus_get_socket(ctx);
    line.address = static_cast<std::uint8_t>(address);
    // 8 data bits, a start and a stop bit, and the parity bit if any.
    const long bits = parity == 'N' ? 10 : 11;
    line.timing = {reply, byte, (bits * 1000000000L + baud - 1) / baud};
    return build_server_opened;
}

TAMRIS_EXPORT int close_connection(void) {
    std::lock_guard lock(line_mutex);
    close_line();
    return 0;
}

TAMRIS_EXPORT int port_lost(void) {
    std::lock_guard lock(line_mutex);
    return line.open && line.lost ? 1 : 0;
}

TAMRIS_EXPORT int report_server_id(uint8_t* answer, int size) {
    if (answer == nullptr || size < static_cast<int>(identification_reply_length)) return -1;
    return on_line([&] {
        if (line.wire == Wire::serial) return -1;
        const std::uint8_t request[] = {line.address, fc_report_server_id};
        std::uint8_t reply[identification_reply_length];
        if (exchange(request, sizeof request, reply, sizeof reply) != 0) return -1;
        std::memcpy(answer, reply, sizeof reply);
        return static_cast<int>(sizeof reply);
    });
}

// The register reads differ only in their table and in how many registers they take.
#define TAMRIS_READ_REGISTERS(name, function, quantity) \
    TAMRIS_EXPORT int name(uint16_t* cells, int index) { return read_registers(function, cells, index, quantity); }
TAMRIS_READ_REGISTERS(read_discrete_output_type, fc_read_holding, 1)
TAMRIS_READ_REGISTERS(read_discrete_output_type32, fc_read_holding, 2)
TAMRIS_READ_REGISTERS(read_discrete_input, fc_read_input, 1)
TAMRIS_READ_REGISTERS(read_discrete_input32, fc_read_input, 2)
TAMRIS_READ_REGISTERS(read_reg_entry, fc_read_holding, 2)
TAMRIS_READ_REGISTERS(read_reg_entry_input, fc_read_input, 2)
#undef TAMRIS_READ_REGISTERS

TAMRIS_EXPORT int write_discrete_output_type(uint16_t* cells, int index) { return write_registers(cells, index, 1); }
TAMRIS_EXPORT int write_reg_entry(uint16_t* cells, int index) { return write_registers(cells, index, 2); }

TAMRIS_EXPORT int write_discrete_output_type32(uint32_t* cells, int index) {
    if (cells == nullptr) return -1;
    // The device reads the pair high word first.
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(cells[0] >> 16),
                                    static_cast<std::uint16_t>(cells[0] & 0xFFFF)};
    return write_registers(words, index, 2);
}

TAMRIS_EXPORT int read_date(uint16_t* cells, int /*unused*/) {
    if (cells == nullptr) return -1;
    return on_line([&] {
        const std::uint8_t request[] = {line.address, fc_read_clock};
        std::uint8_t reply[8];  // address, code, clock (4), CRC
        if (exchange(request, sizeof request, reply, sizeof reply) != 0) return -1;
        cells[0] = static_cast<std::uint16_t>(get16(reply + 2));
        cells[1] = static_cast<std::uint16_t>(get16(reply + 4));
        return 0;
    });
}

TAMRIS_EXPORT int write_date(uint16_t* cells, int mode) {
    if (cells == nullptr || (mode != 0 && mode != 1)) return -1;
    return on_line([&] {
        std::uint8_t request[7] = {line.address, fc_set_clock, static_cast<std::uint8_t>(mode)};
        put16(request + 3, cells[0]);
        put16(request + 5, cells[1]);
        std::uint8_t reply[9];  // echo of the request
        return exchange(request, sizeof request, reply, sizeof reply,
                        [](const std::uint8_t* q, const std::uint8_t* r, bool) { return std::memcmp(q, r, 7) == 0; });
    });
}

namespace {

// The archive a request names (1..3), 0 for another: the device refuses those.
int archive_of(const std::uint8_t* request) {
    return request[2] == 0 && request[3] >= 1 && request[3] <= 3 ? request[3] : 0;
}

Stamping& stamping_of(const std::uint8_t* request) {
    return line.stamping[request[0]][static_cast<std::size_t>(archive_of(request) - 1)];
}

// The record asked for. On a clean line any record is: the meter is the judge of how it stamps its records. While a
// stale frame is possible (a device that answers out of order sends the hour before right after this hour's answer,
// a late reply comes after the next request), a record is taken when it is one the device does not have (an absent
// marker) or its stamp can be this period's: inside the period, or at a bound where this meter's stamping, as its
// records on this connection showed it, puts this period's record rather than a neighbour's. With nothing learned
// yet both bounds are taken, as a meter may stamp at either.
bool record_asked(const std::uint8_t* q, const std::uint8_t* r, bool doubted) {
    if (r[2] != 250) return false;
    const int archive = archive_of(q);
    const std::uint32_t time = tamris::device::response_record_time(r);
    if (!doubted || archive == 0 || tamris::device::is_absent_marker(archive, time)) return true;
    const long long t = time;
    const long long start = tamris::device::request_time_seconds(q + 6);
    const long long next = tamris::device::next_period_start(archive, start);
    const Stamping stamping = stamping_of(q);
    // A meter that stamps at the next period's start has put the record before at the time asked.
    if (t == start) return stamping != Stamping::at_next_start;
    // And one that stamps within the period has put the record after at the next start.
    if (t == next) return stamping != Stamping::within;
    return start < t && t < next;
}

// How this meter stamps its records, from one taken in its period (one outside it teaches nothing sure).
void learn_stamping(const std::uint8_t* request, const std::uint8_t* reply) {
    const int archive = archive_of(request);
    const std::uint32_t time = tamris::device::response_record_time(reply);
    if (archive == 0 || tamris::device::is_absent_marker(archive, time)) return;
    const long long start = tamris::device::request_time_seconds(request + 6);
    const long long next = tamris::device::next_period_start(archive, start);
    if (time < start || time > next) return;
    stamping_of(request) = time == next ? Stamping::at_next_start : Stamping::within;
}

}  // namespace

TAMRIS_EXPORT int read_archive(const uint8_t* archive, const uint8_t* count, const uint8_t* time, int mode,
                               uint8_t* response, int address) {
    if (archive == nullptr || count == nullptr || time == nullptr || response == nullptr || address < 1 ||
        address > 247 || mode < 0 || mode > 255)
        return -1;
    return on_line([&] {
        std::uint8_t request[13] = {
            static_cast<std::uint8_t>(address), fc_read_archive, archive[0], archive[1], count[0], count[1]};
        std::memcpy(request + 6, time, 6);
        request[12] = static_cast<std::uint8_t>(mode);
        std::uint8_t reply[archive_reply_length];
        // Records of different periods differ in their time field, so a record equal to the frame before is that
        // frame sent again, or one of two empty or lost records in a row: confirming it costs nothing on a healthy
        // read, and a doubled record of the period before is never taken for this one's, trusted line or not.
        if (exchange(request, sizeof request, reply, sizeof reply, record_asked, true) != 0) return -1;
        learn_stamping(request, reply);
        std::memcpy(response, reply, archive_copy_length);
        return 0;
    });
}

TAMRIS_EXPORT int doubt_equal_replies(int always) {
    std::lock_guard lock(line_mutex);
    const int before = doubting_always ? 1 : 0;
    doubting_always = always != 0;
    return before;
}

TAMRIS_EXPORT int set_rts_mode(int mode, int delay_usec) {
    if (mode < MODBUS_RTU_RTS_NONE || mode > MODBUS_RTU_RTS_DOWN || delay_usec < -1 || delay_usec > 1000000) return -1;
    std::lock_guard lock(line_mutex);
    rts_mode = mode;
    rts_delay_usec = delay_usec;
    return 0;
}

TAMRIS_EXPORT int link_failure(int* detail) {
    std::lock_guard lock(line_mutex);
    if (detail != nullptr) *detail = last_failure.detail;
    return last_failure.kind;
}
