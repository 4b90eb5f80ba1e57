// What the benchmarks of the window do around their figures: the program's start without its window, a virtual
// meter with the link open to it, the event loop run until something holds, and the live readings' two figures
// (the cycle at line speed against its wire time, the event loop's lateness at full pty speed), which the points
// and channels benchmarks print alike.
#pragma once
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/event_loop_latency.h"
#include "bench/wire_time.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "sim/server.h"
#include "ui/blocking.h"
#include "ui/message_box.h"

namespace tamris::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double ms_since(Clock::time_point from) { return ms(Clock::now() - from); }

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time of the calling thread: the GUI thread's own work, whatever the workers and the virtual meter spend.
inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

enum class Boxes { shown, answered, printed };

// After the QApplication: the blocking runner as the program installs it and ./c_files/main.so. A message box
// would wait for a click nobody makes: `answered` says yes to it, `printed` also puts its text on stderr.
inline bool start(Boxes boxes) {
    ui::install_blocking_runner();
    if (boxes == Boxes::answered) ui::set_box_handler([](const ui::BoxRequest&) { return true; });
    if (boxes == Boxes::printed)
        ui::set_box_handler([](const ui::BoxRequest& box) {
            std::fprintf(stderr, "box: %s\n", qPrintable(box.text));
            return true;
        });
    std::string error;
    if (!load_device_library(&error)) {
        std::fprintf(stderr, "%s (run from the build directory)\n", error.c_str());
        return false;
    }
    return true;
}

// The program's start without its window: the QApplication on the offscreen platform unless another is named,
// then start(boxes).
class App {
public:
    App(int& argc, char** argv, Boxes boxes = Boxes::shown) : app_(offscreen(argc), argv), started_(start(boxes)) {}
    bool started() const { return started_; }

private:
    static int& offscreen(int& argc) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return argc;
    }
    QApplication app_;
    bool started_;
};

inline bool connect_link(const std::string& path, int baud = 19200, std::uint32_t reply_usec = 1'000'000,
                         std::uint32_t byte_usec = 50'000) {
    return with_library([&](const DeviceLibrary& l) {
               return l.build_server(1, path.c_str(), baud, 'N', reply_usec / 1'000'000, reply_usec % 1'000'000,
                                     byte_usec / 1'000'000, byte_usec % 1'000'000);
           }) == 0;
}

inline void close_link() {
    with_library([](const DeviceLibrary& l) { return l.close_connection(); });
}

// A started virtual meter with the link open to it, or null with the reason on stderr.
inline std::unique_ptr<sim::Server> open_meter(const sim::ServerOptions& options) {
    auto meter = std::make_unique<sim::Server>(options);
    std::string error;
    if (!meter->start(&error) || !connect_link(meter->path(), options.baud)) {
        std::fprintf(stderr, "virtual device or link failed: %s\n", error.c_str());
        return nullptr;
    }
    return meter;
}

// The meter paced as a line at `baud`, its values still, so that every cycle asks and is answered alike.
inline std::unique_ptr<sim::Server> open_paced_meter(int baud) {
    sim::ServerOptions options;
    options.baud = baud;
    options.lineSpeed = true;
    options.live = false;
    return open_meter(options);
}

// As the connection tab leaves the program after a connect: the link open to the meter paced at `baud`, and
// the connect's result (0) where the tabs look for it.
inline std::unique_ptr<sim::Server> connect_paced_meter(int baud) {
    auto meter = open_paced_meter(baud);
    if (meter) config::return_code = 0;
    return meter;
}

// A still meter at full pty speed whose clock stands where 12,000 hourly records all lie within the ~500 days it
// keeps (01/01/23 to 15/05/24).
inline std::unique_ptr<sim::Server> open_archive_meter() {
    sim::ServerOptions options;
    options.live = false;
    auto meter = open_meter(options);
    if (meter) meter->model().setClock(static_cast<std::uint32_t>(*date_to_seconds("15/05/24 00:00:00")));
    return meter;
}

// The archives tab on screen at the window's size, keeping lost records as rows (and a chart's gaps).
template <class ArchivesTab>
void show_archives_tab(ArchivesTab& tab) {
    tab.resize(1437, 780);
    tab.show();
    tab.template findChild<QCheckBox*>(QStringLiteral("enabled1"))->click();
}

// Runs the event loop until `done` holds or `limit` passes.
inline void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    QTimer tick;
    tick.start(5);
    while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Types the dates into an archives tab and presses "Прочитать" as the user would.
template <class ArchivesTab>
void start_archive_read(ArchivesTab& tab, const char* from, const char* to) {
    for (auto [name, text] : {std::pair{"date_from", from}, std::pair{"date_to", to}}) {
        auto* entry = tab.template findChild<QLineEdit*>(QString::fromLatin1(name));
        entry->selectAll();
        entry->insert(QString::fromLatin1(text));
    }
    tab.template findChild<QPushButton*>(QStringLiteral("read_archive"))->click();
}

// The periods of `cycles` live cycles of `reads` requests each, from the log's first request on (ms).
inline std::vector<double> cycle_periods(const std::vector<sim::LogEntry>& log, std::size_t reads, int cycles) {
    std::vector<double> periods;
    for (int k = 0; k < cycles; ++k)
        periods.push_back(ms(log[reads * static_cast<std::size_t>(k + 1)].time - log[reads * k].time));
    return periods;
}

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// A tab's live reading as the two figures below drive it.
template <class Tab>
struct LiveReading {
    int tab_index;
    std::size_t reads_per_cycle;
    int cycles;                       // timed at line speed
    std::function<void(Tab&)> shown;  // after show(): onto the page read
    std::function<void(Tab&)> start, stop;
    std::function<bool()> ended;     // the worker has stopped
    std::function<void()> gui_read;  // one read the GUI thread makes while the reading runs
};

// (a) line-speed mode at 19200 baud: the cycle time against the wire time of its exchanges, and how long a read
// made on the GUI thread meanwhile waits.
template <class Tab>
int live_cycle_at_line_speed(const LiveReading<Tab>& reading) {
    constexpr int baud = 19200;
    const std::size_t reads = reading.reads_per_cycle;
    const int cycles = reading.cycles;
    const auto sim = open_paced_meter(baud);
    if (!sim) return 1;
    std::vector<double> waits;
    std::vector<sim::LogEntry> log;
    {
        Tab tab(reading.tab_index);
        tab.show();
        reading.shown(tab);
        reading.start(tab);
        run_until([&] { return sim->requestCount() >= reads * (cycles + 1); }, std::chrono::seconds(30));
        log = sim->log();
        for (int i = 0; i < 5; ++i) {
            const auto from = Clock::now();
            reading.gui_read();
            waits.push_back(ms_since(from));
        }
        reading.stop(tab);
        run_until(reading.ended, std::chrono::seconds(5));
    }
    close_link();
    if (log.size() < reads * (cycles + 1)) {
        std::fprintf(stderr, "only %zu requests\n", log.size());
        return 1;
    }

    std::size_t bytes = 0;
    for (std::size_t i = 0; i < reads; ++i) bytes += exchange_bytes(log[i]);
    // 10 bits a character; each frame, request and reply, followed by the 3.5-character gap.
    const double characters = static_cast<double>(bytes) + 2 * reads * 3.5;
    const double wire_ms = characters * 10.0 / baud * 1000.0;
    const std::vector<double> periods = cycle_periods(log, reads, cycles);
    const double average = mean(periods);
    std::printf("(a) line speed %d baud: %zu bytes + %zu gaps per cycle = %.1f characters\n", baud, bytes, 2 * reads,
                characters);
    std::printf("    wire time %.1f ms; cycle time mean %.1f ms (min %.1f, max %.1f) over %d cycles: %+.2f %%\n",
                wire_ms, average, *std::min_element(periods.begin(), periods.end()),
                *std::max_element(periods.begin(), periods.end()), cycles, (average - wire_ms) / wire_ms * 100.0);
    std::sort(waits.begin(), waits.end());
    std::printf(
        "    one GUI-thread read during the reading: median %.1f ms, max %.1f ms (one exchange alone: %.1f ms)\n",
        waits[waits.size() / 2], waits.back(), static_cast<double>(8 + 7 + 7) * 10.0 / baud * 1000.0);
    return 0;
}

// (b) full pty speed: how late the event loop serves a timer, idle and while the reading runs flat out.
template <class Tab>
int live_cycle_flat_out(const LiveReading<Tab>& reading) {
    sim::ServerOptions options;
    options.live = true;
    const auto sim = open_meter(options);
    if (!sim) return 1;
    Tab tab(reading.tab_index);
    tab.resize(1437, 780);
    tab.show();
    reading.shown(tab);
    const Latency idle = probe_event_loop([] { return false; }, std::chrono::seconds(2));
    sim->clearLog();
    reading.start(tab);
    const auto started = Clock::now();
    const Latency busy = probe_event_loop([] { return false; }, std::chrono::seconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::size_t requests = sim->requestCount();
    reading.stop(tab);
    run_until(reading.ended, std::chrono::seconds(5));
    close_link();
    std::printf("(b) full pty speed: %.0f cycles/s (%.0f reads/s)\n", requests / reading.reads_per_cycle / seconds,
                requests / seconds);
    std::printf("    timer lateness idle:    p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n", idle.p50, idle.p99,
                idle.max, idle.samples);
    std::printf("    timer lateness reading: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n", busy.p50, busy.p99,
                busy.max, busy.samples);
    return 0;
}

template <class Tab>
int live_cycle_figures(const LiveReading<Tab>& reading) {
    if (const int rc = live_cycle_at_line_speed(reading)) return rc;
    return live_cycle_flat_out(reading);
}

}  // namespace tamris::bench
