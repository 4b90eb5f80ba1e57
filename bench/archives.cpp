// Figures of the archives tab against the in-process virtual device (run from the build directory, where
// ./c_files/main.so lies):
//   (a) line-speed mode at 19200 baud: 100 hourly records read through the tab against the wire time of their
//       exchanges;
//   (b) full pty speed, 12,000 hourly records: GUI-thread work per appended record and how late the event loop
//       serves a timer while records arrive flat out;
//   (c) resident memory the 12,000 kept rows and their table add;
//   (d) export of those 12,000 rows to the Windows-1251 file;
//   (e) the second read of a stored month (744 hourly records) with "Только недостающие", at 19200 baud: the requests
//       it makes and the time until the table shows every row;
//   (f) the same month with the link closed and the stored meter chosen as the source ("Источник записей").
// The local store lies in a temporary directory of the run, not in the user's.
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/csv.h"
#include "archive/table_model.h"
#include "bench/harness.h"
#include "link/config.h"
#include "link/dates.h"
#include "sim/server.h"
#include "tabs/archives.h"

namespace {

using tamris::bench::Clock;
constexpr int baud = 19200;
// One exchange: a request of 15 bytes and a reply of 255, each followed by the 3.5-character gap; 10 bits a
// character.
constexpr double exchange_characters = 15 + 255 + 2 * 3.5;
constexpr int read_archive_function = 0x43;
// The serial number's read before the records are kept: a request of 8 bytes and a reply of 9, with their gaps.
constexpr double serial_characters = 8 + 9 + 2 * 3.5;

std::size_t archive_requests(const tamris::sim::Server& sim) {
    std::size_t n = 0;
    for (const auto& entry : sim.log()) n += entry.function == read_archive_function;
    return n;
}

double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

using tamris::bench::Latency;
using tamris::bench::start_archive_read;

int line_speed() {
    const auto meter = tamris::bench::open_paced_meter(baud);
    if (!meter) return 1;
    tamris::sim::Server& sim = *meter;
    sim.model().setClock(static_cast<std::uint32_t>(*tamris::date_to_seconds("20/03/24 12:30:00")));
    double seconds = 0;
    int rows = 0;
    {
        Tab5 tab(7);
        tab.show();
        const auto from = Clock::now();
        start_archive_read(tab, "10/03/24 00:00:00", "14/03/24 04:00:00");  // 100 hours
        tamris::bench::probe_event_loop([&] { return !tab.reading(); }, std::chrono::seconds(60));
        seconds = std::chrono::duration<double>(Clock::now() - from).count();
        rows = tab.table().rowCount();
    }
    tamris::bench::close_link();
    const std::size_t requests = archive_requests(sim);
    const std::size_t others = sim.requestCount() - requests;
    const double wire =
        (static_cast<double>(requests) * exchange_characters + static_cast<double>(others) * serial_characters) * 10.0 /
        baud;
    std::printf(
        "(a) line speed %d baud: %zu records (%d rows), %.0f characters each with the gaps, and %zu other "
        "requests (the serial number and the clock, counted as long as the serial number's)\n",
        baud, requests, rows, exchange_characters, others);
    std::printf("    wire time %.3f s; read through the tab %.3f s: %+.2f %% (target within 3 %%)\n", wire, seconds,
                (seconds - wire) / wire * 100.0);
    return requests == 100 ? 0 : 1;
}

int flat_out() {
    const auto meter = tamris::bench::open_archive_meter();
    if (!meter) return 1;
    tamris::sim::Server& sim = *meter;
    Tab5 tab(7);
    tamris::bench::show_archives_tab(tab);
    const Latency idle = tamris::bench::probe_event_loop([] { return false; }, std::chrono::seconds(2));

    const double rss_before = resident_mb();
    const double cpu_before = tamris::bench::thread_cpu_ms();
    const auto from = Clock::now();
    start_archive_read(tab, "01/01/23 00:00:00", "15/05/24 00:00:00");
    const Latency busy = tamris::bench::probe_event_loop([&] { return !tab.reading(); }, std::chrono::seconds(600));
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double cpu = tamris::bench::thread_cpu_ms() - cpu_before;
    const double rss_after = resident_mb();
    const std::size_t rows = tab.table().kept().size();
    std::size_t absent = 0;
    for (const auto& row : tab.table().kept()) absent += row.absent;

    const std::size_t records = archive_requests(sim);
    std::printf("(b) full pty speed: %zu records in %.2f s (%.0f records/s), %zu rows (%zu absent)\n", records, seconds,
                static_cast<double>(records) / seconds, rows, absent);
    std::printf("    GUI thread CPU %.0f ms in all: %.1f us per record (progress, status, row, painting)\n", cpu,
                cpu * 1000.0 / static_cast<double>(std::max<std::size_t>(rows, 1)));
    std::printf("    timer lateness idle:    p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples)\n", idle.p50, idle.p99,
                idle.max, idle.samples);
    std::printf("    timer lateness reading: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples; target p99 < 16 ms)\n",
                busy.p50, busy.p99, busy.max, busy.samples);
    std::printf("(c) resident memory: %.1f MB before the read, %.1f MB after: %+.1f MB for %zu rows (target < 50 MB)\n",
                rss_before, rss_after, rss_after - rss_before, rows);

    const QString path = QDir::temp().filePath(QStringLiteral("tamris-bench-archive.csv"));
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        QString save_error;
        if (!tamris::archive::save_archive_csv(path, tab.table().kept(), &save_error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(save_error));
            return 1;
        }
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("(d) export of %zu rows: %.1f MB file, best %.1f ms, median %.1f ms of 5 (target < 200 ms)\n", rows,
                static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0), times.front(), times[2]);
    QFile::remove(path);
    tamris::bench::close_link();
    return 0;
}

int stored_month() {
    constexpr const char* from = "01/03/24 00:00:00";
    constexpr const char* to = "01/04/24 00:00:00";  // 744 hours
    std::size_t rows = 0;
    {
        // The month into the store at full pty speed, from the same meter (its seed) as the paced one below.
        const auto meter = tamris::bench::open_archive_meter();
        if (!meter) return 1;
        Tab5 tab(7);
        tamris::bench::show_archives_tab(tab);
        start_archive_read(tab, from, to);
        tamris::bench::run_until([&] { return !tab.reading(); }, std::chrono::seconds(600));
        rows = tab.table().kept().size();
        tamris::bench::close_link();
    }
    const auto meter = tamris::bench::open_paced_meter(baud);
    if (!meter) return 1;
    meter->model().setClock(static_cast<std::uint32_t>(*tamris::date_to_seconds("15/05/24 00:00:00")));
    Tab5 tab(7);
    tamris::bench::show_archives_tab(tab);
    tab.findChild<QCheckBox*>(QStringLiteral("enabled3"))->click();
    tamris::bench::run_until([] { return false; }, std::chrono::milliseconds(200));  // painted before the clock runs
    const auto started = Clock::now();
    start_archive_read(tab, from, to);
    tamris::bench::run_until([&] { return !tab.reading() && tab.table().rowCount() >= static_cast<int>(rows); },
                             std::chrono::seconds(600));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const std::size_t archive = archive_requests(*meter);
    std::printf(
        "(e) second read of a stored month at %d baud with \"only missing\": %d of %zu rows shown in %.1f ms "
        "(target <= 200 ms); %zu archive requests (expect 0), %zu other requests (the serial number)\n",
        baud, tab.table().rowCount(), rows, ms, archive, meter->requestCount() - archive);
    tamris::bench::close_link();

    // The same month with the link closed, the stored meter chosen as the source.
    auto* source = tab.findChild<QComboBox*>(QStringLiteral("source"));
    if (!source || source->count() < 2) {
        std::fprintf(stderr, "the stored meter is not offered as a source\n");
        return 1;
    }
    source->setCurrentIndex(1);
    const std::size_t before = meter->requestCount();
    const auto offline = Clock::now();
    start_archive_read(tab, from, to);
    tamris::bench::run_until([&] { return !tab.reading() && tab.table().rowCount() >= static_cast<int>(rows); },
                             std::chrono::seconds(600));
    const double offline_ms = std::chrono::duration<double, std::milli>(Clock::now() - offline).count();
    std::printf(
        "(f) the stored month with no link, the stored meter as the source: %d of %zu rows shown in %.1f ms; "
        "%zu requests (expect 0)\n",
        tab.table().rowCount(), rows, offline_ms, meter->requestCount() - before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    if (!data.isValid() || setenv("XDG_DATA_HOME", QFile::encodeName(data.path()).constData(), 1) != 0) return 1;
    const tamris::bench::App app(argc, argv, tamris::bench::Boxes::printed);
    if (!app.started()) return 1;
    config::tab_num = 7;
    if (const int rc = line_speed()) return rc;
    if (const int rc = flat_out()) return rc;
    return stored_month();
}
