/*
 * Turns the table model's rows into gap-broken runs of points for a chart, and thins long runs for
 * drawing. ArchiveLine::append reads each row's time and value through the model's value role. It
 * starts a new segment at absent rows, non-finite values, backward steps or steps longer than
 * longest_step. It also tracks the value bounds and the earliest segment it touched.
 * takeChangedFrom hands that index to the drawer and resets it, so only changed runs are redrawn.
 */
#include "charts/archive_series.h"

#include <QAbstractItemModel>
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "archive/record.h"
#include "archive/table_model.h"

namespace tamris::charts {

namespace {
// Every line reads its x, the record time, from model column 1.
constexpr int time_column = 1;
}

bool chartable(int column) {
    // Anything outside 0 to column_count is refused before it can index the columns table.
    if (column < 0 || column >= archive::column_count) return false;
    switch (archive::columns[static_cast<std::size_t>(column)].shown) {
    case archive::Shown::quantity:
    case archive::Shown::hours:
    case archive::Shown::hundredths: return true;
    default: return false;
    }
}

Segment thin(const Segment& points, double lo, double hi, int slices) {
    // Returned unchanged when there are no slices, at most four points, or an empty or reversed
    // range; a NaN bound fails hi > lo too.
    if (slices < 1 || points.size() <= 4 || !(hi > lo)) return points;
    const auto by_x = [](const QPointF& p, double x) { return p.x() < x; };
    // These binary searches assume points sorted by x; [begin, end) are the points with lo <= x <=
    // hi.
    const auto begin = std::lower_bound(points.begin(), points.end(), lo, by_x);
    const auto end =
        std::upper_bound(points.begin(), points.end(), hi, [](double x, const QPointF& p) { return x < p.x(); });
    const double width = (hi - lo) / slices;
    // Counted by the slices the run spans, not by all of them: a line broken by many gaps is many short runs,
    // each of which would otherwise be drawn whole however many points it puts into a pixel.
    if (begin == end) return points;
    // Example: lo 0 and width 10, with points from x 3 to x 27, span slices 0 to 2, so spanned is
    // 3 and up to 12 points stay whole.
    const auto spanned = static_cast<qsizetype>((std::prev(end)->x() - lo) / width) -
                         static_cast<qsizetype>((begin->x() - lo) / width) + 1;
    if (end - begin <= 4 * spanned) return points;
    Segment out;
    // The nearest point outside on each side keeps the drawn line reaching the range's edges.
    if (begin != points.begin()) out.append(*(begin - 1));
    for (auto first = begin; first != end;) {
        const auto slice = static_cast<long long>((first->x() - lo) / width);
        auto last = first, low = first, high = first;
        for (auto p = first; p != end && static_cast<long long>((p->x() - lo) / width) == slice; ++p) {
            last = p;
            if (p->y() < low->y()) low = p;
            if (p->y() > high->y()) high = p;
        }
        // In time order, each point once.
        std::array<decltype(first), 4> kept{first, low, high, last};
        // Sorting the iterators puts them in time order and brings duplicates together, so a point
        // that is both first and lowest is appended once.
        std::sort(kept.begin(), kept.end());
        for (std::size_t k = 0; k < kept.size(); ++k)
            if (k == 0 || kept[k] != kept[k - 1]) out.append(*kept[k]);
        first = last + 1;
    }
    if (end != points.end()) out.append(*end);
    return out;
}

double longest_step(int archive) {
    switch (archive) {
    case archive::daily: return 1.5 * 86400;
    case archive::monthly: return 45.0 * 86400;
    default: return 1.5 * 3600;
    }
}

void ArchiveLine::append(const QAbstractItemModel& model, int first, int last, int kind) {
    const double step = longest_step(kind);
    for (int row = first; row <= last; ++row) {
        const QVariant x = model.data(model.index(row, time_column), archive::TableModel::value_role);
        const QVariant y = model.data(model.index(row, column_), archive::TableModel::value_role);
        // An absent row leaves last_x_ as it was, so the next step is measured from the last
        // record that had a time.
        if (!x.isValid() || !y.isValid()) {  // an absent row
            broken_ = true;
            continue;
        }
        const double at = x.toDouble();
        const double value = y.toDouble();
        // A step back in time or over a lost record is not a line.
        if (have_last_ && (at <= last_x_ || at - last_x_ > step)) broken_ = true;
        have_last_ = true;
        last_x_ = at;
        if (!std::isfinite(value)) {
            broken_ = true;
            continue;
        }
        // changed_from_ keeps the lowest index appended to since the last take: a new segment's
        // own index, or the last segment's when it is extended.
        if (broken_ || segments_.empty()) {
            changed_from_ = std::min(changed_from_, segments_.size());
            segments_.emplace_back();
            broken_ = false;
        } else {
            changed_from_ = std::min(changed_from_, segments_.size() - 1);
        }
        segments_.back().append(QPointF(at, value));
        // Bounds start afresh at the first point, which is why clear() need only zero points_.
        if (points_++ == 0) {
            min_x_ = max_x_ = at;
            min_y_ = max_y_ = value;
        } else {
            min_x_ = std::min(min_x_, at);
            max_x_ = std::max(max_x_, at);
            min_y_ = std::min(min_y_, value);
            max_y_ = std::max(max_y_, value);
        }
    }
}

void ArchiveLine::clear() {
    segments_.clear();
    changed_from_ = 0;
    broken_ = true;
    have_last_ = false;
    points_ = 0;
}

std::size_t ArchiveLine::takeChangedFrom() {
    const std::size_t from = changed_from_;
    // Until append touches a segment, the next call returns segments_.size(), and a draw then
    // redraws nothing.
    changed_from_ = segments_.size();
    return from;
}

}  // namespace tamris::charts
