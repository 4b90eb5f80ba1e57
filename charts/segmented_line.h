// A line with gaps over a chart, as both chart windows draw their lines.
#pragma once
#include <QString>
#include <vector>

#include "charts/archive_series.h"

class QAbstractAxis;
class QChart;
class QColor;
class QLineSeries;

namespace tamris::charts {

// One named line of one colour with gaps, drawn as one item over the chart's plot area. Qt Charts joins a line
// across a nan point instead of breaking it, and a series per unbroken run costs a graphics item, a legend marker
// and a layout of the chart each: an archive with a lost record every few days made that hundreds per line and a
// redraw of a tenth of a second. An empty series gives the line its legend entry and ties it to the axes.
class SegmentedLine {
public:
    SegmentedLine(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, const QString& name, const QColor& colour);
    ~SegmentedLine();  // takes its series and its item off the chart
    SegmentedLine(const SegmentedLine&) = delete;
    SegmentedLine& operator=(const SegmentedLine&) = delete;

    // Shows `segments`, long ones thinned to the x range [lo, hi] (see thin()); those before `changed_from` are as
    // they were at the last call, with the same range.
    void show(const std::vector<Segment>& segments, std::size_t changed_from, double lo, double hi);
    // The runs as drawn, in time order; a run of one point is drawn as a dot.
    const std::vector<Segment>& drawn() const { return drawn_; }

private:
    class Item;
    QLineSeries* legend_;
    Item* item_;
    std::vector<Segment> drawn_;
};

}  // namespace tamris::charts
