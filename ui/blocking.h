// Keeps the window painting while a command on the GUI thread waits on the bus or pauses.
#pragma once

namespace tamris::ui {

// Installs the register layer's blocking runner for the calling (GUI) thread: each bus call or pause made on this
// thread runs on a short-lived thread of its own while this thread runs an event loop that holds back user input,
// so the window repaints and worker posts arrive, yet commands stay strictly one after another.
void install_blocking_runner();

}  // namespace tamris::ui
