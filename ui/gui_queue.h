// Ordered hand-over of changes from a worker to the GUI thread, shared by the live readers and the archive reader.
#pragma once
#include <deque>
#include <functional>
#include <mutex>

class QObject;

namespace tamris::ui {

// Ordered hand-over of changes from a worker to the GUI thread. At most one hand-over event is pending at a time
// and each one runs only what had arrived when it started, so a fast worker cannot flood the event loop; the order
// of the posts is kept, also when a change opens a nested event loop.
class GuiQueue {
public:
    explicit GuiQueue(QObject* context) : context_(context) {}
    void post(std::function<void()> change);  // any thread; never blocks on the GUI thread

private:
    void drain();  // GUI thread
    QObject* context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> changes_;
    bool scheduled_ = false;
};

}  // namespace tamris::ui
