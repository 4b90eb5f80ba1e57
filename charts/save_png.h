// A chart saved as a picture.
#pragma once

class QWidget;

namespace tamris::charts {

// Asks for a file name and writes the view as PNG through a temporary file: "График сохранен" or the reason.
void save_chart_png(QWidget* view);

}  // namespace tamris::charts
