// Marks of a time axis in device seconds, which have no zone: the labels are the device's own wall-clock times,
// as the archive table writes them, whatever the workstation's zone.
#pragma once
#include <QString>
#include <vector>

class QCategoryAxis;

namespace tamris::charts {

struct TimeTick {
    double at;  // device seconds
    QString label;
};

// Round marks (whole minutes, hours, days, months) within [from, to], at most `most` of them.
std::vector<TimeTick> time_ticks(double from, double to, int most);

// Those marks over the axis's range, about one per `spacing` pixels of `width`.
void set_time_marks(QCategoryAxis* axis, double width, double spacing = 110);

}  // namespace tamris::charts
