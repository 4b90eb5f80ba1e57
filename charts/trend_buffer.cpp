#include "charts/trend_buffer.h"

#include <QDateTime>
#include <cmath>
#include <utility>

namespace tamris::charts {

qint64 TrendBuffer::system_clock() { return QDateTime::currentMSecsSinceEpoch(); }

TrendBuffer::TrendBuffer(Clock now, std::size_t capacity) : now_(std::move(now)), capacity_(capacity) {}

void TrendBuffer::add(const std::array<double, trend_points>& flow, const std::array<double, trend_points>& temp) {
    const qint64 now = now_();
    samples_.push_back({now, flow, temp, paused_});
    paused_ = false;
    while (!samples_.empty() && (samples_.front().at_ms < now - trend_span_ms || samples_.size() > capacity_))
        samples_.pop_front();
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
    const auto index = static_cast<std::size_t>(point - 1);
    for (const TrendSample& sample : samples_) {
        const double value = quantity == TrendQuantity::flow ? sample.flow[index] : sample.temp[index];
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
