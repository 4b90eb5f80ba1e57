// Figures of the channels tab's live reading against the in-process virtual device (run from the build directory,
// where ./c_files/main.so lies):
//   (a) line-speed mode at 19200 baud: the cycle time of channel 1 against the wire time of its 8 exchanges;
//   (b) full pty speed: how late the GUI event loop serves a timer while the reading runs flat out.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/event_loop_latency.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "sim/server.h"
#include "tabs/channels.h"
#include "ui/blocking.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int baud = 19200;
constexpr std::size_t reads_per_cycle = 8;  // channel 1: flow, five values, the state
constexpr int channel = 1;

bool connect_link(const std::string& path) {
    return tamris::with_library([&](const tamris::DeviceLibrary& l) {
               return l.build_server(1, path.c_str(), baud, 'N', 1, 0, 0, 50'000);
           }) == 0;
}

void close_link() {
    tamris::with_library([](const tamris::DeviceLibrary& l) { return l.close_connection(); });
}

// Runs the event loop until `done` holds or `limit` passes.
void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    QTimer tick;
    tick.start(5);
    while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Request and reply bytes of one exchange as the log shows it: every read here is function 3 or 4, a request of
// 8 bytes (address, function, start, quantity, CRC) and a reply of 5 + 2·quantity.
std::size_t exchange_bytes(const tamris::sim::LogEntry& entry) { return 8 + 5 + 2 * entry.quantity; }

int line_speed() {
    tamris::sim::ServerOptions options;
    options.baud = baud;
    options.lineSpeed = true;
    options.live = false;
    tamris::sim::Server sim(options);
    std::string error;
    if (!sim.start(&error) || !connect_link(sim.path())) {
        std::fprintf(stderr, "virtual device or link failed: %s\n", error.c_str());
        return 1;
    }
    constexpr int cycles = 30;
    std::vector<double> waits;  // a GUI-thread read made while the reading runs
    std::vector<tamris::sim::LogEntry> log;
    {
        Tab10 tab(2);
        tab.show();
        tab.notebook()->setCurrentIndex(channel);
        tab.startread(channel);
        run_until([&] { return sim.requestCount() >= reads_per_cycle * (cycles + 1); }, std::chrono::seconds(30));
        log = sim.log();
        for (int i = 0; i < 5; ++i) {
            const auto from = Clock::now();
            tamris::read_16_input(channels::state_channel_1_reg);
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
        }
        tab.stopread();
        run_until([] { return config::flag_read_channels == 0; }, std::chrono::seconds(5));
    }
    close_link();
    if (log.size() < reads_per_cycle * (cycles + 1)) {
        std::fprintf(stderr, "only %zu requests\n", log.size());
        return 1;
    }

    std::size_t bytes = 0;
    for (std::size_t i = 0; i < reads_per_cycle; ++i) bytes += exchange_bytes(log[i]);
    // 10 bits a character; each of the 16 frames followed by the 3.5-character gap.
    const double characters = static_cast<double>(bytes) + 2 * reads_per_cycle * 3.5;
    const double wire_ms = characters * 10.0 / baud * 1000.0;

    std::vector<double> periods;
    for (int k = 0; k < cycles; ++k) {
        const auto from = log[reads_per_cycle * k].time, to = log[reads_per_cycle * (k + 1)].time;
        periods.push_back(std::chrono::duration<double, std::milli>(to - from).count());
    }
    double mean = 0;
    for (double p : periods) mean += p;
    mean /= static_cast<double>(periods.size());
    std::printf("(a) line speed %d baud: %zu bytes + %zu gaps per cycle = %.1f characters\n", baud, bytes,
                2 * reads_per_cycle, characters);
    std::printf("    wire time %.1f ms; cycle time mean %.1f ms (min %.1f, max %.1f) over %d cycles: %+.2f %%\n",
                wire_ms, mean, *std::min_element(periods.begin(), periods.end()),
                *std::max_element(periods.begin(), periods.end()), cycles, (mean - wire_ms) / wire_ms * 100.0);
    std::sort(waits.begin(), waits.end());
    std::printf(
        "    one GUI-thread read during the reading: median %.1f ms, max %.1f ms (one exchange alone: %.1f ms)\n",
        waits[waits.size() / 2], waits.back(), static_cast<double>(8 + 7 + 7) * 10.0 / baud * 1000.0);
    return 0;
}

using tamris::bench::Latency;

// A single-shot timer re-armed at each firing; the lateness of each firing is the event loop's latency.
Latency probe(std::chrono::milliseconds span) {
    return tamris::bench::probe_event_loop([] { return false; }, span);
}

int gui_latency() {
    tamris::sim::ServerOptions options;
    options.live = true;
    tamris::sim::Server sim(options);
    std::string error;
    if (!sim.start(&error) || !connect_link(sim.path())) {
        std::fprintf(stderr, "virtual device or link failed: %s\n", error.c_str());
        return 1;
    }
    Tab10 tab(2);
    tab.resize(1437, 780);
    tab.show();
    tab.notebook()->setCurrentIndex(channel);
    const Latency idle = probe(std::chrono::seconds(2));
    sim.clearLog();
    tab.startread(channel);
    const auto started = Clock::now();
    const Latency busy = probe(std::chrono::seconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::size_t requests = sim.requestCount();
    tab.stopread();
    run_until([] { return config::flag_read_channels == 0; }, std::chrono::seconds(5));
    close_link();
    std::printf("(b) full pty speed: %.0f cycles/s (%.0f reads/s)\n", requests / reads_per_cycle / seconds,
                requests / seconds);
    std::printf("    timer lateness idle:    p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n", idle.p50, idle.p99,
                idle.max, idle.samples);
    std::printf("    timer lateness reading: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n", busy.p50, busy.p99,
                busy.max, busy.samples);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tamris::ui::install_blocking_runner();
    std::string error;
    if (!tamris::load_device_library(&error)) {
        std::fprintf(stderr, "%s (run from the build directory)\n", error.c_str());
        return 1;
    }
    config::tab_num = 2;
    if (const int rc = line_speed()) return rc;
    return gui_latency();
}
