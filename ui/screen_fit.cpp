#include "ui/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace tamris::ui {

namespace {

// Kept on each fitted window: its designed size, whether that size is fixed, the frame it was last fitted with, and
// whether it was made smaller than designed.
const char* const written_property = "tamris_written_size";
const char* const fixed_property = "tamris_fixed_size";
const char* const frame_property = "tamris_fitted_frame";
const char* const shrunk_property = "tamris_shrunk";

// Windows the window manager does not frame or place, and that close by themselves.
bool fitted_kind(const QWidget* w) {
    if (!w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop &&
           type != Qt::SubWindow;
}

QRect frame_as_rect(const QMargins& m) { return {m.left(), m.top(), m.right(), m.bottom()}; }

class ScreenFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (w == nullptr || !fitted_kind(w) || !w->isVisible()) return false;
        if (type == QEvent::Show) {
            follow_screen(w);
            fit_window(w);
            watch_frame(w);
        } else if (w->property(frame_property).toRect() != frame_as_rect(frame_margins(w))) {
            fit_window(w);  // the window manager has framed it, or framed it anew
        }
        return false;
    }

private:
    // A window manager that frames a window without moving it (the client stays where it was, the frame grows round
    // it) sends no event Qt passes on: for a while after the window is shown, its frame is looked at again.
    static void watch_frame(QWidget* w) {
        auto* timer = new QTimer(w);
        timer->setInterval(100);
        QObject::connect(timer, &QTimer::timeout, w, [w, timer, ticks = 0]() mutable {
            if (w->isVisible() && w->property(frame_property).toRect() != frame_as_rect(frame_margins(w)))
                fit_window(w);
            if (++ticks >= 30 || !w->isVisible()) timer->deleteLater();
        });
        timer->start();
    }

    // Another screen, or this screen's panels changed: the work area is another.
    static void follow_screen(QWidget* w) {
        QWindow* handle = w->windowHandle();
        if (handle == nullptr || handle->property("tamris_follows_screen").toBool()) return;
        handle->setProperty("tamris_follows_screen", true);
        const QPointer<QWidget> window(w);
        const auto refit = [window] {
            if (window && window->isVisible()) fit_window(window);
        };
        QObject::connect(handle, &QWindow::screenChanged, w, refit);
        for (QScreen* screen : QGuiApplication::screens())
            QObject::connect(screen, &QScreen::availableGeometryChanged, w, refit);
    }
};

}  // namespace

std::optional<QRect> window_place(const QSize& written, const QRect& available, const QMargins& frame) {
    const QRect inside = available.marginsRemoved(frame);
    if (written.width() <= inside.width() && written.height() <= inside.height()) return std::nullopt;
    return QRect(inside.topLeft(), written.boundedTo(inside.size()));
}

QMargins frame_margins(const QWidget* window) {
    if (!window->isVisible()) return {};
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void fit_window(QWidget* window, const QRect& available) {
    if (!window->property(written_property).isValid()) {
        const bool fixed = window->minimumSize() == window->maximumSize();
        window->setProperty(fixed_property, fixed);
        window->setProperty(written_property, fixed ? window->minimumSize() : window->size());
    }
    const QSize written = window->property(written_property).toSize();
    const bool fixed = window->property(fixed_property).toBool();
    const QMargins frame = frame_margins(window);
    window->setProperty(frame_property, frame_as_rect(frame));
    const std::optional<QRect> place = window_place(written, available, frame);
    // A fixed window is given back its designed size only when it was made smaller here: a dialog whose layout
    // fixes its size keeps whatever size its content has since asked for.
    if (fixed && place) {
        window->setFixedSize(place->size());
        window->setProperty(shrunk_property, true);
    } else if (fixed && window->property(shrunk_property).toBool()) {
        window->setFixedSize(written);
        window->setProperty(shrunk_property, false);
    }
    if (place) {
        if (!fixed) window->resize(window->size().boundedTo(place->size()));
        window->move(place->topLeft() - QPoint(frame.left(), frame.top()));  // a window's pos is its frame's
        return;
    }
    // It fits: where the window manager or its opener put it, unless part of it is off the area.
    const QRect outer = QRect(window->pos(), window->size()).marginsAdded(frame).translated(frame.left(), frame.top());
    if (available.contains(outer) || !window->isVisible()) return;
    const int x = std::clamp(outer.x(), available.left(), available.right() + 1 - outer.width());
    const int y = std::clamp(outer.y(), available.top(), available.bottom() + 1 - outer.height());
    window->move(x, y);
}

void fit_window(QWidget* window) {
    if (const QScreen* screen = window->screen()) fit_window(window, screen->availableGeometry());
}

void install_screen_fit() { qApp->installEventFilter(new ScreenFit(qApp)); }

namespace {

// Scrolls as far as a control needs, whatever moved focus to it (Tab, a click, a sub-tab rebuilt): Qt's own area
// scrolls on Tab only, and then 50 pixels further.
class PageArea : public QScrollArea {
public:
    PageArea() {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);  // not a stop of Tab: arrows belong to the controls inside
        setWidgetResizable(true);
        static const bool follows = [] {
            QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
                for (QWidget* w = now; w != nullptr && !w->isWindow(); w = w->parentWidget())
                    if (auto* area = dynamic_cast<PageArea*>(w)) area->ensureWidgetVisible(now, 2, 2);
            });
            return true;
        }();
        (void)follows;
    }

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

}  // namespace

QScrollArea* page_area(QWidget* content) {
    auto* area = new PageArea;
    area->setWidget(content);
    // The notebook's page shows through, as it did with the content on the page itself (setWidget fills it).
    content->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

}  // namespace tamris::ui
