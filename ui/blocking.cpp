#include "ui/blocking.h"

#include <QEventLoop>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/device_library.h"
#include "ui/post.h"

namespace tamris::ui {

namespace {

// One thread that stays for the whole run and takes the GUI thread's bus calls one at a time: a thread made for
// each call cost more than a short exchange's whole turnaround.
class CallThread {
public:
    CallThread() : thread_([this] { serve(); }) {}
    ~CallThread() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // False when a call is already in hand (a nested event loop made another): that one gets a thread of its own.
    bool start(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (job_) return false;
            job_ = std::move(job);
        }
        wake_.notify_all();
        return true;
    }
    // Until the call started last has returned, everything after its job included.
    void wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !job_; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_; });
            if (quit_) return;
            auto job = job_;
            lock.unlock();
            job();
            lock.lock();
            job_ = nullptr;
            wake_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts serving once the rest is built
};

void run_while_painting(const std::function<void()>& job) {
    std::atomic<bool> done{false};
    QObject waker;               // lives on this thread; its pending wake-up dies with it
    QEventLoop* loop = nullptr;  // touched on this thread only (the wake-up runs here too)
    auto call = [&] {
        job();
        done = true;
        post(&waker, [&loop] {
            if (loop) loop->quit();
        });
    };
    static CallThread calls;
    std::thread own;
    const bool on_call_thread = calls.start(call);
    if (!on_call_thread) own = std::thread(call);
    while (!done) {
        QEventLoop waiting;
        loop = &waiting;
        // Closing the window quits every event loop of the thread, and once the application is quitting a new
        // loop returns at once with -1; then the call is simply waited for, since nothing needs painting.
        const int result = waiting.exec(QEventLoop::ExcludeUserInputEvents);
        loop = nullptr;
        if (result == -1) break;
    }
    // The call refers to this frame until it has posted its wake-up.
    if (on_call_thread)
        calls.wait();
    else
        own.join();
}

}  // namespace

void install_blocking_runner() { set_blocking_runner(run_while_painting, std::this_thread::get_id()); }

}  // namespace tamris::ui
