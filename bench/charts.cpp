// Figures of the chart windows against the in-process virtual device (run from the build directory, where
// ./c_files/main.so lies):
//   (a) 12,000 hourly records read flat out through the archives tab, first with no chart (the peer), then with
//       the archive chart open on one column and on five: GUI-thread work per record and how late the event loop
//       serves a timer meanwhile; the chart's own share is the difference to the peer of the same run, and one
//       batch's redraw of five columns is timed on its own;
//   (b) the trend window redrawn from a full ten-minute ring (12,000 samples, the ring's bound).
#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/table_model.h"
#include "bench/harness.h"
#include "charts/archive_chart.h"
#include "charts/trend_buffer.h"
#include "charts/trend_window.h"
#include "link/config.h"
#include "sim/server.h"
#include "tabs/archives.h"

namespace {

using tamris::bench::Clock;
using tamris::bench::thread_cpu_ms;

struct Run {
    std::size_t rows = 0, points = 0;
    double seconds = 0, cpu_ms = 0;
    tamris::bench::Latency latency;
};

Run read_all(Tab5& tab, tamris::charts::ArchiveChartWindow* chart, const std::vector<int>& columns) {
    if (chart) {
        for (int c = 0; c < tamris::archive::column_count; ++c) chart->setChosen(c, false);
        for (int c : columns) chart->setChosen(c, true);
    }
    Run run;
    const double cpu_before = thread_cpu_ms();
    const auto from = Clock::now();
    tamris::bench::start_archive_read(tab, "01/01/23 00:00:00", "15/05/24 00:00:00");
    run.latency = tamris::bench::probe_event_loop([&] { return !tab.reading(); }, std::chrono::seconds(600));
    if (chart) chart->flush();  // the last batch belongs to the read
    run.seconds = std::chrono::duration<double>(Clock::now() - from).count();
    run.cpu_ms = thread_cpu_ms() - cpu_before;
    run.rows = tab.table().kept().size();
    if (chart)
        for (int c : columns)
            for (const auto& drawn : chart->runsOf(c)) run.points += static_cast<std::size_t>(drawn.size());
    return run;
}

void print(const char* name, const Run& run, const Run* peer) {
    const double per_record = run.cpu_ms * 1000.0 / static_cast<double>(std::max<std::size_t>(run.rows, 1));
    std::printf("    %-22s %zu rows, %zu points drawn in %.2f s; GUI thread %.0f ms: %.1f us per record", name,
                run.rows, run.points, run.seconds, run.cpu_ms, per_record);
    if (peer) {
        const double share =
            (run.cpu_ms - peer->cpu_ms) * 1000.0 / static_cast<double>(std::max<std::size_t>(run.rows, 1));
        std::printf(" (chart's share %+.1f us; target < 1000 us)", share);
    }
    std::printf("\n      timer lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples; target p99 < 16 ms)\n",
                run.latency.p50, run.latency.p99, run.latency.max, run.latency.samples);
}

int archive_chart() {
    const auto meter = tamris::bench::open_archive_meter();
    if (!meter) return 1;
    Tab5 tab(7);
    tamris::bench::show_archives_tab(tab);

    std::printf("(a) 12,000 hourly records at full pty speed, the chart window 1200x700 on screen\n");
    const Run peer = read_all(tab, nullptr, {});
    print("no chart (peer):", peer, nullptr);
    tamris::charts::ArchiveChartWindow* chart = tab.showChart();
    const Run one = read_all(tab, chart, {2});
    print("chart, 1 column:", one, &peer);
    const Run five = read_all(tab, chart, {2, 5, 33, 34, 60});
    print("chart, 5 columns:", five, &peer);

    // One batch's redraw of the longest line, as it is at the end of such a read.
    QElapsedTimer t;
    std::vector<double> redraws;
    for (int i = 0; i < 5; ++i) {
        chart->setChosen(5, false);
        t.start();
        chart->setChosen(5, true);
        chart->flush();
        chart->repaint();
        redraws.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(redraws.begin(), redraws.end());
    std::printf("    a column of %zu rows chosen after the read, drawn and painted: median %.1f ms of 5\n",
                tab.table().kept().size(), redraws[2]);

    // While records arrive each batch moves the time range, so every line is thinned and painted anew: the chart's
    // own hold on the event loop per batch.
    std::vector<double> batches;
    for (int i = 0; i < 7; ++i) {
        t.start();
        if (i % 2 == 0)
            chart->chart()->zoom(1.05);
        else
            chart->resetZoom();
        chart->flush();
        chart->repaint();
        batches.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(batches.begin(), batches.end());
    std::printf(
        "    a batch of 5 columns after the range moved, thinned and painted: median %.1f ms, max %.1f ms of 7 "
        "(target < 16 ms)\n",
        batches[3], batches.back());
    tamris::bench::close_link();
    return 0;
}

int trend() {
    qint64 now = 1'700'000'000'000;
    tamris::charts::TrendBuffer buffer([&] { return now; });
    std::array<double, 6> flow{}, temp{};
    for (int k = 0; k < 12'000; ++k) {
        for (int p = 0; p < 6; ++p) {
            flow[static_cast<std::size_t>(p)] = 10 + p + (k % 100) * 0.01;
            temp[static_cast<std::size_t>(p)] = 60 + p + (k % 50) * 0.02;
        }
        buffer.add(flow, temp);
        now += 50;
    }
    tamris::charts::TrendWindow window(&buffer);
    window.show();
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        buffer.add(flow, temp);
        now += 50;
        QElapsedTimer t;
        t.start();
        window.redraw();
        window.repaint();
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "(b) trend of %zu samples x 12 lines: one redraw with painting, best %.1f ms, median %.1f ms of 5 "
        "(at most 4 a second)\n",
        buffer.samples().size(), times.front(), times[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv, tamris::bench::Boxes::printed);
    if (!app.started()) return 1;
    config::tab_num = 7;
    if (const int rc = archive_chart()) return rc;
    return trend();
}
