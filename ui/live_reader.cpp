#include "ui/live_reader.h"

#include <malloc.h>

#include <QEventLoop>
#include <QWidget>

#include "link/config.h"
#include "ui/command.h"
#include "ui/message_box.h"
#include "ui/port_lost.h"
#include "ui/post.h"

namespace tamris::ui {

namespace {

// Each reading's thread allocates from an allocator arena of its own; pages its buffers freed stay resident unless
// handed back, and over hours of readings started and stopped they add up. Under a sanitizer the allocator in use is
// the sanitizer's, not glibc's: glibc's malloc_trim then walks arenas the thread never had, and crashed in them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool glibc_allocates = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool glibc_allocates = false;
#else
constexpr bool glibc_allocates = true;
#endif
#else
constexpr bool glibc_allocates = true;
#endif

void releaseFreedMemory() {
    if constexpr (glibc_allocates) malloc_trim(0);
}

}  // namespace

LiveReader::LiveReader(LiveReaderSetup setup) : setup_(std::move(setup)), queue_(setup_.context) {}

LiveReader::~LiveReader() {
    cancelled_ = true;
    if (current_) current_->stop = true;
    // The workers never wait on the GUI thread, so each ends after at most the bus call it is in.
    for (auto& worker : workers_) worker.thread.join();
}

void LiveReader::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load()) {
            it->thread.join();  // its last statement has run; this only collects the thread
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void LiveReader::start(int view) {
    reapFinished();
    if (current_) current_->stop = true;  // the replaced run ends at its next top, silently
    setup_.stop_request->store(0);
    current_ = std::make_shared<Run>(view);
    if (setup_.running) setup_.running->store(1);
    if (setup_.show_reading) setup_.show_reading(true);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, run = current_, finished] {
                                  work(run);
                                  releaseFreedMemory();
                                  *finished = true;
                              }),
                              finished});
}

void LiveReader::requestStop() {
    setup_.stop_request->store(1);
    if (current_) current_->stop = true;
}

void LiveReader::stopForCommand() {
    if (current_) current_->quiet = true;
    requestStop();
}

void LiveReader::waitForEnd() {
    while (current_) {
        QEventLoop waiting;
        ending_ = &waiting;
        // A loop started while the application quits returns -1 at once; the workers end by themselves then.
        const int result = waiting.exec(QEventLoop::ExcludeUserInputEvents);
        ending_ = nullptr;
        if (result == -1) break;
    }
}

void LiveReader::stopAndWait() {
    if (!current_) return;
    stopForCommand();
    waitForEnd();
}

std::optional<LiveExit> LiveReader::exitAtTop(const Run& run) const {
    if (setup_.view_current && !setup_.view_current(run.view)) return LiveExit::view_changed;
    if (config::tab_num.load() != setup_.tab_index) return LiveExit::tab_left;
    if (run.stop.load() || setup_.stop_request->load() == 1) return LiveExit::stopped;
    return std::nullopt;
}

void LiveReader::work(const std::shared_ptr<Run>& run) {
    LiveCycle cycle(run->view, queue_, cancelled_);
    const auto end = [&](LiveExit why, bool box) { queue_.post([this, run, why, box] { applyEnd(run, why, box); }); };
    for (;;) {
        if (const auto why = exitAtTop(*run)) return end(*why, false);
        std::unique_lock guard(lock_);
        // Checked again: a restart or a stop may have come while the previous cycle held the lock.
        if (const auto why = exitAtTop(*run)) return end(*why, false);
        if (!setup_.cycle(cycle)) {
            // A stop asked for during the cycle silences the failure.
            const bool box = !run->stop.load() && setup_.stop_request->load() == 0;
            return end(LiveExit::failed, box);
        }
        // A run a command stopped reports nothing more: the command's own end decides the status field.
        queue_.post([this, run] {
            if (!run->quiet.load()) Command::reportLive(*setup_.status_variable, 1);
        });
    }
}

void LiveReader::applyEnd(const std::shared_ptr<Run>& run, LiveExit why, bool box) {
    if (run != current_) return;  // replaced by a newer start: leave its state alone
    current_.reset();
    if (ending_ != nullptr) ending_->quit();  // the rest of the end is applied before the waiter goes on
    if (setup_.running) setup_.running->store(0);
    // Leaving the tab or the sub-tab stops as the stop button does: the request stays until the next start.
    setup_.stop_request->store(why == LiveExit::tab_left || why == LiveExit::view_changed ? 1 : 0);
    if (setup_.show_reading) setup_.show_reading(false);
    if (why == LiveExit::failed && box) Command::reportLive(*setup_.status_variable, 0);
    if (setup_.on_exit) setup_.on_exit(why);
    // Last, so that a modal box finds the tab in its final state. A port that is gone gets the window's one box
    // instead, which names the port and closes the link.
    if (why == LiveExit::failed && box && !report_port_lost())
        show_error(qobject_cast<QWidget*>(setup_.context), QStringLiteral("Ошибка"), setup_.error_text);
}

}  // namespace tamris::ui
