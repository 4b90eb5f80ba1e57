// Reaching a meter and leaving it again, and its clock: the one way the connection tab and tamris-cli open a meter.
// The device library holds one line for the whole process, so the session is the process's state (the connection
// result in config::return_code), not an object: opening again replaces the line, whoever opened it.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/device_link.h"
#include "link/identification.h"
#include "link/registers.h"

namespace tamris {

// The device's own bus address: a meter that answers with it (and not 0) is there.
inline constexpr int meter_probe_reg = 400001;
// The device clock is a signed 32-bit count of seconds since 01/01/70 00:00:00 of its own wall-clock time.
inline constexpr long long last_clock_second = 2147483647;

// RS-485 direction by RTS, as the library's set_rts_mode takes it: none (the adapter switches by itself), RTS up
// while a request is sent, RTS down while it is sent.
enum class RtsMode : int { none = 0, up = 1, down = 2 };

struct LineSettings {
    // A serial path or a gateway, as typed (link_port makes a bare HOST:PORT a tcp:// or modbus-tcp:// one).
    std::string port;
    int address = 1;
    int baud = 19200;
    double reply_seconds = 2.0;
    double byte_seconds = 0.02;
    // Tries at reaching the meter, and the register layer's attempts per request from then on.
    int repeats = 1;
    // For a serial port (a gateway ignores it): RTS switched around each request, held `rts_delay_usec` before and
    // after it (-1: one character's time).
    RtsMode rts = RtsMode::none;
    int rts_delay_usec = -1;
};

// build_server's result, named for the callers that tell the cases apart (any other value is a failure too).
enum class LineResult : int {
    opened = build_server_opened,
    failed = build_server_failed,
    bad_argument = build_server_bad_argument,
    no_access = build_server_no_access,
    no_such_port = build_server_no_such_port,
    not_a_serial_line = build_server_not_a_serial_line,
    refused = build_server_refused,
    unreachable = build_server_unreachable,
    no_rts = build_server_no_rts,
};

// What the library met when the last call on the line failed (link_failure), so that a failure can say what
// happened rather than that nothing answered.
struct LinkFailure {
    enum class Kind {
        none = link_failure_none,
        no_answer = link_failure_no_answer,
        exception = link_failure_exception,  // `detail` the exception code
        garbled = link_failure_garbled,
        closed = link_failure_closed,  // a gateway closed the connection
        reset = link_failure_reset,    // a gateway's connection was reset
        broken = link_failure_broken,  // `detail` the errno
        other = link_failure_other,    // `detail` the errno, if any
    };
    Kind kind = Kind::none;
    int detail = 0;
};
// The library's word on the last call; none from a library that does not tell.
LinkFailure last_link_failure();

// The line alone, for requests to several meters on it (each names its own): one build_server, its result in
// config::return_code and returned.
LineResult open_line(const LineSettings& settings);
// Closes the line on purpose: config::return_code becomes -1.
void close_line();
// Whether the library holds a line opened here: opened by open_line or open_meter and not closed since. Not
// config::return_code, which keeps 0 after a connect whose meter did not answer although its line was closed again.
// A line whose port is gone stays open until closed (port_lost() tells it).
bool line_open();

struct MeterOpening {
    LineResult line = LineResult::failed;  // the last build_server result (config::return_code)
    IntReading probe;                      // the last probe of meter_probe_reg
    LinkFailure failure;                   // what the last probe met, when it failed
    // Asked only when the line opened and the meter answered.
    std::optional<Identification> identification;

    bool answered() const { return probe.ok() && probe.value() != 0; }
    bool open() const { return identification && identification->outcome == Identification::Outcome::ok; }
    std::string identification_text() const;  // the answer's 18 characters, byte for byte
};

struct OpeningSteps {
    std::function<bool()> stop;      // asked before each try; true gives up (the window is closing)
    std::function<void()> answered;  // the meter answered; its identification is asked next
};

// Why a meter was not reached, as the program can tell from what it has: build_server's result, the probe's, whether
// the port names a gateway, and for a serial path what the path is (stat, and errno of opening it as a terminal).
enum class OpeningCause {
    none,                  // open, or left at the identification (its own outcome says why)
    no_answer,             // a serial line opened and the meter at this address did not answer
    broadcast_address,     // address 0: no meter answers the broadcast address
    probe_zero,            // a meter answered, with 0 in its address register
    gateway_silent,        // the gateway took the connection, and no answer came through it
    address_out_of_range,  // an address no Modbus meter can have (248 and above)
    no_access,             // no permission to open the port
    missing_port,          // no such path
    directory,             // the path is a directory
    regular_file,          // the path is an ordinary file
    not_a_serial_port,     // a device or special file that is no terminal
    no_device,             // a terminal's device file with nothing behind it (a built-in port without its chip)
    gateway_address,       // the gateway's address is not HOST:PORT
    unknown_host,          // the gateway's name names no host
    gateway_forbidden,     // this machine forbids the connection (a firewall rule)
    gateway_refused,       // nothing takes connections at the gateway's address
    gateway_unreachable,   // the gateway did not take the connection within the reply time-out
    failed,                // anything else
};
OpeningCause opening_cause(const LineSettings& settings, const MeterOpening& opening);

// Up to `repeats` tries of build_server and one probe each, until the meter answers; then its identification over
// a second handle to the port (over a network line, through the library's own connection). Open: error.txt starts
// empty. Anything short of open closes the line again (so no reading reaches the meter through it) but leaves
// config::return_code at the last result.
MeterOpening open_meter(const LineSettings& settings, const OpeningSteps& steps = {});

// The device clock (read_date / write_date, one request each). A failure marks error.txt here, for every caller.
struct ClockReading {
    enum class Outcome {
        ok,
        no_link,  // config::return_code says the line is not open: nothing asked
        failed,   // no answer
        invalid,  // a negative count: no date of the device's (error.txt untouched)
    };
    Outcome outcome = Outcome::failed;
    long long seconds = 0;
};
ClockReading read_clock();
// Sets the clock to the moment a date text names; `mode` as write_date takes it (1 a typed time, 0 the workstation's).
// invalid: not a date text, nothing sent and error.txt untouched; error: a moment the clock cannot hold (nothing
// sent) or no answer.
WriteResult write_clock(std::string_view date_text, int mode);

}  // namespace tamris
