/*
 * Paints a fixed-size circle, red while on and grey while off, and mirrors the state as the
 * accessible description "on" or "off".
 */
#include "ui/lamp.h"

#include <QPainter>

namespace tamris::ui {

Lamp::Lamp(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter) {
    // The two extra pixels leave a one-pixel margin, so the 1-pixel outline drawn from (1,1) is
    // not clipped.
    setFixedSize(diameter_ + 2, diameter_ + 2);
    setAccessibleDescription(QStringLiteral("off"));
}

void Lamp::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    // The description change gives screen readers the state, since colour alone does not.
    setAccessibleDescription(on_ ? QStringLiteral("on") : QStringLiteral("off"));
    update();
}

QSize Lamp::sizeHint() const { return {diameter_ + 2, diameter_ + 2}; }

void Lamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(on_ ? QColor(Qt::red) : QColor(Qt::gray));
    painter.drawEllipse(QRectF(1, 1, diameter_, diameter_));
}

}  // namespace tamris::ui
