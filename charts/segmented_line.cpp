#include "charts/segmented_line.h"

#include <QChart>
#include <QColor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsItem>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace tamris::charts {

namespace {
constexpr int thin_slices = 600;
}

// Draws the runs through the chart's own mapping from values to the plot area, read afresh at each paint, so
// that a zoom or a resize needs a repaint and nothing else.
class SegmentedLine::Item : public QGraphicsItem {
public:
    Item(QChart* chart, QLineSeries* series, const QPen& pen, const std::vector<Segment>* runs)
        : QGraphicsItem(chart), chart_(chart), series_(series), pen_(pen), runs_(runs), area_(chart->plotArea()) {
        setZValue(series_zvalue);
    }

    void areaChanged() {
        prepareGeometryChange();
        area_ = chart_->plotArea();
    }

    QRectF boundingRect() const override { return area_.adjusted(-4, -4, 4, 4); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QPointF v0 = chart_->mapToValue(area_.topLeft(), series_);
        const QPointF v1 = chart_->mapToValue(area_.bottomRight(), series_);
        if (!(v1.x() != v0.x()) || !(v1.y() != v0.y())) return;
        const double sx = area_.width() / (v1.x() - v0.x()), sy = area_.height() / (v1.y() - v0.y());
        const auto at = [&](const QPointF& p) {
            return QPointF(area_.left() + (p.x() - v0.x()) * sx, area_.top() + (p.y() - v0.y()) * sy);
        };
        // A short run is given whole however far it is zoomed: what lies beside the plot is left out here.
        const double left = area_.left() - pen_.widthF(), right = area_.right() + pen_.widthF();
        lines_.clear();
        dots_.clear();
        for (const Segment& run : *runs_) {
            if (run.size() == 1) dots_.append(at(run.front()));
            for (qsizetype i = 1; i < run.size(); ++i) {
                const QLineF line(at(run[i - 1]), at(run[i]));
                if (std::max(line.x1(), line.x2()) >= left && std::min(line.x1(), line.x2()) <= right)
                    lines_.append(line);
            }
        }
        // Half a pixel more where the plot's edges fall between pixels, so that a line along an edge shows, as
        // Qt Charts clips its series.
        QRectF clip = area_;
        const double x1 = clip.left() - std::floor(clip.left()), y1 = clip.top() - std::floor(clip.top());
        const double x2 = clip.width() + 0.5 - std::floor(clip.width() + 0.5);
        const double y2 = clip.height() + 0.5 - std::floor(clip.height() + 0.5);
        clip.adjust(-x1, -y1, std::max(x1, x2), std::max(y1, y2));
        painter->save();
        painter->setClipRect(clip);
        painter->setPen(pen_);
        painter->drawLines(lines_);
        // A value between two gaps has no line to show it: a dot as Qt Charts draws a series' points.
        const double radius = pen_.width() * 1.5 / 2;  // Qt Charts' size: of the whole-pixel width
        painter->setBrush(pen_.color());
        for (const QPointF& dot : dots_) painter->drawEllipse(dot, radius, radius);
        painter->restore();
    }

private:
    static constexpr double series_zvalue = 4;  // above the grid and the axes, as Qt Charts' series
    QChart* chart_;
    QLineSeries* series_;
    QPen pen_;
    const std::vector<Segment>* runs_;
    QRectF area_;
    QList<QLineF> lines_;  // kept between paints for their memory
    QList<QPointF> dots_;
};

SegmentedLine::SegmentedLine(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, const QString& name,
                             const QColor& colour)
    : legend_(new QLineSeries) {
    QPen pen(colour);
    pen.setWidthF(1.5);
    legend_->setName(name);
    legend_->setPen(pen);
    legend_->setColor(colour);
    chart->addSeries(legend_);
    legend_->attachAxis(x);
    legend_->attachAxis(y);
    item_ = new Item(chart, legend_, pen, &drawn_);
    QObject::connect(chart, &QChart::plotAreaChanged, legend_, [this] { item_->areaChanged(); });
    for (QAbstractAxis* axis : {x, y}) {
        if (auto* values = qobject_cast<QValueAxis*>(axis))
            QObject::connect(values, &QValueAxis::rangeChanged, legend_, [this] { item_->update(); });
        else if (auto* times = qobject_cast<QDateTimeAxis*>(axis))
            QObject::connect(times, &QDateTimeAxis::rangeChanged, legend_, [this] { item_->update(); });
    }
}

SegmentedLine::~SegmentedLine() {
    delete item_;
    legend_->chart()->removeSeries(legend_);
    delete legend_;
}

void SegmentedLine::show(const std::vector<Segment>& segments, std::size_t changed_from, double lo, double hi) {
    const std::size_t from = std::min({changed_from, drawn_.size(), segments.size()});
    drawn_.resize(segments.size());
    // A long run is drawn thinned, so that a paint costs what the plot's width costs; a short one is shared, not
    // copied.
    for (std::size_t i = from; i < segments.size(); ++i) drawn_[i] = thin(segments[i], lo, hi, thin_slices);
    item_->update();
}

}  // namespace tamris::charts
