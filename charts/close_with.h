// A chart window that goes with the window it was opened from.
#pragma once

class QWidget;

namespace tamris::charts {

// `window` (a separate window) closes when `owner`'s window closes; Qt hides child widgets with their window but
// not child windows.
void close_with(QWidget* window, QWidget* owner);

}  // namespace tamris::charts
