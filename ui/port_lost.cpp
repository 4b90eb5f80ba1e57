#include "ui/port_lost.h"

#include <QCoreApplication>
#include <QTimer>

#include "link/registers.h"

namespace tamris::ui {

namespace {

std::function<void()> handler;  // GUI thread only
bool pending = false;

}  // namespace

void set_port_lost_handler(std::function<void()> h) { handler = std::move(h); }

bool report_port_lost() {
    if (!tamris::port_lost()) return false;
    if (!pending && handler) {
        pending = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            pending = false;
            if (handler) handler();
        });
    }
    return true;
}

}  // namespace tamris::ui
