// Figures of the heat systems tab's live reading against the in-process virtual device in line-speed mode at
// 19200 baud (run from the build directory, where ./c_files/main.so lies): the cycle time against the wire time of
// its 13 exchanges, and how long "Записать" pressed during the reading takes against the wire time of what it waits
// for (the rest of the cycle) and of its six writes.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/harness.h"
#include "link/config.h"
#include "tabs/warm_system.h"

namespace {

using tamris::bench::Clock;
using tamris::bench::exchange_bytes;
using tamris::bench::ms;
constexpr int baud = 19200;
constexpr std::size_t reads_per_cycle = 13;
constexpr int cycles = 20;

// 10 bits a character; each frame followed by the 3.5-character gap.
double wire_ms(std::size_t bytes, std::size_t exchanges) {
    return (static_cast<double>(bytes) + 2 * static_cast<double>(exchanges) * 3.5) * 10.0 / baud * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv);
    if (!app.started()) return 1;
    config::tab_num = 3;
    const auto meter = tamris::bench::open_paced_meter(baud);
    if (!meter) return 1;
    tamris::sim::Server& sim = *meter;

    std::vector<tamris::sim::LogEntry> log;
    double write_ms = 0;
    std::size_t requests_before_write = 0;
    {
        Tab2 tab(3);
        tab.show();
        tab.startread(0);
        tamris::bench::run_until([&] { return sim.requestCount() >= reads_per_cycle * (cycles + 1) + 4; },
                                 std::chrono::seconds(30));
        // In the middle of a cycle: the write waits for the cycle's end, then writes the six registers back.
        requests_before_write = sim.requestCount();
        const auto from = Clock::now();
        tab.write(0);
        write_ms = ms(Clock::now() - from);
        log = sim.log();
    }
    tamris::bench::close_link();
    if (log.size() < reads_per_cycle * (cycles + 1)) {
        std::fprintf(stderr, "only %zu requests\n", log.size());
        return 1;
    }

    std::size_t bytes = 0;
    for (std::size_t i = 0; i < reads_per_cycle; ++i) bytes += exchange_bytes(log[i]);
    const double cycle_wire = wire_ms(bytes, reads_per_cycle);
    const std::vector<double> periods = tamris::bench::cycle_periods(log, reads_per_cycle, cycles);
    const double mean = tamris::bench::mean(periods);
    std::printf("heat-system cycle at %d baud: %zu reads, %zu bytes + %zu gaps per cycle\n", baud, reads_per_cycle,
                bytes, 2 * reads_per_cycle);
    std::printf("  wire time %.1f ms; cycle time mean %.1f ms (min %.1f, max %.1f) over %d cycles: %+.2f %%\n",
                cycle_wire, mean, *std::min_element(periods.begin(), periods.end()),
                *std::max_element(periods.begin(), periods.end()), cycles, (mean - cycle_wire) / cycle_wire * 100.0);

    // Where the time beyond the wire goes: per exchange, from its request to the next one, over the cycles. The
    // state word is read twice running and mostly answers the same; the link then confirms by a short silence that
    // no second answer to the repeat is on its way before it takes the next frame of that length as the total heat.
    double worst_extra = 0, rest_extra = 0, rest_wire = 0;
    std::size_t worst = 0;
    for (std::size_t i = 0; i + 1 < reads_per_cycle; ++i) {
        double sum = 0;
        for (int k = 0; k < cycles; ++k)
            sum += ms(log[reads_per_cycle * k + i + 1].time - log[reads_per_cycle * k + i].time);
        const double extra = sum / cycles - wire_ms(exchange_bytes(log[i]), 1);
        if (extra > worst_extra) {
            if (worst_extra > 0) {
                rest_extra += worst_extra;
                rest_wire += wire_ms(exchange_bytes(log[worst]), 1);
            }
            worst_extra = extra;
            worst = i;
        } else {
            rest_extra += extra;
            rest_wire += wire_ms(exchange_bytes(log[i]), 1);
        }
    }
    std::printf(
        "  beyond the wire: %.1f ms after the read of %d (exchange %zu of %zu); the other %zu exchanges "
        "%+.2f %% together\n",
        worst_extra, log[worst].reference, worst + 1, reads_per_cycle, reads_per_cycle - 2,
        rest_extra / rest_wire * 100.0);

    // What the write waited for and sent: every exchange from the one under way at the press to the last write.
    std::size_t write_bytes = 0, exchanges = 0;
    for (std::size_t i = requests_before_write - 1; i < log.size(); ++i, ++exchanges)
        write_bytes += exchange_bytes(log[i]);
    const double write_wire = wire_ms(write_bytes, exchanges);
    std::printf(
        "  \"Записать\" during the reading: %zu exchanges (the cycle's rest, then 6 writes), wire time at most "
        "%.1f ms; took %.1f ms: %+.2f %%\n",
        exchanges, write_wire, write_ms, (write_ms - write_wire) / write_wire * 100.0);
    return 0;
}
