#include "ui/post.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#if defined(__SANITIZE_THREAD__)
#define TAMRIS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMRIS_TSAN 1
#endif
#endif
#ifdef TAMRIS_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace tamris::ui {

namespace {

// Qt hands the event over under its own lock, which ThreadSanitizer cannot see (Qt is not instrumented); tell it
// that everything the poster did before the post happens before the work runs.
#ifdef TAMRIS_TSAN
int handover;
void release_handover() { __tsan_release(&handover); }
void acquire_handover() { __tsan_acquire(&handover); }
#else
void release_handover() {}
void acquire_handover() {}
#endif

// One work item, owned by the event from the post until the GUI thread has run or dropped it. Unlike a functor
// handed to QMetaObject::invokeMethod, nothing is shared between the two threads afterwards: that slot object is
// reference-counted inside Qt, and its last release may come on the posting thread after the GUI thread's call.
class WorkEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    WorkEvent(QObject* context, std::function<void()> work)
        : QEvent(type()), context_(context), work_(std::move(work)) {}
    void run() {
        if (context_) work_();
    }

private:
    QPointer<QObject> context_;  // cleared if the context is destroyed before the work runs
    std::function<void()> work_;
};

// Receives every post, so that posts from all threads run in the order they were made.
class Dispatcher : public QObject {
public:
    bool event(QEvent* event) override {
        acquire_handover();
        if (event->type() != WorkEvent::type()) return QObject::event(event);
        static_cast<WorkEvent*>(event)->run();
        return true;
    }
};

QObject* dispatcher() {
    static Dispatcher* instance = [] {
        auto* created = new Dispatcher;  // lives for the whole run
        created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return instance;
}

}  // namespace

void post(QObject* context, std::function<void()> work) {
    auto* event = new WorkEvent(context, std::move(work));
    release_handover();
    QCoreApplication::postEvent(dispatcher(), event);
}

}  // namespace tamris::ui
