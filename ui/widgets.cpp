#include "ui/widgets.h"

#include <QFontMetrics>
#include <QWidget>

namespace tamris::ui {

int char_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

}  // namespace tamris::ui
