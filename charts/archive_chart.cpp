/*
 * Plots the chosen columns of an archive table model as lines against archive time, keeping one
 * Line per checked column in lines_, sorted by column. Check changes, inserted rows and model
 * resets update the lines' data and then call schedule(). schedule() starts a single-shot timer,
 * so a burst of changes is drawn by one flush(). flush() fits the axes to the data unless the user
 * has zoomed, then redraws each line from its first changed segment. It redraws a line whole when
 * the time range has changed since the last draw.
 */
#include "charts/archive_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "archive/record.h"
#include "archive/table_model.h"
#include "charts/close_with.h"
#include "charts/line_colour.h"
#include "charts/save_png.h"
#include "charts/segmented_line.h"
#include "charts/time_ticks.h"
#include "charts/zoom_chart_view.h"
#include "ui/widgets.h"

namespace tamris::charts {

namespace {
// Each list item stores its model column under this role, so itemChanged and setChosen can map an
// item back to its column.
constexpr int column_role = Qt::UserRole + 1;
// Changes that arrive within this many milliseconds of the first one are drawn together by a
// single flush.
constexpr int batch_ms = 150;
}  // namespace

// Pairs a column's collected points (ArchiveLine) with the SegmentedLine that shows them on the
// given chart and axes.
struct ArchiveChartWindow::Line {
    Line(int column, QChart* chart, QAbstractAxis* x, QAbstractAxis* y, const QString& name, const QColor& colour)
        : data(column), drawn(chart, x, y, name, colour) {}
    ArchiveLine data;
    SegmentedLine drawn;
};

ArchiveChartWindow::ArchiveChartWindow(const archive::TableModel* model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
    setWindowTitle(QStringLiteral("График архива"));
    if (parent) close_with(this, parent);
    setObjectName(QStringLiteral("archive_chart"));
    tamris::ui::close_on_escape(this);
    resize(1200, 700);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    time_axis_ = new QCategoryAxis;
    time_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    time_axis_->setTitleText(QStringLiteral("Время архивации"));
    time_axis_->setRange(0, 1);
    value_axis_ = new QValueAxis;
    chart_->addAxis(time_axis_, Qt::AlignBottom);
    chart_->addAxis(value_axis_, Qt::AlignLeft);
    view_ = new ZoomChartView(chart_, this);
    view_->setObjectName(QStringLiteral("chart_view"));

    columns_ = new QListWidget(this);
    columns_->setObjectName(QStringLiteral("chart_columns"));
    columns_->setFixedWidth(250);
    // Only chartable columns get an entry; each starts unchecked under its trimmed header text.
    for (int c = 0; c < archive::column_count; ++c) {
        if (!chartable(c)) continue;
        auto* item = new QListWidgetItem(model_->headerData(c, Qt::Horizontal).toString().trimmed(), columns_);
        item->setData(column_role, c);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }

    auto* reset_zoom = new QPushButton(QStringLiteral("Сбросить масштаб"), this);
    reset_zoom->setObjectName(QStringLiteral("reset_zoom"));
    auto* save = new QPushButton(QStringLiteral("Сохранить PNG"), this);
    save->setObjectName(QStringLiteral("save_png"));
    connect(reset_zoom, &QPushButton::clicked, this, &ArchiveChartWindow::resetZoom);
    connect(save, &QPushButton::clicked, this, &ArchiveChartWindow::savePng);

    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Столбцы"), this));
    side->addWidget(columns_, 1);
    side->addWidget(reset_zoom);
    side->addWidget(save);
    side->addWidget(new QLabel(QStringLiteral("Колесо мыши и рамка: масштаб,\nправая кнопка: назад"), this));
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(side);
    layout->addWidget(view_, 1);

    batch_ = new QTimer(this);
    batch_->setSingleShot(true);
    batch_->setInterval(batch_ms);
    connect(batch_, &QTimer::timeout, this, &ArchiveChartWindow::flush);
    // Only the inserted row range matters; the parent index is ignored.
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsArrived(first, last); });
    connect(model_, &QAbstractItemModel::modelReset, this, &ArchiveChartWindow::reset);
    // Marks anew whenever the range or the width changes (zoom, new records, a resized window).
    const auto marks = [this] { set_time_marks(time_axis_, chart_->plotArea().width()); };
    connect(time_axis_, &QCategoryAxis::rangeChanged, this, marks);
    // Long lines are drawn thinned to what is shown: a zoom draws them anew.
    connect(time_axis_, &QCategoryAxis::rangeChanged, this, [this] {
        range_changed_ = true;
        schedule();
    });
    connect(chart_, &QChart::plotAreaChanged, this, marks);
    connect(columns_, &QListWidget::itemChanged, this, &ArchiveChartWindow::itemChanged);

    // Heat 1 of heat system 1 to begin with, so that the window opens on a line.
    setChosen(2, true);
    flush();
}

// The body runs before the base QWidget destructor deletes the child widgets, so the lines go
// while the chart's view still exists.
ArchiveChartWindow::~ArchiveChartWindow() { lines_.clear(); }

// Only changes the check state; lines are added or removed by itemChanged in response. A column
// with no entry is ignored.
void ArchiveChartWindow::setChosen(int column, bool chosen) {
    for (int i = 0; i < columns_->count(); ++i) {
        QListWidgetItem* item = columns_->item(i);
        if (item->data(column_role).toInt() == column) item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

bool ArchiveChartWindow::chosen(int column) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [column](const auto& line) { return line->data.column() == column; });
}

// Gives the segments as last drawn for a chosen column, or none if the column is not chosen.
std::vector<Segment> ArchiveChartWindow::runsOf(int column) const {
    for (const auto& line : lines_)
        if (line->data.column() == column) return line->drawn.drawn();
    return {};
}

void ArchiveChartWindow::itemChanged(QListWidgetItem* item) {
    const int column = item->data(column_role).toInt();
    const bool checked = item->checkState() == Qt::Checked;
    // The first line at or past the column is both the insertion point that keeps lines_ sorted
    // and the match to erase. For example, with lines for 2 and 7, checking 5 finds 7 and inserts
    // before it.
    const auto at = std::find_if(lines_.begin(), lines_.end(),
                                 [column](const auto& line) { return line->data.column() >= column; });
    const bool present = at != lines_.end() && (*at)->data.column() == column;
    // The item is already in the wanted state, for example after setCheckState with an unchanged
    // state, so nothing is touched.
    if (checked == present) return;
    if (!checked) {
        lines_.erase(at);
    } else {
        auto line = std::make_unique<Line>(column, chart_, time_axis_, value_axis_, item->text(), line_colour(column));
        // A new line takes every row present now; later rows reach it through rowsArrived.
        if (model_->rowCount() > 0) line->data.append(*model_, 0, model_->rowCount() - 1, model_->archive());
        lines_.insert(at, std::move(line));
    }
    schedule();
}

void ArchiveChartWindow::rowsArrived(int first, int last) {
    for (const auto& line : lines_) line->data.append(*model_, first, last, model_->archive());
    schedule();
}

// Rebuilds every line from the whole model, drops any zoom and draws at once, without waiting for
// the timer.
void ArchiveChartWindow::reset() {
    for (const auto& line : lines_) {
        line->data.clear();
        if (model_->rowCount() > 0) line->data.append(*model_, 0, model_->rowCount() - 1, model_->archive());
    }
    chart_->zoomReset();
    flush();
}

void ArchiveChartWindow::schedule() {
    if (!batch_->isActive()) batch_->start();
}

void ArchiveChartWindow::flush() {
    batch_->stop();
    fitRanges();
    // Read after fitRanges, because the range it sets emits rangeChanged, which raises the flag.
    const bool all = range_changed_;
    range_changed_ = false;
    for (const auto& line : lines_) {
        // Returns the index of the first segment changed since the last take. show redraws from
        // there, clipped to the axis range now shown.
        const std::size_t changed = line->data.takeChangedFrom();
        line->drawn.show(line->data.segments(), all ? 0 : changed, time_axis_->min(), time_axis_->max());
    }
    range_changed_ = false;  // the range the lines were just drawn for
}

// Follows the data until the user zooms; "Сбросить масштаб" gives the data back its whole range.
void ArchiveChartWindow::fitRanges() {
    // While zoomed, the axes stay where the user put them.
    if (chart_->isZoomed()) return;
    double min_x = std::numeric_limits<double>::max(), max_x = std::numeric_limits<double>::lowest();
    double min_y = min_x, max_y = max_x;
    for (const auto& line : lines_) {
        if (line->data.empty()) continue;
        min_x = std::min(min_x, line->data.minX());
        max_x = std::max(max_x, line->data.maxX());
        min_y = std::min(min_y, line->data.minY());
        max_y = std::max(max_y, line->data.maxY());
    }
    // No line has data (min_x is still the largest double), so both axes fall back to 0..1.
    if (min_x > max_x) {
        value_axis_->setRange(0, 1);
        time_axis_->setRange(0, 1);
        return;
    }
    // Gives the time axis at least a 60-unit span; a single record at t shows as t..t+60.
    if (max_x - min_x < 60) max_x = min_x + 60;
    // The pad is 5% of the value span. A flat line at 20 gets max(1, 1) = 1, giving 19..21; a flat
    // line at 0 still gets 1.
    const double pad = max_y > min_y ? (max_y - min_y) * 0.05 : std::max(1.0, std::abs(max_y) * 0.05);
    value_axis_->setRange(min_y - pad, max_y + pad);
    value_axis_->applyNiceNumbers();
    time_axis_->setRange(min_x, max_x);
    set_time_marks(time_axis_, chart_->plotArea().width());
}

// Once zoomReset clears the zoom, fitRanges is no longer skipped and restores the data's whole
// range.
void ArchiveChartWindow::resetZoom() {
    chart_->zoomReset();
    fitRanges();
}

void ArchiveChartWindow::savePng() { save_chart_png(view_); }

}  // namespace tamris::charts
