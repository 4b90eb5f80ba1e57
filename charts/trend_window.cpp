/*
 * Draws the trend buffer into two charts, flow above temperature, each with a date-time axis, a
 * value axis and one SegmentedLine per point. changed() only arms a 250 ms single-shot timer, so a
 * burst of samples ends in one redraw. redraw compares the buffer's version with the one it drew
 * last and does nothing when they match. Each redraw rebuilds every line from the buffer. Unless
 * the user has zoomed a chart, it also sets that chart's time axis to the ten minutes up to the
 * newest sample and its value axis to the data.
 */
#include "charts/trend_window.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLegend>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "charts/close_with.h"
#include "charts/line_colour.h"
#include "charts/segmented_line.h"
#include "charts/zoom_chart_view.h"
#include "ui/widgets.h"

namespace tamris::charts {

namespace {
constexpr int batch_ms = 250;
const QString reading_text = QStringLiteral("Чтение данных идет");
const QString paused_text = QStringLiteral("Чтение остановлено: тренд стоит");
}  // namespace

// Each line's destructor takes its series and item off `chart`, so the lines are reset explicitly,
// while that chart still exists.
struct TrendWindow::Panel {
    QChart* chart = nullptr;
    QDateTimeAxis* time = nullptr;
    QValueAxis* value = nullptr;
    ZoomChartView* view = nullptr;
    std::array<std::unique_ptr<SegmentedLine>, trend_points> lines;
    ~Panel() {
        for (auto& line : lines) line.reset();
    }
};

TrendWindow::TrendWindow(const TrendBuffer* buffer, QWidget* parent) : QWidget(parent, Qt::Window), buffer_(buffer) {
    setWindowTitle(QStringLiteral("Тренд точек"));
    if (parent) close_with(this, parent);
    setObjectName(QStringLiteral("points_trend"));
    tamris::ui::close_on_escape(this);
    resize(1100, 760);
    auto* layout = new QVBoxLayout(this);
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("trend_state"));
    layout->addWidget(state_);
    const QString titles[] = {QStringLiteral("Расход, м3/ч"), QStringLiteral("Температура, С")};
    // q 0 is flow and 1 is temperature; the same index picks the quantity in redraw, runsOf and
    // chart.
    for (int q = 0; q < 2; ++q) {
        auto panel = std::make_unique<Panel>();
        panel->chart = new QChart;
        panel->chart->setTitle(titles[q]);
        panel->chart->legend()->setAlignment(Qt::AlignRight);
        panel->time = new QDateTimeAxis;
        panel->time->setFormat(QStringLiteral("HH:mm:ss"));
        panel->time->setTickCount(11);
        panel->value = new QValueAxis;
        panel->chart->addAxis(panel->time, Qt::AlignBottom);
        panel->chart->addAxis(panel->value, Qt::AlignLeft);
        for (int p = 0; p < trend_points; ++p)
            panel->lines[p] = std::make_unique<SegmentedLine>(panel->chart, panel->time, panel->value,
                                                              QStringLiteral("Точка %1").arg(p + 1), line_colour(p));
        panel->view = new ZoomChartView(panel->chart, this);
        panel->view->setObjectName(q == 0 ? QStringLiteral("trend_flow") : QStringLiteral("trend_temp"));
        layout->addWidget(panel->view, 1);
        panels_[q] = std::move(panel);
    }
    auto* buttons = new QHBoxLayout;
    auto* reset_zoom = new QPushButton(QStringLiteral("Сбросить масштаб"), this);
    reset_zoom->setObjectName(QStringLiteral("reset_zoom"));
    buttons->addWidget(reset_zoom);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(reset_zoom, &QPushButton::clicked, this, [this] {
        for (auto& panel : panels_) panel->chart->zoomReset();
        // Makes the version check in redraw miss, so that the axes, freed by the reset, are set
        // again even if no sample has come since the last draw.
        drawn_version_ = ~std::uint64_t{0};
        redraw();
    });

    batch_ = new QTimer(this);
    // Single shot: the first change starts it, later changes find it active, so redraws come at
    // most about four times a second.
    batch_->setSingleShot(true);
    batch_->setInterval(batch_ms);
    connect(batch_, &QTimer::timeout, this, &TrendWindow::redraw);
    setReading(false);
    // drawn_version_ starts at ~0 and differs from the buffer's, so even an empty buffer gets its
    // axes here: the last ten minutes of the clock and a value range of 0 to 1.
    redraw();
}

TrendWindow::~TrendWindow() {
    // The panels, and with them the lines, go first, while the child views and the charts they
    // hold are still alive.
    for (auto& panel : panels_) panel.reset();
}

void TrendWindow::changed() {
    // An already running timer is left alone, so the first change of a burst sets the deadline.
    if (!batch_->isActive()) batch_->start();
}

void TrendWindow::setReading(bool reading) { state_->setText(reading ? reading_text : paused_text); }

QString TrendWindow::state() const { return state_->text(); }

void TrendWindow::redraw() {
    // A redraw now makes any pending one needless.
    batch_->stop();
    if (buffer_->version() == drawn_version_) return;
    drawn_version_ = buffer_->version();
    // The newest sample's time, or the clock's now when the buffer is empty.
    const qint64 newest = buffer_->newest();
    for (int q = 0; q < 2; ++q) {
        Panel& panel = *panels_[q];
        const auto quantity = q == 0 ? TrendQuantity::flow : TrendQuantity::temperature;
        // The bounds start inverted; if no point of any line is finite they stay so, and the range
        // falls back to 0 to 1 below.
        double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
        for (int p = 0; p < trend_points; ++p) {
            const std::vector<Segment> segments = buffer_->segments(p + 1, quantity);
            for (const Segment& segment : segments)
                for (const QPointF& point : segment) {
                    low = std::min(low, point.y());
                    high = std::max(high, point.y());
                }
            // changed_from 0: every run is handed over as new on each redraw.
            panel.lines[p]->show(segments, 0, static_cast<double>(newest - trend_span_ms), static_cast<double>(newest));
        }
        // A zoomed chart still gets its lines updated; only its axes are kept.
        if (panel.chart->isZoomed()) continue;  // the user's view stays until "Сбросить масштаб"
        // The whole ten minutes up to the newest sample, so that the time scale stands still.
        panel.time->setRange(QDateTime::fromMSecsSinceEpoch(newest - trend_span_ms),
                             QDateTime::fromMSecsSinceEpoch(newest));
        if (low > high) {
            panel.value->setRange(0, 1);
            continue;
        }
        // Values 20 to 30 give a pad of 0.5 and a range of 19.5 to 30.5. A flat 50 gives max(1,
        // 2.5) = 2.5, so 47.5 to 52.5; a flat 0 gives a pad of 1.
        const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
        panel.value->setRange(low - pad, high + pad);
        panel.value->applyNiceNumbers();
    }
}

std::vector<Segment> TrendWindow::runsOf(TrendQuantity quantity, int point) const {
    return panels_[quantity == TrendQuantity::flow ? 0 : 1]->lines[static_cast<std::size_t>(point - 1)]->drawn();
}

QChart* TrendWindow::chart(TrendQuantity quantity) const {
    return panels_[quantity == TrendQuantity::flow ? 0 : 1]->chart;
}

}  // namespace tamris::charts
