// The live trend of the points tab: flow and temperature of the six points over the last ten minutes, one line per
// point, drawn from the tab's trend buffer (filled by the reading that already runs) in a window of its own. It
// redraws at most a few times a second however fast the cycles come, and stands still while the reading is
// stopped.
#pragma once
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "charts/trend_buffer.h"

class QChart;
class QDateTimeAxis;
class QLabel;
class QTimer;
class QValueAxis;

namespace tamris::charts {

class SegmentedLine;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // `buffer` must outlive the window (its owner deletes the window first).
    explicit TrendWindow(const TrendBuffer* buffer, QWidget* parent = nullptr);
    ~TrendWindow() override;

    void changed();                 // the buffer has a new sample: redraw soon
    void setReading(bool reading);  // the reading started or stopped
    void redraw();                  // now
    // The runs of a point's line (1 to 6) as drawn, long ones thinned, in time order.
    std::vector<Segment> runsOf(TrendQuantity quantity, int point) const;
    QChart* chart(TrendQuantity quantity) const;
    QString state() const;

private:
    struct Panel;
    const TrendBuffer* buffer_;
    std::array<std::unique_ptr<Panel>, 2> panels_;
    QLabel* state_;
    QTimer* batch_;
    std::uint64_t drawn_version_ = ~std::uint64_t{0};
};

}  // namespace tamris::charts
