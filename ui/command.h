// The command-status protocol that every handler runs, and the rule that commands run one after another.
//
// A command starts with status 0 and a write of its button's variable, and ends with status 1 and the same write
// only when its own results passed: every Reading and WriteResult it tracked succeeded, nothing it did was refused,
// and error.txt does not hold "error". A live reader's report is not one of its results: while a command is in
// progress, readers' reports do not reach the status field (they would show "Команда выполнена" and empty
// error.txt in the middle of a command whose write has just failed).
#pragma once
#include <functional>

#include "link/device_library.h"
#include "link/registers.h"
#include "ui/text_variable.h"

class QAbstractButton;

namespace tamris::ui {

class Command {
public:
    explicit Command(TextVariable& button);  // start: status 0, rewrite the caption
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // The command's own results; each returns whether that one succeeded.
    bool track(WriteResult result);
    template <class T>
    bool track(const Reading<T>& reading) {
        return track(reading.ok());
    }
    bool track(bool ok);
    void fail() { track(false); }  // something the command needed did not happen

    bool succeeded() const;  // every tracked result succeeded and error.txt does not hold "error"
    bool finish();           // status 1 and the caption rewritten when succeeded(); true then

    // Sets the status and rewrites the caption, for a button that is no command of its own (a live reading's start
    // button, its stop button).
    static void report(TextVariable& button, int status);
    // The same for a live reader's report: dropped while a command is in progress.
    static void reportLive(TextVariable& button, int status);
    static bool inProgress();  // GUI thread

private:
    TextVariable& button_;
    bool failed_ = false;
    // A command's reads fill fields that are written back as read: an equal reply is confirmed, never trusted.
    SettingsReads reads_;
};

// Runs `handler` at once when no command is in progress; otherwise after the commands in progress and those queued
// before it have ended, as a queued click would. A press can arrive during a command without being user input
// (a screen reader's press action, a timer), while the command waits on the bus and the window keeps painting.
void run_command(std::function<void()> handler);
// The button's clicks run `handler` through run_command.
void on_press(QAbstractButton* button, std::function<void()> handler);

}  // namespace tamris::ui
