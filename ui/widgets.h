// Sizes as the device's documents give them: in characters of the widget's own font.
#pragma once

class QWidget;

namespace tamris::ui {

// The width of `chars` digits in `widget`'s font (make the widget with its parent first, so the font is the tab's).
int char_width(const QWidget* widget, int chars);

}  // namespace tamris::ui
