// What every entry of the program does, wherever a tab builds it, installed once for the application:
// - a value too long for its entry (or an editable combo box: a port path) shows its beginning (a number's sign and
//   leading digits, not "234.500000"), and the whole value as a tooltip;
// - entries, combo boxes and spin boxes carry their label's text as their accessible name (the label becomes their
//   buddy), so a screen reader says "Мульт. поправка R", not the title of the frame around them: the form row's
//   label, else the text before them in their row (a label or a mode button's), else the label above or
//   after them;
// - a push button with focus is pressed by Enter or Return as by Space (outside a dialog, Qt takes only Space);
// - while a command holds user input for longer than a moment (a connect with many repeats, a silent device), the
//   cursor shows that the program is busy (see BusyCursor).
#pragma once
#include <QTimer>

class QWidget;

namespace tamris::ui {

// GUI thread, once, after the QApplication exists. Widgets are dressed when they are first polished (shown).
void install_entry_conventions();

// While alive and after the first `delay_ms`, the application shows the busy cursor (only on the GUI thread, which
// keeps running event loops while a command waits, so the timer fires).
class BusyCursor {
public:
    explicit BusyCursor(int delay_ms = 200);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    QTimer timer_;
    bool shown_ = false;
};

}  // namespace tamris::ui
