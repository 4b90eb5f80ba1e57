// A port that is gone (adapter unplugged, pseudo-terminal closed) is not a silent device: every call fails at once
// from then on, and the only way on is to close the link and connect again once the port is back. Commands and live
// readings that fail ask here; the window, which owns the connection state, is told once and closes.
#pragma once
#include <QString>
#include <functional>

namespace tamris::ui {

void set_port_lost_handler(std::function<void()> handler);
// GUI thread, after a failure: true when the link's port is gone; the handler then runs once, after the event in
// progress (a reading's end or a command unwinding must finish first).
bool report_port_lost();

// The box that tells the engineer, for the line's `port` as the library was given it: an adapter to plug back in, or a
// gateway to check.
QString port_lost_text(const QString& port);

}  // namespace tamris::ui
