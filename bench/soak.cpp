// Soak: the three live readings (points, channels, heat systems) in turn against the in-process virtual meter, with
// faults of every kind injected at random (seeded), for a set time; prints the cycles read, the faults met, and the
// resident memory and open descriptors at the start and the end (they should not grow). Run from the build
// directory (./c_files/main.so):
//   bench_soak [seconds] [seed]      (or TAMRIS_SOAK_SECONDS, TAMRIS_SOAK_SEED; default 60 s, seed 1)
#include <dirent.h>
#include <unistd.h>
#include <QApplication>
#include <QTabWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "bench/harness.h"
#include "link/config.h"
#include "sim/request_log.h"
#include "sim/server.h"
#include "tabs/channels.h"
#include "tabs/points.h"
#include "tabs/warm_system.h"
#include "ui/live_reader.h"
#include "ui/message_box.h"
#include "ui/port_lost.h"

namespace {

using tamris::bench::Clock;
using tamris::sim::FaultKind;

constexpr std::uint32_t reply_usec = 100'000;
constexpr std::uint32_t byte_usec = 20'000;

// A line of /proc/self/status in kB: "VmRSS:" all resident memory, "RssAnon:" the program's own (heap, stacks),
// without the pages of its libraries' code that the first use of a rare path (a rare fault's handling) maps in.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}
long resident_kb() { return status_kb("VmRSS:"); }
long anonymous_kb() { return status_kb("RssAnon:"); }

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;  // the iterator's own
}

bool open_link(const std::string& path) { return tamris::bench::connect_link(path, 19200, reply_usec, byte_usec); }

double env_or(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtod(value, nullptr) : fallback;
}

struct Reading {
    const char* name;
    int tab_index;
    tamris::ui::TabFrame* tab;
    tamris::ui::TextVariable* start_variable;  // reports status 1 after each whole cycle
    std::function<void()> start, stop;
    long cycles = 0, failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : env_or("TAMRIS_SOAK_SECONDS", 60);
    const auto seed =
        static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : env_or("TAMRIS_SOAK_SEED", 1));
    const tamris::bench::App app(argc, argv);
    if (!app.started()) return 1;
    std::string error;
    long boxes = 0;
    tamris::ui::set_box_handler([&](const tamris::ui::BoxRequest&) { return ++boxes, true; });
    bool lost = false;
    tamris::ui::set_port_lost_handler([&] { lost = true; });

    const std::string link =
        (std::filesystem::temp_directory_path() / ("tamris-soak-" + std::to_string(getpid()))).string();
    tamris::sim::ServerOptions options;
    options.linkPath = link;
    options.live = true;
    options.seed = seed;
    options.logCapacity = 4096;
    tamris::sim::Server sim(options);
    if (!sim.start(&error) || !open_link(link)) {
        std::fprintf(stderr, "virtual device or link failed: %s\n", error.c_str());
        return 1;
    }
    config::number_of_retries = 2;

    Tab1 points(1);
    Tab10 channels(2);
    Tab2 heat(3);
    channels.notebook()->setCurrentIndex(1);  // channel 1: flow, temperatures, pressure, density, enthalpy, mass
    Reading readings[] = {
        {"points", 1, &points, points.commandVariables()[0], [&] { points.readbutton(); },
         [&] { points.stopbutton(); }},
        {"channels", 2, &channels, channels.commandVariables()[2], [&] { channels.startread(channels.channel()); },
         [&] { channels.stopread(); }},
        {"heat systems", 3, &heat, heat.commandVariables()[1], [&] { heat.startread(heat.page()); },
         [&] { heat.stopread(); }},
    };
    Reading* current = nullptr;
    for (Reading& r : readings)
        r.start_variable->observe([&r, &current](const QString&, int status) {
            if (&r == current && status == 1) ++r.cycles;
        });

    std::mt19937 random(seed);
    const FaultKind kinds[] = {FaultKind::NoReply,   FaultKind::BadCrc,      FaultKind::OtherAddress,
                               FaultKind::Exception, FaultKind::Delay,       FaultKind::SplitFrame,
                               FaultKind::Duplicate, FaultKind::PortVanishes};
    std::map<std::string, long> faults_met;  // as the meter's log names them
    long turns = 0, reconnects = 0, requests = 0;

    // One turn of each first, so that what the first use allocates (Qt's caches, the worker's stack) is in the
    // starting figures.
    const auto turn = [&](Reading& r, bool with_fault) {
        config::tab_num = r.tab_index;
        current = &r;
        sim.clearLog();
        if (with_fault) {
            // Mostly the faults a noisy line makes; now and then the adapter is pulled.
            const FaultKind kind = kinds[random() % (random() % 40 == 0 ? 8 : 7)];
            tamris::sim::FaultRule rule{.kind = kind,
                                        .count = 1 + static_cast<int>(random() % 3),
                                        .exceptionCode = 1 + static_cast<int>(random() % 4),
                                        .after = static_cast<int>(random() % 60)};
            rule.delayMs = kind == FaultKind::Delay        ? 110 + static_cast<int>(random() % 100)
                           : kind == FaultKind::SplitFrame ? 10 + static_cast<int>(random() % 60)
                                                           : 20;
            sim.addFault(rule);
        }
        const long before = r.cycles;
        const long boxes_before = boxes;
        r.start();
        // A few cycles, or the reading's end by a failure.
        tamris::bench::run_until([&] { return r.cycles >= before + 3 || !r.tab->liveReader()->reading(); },
                                 std::chrono::seconds(5));
        r.stop();
        tamris::bench::run_until([&] { return !r.tab->liveReader()->reading(); }, std::chrono::seconds(10));
        QCoreApplication::processEvents();
        current = nullptr;
        r.failed += boxes > boxes_before;
        sim.clearFaults();
        for (const auto& entry : sim.log())
            if (entry.reply != tamris::sim::ReplyKind::Ok) ++faults_met[tamris::sim::replyText(entry)];
        requests += static_cast<long>(sim.requestCount());
        if (sim.vanished() || lost) {
            // The port is back under its name; the link is opened again as the user would connect again.
            tamris::bench::close_link();
            if (!sim.start(&error) || !open_link(link)) {
                std::fprintf(stderr, "reconnect failed: %s\n", error.c_str());
                std::exit(1);
            }
            lost = false;
            ++reconnects;
        }
        ++turns;
    };
    for (Reading& r : readings) turn(r, false);
    const long rss_start = resident_kb();
    const int fds_start = open_descriptors();
    const auto started = Clock::now();
    std::printf("soak %.0f s, seed %u: start VmRSS %ld kB, %d open descriptors\n", seconds, seed, rss_start, fds_start);
    std::fflush(stdout);
    long rss_peak = rss_start;
    // The first minute fills what is filled once (the meter's request log, caches); growth after it is what would
    // pile up over a day's work.
    long rss_minute = -1, anon_minute = -1;
    int next_report = 60;
    for (std::size_t i = 0;; ++i) {
        const double now = std::chrono::duration<double>(Clock::now() - started).count();
        if (now >= next_report) {
            const long rss = resident_kb(), anon = anonymous_kb();
            if (rss_minute < 0) rss_minute = rss, anon_minute = anon;
            std::printf("  %4d s: VmRSS %ld kB, RssAnon %ld kB\n", next_report, rss, anon);
            std::fflush(stdout);
            next_report += 60;
        }
        if (now >= seconds) break;
        turn(readings[i % 3], true);
        rss_peak = std::max(rss_peak, resident_kb());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const long rss_end = resident_kb();
    const int fds_end = open_descriptors();

    long cycles = 0, failed = 0, met = 0;
    for (const Reading& r : readings) {
        std::printf("  %-12s %6ld cycles, %4ld readings ended by a fault\n", r.name, r.cycles, r.failed);
        cycles += r.cycles;
        failed += r.failed;
    }
    std::printf("  faults met:");
    for (const auto& [kind, count] : faults_met) {
        std::printf(" %s %ld", kind.c_str(), count);
        met += count;
    }
    std::printf(" (%ld in all; %ld reconnects after a vanished port)\n", met, reconnects);
    std::printf("  %.0f s: %ld turns, %ld cycles, %ld readings ended by a fault, %ld requests, %ld boxes\n", elapsed,
                turns, cycles, failed, requests, boxes);
    std::printf("  VmRSS start %ld kB, end %ld kB (%+ld kB), peak %ld kB; descriptors start %d, end %d (%+d)\n",
                rss_start, rss_end, rss_end - rss_start, rss_peak, fds_start, fds_end, fds_end - fds_start);
    if (rss_minute >= 0)
        std::printf(
            "  growth after the first minute: VmRSS %+ld kB over %.0f s (%+.2f kB/min; target: an hour under "
            "100 kB), of it the program's own (RssAnon) %+ld kB\n",
            rss_end - rss_minute, elapsed - 60, static_cast<double>(rss_end - rss_minute) / ((elapsed - 60) / 60.0),
            anonymous_kb() - anon_minute);
    tamris::bench::close_link();
    tamris::ui::set_port_lost_handler(nullptr);
    tamris::ui::set_box_handler({});
    return 0;
}
