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
    // timers and paints that are already due.
    std::size_t budget = 0;
    {
        std::lock_guard guard(mutex_);
        budget = changes_.size();
    }
    for (; budget > 0; --budget) {
        std::function<void()> change;
        {
            std::lock_guard guard(mutex_);
            if (changes_.empty()) break;  // a nested drain (a change ran an event loop) took the rest
            change = std::move(changes_.front());
            changes_.pop_front();
        }
        change();
    }
    bool again = false;
    {
        std::lock_guard guard(mutex_);
        again = !changes_.empty();
        if (!again) scheduled_ = false;
    }
    if (again) ui::post(context_, [this] { drain(); });
}

}  // namespace tamris::ui
