// The archive chart: chosen columns of the archive table over their record time, in a window of its own. It
// follows the table model (the rows as shown, difference rows included), so it changes with the table as records
// arrive and is emptied with it; records that arrive are gathered and drawn a few times a second, so a fast read
// costs the window one redraw per batch and not one per record. The choice of columns stays while the window is
// open.
#pragma once
#include <QWidget>
#include <memory>
#include <vector>

#include "charts/archive_series.h"

class QCategoryAxis;
class QChart;
class QListWidget;
class QListWidgetItem;
class QTimer;
class QValueAxis;

namespace tamris::archive {
class TableModel;
}

namespace tamris::charts {

class SegmentedLine;
class ZoomChartView;

class ArchiveChartWindow : public QWidget {
    Q_OBJECT
public:
    // A separate window over `model`; with a parent it closes and goes with the parent's window.
    explicit ArchiveChartWindow(const archive::TableModel* model, QWidget* parent = nullptr);
    ~ArchiveChartWindow() override;

    void setChosen(int column, bool chosen);  // as ticking the column's box
    bool chosen(int column) const;
    // The runs of `column` as drawn, long ones thinned, in time order (empty when not chosen).
    std::vector<Segment> runsOf(int column) const;
    QChart* chart() const { return chart_; }
    void flush();  // draws what has arrived now, instead of at the next batch
    void resetZoom();
    void savePng();

private:
    struct Line;
    void rowsArrived(int first, int last);
    void reset();
    void schedule();
    void fitRanges();
    void itemChanged(QListWidgetItem* item);

    const archive::TableModel* model_;
    QChart* chart_;
    QCategoryAxis* time_axis_;
    QValueAxis* value_axis_;
    ZoomChartView* view_;
    QListWidget* columns_;
    QTimer* batch_;
    std::vector<std::unique_ptr<Line>> lines_;  // chosen columns, in table order
    bool range_changed_ = false;                // since the lines were drawn
};

}  // namespace tamris::charts
