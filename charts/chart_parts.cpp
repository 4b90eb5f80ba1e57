#include "charts/chart_parts.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFileInfo>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "charts/time_ticks.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"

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

namespace {
constexpr int thin_slices = 600;
}

SegmentedLine::SegmentedLine(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, const QString& name,
                             const QColor& colour)
    : chart_(chart), x_(x), y_(y), name_(name), colour_(colour) {
    addSeries();  // the legend entry, also while the line has no point
}

SegmentedLine::~SegmentedLine() {
    for (QLineSeries* series : series_) {
        chart_->removeSeries(series);
        delete series;
    }
}

QLineSeries* SegmentedLine::addSeries() {
    auto* series = new QLineSeries;
    series->setName(name_);
    QPen pen(colour_);
    pen.setWidthF(1.5);
    series->setPen(pen);
    series->setColor(colour_);
    chart_->addSeries(series);
    series->attachAxis(x_);
    series->attachAxis(y_);
    if (!series_.empty())
        for (QLegendMarker* marker : chart_->legend()->markers(series)) marker->setVisible(false);
    series_.push_back(series);
    return series;
}

void SegmentedLine::show(const std::vector<Segment>& segments, std::size_t changed_from, double lo, double hi) {
    while (series_.size() > std::max<std::size_t>(segments.size(), 1)) {
        chart_->removeSeries(series_.back());
        delete series_.back();
        series_.pop_back();
    }
    if (segments.empty()) {
        series_.front()->clear();
        return;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i >= series_.size()) addSeries();
        QLineSeries* series = series_[i];
        if (i < changed_from && series->count() > 0) continue;
        // One replace is one redraw; appending point by point redraws the whole line at every point. Qt Charts
        // lays out every point given (an outline of the whole path with it), so a long run is given thinned.
        series->replace(thin(segments[i], lo, hi, thin_slices));
        series->setPointsVisible(segments[i].size() == 1);  // a lone value between two gaps
    }
}

namespace {

class CloseWith : public QObject {
public:
    CloseWith(QWidget* window, QWidget* owner_window) : QObject(window), window_(window) {
        owner_window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // A hide that is not spontaneous is a close or a hide by the program; minimising is spontaneous.
        if (event->type() == QEvent::Hide && !event->spontaneous()) window_->close();
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

void close_with(QWidget* window, QWidget* owner) { new CloseWith(window, owner->window()); }

QColor line_colour(int n) {
    static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                                     QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                     QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22),
                                     QColor(0x17, 0xbe, 0xcf)};
    constexpr int count = sizeof colours / sizeof colours[0];
    return colours[((n % count) + count) % count];
}

void set_time_marks(QCategoryAxis* axis, double width, double spacing) {
    const int most = std::max(2, static_cast<int>(width / spacing));
    const std::vector<TimeTick> ticks = time_ticks(axis->min(), axis->max(), most);
    // Unchanged marks are left alone: each change lays the chart out again, which asks for the marks again.
    QStringList labels;
    for (const TimeTick& tick : ticks) labels.append(tick.label);
    if (labels == axis->categoriesLabels() && axis->startValue() == axis->min()) return;
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    axis->setStartValue(axis->min());
    for (const TimeTick& tick : ticks) axis->append(tick.label, tick.at);
}

void save_chart_png(QWidget* view) {
    const QString title = QStringLiteral("Ошибка");
    const QString path =
        ui::choose_save_file(view, {QStringLiteral("PNG Files (*.png);;All Files (*.*)"), QStringLiteral("png")});
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) &&
        !ui::ask_yes_no(view, QStringLiteral("Предупреждение"), QStringLiteral("Файл существует. Перезаписать ?")))
        return;
    const QImage image = view->grab().toImage();
    // Written beside the old file and renamed into place, so a failure leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        ui::show_error(view, title, QStringLiteral("График не сохранен\n") + file.errorString());
        return;
    }
    ui::show_info(view, QStringLiteral("Информация"), QStringLiteral("График сохранен"));
}

}  // namespace tamris::charts
