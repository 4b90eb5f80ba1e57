#include "link/session.h"

#include <cstdint>
#include <vector>

#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "link/network_port.h"

namespace tamris {

namespace {

void close_connection() {
    with_library([](const DeviceLibrary& library) { return library.close_connection(); });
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
        return library.build_server(settings.address, link_port(settings.port).c_str(), settings.baud, 'N',
                                    reply.seconds, reply.microseconds, byte.seconds, byte.microseconds);
    });
    config::return_code = result;
    return static_cast<LineResult>(result);
}

void close_line() {
    config::return_code = -1;
    close_connection();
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
    if (opening.line == LineResult::opened && opening.answered()) {
        if (steps.answered) steps.answered();
        Identification id;
        // Under the library's lock, so no worker's bus call interleaves with the raw exchange on the same line.
        with_library([&](const DeviceLibrary& library) {
            id = names_network(link_port(settings.port))
                     ? identification_over_line(library)
                     : exchange_identification(settings.port, settings.baud, settings.address, settings.reply_seconds);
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
