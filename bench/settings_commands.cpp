// Each command of the device parameters and discrete output tabs against the in-process virtual device paced as a
// 19200-baud line: the command's time on the GUI thread against the wire time of the exchanges it made (these
// commands have no pauses of their own). Prints figures; asserts nothing. Run from the build directory.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "link/config.h"
#include "sim/server.h"
#include "tabs/discrete_exit.h"
#include "tabs/system_settings.h"

namespace {

using tamris::bench::Clock;
constexpr int baud = 19200;

struct Row {
    const char* name;
    std::function<void()> run;
};

}  // namespace

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv, tamris::bench::Boxes::answered);
    if (!app.started()) return 1;
    const auto sim = tamris::bench::connect_paced_meter(baud);
    if (!sim) return 1;

    Tab8 settings(8);
    Tab4 output(6);
    // Reads first, so that every write sends back what was read.
    const std::vector<Row> rows = {
        {"Tab8 version", [&] { settings.version_command(); }},
        {"Tab8 readsettings", [&] { settings.readsettings(); }},
        {"Tab8 writeadress", [&] { settings.writeadress(); }},
        {"Tab8 writerate", [&] { settings.writerate(); }},
        {"Tab8 writedelay", [&] { settings.writedelay(); }},
        {"Tab8 readserialnumber", [&] { settings.readserialnumber(); }},
        {"Tab8 writeserialnumber", [&] { settings.writeserialnumber(); }},
        {"Tab8 readcrc", [&] { settings.readcrc(); }},
        {"Tab8 read_date", [&] { settings.read_date(); }},
        {"Tab8 writetime", [&] { settings.writetime(); }},
        {"Tab8 writesystemtime", [&] { settings.writesystemtime(); }},
        {"Tab8 readjournal", [&] { settings.readjournal(); }},
        {"Tab8 writejournal", [&] { settings.writejournal(); }},
        {"Tab8 readruletc", [&] { settings.readruletc(); }},
        {"Tab8 writeruletc", [&] { settings.writeruletc(); }},
        {"Tab4 readexit", [&] { output.readexit(); }},
        {"Tab4 writeexit", [&] { output.writeexit(); }},
    };
    // Where the time beyond the wire goes: before the first request reaches the meter (the command's opening), the
    // virtual meter's own lateness in pacing its replies, and the rest per exchange (the link, the register layer,
    // the blocking runner and the command's own work between requests and after the last reply).
    std::printf(
        "command                    requests  wire ms  took ms   over wire  |  opening us  meter us  ours us "
        "per exchange  (median of 5, %d baud)\n",
        baud);
    for (const Row& row : rows) {
        struct Round {
            double took = 0, opening = 0, meter = 0, ours = 0;
        };
        std::vector<Round> rounds;
        double wire_ms = 0;
        std::size_t requests = 0;
        for (int round = 0; round < 5; ++round) {
            sim->clearLog();
            const auto from = Clock::now();
            row.run();
            const auto to = Clock::now();
            const auto log = sim->log();
            const auto pacing = sim->pacing();
            wire_ms = tamris::bench::wire_ms(log, baud);
            requests = log.size();
            Round r;
            r.took = std::chrono::duration<double, std::milli>(to - from).count();
            if (!log.empty()) {
                const auto n = static_cast<double>(log.size());
                r.opening = std::chrono::duration<double, std::micro>(log.front().time - from).count();
                r.meter = std::chrono::duration<double, std::micro>(pacing.late).count() / n;
                r.ours = ((r.took - wire_ms) * 1000.0 - r.opening) / n - r.meter;
            }
            rounds.push_back(r);
        }
        std::sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.took < b.took; });
        const Round& median = rounds[rounds.size() / 2];
        if (requests == 0) {
            std::printf("%-26s %8zu %8.1f %8.1f\n", row.name, requests, wire_ms, median.took);
            continue;
        }
        std::printf("%-26s %8zu %8.1f %8.1f   %+7.1f %%  |  %10.0f  %8.0f  %7.0f\n", row.name, requests, wire_ms,
                    median.took, (median.took - wire_ms) / wire_ms * 100.0, median.opening, median.meter, median.ours);
    }
    tamris::bench::close_link();
    return 0;
}
