// Tab goes through a tab's controls in reading order: frame by frame (a group box, a notebook), and within a frame
// row by row from the top, each row from the left, as the controls are laid out, not as they happened to be made. A
// control under its heading label (the label's buddy) is read in the heading's row.
//
// The order comes from the laid-out geometry, so it is put right when the widgets have their places: whenever the
// kept widget is shown (the main notebook shows a tab when it is selected), and once a view built inside it later
// (a sub-tab's) is shown or resized.
#pragma once
#include <QRect>
#include <vector>

class QWidget;

namespace tamris::ui {

// Keeps `root`'s Tab order in reading order from now on (GUI thread, once per root).
void keep_reading_order(QWidget* root);

// A view was built inside a kept root: its order is put right once the view is in place. Nothing if no ancestor is
// kept (a tab under construction: its own show orders it).
void reading_order_changed(QWidget* view);

// Now, as laid out: `root`'s shown controls in reading order, and the focus chain made to follow it.
std::vector<QWidget*> put_in_reading_order(QWidget* root);

// The reading order of places in one frame: indices into `places`. A place comes after every place above it
// (wholly) and after every place of its row (overlapping it vertically) to its left; the rest by top, then left.
std::vector<int> reading_order(const std::vector<QRect>& places);

}  // namespace tamris::ui
