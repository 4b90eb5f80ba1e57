// Ordered hand-over of changes from a worker to the GUI thread, shared by the live readers and the archive reader.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

class QObject;

namespace tamris::ui {

// Ordered hand-over of changes from a worker to the GUI thread. At most one hand-over event is pending at a time
// and each one runs only what had arrived when it started, and for at most `slice` (the rest at the next turn of
// the event loop), so a fast worker can neither flood the event loop nor keep its timers and paints waiting; the
// order of the posts is kept, also when a change opens a nested event loop.
class GuiQueue {
public:
    static constexpr std::chrono::milliseconds slice{8};

    explicit GuiQueue(QObject* context) : context_(context) {}
    void post(std::function<void()> change);  // any thread; never blocks on the GUI thread
    // Runs on the GUI thread after each slice of changes, before the event loop gets its turn: the place to hand a
    // slice's worth of buffered rows to a model at once.
    void setSliceEnd(std::function<void()> end) { slice_end_ = std::move(end); }

private:
    void drain();  // GUI thread
    QObject* context_;
    std::function<void()> slice_end_;  // GUI thread
    std::mutex mutex_;
    std::deque<std::function<void()>> changes_;
    bool scheduled_ = false;
};

}  // namespace tamris::ui
