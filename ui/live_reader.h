// The worker skeleton shared by the live readers of the points, channels and heat-systems tabs: one thread per
// start, the stop request and running flag in config, the tab's cycle lock, the selected-tab check at the top of
// every cycle, widget changes handed to the GUI thread in order, a status report after each cycle and the error
// path. A tab supplies only its cycle.
//
// Two things the flags in config cannot carry on their own:
//
// Restart while the old worker finishes its cycle. Stop requests are seen only at the top of a cycle, and the
// start button is enabled again at once, so a new start may come while the old worker is still reading. Each
// start therefore gets a run of its own with a private stop token; a start stops the token of the run it replaces
// before clearing config's request. The new worker waits for the cycle lock, i.e. for the old cycle's end; the old
// worker, back at the top, finds its token stopped and ends without a trace (a replaced run never touches flags,
// buttons or status, so it cannot undo the new run's state). Cycles of two runs never overlap and no replaced run
// begins another cycle. The GUI thread only flips tokens; it never waits for a worker.
//
// A stop asked for by a settings command. The command sets config's request and clears it again when it ends,
// possibly before the worker has got back to the top of its cycle. So commands and stop buttons ask through
// requestStop(), which also stops the current run's token, and a token is never cleared: the reading ends at its
// next top whatever happens to the flag meanwhile, and stays ended until the user starts it again. Nobody waits
// for anybody. (A request set directly in config is honoured too, as long as it stands at the top.)
//
// The top checks run before the cycle lock is taken and again once it is held, since a restart or a stop may
// have come while the previous cycle held it.
//
// Every effect of a run's end (flags, buttons, status, the error box) is applied on the GUI thread and only if the
// run is still the current one, so an end that arrives after a newer start is dropped.
//
// Use (tabs/points.cpp is the example): fill a LiveReaderSetup in the tab's constructor and keep the reader as the
// tab's last member or reset it first in the destructor (it joins its workers). The start button calls
// start(sub-tab), the stop button requestStop() plus its own button and status work, a settings command (through
// SettingsCommand) stopForCommand() while the running flag is 1. The cycle reads through the register layer and hands
// every widget or text-variable change to cycle.post(); it never touches a widget itself.
#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/gui_queue.h"

class QEventLoop;
class QObject;

namespace tamris::ui {

class TextVariable;

// Why a reading ended (GUI-thread hooks get it).
enum class LiveExit {
    stopped,       // a stop request seen at the top of a cycle
    tab_left,      // the tab is no longer the selected main tab
    view_changed,  // the sub-tab the reading was started for is no longer selected
    failed,        // a value that must be a number could not be read
};

// What a cycle sees of its run: the sub-tab it was started for and the way to the GUI thread.
class LiveCycle {
public:
    int view() const { return view_; }
    // Runs `change` on the GUI thread after everything this reader posted before.
    void post(std::function<void()> change) { queue_.post(std::move(change)); }
    // True only while the reader is being destroyed: a cycle may give up between reads then.
    bool cancelled() const { return cancelled_.load(); }

private:
    friend class LiveReader;
    LiveCycle(int view, GuiQueue& queue, const std::atomic<bool>& cancelled)
        : view_(view), queue_(queue), cancelled_(cancelled) {}
    int view_;
    GuiQueue& queue_;
    const std::atomic<bool>& cancelled_;
};

struct LiveReaderSetup {
    QObject* context = nullptr;                // the tab; GUI-thread work is dropped once it is destroyed
    int tab_index = 0;                         // config::tab_num while the tab is selected
    std::atomic<int>* stop_request = nullptr;  // config's stop request of this reader
    std::atomic<int>* running = nullptr;       // config's running flag of this reader, if it has one
    TextVariable* status_variable = nullptr;   // start-button variable through which cycles report
    QString error_text;                        // text of the "Ошибка" box when a cycle fails
    // Worker thread, optional: false when `view`, the sub-tab the reading was started for, is no longer the
    // selected one (read it from a record the GUI thread keeps in an atomic, never from widgets).
    std::function<bool(int view)> view_current;
    // GUI thread: button states; true while reading (start disabled, stop enabled).
    std::function<void(bool reading)> show_reading;
    // GUI thread, optional: the tab's own effects of an end, after the common ones.
    std::function<void(LiveExit)> on_exit;
    // Worker thread: one reading cycle under the lock; false when a required read failed (the cycle is
    // abandoned and the reading ends with LiveExit::failed).
    std::function<bool(LiveCycle&)> cycle;
};

class LiveReader {
public:
    explicit LiveReader(LiveReaderSetup setup);
    ~LiveReader();  // stops every run and waits for its thread
    LiveReader(const LiveReader&) = delete;
    LiveReader& operator=(const LiveReader&) = delete;

    // GUI thread. Clears the stop request and starts a new run for sub-tab `view` (replacing the current run, see
    // above).
    void start(int view = 0);
    // GUI thread. Sets the stop request and stops the current run's token; never waits.
    void requestStop();
    // GUI thread. The same for a settings command: the cycle under way still finishes, but its status report is
    // dropped, so that it cannot land after the command's end and stand for the command's outcome.
    void stopForCommand();
    // GUI thread. stopForCommand(), then returns once the run's end has been applied, the window painting
    // meanwhile: for whatever must not share the bus with a cycle or must not see the reading end later (a write
    // that takes the texts the cycle refreshes, closing the link).
    void stopAndWait();
    // GUI thread: a run is current (started and its end not yet applied).
    bool reading() const { return current_ != nullptr; }
    // GUI thread. Returns once no run is current, its end applied; meanwhile the window keeps painting and the
    // workers' changes arrive, user input waits. For a command that must not take its texts while a cycle may
    // still overwrite them. Stop the run first, or this waits for the reading to end by itself.
    void waitForEnd();

    std::mutex& lock() { return lock_; }  // the tab's cycle lock

    // Runs `change` on the GUI thread in order with the workers' changes (for a tab's own GUI-thread work that
    // must not overtake them).
    void post(std::function<void()> change) { queue_.post(std::move(change)); }

private:
    struct Run {
        explicit Run(int v) : view(v) {}
        std::atomic<bool> stop{false};
        std::atomic<bool> quiet{false};  // stopped by a command: no more status reports
        const int view;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void work(const std::shared_ptr<Run>& run);                              // worker thread
    std::optional<LiveExit> exitAtTop(const Run& run) const;                 // worker thread
    void applyEnd(const std::shared_ptr<Run>& run, LiveExit why, bool box);  // GUI thread
    void reapFinished();

    LiveReaderSetup setup_;
    std::mutex lock_;
    GuiQueue queue_;
    std::shared_ptr<Run> current_;  // GUI thread only
    std::list<Worker> workers_;     // GUI thread only
    std::atomic<bool> cancelled_{false};
    QEventLoop* ending_ = nullptr;  // GUI thread only: the loop of waitForEnd()
};

}  // namespace tamris::ui
