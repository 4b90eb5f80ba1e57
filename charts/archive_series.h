// The points of one archive column as a chart draws them: x the record time in device seconds, y the number the
// table shows, taken from the table model itself, so a chart never shows anything the table does not. A lost
// record is a gap, never a zero: an absent row breaks the line, and so does a step between two records longer
// than one archive period (the lost record's row was left out of the table).
#pragma once
#include <QList>
#include <QPointF>
#include <cstddef>
#include <vector>

class QAbstractItemModel;

namespace tamris::charts {

using Segment = QList<QPointF>;  // one unbroken run of a line

// What is drawn of a long run: within [lo, hi] the first, lowest, highest and last point of each of `slices`
// equal slices of time, in time order, and the nearest point outside on either side. Drawn at the chart's width
// it looks as the whole run does, and costs what the width costs rather than what the run's length costs. A run
// with at most four points to each slice it spans within the range, or an empty range, is returned whole.
Segment thin(const Segment& points, double lo, double hi, int slices);

// Columns that hold quantities (heat, masses, hours, temperatures, pressures): not the row number, the time or the
// state words.
bool chartable(int column);

// The longest step from one record of `archive` to the next: a month is 28 to 31 days, two are at least 59.
double longest_step(int archive);

class ArchiveLine {
public:
    explicit ArchiveLine(int column) : column_(column) {}

    int column() const { return column_; }
    // Takes the model's rows `first` to `last` (appended after those already taken) of an archive of `kind`.
    void append(const QAbstractItemModel& model, int first, int last, int kind);
    void clear();

    const std::vector<Segment>& segments() const { return segments_; }
    // The first segment changed since the last call (segments before it are as they were).
    std::size_t takeChangedFrom();
    bool empty() const { return points_ == 0; }
    double minX() const { return min_x_; }
    double maxX() const { return max_x_; }
    double minY() const { return min_y_; }
    double maxY() const { return max_y_; }

private:
    int column_;
    std::vector<Segment> segments_;
    std::size_t changed_from_ = 0;
    bool broken_ = true;  // the next point starts a new segment
    bool have_last_ = false;
    double last_x_ = 0;
    std::size_t points_ = 0;
    double min_x_ = 0, max_x_ = 0, min_y_ = 0, max_y_ = 0;
};

}  // namespace tamris::charts
