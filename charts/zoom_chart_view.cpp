#include "charts/zoom_chart_view.h"

#include <QChart>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace tamris::charts {

ZoomChartView::ZoomChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    // No antialiasing: it makes a line of thousands of points several times dearer to paint.
    setRenderHint(QPainter::Antialiasing, false);
    setRubberBand(QChartView::RectangleRubberBand);
}

void ZoomChartView::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        QChartView::wheelEvent(event);
        return;
    }
    const double factor = std::pow(0.8, notches);  // below 1 zooms in
    const QRectF area = chart()->plotArea();
    QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    if (!area.contains(at)) at = area.center();
    // The point under the pointer stays where it is.
    chart()->zoomIn(QRectF(at.x() - (at.x() - area.left()) * factor, at.y() - (at.y() - area.top()) * factor,
                           area.width() * factor, area.height() * factor));
    event->accept();
}

}  // namespace tamris::charts
