// Shared helpers for widget tests on the offscreen platform.
//
//   gui_app()       the process's QApplication (created on first call, offscreen unless QT_QPA_PLATFORM is set),
//                   with the GUI-thread blocking runner, the entry conventions and the accessible names installed as
//                   the program installs them, and without quit-on-last-window-closed (a quit would end every later
//                   event loop of the process).
//                   Call it first in every widget test (SetUp or the top of the test).
//   settle()        processes everything posted so far (worker posts, queued text-variable writes).
//   wait_until(c)   processes events until `c()` holds or the deadline passes; returns `c()`. Use it for
//                   anything a worker thread or a timer brings about, never a sleep.
//   FontRow         a row of a test run at the usual font and at a large one (font_rows()); scaled() gives the
//                   application's font at the row's size.
//   describe(w)     a widget for a failure message: its class, object name, caption and accessible name.
//   BoxRecorder     while alive, every message box is recorded instead of shown (no modal loop); questions get
//                   the answer set with answerQuestions().
#pragma once
#include <QFont>
#include <QString>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/message_box.h"

class QApplication;
class QWidget;

namespace tamris::test {

QApplication& gui_app();
std::string describe(const QWidget* w);
void settle();
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

struct FontRow {
    const char* name;
    double scale;  // of the application's point size
};
void PrintTo(const FontRow& row, std::ostream* out);
inline constexpr FontRow font_rows[] = {{"usual_font", 1.0}, {"large_font", 1.6}};
QFont scaled(const FontRow& row);

class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();  // back to real message boxes
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    void answerQuestions(bool yes) { answer_ = yes; }
    const std::vector<ui::BoxRequest>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

private:
    std::vector<ui::BoxRequest> boxes_;
    bool answer_ = true;
};

}  // namespace tamris::test
