// The system configuration tab against the in-process virtual device paced as a 19200-baud line:
//   (a) each command's time on the GUI thread against the wire time of the exchanges it made (the tab's commands
//       have no written pauses, so that is all they should cost), and, as a peer in the same run, the same reads
//       made through the register layer alone;
//   (b) a switch to a heat-system sub-tab while connected: the view rebuilt and the system's eleven registers read,
//       the time beyond their wire time being the GUI work; and the rebuild alone without a connection.
// Prints figures; asserts nothing. Run from the build directory.
#include <QApplication>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "link/config.h"
#include "link/registers.h"
#include "sim/server.h"
#include "tabs/config_system.h"

namespace {

using tamris::bench::Clock;
constexpr int baud = 19200;
constexpr int rounds = 11;

struct Row {
    const char* name;
    std::function<void()> run;
};

struct Figure {
    double took_ms = 0;  // median
    double wire_ms = 0;
    std::size_t requests = 0;
};

Figure measure(tamris::sim::Server& sim, const std::function<void()>& run) {
    std::vector<double> took;
    Figure figure;
    for (int round = 0; round < rounds; ++round) {
        sim.clearLog();
        const auto from = Clock::now();
        run();
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
        const auto log = sim.log();
        figure.wire_ms = tamris::bench::wire_ms(log, baud);
        figure.requests = log.size();
    }
    std::sort(took.begin(), took.end());
    figure.took_ms = took[took.size() / 2];
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv, tamris::bench::Boxes::answered);
    if (!app.started()) return 1;
    const auto sim = tamris::bench::connect_paced_meter(baud);
    if (!sim) return 1;

    // Heat-system formulas whose neighbouring registers differ: a reply equal to the one before is confirmed by a
    // short silence in the link (a device may send a reply twice), which the meter's own scheme (W1 = m·h over
    // channel 1 everywhere) would add to the read; that cost is the link's and is shown apart below.
    const auto distinct_formulas = [&] {
        // W1 selector, M1, H1, M2, H2, W2 selector, M1, H1, M2, H2, W3 selector, in the order they are read.
        const std::uint16_t values[] = {2, 1, 3, 2, 4, 2, 5, 6, 3, 4, 0};
        for (int k = 1; k <= 3; ++k) {
            const int read_order[] = {config_system::selector_reg(k, 1),
                                      config_system::channel_reg(k, 1, config_system::M1),
                                      config_system::channel_reg(k, 1, config_system::H1),
                                      config_system::channel_reg(k, 1, config_system::M2),
                                      config_system::channel_reg(k, 1, config_system::H2),
                                      config_system::selector_reg(k, 2),
                                      config_system::channel_reg(k, 2, config_system::M1),
                                      config_system::channel_reg(k, 2, config_system::H1),
                                      config_system::channel_reg(k, 2, config_system::M2),
                                      config_system::channel_reg(k, 2, config_system::H2),
                                      config_system::selector_reg(k, 3)};
            for (int i = 0; i < 11; ++i) sim->model().set(read_order[i], values[i]);
        }
    };

    Tab9 tab(4);
    tab.observeFields();
    tab.resize(1437, 760);
    if (qEnvironmentVariableIsSet("BENCH_SHOW")) tab.show();
    auto* systems = tab.findChild<QTabWidget*>(QStringLiteral("notebook_temp"));
    auto* points = tab.findChild<QTabWidget*>(QStringLiteral("notebook_config_point"));
    points->setCurrentIndex(5);
    // Reads first, so that every write sends back what was read.
    const std::vector<Row> rows = {
        {"readconfiguration", [&] { tab.readconfiguration(); }},
        {"writeconfiguration", [&] { tab.writeconfiguration(); }},
        {"readsumma", [&] { tab.readsumma(); }},
        {"writesumma", [&] { tab.writesumma(); }},
        {"readconfiguration_temp", [&] { tab.readconfiguration_temp(); }},
        {"writeconfiguration_temp", [&] { tab.writeconfiguration_temp(); }},
        {"readconfigpoint", [&] { tab.readconfigpoint(); }},
        {"writeconfigpoint", [&] { tab.writeconfigpoint(); }},
        {"writeweight", [&] { tab.writeweight(); }},
    };
    const Figure meter_scheme = measure(*sim, [&] { tab.readconfiguration_temp(); });
    distinct_formulas();
    std::printf("(a) commands at %d baud, median of %d; written pauses: none in this tab\n", baud, rounds);
    std::printf("command                    requests  wire ms  took ms   over wire\n");
    for (const Row& row : rows) {
        const Figure f = measure(*sim, row.run);
        std::printf("%-26s %8zu %8.1f %8.1f   %+7.1f %%\n", row.name, f.requests, f.wire_ms, f.took_ms,
                    f.wire_ms > 0 ? (f.took_ms - f.wire_ms) / f.wire_ms * 100.0 : 0.0);
    }

    // The peer: the channel-source reads through the register layer alone, no tab, measured in the same run; what
    // readconfiguration takes beyond it is the tab's own work.
    const Figure bare = measure(*sim, [&] {
        for (int n = 0; n < tamris::channel_count; ++n) (void)tamris::read_discrete(config_system::point_source(n));
    });
    std::printf("%-26s %8zu %8.1f %8.1f   %+7.1f %%  (peer: the same reads, register layer alone)\n",
                "7 x read_discrete", bare.requests, bare.wire_ms, bare.took_ms,
                (bare.took_ms - bare.wire_ms) / bare.wire_ms * 100.0);
    std::printf("%-26s %8zu %8.1f %8.1f   %+7.1f %%  (the meter's own scheme: equal neighbours confirmed)\n",
                "readconfiguration_temp", meter_scheme.requests, meter_scheme.wire_ms, meter_scheme.took_ms,
                (meter_scheme.took_ms - meter_scheme.wire_ms) / meter_scheme.wire_ms * 100.0);

    // Each round switches away to the total heat and back to the next heat system, timing the switch back.
    int next = 0;
    const auto switch_to_system = [&] {
        systems->setCurrentIndex(3);
        sim->clearLog();
        next = (next + 1) % 3;
    };
    const auto rebuild = [&](bool connected) {
        config::flag_connection = connected ? 1 : 0;
        std::vector<double> took, beyond;
        double wire = 0;
        std::size_t requests = 0;
        for (int round = 0; round < 3 * rounds; ++round) {
            switch_to_system();
            const auto from = Clock::now();
            systems->setCurrentIndex(next);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            const auto log = sim->log();
            wire = tamris::bench::wire_ms(log, baud);
            requests = log.size();
            took.push_back(ms);
            beyond.push_back(ms - wire);
        }
        std::sort(took.begin(), took.end());
        std::sort(beyond.begin(), beyond.end());
        std::printf("%-26s %8zu %8.1f %8.1f   GUI work beyond the bus %.1f ms (median; max %.1f)\n",
                    connected ? "switch + read, connected" : "switch alone, no link", requests, wire,
                    took[took.size() / 2], beyond[beyond.size() / 2], beyond.back());
    };
    std::printf("\n(b) heat-system sub-tab: view rebuilt (+ its formulas read while connected), median of %d\n",
                3 * rounds);
    std::printf("                           requests  wire ms  took ms\n");
    rebuild(false);
    rebuild(true);
    config::flag_connection = 0;

    tamris::bench::close_link();
    return 0;
}
