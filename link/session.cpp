#include "link/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "link/network_port.h"

namespace tamris {

namespace {

std::atomic<bool> opened_here{false};

void close_connection() {
    with_library([](const DeviceLibrary& library) { return library.close_connection(); });
    opened_here = false;
}

// What a serial port's path is, looked at after the library failed to open it there.
enum class PortPath { missing, no_access, directory, regular_file, not_a_terminal, no_device, terminal, other };

PortPath examine_port_path(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == EACCES ? PortPath::no_access : PortPath::missing;
    if (S_ISDIR(info.st_mode)) return PortPath::directory;
    if (S_ISREG(info.st_mode)) return PortPath::regular_file;
    if (!S_ISCHR(info.st_mode)) return PortPath::not_a_terminal;
    // Opened as the library opens it, but without waiting for a carrier and without becoming our terminal. A built-in
    // port without its chip opens and then fails every terminal call with EIO; a missing one fails the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EACCES:
        case EPERM: return PortPath::no_access;
        case ENXIO:
        case ENODEV:
        case EIO: return PortPath::no_device;
        default: return PortPath::other;
        }
    }
    termios settings{};
    const bool terminal = ::tcgetattr(fd, &settings) == 0;
    const int error = errno;
    ::close(fd);
    if (terminal) return PortPath::terminal;
    return error == EIO ? PortPath::no_device : PortPath::not_a_terminal;
}

OpeningCause serial_port_cause(const std::string& path, LineResult line) {
    switch (examine_port_path(path)) {
    case PortPath::missing: return OpeningCause::missing_port;
    case PortPath::no_access: return OpeningCause::no_access;
    case PortPath::directory: return OpeningCause::directory;
    case PortPath::regular_file: return OpeningCause::regular_file;
    case PortPath::not_a_terminal: return OpeningCause::not_a_serial_port;
    case PortPath::no_device: return OpeningCause::no_device;
    case PortPath::terminal:
    case PortPath::other: break;
    }
    // The path looks sound now (an adapter plugged in meanwhile): the library's word for what it met.
    switch (line) {
    case LineResult::no_such_port: return OpeningCause::missing_port;
    case LineResult::not_a_serial_line: return OpeningCause::not_a_serial_port;
    default: return OpeningCause::failed;
    }
}

OpeningCause gateway_cause(const std::string& port, LineResult line) {
    switch (line) {
    case LineResult::no_access: return OpeningCause::gateway_forbidden;
    case LineResult::no_such_port:
        return network_port(port) ? OpeningCause::unknown_host : OpeningCause::gateway_address;
    case LineResult::refused: return OpeningCause::gateway_refused;
    case LineResult::unreachable: return OpeningCause::gateway_unreachable;
    default: return OpeningCause::failed;
    }
}

// The clock's one way to report a failure: the window's commands test error.txt.
template <class Result>
Result failed(Result result) {
    mark_error_file();
    return result;
}

// Over a network line the library asks: a gateway serves one client, so no second connection beside its own would
// reach the meter. Called under the library's lock.
Identification identification_over_line(const DeviceLibrary& library) {
    Identification id;
    if (library.report_server_id == nullptr) return id;
    std::uint8_t answer[identification_length];
    const int got = library.report_server_id(answer, identification_length);
    if (got != identification_length) {
        id.outcome = Identification::Outcome::no_reply;
        return id;
    }
    id.outcome = Identification::Outcome::ok;
    id.answer.assign(answer, answer + got);
    return id;
}

}  // namespace

LineResult open_line(const LineSettings& settings) {
    const SecondsSplit reply = split_seconds(settings.reply_seconds);
    const SecondsSplit byte = split_seconds(settings.byte_seconds);
    config::number_of_retries = settings.repeats;
    const int result = with_library([&](const DeviceLibrary& library) {
        // Set for every open, none included, so that no mode of an earlier open lingers.
        if (library.set_rts_mode != nullptr) {
            if (library.set_rts_mode(static_cast<int>(settings.rts), settings.rts_delay_usec) != 0)
                return static_cast<int>(build_server_bad_argument);
        } else if (settings.rts != RtsMode::none) {
            return static_cast<int>(build_server_no_rts);
        }
        return library.build_server(settings.address, link_port(settings.port).c_str(), settings.baud, 'N',
                                    reply.seconds, reply.microseconds, byte.seconds, byte.microseconds);
    });
    config::return_code = result;
    opened_here = result == build_server_opened;
    return static_cast<LineResult>(result);
}

void close_line() {
    config::return_code = -1;
    close_connection();
}

bool line_open() { return opened_here.load(); }

LinkFailure last_link_failure() {
    LinkFailure failure;
    with_library([&](const DeviceLibrary& library) {
        if (library.link_failure == nullptr) return 0;
        failure.kind = static_cast<LinkFailure::Kind>(library.link_failure(&failure.detail));
        return 0;
    });
    return failure;
}

OpeningCause opening_cause(const LineSettings& settings, const MeterOpening& opening) {
    const std::string port = link_port(settings.port);
    const bool gateway = names_network(port);
    if (opening.line == LineResult::opened) {
        if (opening.answered()) return OpeningCause::none;
        if (opening.probe.ok()) return OpeningCause::probe_zero;
        if (settings.address == 0) return OpeningCause::broadcast_address;
        return gateway ? OpeningCause::gateway_silent : OpeningCause::no_answer;
    }
    // build_server takes addresses up to 247 only; the typed address may be up to 255.
    if (opening.line == LineResult::bad_argument && settings.address > 247) return OpeningCause::address_out_of_range;
    if (gateway) return gateway_cause(port, opening.line);
    if (opening.line == LineResult::no_access) return OpeningCause::no_access;
    return serial_port_cause(port, opening.line);
}

std::string MeterOpening::identification_text() const {
    if (!identification) return {};
    const std::vector<std::uint8_t> text = parse_answer(identification->answer);
    return {text.begin(), text.end()};
}

MeterOpening open_meter(const LineSettings& settings, const OpeningSteps& steps) {
    MeterOpening opening;
    // Each try opens the line anew, so a port that only appears meanwhile (an adapter plugged in late) is found.
    for (int attempt = 0; attempt < settings.repeats; ++attempt) {
        if (steps.stop && steps.stop()) break;
        open_line(settings);
        opening.probe = read_discrete_connect(meter_probe_reg);
        if (opening.probe.ok()) break;
    }
    opening.line = static_cast<LineResult>(config::return_code.load());
    opening.failure = last_link_failure();
    if (opening.line == LineResult::opened && opening.answered()) {
        if (steps.answered) steps.answered();
        Identification id;
        // Under the library's lock, so no worker's bus call interleaves with the raw exchange on the same line.
        with_library([&](const DeviceLibrary& library) {
            id = names_network(link_port(settings.port))
                     ? identification_over_line(library)
                     : exchange_identification(settings.port, settings.baud, settings.address, settings.reply_seconds,
                                               static_cast<int>(settings.rts), settings.rts_delay_usec);
            return 0;
        });
        opening.identification = id;
        if (opening.open()) {
            truncate_error_file();
            return opening;
        }
    }
    close_connection();
    return opening;
}

ClockReading read_clock() {
    if (config::return_code != build_server_opened) return failed(ClockReading{ClockReading::Outcome::no_link});
    std::uint16_t cells[2] = {0, 0};
    if (with_library([&](const DeviceLibrary& library) { return library.read_date(cells, 0); }) != 0)
        return failed(ClockReading{ClockReading::Outcome::failed});
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(cells[0]) << 16 | cells[1]);
    if (value < 0) return {ClockReading::Outcome::invalid};
    return {ClockReading::Outcome::ok, value};
}

WriteResult write_clock(std::string_view date_text, int mode) {
    if (!pattern_check(date_text)) return WriteResult::invalid;
    const auto seconds = date_to_seconds(date_text);
    if (!seconds || *seconds < 0 || *seconds > last_clock_second) return failed(WriteResult::error);
    std::uint16_t cells[2] = {static_cast<std::uint16_t>(*seconds >> 16), static_cast<std::uint16_t>(*seconds)};
    if (with_library([&](const DeviceLibrary& library) { return library.write_date(cells, mode); }) != 0)
        return failed(WriteResult::error);
    return WriteResult::ok;
}

}  // namespace tamris
