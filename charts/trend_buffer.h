// The last ten minutes of the points tab's live reading: flow and temperature of the six points, one sample per
// completed cycle, kept in a ring that the reading already running fills (the trend asks the bus for nothing).
// Older samples drop out as new ones arrive; when the reading stops nothing arrives and the trend stands still.
// The ring takes its whole capacity with the first sample, so a reading that goes on for hours allocates nothing
// per cycle and its memory does not creep up while the first ten minutes fill.
// The clock is handed in, so that a test can move time instead of waiting ten minutes.
#pragma once
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <cstdint>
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

// The samples in time order, oldest first.
class TrendRing {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TrendSample& operator[](std::size_t i) const { return slots_[(first_ + i) % slots_.size()]; }
    const TrendSample& front() const { return (*this)[0]; }
    const TrendSample& back() const { return (*this)[size_ - 1]; }

private:
    friend class TrendBuffer;
    std::vector<TrendSample> slots_;
    std::size_t first_ = 0, size_ = 0;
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

    const TrendRing& samples() const { return samples_; }
    bool empty() const { return samples_.empty(); }
    qint64 newest() const { return samples_.empty() ? now_() : samples_.back().at_ms; }
    std::uint64_t version() const { return version_; }  // advances with every change

    // Point 1 to 6's line of one quantity, x in milliseconds since the epoch, broken at pauses and missing values.
    std::vector<Segment> segments(int point, TrendQuantity quantity) const;

private:
    Clock now_;
    std::size_t capacity_;
    TrendRing samples_;
    bool paused_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace tamris::charts
