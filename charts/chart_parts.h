// Pieces both chart windows are made of: a chart view that zooms with the wheel and a rubber band, a line drawn
// as several series so that it can have gaps (Qt Charts leaves out a nan point instead of breaking the line), the
// device-time axis marks, and the chart saved as PNG.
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

// One named line of one colour, as many series as it has unbroken runs; only the first has a legend entry.
class SegmentedLine {
public:
    SegmentedLine(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, const QString& name, const QColor& colour);
    ~SegmentedLine();  // takes its series off the chart
    SegmentedLine(const SegmentedLine&) = delete;
    SegmentedLine& operator=(const SegmentedLine&) = delete;

    // Shows `segments`, long ones thinned to the x range [lo, hi] (see thin()); those before `changed_from` are as
    // they were at the last call, with the same range.
    void show(const std::vector<Segment>& segments, std::size_t changed_from, double lo, double hi);
    const std::vector<QLineSeries*>& series() const { return series_; }

private:
    QLineSeries* addSeries();
    QChart* chart_;
    QAbstractAxis* x_;
    QAbstractAxis* y_;
    QString name_;
    QColor colour_;
    std::vector<QLineSeries*> series_;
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
