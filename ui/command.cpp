/*
 * Keeps commands strictly one after another on the GUI thread. A Command object counts itself in
 * progress from construction to destruction, and a handler passed to run_command while one is in
 * progress or the queue is draining waits in a queue. run_waiting runs queued handlers under a
 * busy cursor until one leaves a command in progress. The last Command's destructor schedules the
 * queue to drain again once control is back in the event loop.
 */
#include "ui/command.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <deque>

#include "link/config.h"
#include "ui/entry_conventions.h"
#include "ui/port_lost.h"

namespace tamris::ui {

namespace {

// GUI thread only.
int commands_in_progress = 0;
// Set while run_waiting is draining, so a press arriving during a handler's nested event loop is
// queued instead of running inside it.
bool running_queue = false;
std::deque<std::function<void()>> waiting;

void run_waiting() {
    running_queue = true;
    while (!waiting.empty() && commands_in_progress == 0) {
        auto next = std::move(waiting.front());
        waiting.pop_front();
        const BusyCursor busy;
        next();
    }
    running_queue = false;
}

}  // namespace

Command::Command(TextVariable& button) : button_(button) {
    ++commands_in_progress;
    report(button_, 0);
}

Command::~Command() {
    if (failed_) report_port_lost();
    // A press that came while this command ran waits for the handler to return, not only for this object.
    if (--commands_in_progress == 0 && !running_queue && !waiting.empty())
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            // Checked again because another command may have started before this zero-delay timer
            // fired.
            if (commands_in_progress == 0 && !running_queue) run_waiting();
        });
}

bool Command::track(WriteResult result) { return track(result == WriteResult::ok); }

bool Command::track(bool ok) {
    failed_ = failed_ || !ok;
    return ok;
}

bool Command::succeeded() const { return !failed_ && !error_file_holds_error(); }

bool Command::finish() {
    if (!succeeded()) return false;
    report(button_, 1);
    return true;
}

void Command::report(TextVariable& button, int status) {
    config::status_command = status;
    button.rewrite();
}

void Command::reportLive(TextVariable& button, int status) {
    if (!inProgress()) report(button, status);
}

bool Command::inProgress() { return commands_in_progress > 0; }

void run_command(std::function<void()> handler) {
    if (running_queue || commands_in_progress > 0) {
        waiting.push_back(std::move(handler));
        return;
    }
    // A handler that can run at once still goes through the queue, so presses queued during it run
    // after it, in order.
    waiting.push_back(std::move(handler));
    run_waiting();
}

void on_press(QAbstractButton* button, std::function<void()> handler) {
    // A press waiting for a command must not outlive its button's tab.
    QObject::connect(button, &QAbstractButton::clicked, button, [button, handler = std::move(handler)] {
        // Checked when the handler finally runs: a button destroyed while its press waited in the
        // queue runs nothing.
        run_command([handler, alive = QPointer<QAbstractButton>(button)] {
            if (alive) handler();
        });
    });
}

}  // namespace tamris::ui
