// The colours of the charts' lines.
#pragma once
#include <QColor>

namespace tamris::charts {

// The n-th line's colour: distinct, and the same for every run of one line.
QColor line_colour(int n);

}  // namespace tamris::charts
