/*
 * Keeps the trend's samples in a ring of fixed capacity and cuts each point's line into runs. add
 * writes a sample after the newest, first dropping the oldest if the ring is full, then drops from
 * the front everything older than the ten-minute span. pause marks the next sample so that it
 * starts every line anew. segments walks the ring oldest first. version_ rises on every add and on
 * a first pause, so a reader can tell when to redraw.
 */
#include "charts/trend_buffer.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tamris::charts {

qint64 TrendBuffer::system_clock() { return QDateTime::currentMSecsSinceEpoch(); }

TrendBuffer::TrendBuffer(Clock now, std::size_t capacity) : now_(std::move(now)), capacity_(capacity) {}

void TrendBuffer::add(const std::array<double, trend_points>& flow, const std::array<double, trend_points>& temp) {
    const qint64 now = now_();
    TrendRing& ring = samples_;
    // A capacity of 0 still gets one slot.
    if (ring.slots_.empty()) ring.slots_.resize(std::max<std::size_t>(capacity_, 1));
    const std::size_t room = ring.slots_.size();
    // The slot of the dropped oldest sample is then the one the write below lands in.
    if (ring.size_ == room) {  // full: the oldest makes room
        ring.first_ = (ring.first_ + 1) % room;
        --ring.size_;
    }
    ring.slots_[(ring.first_ + ring.size_) % room] = {now, flow, temp, paused_};
    ++ring.size_;
    // The pause mark goes on this one sample alone.
    paused_ = false;
    // The sample just written is stamped `now`, so it is never dropped here.
    while (ring.size_ > 0 && ring.front().at_ms < now - trend_span_ms) {
        ring.first_ = (ring.first_ + 1) % room;
        --ring.size_;
    }
    ++version_;
}

void TrendBuffer::pause() {
    if (paused_) return;
    paused_ = true;
    ++version_;
}

std::vector<Segment> TrendBuffer::segments(int point, TrendQuantity quantity) const {
    std::vector<Segment> result;
    bool broken = true;
    // `point` must be 1 to 6, since it indexes the six-element arrays directly.
    const auto index = static_cast<std::size_t>(point - 1);
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const TrendSample& sample = samples_[i];
        const double value = quantity == TrendQuantity::flow ? sample.flow[index] : sample.temp[index];
        // A sample after a pause starts a new run even when the one before it had a value.
        if (sample.after_pause) broken = true;
        if (!std::isfinite(value)) {
            broken = true;
            continue;
        }
        if (broken) result.emplace_back();
        broken = false;
        result.back().append(QPointF(static_cast<double>(sample.at_ms), value));
    }
    return result;
}

}  // namespace tamris::charts
