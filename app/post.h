// Hands work to the thread of a QObject (the GUI thread for widgets), queued behind everything posted before.
#pragma once
#include <functional>

class QObject;

namespace tamris::ui {

// Runs `work` on `context`'s thread, in the order of the posts; dropped if `context` is destroyed first.
// Never blocks the caller, so a worker may post while the GUI thread waits for it.
void post(QObject* context, std::function<void()> work);

}  // namespace tamris::ui
