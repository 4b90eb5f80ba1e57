/*
 * Picks round marks for an axis of device seconds. time_ticks tries each fixed step from a minute
 * to a week, shortest first, and takes the first step that gives at most `most` marks; past a week
 * it falls back to whole months. set_time_marks asks for as many marks as the axis width allows
 * and writes them into a QCategoryAxis as its categories. Labels are built from seconds_to_fields,
 * so they show the device's own date and clock fields with no zone applied.
 */
#include "charts/time_ticks.h"

#include <QCategoryAxis>
#include <algorithm>
#include <array>
#include <cmath>

#include "link/dates.h"

namespace tamris::charts {

namespace {

constexpr long long minute = 60, hour = 3600, day = 86400;
// Tried in this order, shortest first, so the first step that fits gives the densest marks within
// `most`.
constexpr std::array<long long, 14> steps = {minute,      2 * minute, 5 * minute, 10 * minute, 15 * minute,
                                             30 * minute, hour,       2 * hour,   3 * hour,    6 * hour,
                                             12 * hour,   day,        2 * day,    7 * day};
constexpr std::array<int, 5> month_steps = {1, 2, 3, 6, 12};

QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Formats as DD/MM/YY, with " HH:MM" appended when with_time is set, each field padded to two
// digits.
QString label(long long seconds, bool with_time) {
    const DateFields f = seconds_to_fields(seconds);
    const QString date = two(f.day) + '/' + two(f.month) + '/' + two(f.year % 100);
    return with_time ? date + ' ' + two(f.hour) + ':' + two(f.minute) : date;
}

}  // namespace

std::vector<TimeTick> time_ticks(double from, double to, int most) {
    std::vector<TimeTick> ticks;
    // An empty, reversed or non-finite range, or a `most` below 1, gets no marks at all.
    if (!(to > from) || most < 1 || !std::isfinite(from) || !std::isfinite(to)) return ticks;
    const double span = to - from;
    for (const long long step : steps) {
        // A span of 7200 s with most 10 skips one minute (120 marks), two (60), five (24) and ten
        // (12), and takes fifteen minutes (8 marks).
        if (span / static_cast<double>(step) > most) continue;
        // Steps of a day or more label the date alone.
        const bool with_time = step < day;
        // The marks sit on whole multiples of the step, starting at the first one at or after
        // `from`, so they stay put as the range scrolls.
        for (long long at = static_cast<long long>(std::ceil(from / static_cast<double>(step))) * step;
             static_cast<double>(at) <= to; at += step)
            ticks.push_back({static_cast<double>(at), label(at, with_time)});
        return ticks;
    }
    // Months: from the first of the month at or after `from`.
    const double average_month = 30.44 * day;
    for (const int months : month_steps) {
        // The last and largest month step is taken even if it gives more than `most`, so a very
        // long span still gets marks.
        if (span / (months * average_month) > most && months != month_steps.back()) continue;
        DateFields first = seconds_to_fields(static_cast<long long>(std::ceil(from)));
        const bool on_first = first.day == 1 && first.hour == 0 && first.minute == 0 && first.second == 0;
        first.day = 1;
        first.hour = first.minute = first.second = 0;
        long long at = fields_to_seconds(first);
        // From 15 March 10:00, `first` becomes 1 March 00:00, which lies before `from`, so the
        // first mark moves to 1 April; from exactly 1 March 00:00 it stays.
        if (!on_first) at = add_months(at, 1);
        // Whole multiples of the step within the year, so that the marks do not wander as the range moves.
        while ((seconds_to_fields(at).month - 1) % months != 0) at = add_months(at, 1);
        // k caps the loop at 1000 marks whatever the span.
        for (int k = 0; static_cast<double>(at) <= to && k < 1000; ++k, at = add_months(at, months))
            ticks.push_back({static_cast<double>(at), label(at, false)});
        return ticks;
    }
    return ticks;
}

void set_time_marks(QCategoryAxis* axis, double width, double spacing) {
    // At least two marks are asked for; a width of 880 at the default spacing of 110 asks for at
    // most 8.
    const int most = std::max(2, static_cast<int>(width / spacing));
    const std::vector<TimeTick> ticks = time_ticks(axis->min(), axis->max(), most);
    // Unchanged marks are left alone: each change lays the chart out again, which asks for the marks again.
    QStringList labels;
    for (const TimeTick& tick : ticks) labels.append(tick.label);
    // Both the label list and the start value are compared against what the axis already has.
    if (labels == axis->categoriesLabels() && axis->startValue() == axis->min()) return;
    // QCategoryAxis keys its categories by label, so each one is removed by its label.
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    // The first category then reaches from the axis minimum up to the first mark.
    axis->setStartValue(axis->min());
    for (const TimeTick& tick : ticks) axis->append(tick.label, tick.at);
}

}  // namespace tamris::charts
