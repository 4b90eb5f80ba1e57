// The last ten minutes of the points tab's live reading: flow and temperature of the six points, one sample per
// completed cycle, kept in a ring that the reading already running fills (the trend asks the bus for nothing).
// Older samples drop out as new ones arrive; when the reading stops nothing arrives and the trend stands still.
// The clock is handed in, so that a test can move time instead of waiting ten minutes.
#pragma once
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "charts/archive_series.h"

namespace tamris::charts {

inline constexpr qint64 trend_span_ms = 10 * 60 * 1000;
inline constexpr int trend_points = 6;

enum class TrendQuantity { flow, temperature };

struct TrendSample {
    qint64 at_ms = 0;
    std::array<double, trend_points> flow{};  // m3/h as shown; nan when not read
    std::array<double, trend_points> temp{};  // °C as shown; nan when not read ("error")
    bool after_pause = false;                 // the first sample after the reading stopped
};

class TrendBuffer {
public:
    using Clock = std::function<qint64()>;  // milliseconds since the epoch
    static qint64 system_clock();

    // `capacity` bounds the ring whatever the cycle rate (a fast line, the virtual meter at pty speed).
    explicit TrendBuffer(Clock now = &system_clock, std::size_t capacity = 12000);

    // One completed cycle, stamped now; drops what is older than ten minutes before it.
    void add(const std::array<double, trend_points>& flow, const std::array<double, trend_points>& temp);
    // The reading stopped: the next sample starts every line anew, so the stop is a gap and not a slope.
    void pause();

    const std::deque<TrendSample>& samples() const { return samples_; }
    bool empty() const { return samples_.empty(); }
    qint64 newest() const { return samples_.empty() ? now_() : samples_.back().at_ms; }
    std::uint64_t version() const { return version_; }  // advances with every change

    // Point 1 to 6's line of one quantity, x in milliseconds since the epoch, broken at pauses and missing values.
    std::vector<Segment> segments(int point, TrendQuantity quantity) const;

private:
    Clock now_;
    std::size_t capacity_;
    std::deque<TrendSample> samples_;
    bool paused_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace tamris::charts
