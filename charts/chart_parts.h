// Pieces both chart windows are made of: a chart view that zooms with the wheel and a rubber band, a line with
// gaps, the device-time axis marks, and the chart saved as PNG.
#pragma once
#include <QChartView>
#include <QColor>
#include <QList>
#include <QString>
#include <vector>

#include "charts/archive_series.h"

class QAbstractAxis;
class QCategoryAxis;
class QChart;
class QLineSeries;
class QWidget;

namespace tamris::charts {

// Wheel: zoom about the pointer; rubber band: zoom to the rectangle; right button: back one step.
class ZoomChartView : public QChartView {
    Q_OBJECT
public:
    explicit ZoomChartView(QChart* chart, QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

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

// `window` (a separate window) closes when `owner`'s window closes; Qt hides child widgets with their window but
// not child windows.
void close_with(QWidget* window, QWidget* owner);

// The n-th line's colour: distinct, and the same for every run of one line.
QColor line_colour(int n);

// Marks of device time over the axis's range, about one per `spacing` pixels of `width`.
void set_time_marks(QCategoryAxis* axis, double width, double spacing = 110);

// Asks for a file name and writes the view as PNG through a temporary file: "График сохранен" or the reason.
void save_chart_png(QWidget* view);

}  // namespace tamris::charts
