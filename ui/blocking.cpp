#include "ui/blocking.h"

#include <QEventLoop>
#include <QObject>
#include <atomic>
#include <thread>

#include "link/device_library.h"
#include "ui/post.h"

namespace tamris::ui {

namespace {

void run_while_painting(const std::function<void()>& job) {
    std::atomic<bool> done{false};
    QObject waker;               // lives on this thread; its pending wake-up dies with it
    QEventLoop* loop = nullptr;  // touched on this thread only (the wake-up runs here too)
    std::thread worker([&] {
        job();
        done = true;
        post(&waker, [&loop] {
            if (loop) loop->quit();
        });
    });
    while (!done) {
        QEventLoop waiting;
        loop = &waiting;
        // Closing the window quits every event loop of the thread, and once the application is quitting a new
        // loop returns at once with -1; then the call is simply waited for, since nothing needs painting.
        const int result = waiting.exec(QEventLoop::ExcludeUserInputEvents);
        loop = nullptr;
        if (result == -1) break;
    }
    worker.join();
}

}  // namespace

void install_blocking_runner() { set_blocking_runner(run_while_painting, std::this_thread::get_id()); }

}  // namespace tamris::ui
