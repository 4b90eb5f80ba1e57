// The GUI event loop's latency while something else runs: a single-shot timer re-armed at each firing, whose
// lateness at each firing is how long the loop was held.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tamris::bench {

struct Latency {
    double p50 = 0, p99 = 0, max = 0;  // ms late
    std::size_t samples = 0;
};

// Runs the event loop until `done` holds or `limit` passes, timing a 5 ms timer meanwhile.
inline Latency probe_event_loop(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    constexpr int interval_ms = 5;
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    qint64 armed = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        late.push_back(static_cast<double>(clock.nsecsElapsed() - armed) / 1e6 - interval_ms);
        armed = clock.nsecsElapsed();
        timer.start(interval_ms);
    });
    clock.start();
    armed = clock.nsecsElapsed();
    timer.start(interval_ms);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::sort(late.begin(), late.end());
    Latency result;
    result.samples = late.size();
    if (late.empty()) return result;
    result.p50 = late[late.size() / 2];
    result.p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    result.max = late.back();
    return result;
}

}  // namespace tamris::bench
