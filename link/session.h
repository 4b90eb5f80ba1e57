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

struct LineSettings {
    // A serial path or a gateway, as typed (link_port makes a bare HOST:PORT a tcp:// or modbus-tcp:// one).
    std::string port;
    int address = 1;
    int baud = 19200;
    double reply_seconds = 2.0;
    double byte_seconds = 0.02;
    // Tries at reaching the meter, and the register layer's attempts per request from then on.
    int repeats = 1;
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
};

// The line alone, for requests to several meters on it (each names its own): one build_server, its result in
// config::return_code and returned.
LineResult open_line(const LineSettings& settings);
// Closes the line on purpose: config::return_code becomes -1.
void close_line();

struct MeterOpening {
    LineResult line = LineResult::failed;  // the last build_server result (config::return_code)
    IntReading probe;                      // the last probe of meter_probe_reg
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

// Up to `repeats` tries of build_server and one probe each, until the meter answers; then its identification over
// a second handle to the port (over a network line, through the library's own connection). Open: error.txt starts empty. Anything short of open closes the line again (so no
// reading reaches the meter through it) but leaves config::return_code at the last result.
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
