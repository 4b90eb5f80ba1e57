// Hands work to the GUI thread, queued behind everything posted before from any thread.
#pragma once
#include <functional>

class QObject;

namespace tamris::ui {

// Runs `work` on the GUI thread, in the order of the posts; dropped if `context` (an object of the GUI thread,
// usually what the work touches) is destroyed first. Never blocks the caller, so a worker may post while the GUI
// thread waits for it. Needs the QApplication to exist.
void post(QObject* context, std::function<void()> work);

}  // namespace tamris::ui
