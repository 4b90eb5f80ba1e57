// The chart view of both chart windows: it zooms with the wheel and a rubber band.
#pragma once
#include <QChartView>

class QChart;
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

}  // namespace tamris::charts
