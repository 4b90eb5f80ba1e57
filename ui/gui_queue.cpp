#include "ui/gui_queue.h"

#include "ui/post.h"

namespace tamris::ui {

void GuiQueue::post(std::function<void()> change) {
    bool schedule = false;
    {
        std::lock_guard guard(mutex_);
        changes_.push_back(std::move(change));
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) ui::post(context_, [this] { drain(); });
}

void GuiQueue::drain() {
    // Only what is there now: what a running worker adds meanwhile waits for the next hand-over, behind the
    // timers and paints that are already due. Taken in one go, so that the worker's posts rarely meet a held lock.
    std::deque<std::function<void()>> now;
    {
        std::lock_guard guard(mutex_);
        now.swap(changes_);
    }
    const auto deadline = std::chrono::steady_clock::now() + slice;
    while (!now.empty()) {
        const auto change = std::move(now.front());
        now.pop_front();
        change();
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (slice_end_) slice_end_();
    bool again = false;
    {
        std::lock_guard guard(mutex_);
        // What the slice left goes back before what arrived meanwhile.
        if (!now.empty()) {
            now.insert(now.end(), std::make_move_iterator(changes_.begin()), std::make_move_iterator(changes_.end()));
            changes_.swap(now);
        }
        again = !changes_.empty();
        if (!again) scheduled_ = false;
    }
    if (again) ui::post(context_, [this] { drain(); });
}

}  // namespace tamris::ui
