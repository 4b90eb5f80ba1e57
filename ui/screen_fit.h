// Every window of the program lies in its screen's work area, title bar included: a field laptop's 1366×768 less
// its panel is smaller than the main window as designed.
//
// The frame a window manager puts round a window is known only some time after the window is shown (the manager
// reparents it, then says how thick the frame is), so a window is fitted when shown, again whenever its frame
// margins change, and again when it moves to another screen or the screen's work area changes. Where a window fits as
// designed it is left where the window manager put it, at its designed size.
#pragma once
#include <QMargins>
#include <QRect>
#include <optional>

class QScrollArea;
class QWidget;

namespace tamris::ui {

// Where a window of the `written` size goes in a work area `available`, with the frame the window system puts round
// it: nothing (stays as written) where it fits, else the part of the area left inside the frame, the window's own
// size no bigger than written.
std::optional<QRect> window_place(const QSize& written, const QRect& available, const QMargins& frame);

// The frame round `window` as far as the window system has told it (none before).
QMargins frame_margins(const QWidget* window);

// Fits `window` (a top-level widget) in `available` now: a fixed-size window keeps its designed size where that fits
// and takes the area's size where it does not; a resizable one is made smaller only where it is too large; either is
// moved so that its frame lies inside the area. The designed size is the one the window had when first fitted.
void fit_window(QWidget* window, const QRect& available);
void fit_window(QWidget* window);  // in its screen's work area

// Every top-level window of the application fitted from now on (GUI thread, once, after the QApplication exists).
void install_screen_fit();

// A notebook page that scrolls `content` when the page is smaller than the content needs, and shows nothing of its
// own (no frame, no scroll bar, not a stop of Tab) where it fits. Focus moving to a control inside scrolls only as
// far as needed to show it.
QScrollArea* page_area(QWidget* content);

}  // namespace tamris::ui
