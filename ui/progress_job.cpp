#include "ui/progress_job.h"

#include <QEventLoop>
#include <QObject>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "ui/post.h"

namespace tamris::ui {

namespace {

struct DialogHook {
    std::chrono::milliseconds delay{500};
    std::function<void(QProgressDialog&)> shown;
};
DialogHook& dialog_hook() {
    static DialogHook hook;
    return hook;
}

}  // namespace

void set_job_dialog_hook(std::chrono::milliseconds delay, std::function<void(QProgressDialog&)> shown) {
    dialog_hook() = {delay, std::move(shown)};
}

JobEnd run_job(QWidget* parent, const QString& label, Job job) {
    const auto stop = std::make_shared<std::atomic<bool>>(false);  // all that the two threads share
    // Touched on this thread only, by the posts from the job too: they run here.
    QObject receiver;  // its pending posts die with it
    std::optional<JobEnd> end;
    QEventLoop* loop = nullptr;
    std::unique_ptr<QProgressDialog> dialog;
    int percent = 0;

    std::thread worker([&receiver, &end, &loop, &dialog, &percent, stop, job = std::move(job)] {
        int told = -1;
        const JobProgress progress = [&](double done) {
            const int now = std::clamp(static_cast<int>(done * 100), 0, 100);
            if (now != told) {
                told = now;
                post(&receiver, [&percent, &dialog, now] {
                    percent = now;
                    if (dialog) dialog->setValue(now);
                });
            }
            return !stop->load();
        };
        QString error;
        const bool done = job(progress, &error);
        const bool stopped = stop->load();
        post(&receiver, [&end, &loop, done, stopped, error] {
            end = JobEnd{done, !done && stopped, error};
            if (loop) loop->quit();
        });
    });
    // Closing the window quits every event loop of the thread, and once the application is quitting a new loop
    // returns at once with -1: then the job is stopped and waited for, since nothing needs painting.
    const auto abandon = [&] {
        stop->store(true);
        worker.join();
        return JobEnd{false, true, {}};
    };

    if (dialog_hook().delay.count() > 0) {
        QEventLoop waiting;
        loop = &waiting;
        QTimer::singleShot(dialog_hook().delay, &waiting, &QEventLoop::quit);
        const int result = waiting.exec(QEventLoop::ExcludeUserInputEvents);
        loop = nullptr;
        if (result == -1) return abandon();
    }
    if (!end) {
        dialog = std::make_unique<QProgressDialog>(label, QStringLiteral("Отмена"), 0, 100, parent);
        dialog->setObjectName(QStringLiteral("job_progress"));
        if (parent) dialog->setWindowTitle(parent->window()->windowTitle());
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setMinimumDuration(0);
        dialog->setValue(percent);
        QObject::connect(dialog.get(), &QProgressDialog::canceled, [stop] { stop->store(true); });
        QObject::connect(dialog.get(), &QDialog::rejected, [stop] { stop->store(true); });
        dialog->show();
        if (dialog_hook().shown) dialog_hook().shown(*dialog);
        while (!end) {
            QEventLoop waiting;
            loop = &waiting;
            const int result = waiting.exec();
            loop = nullptr;
            if (result == -1) return abandon();
        }
        dialog.reset();
    }
    worker.join();
    return *end;
}

}  // namespace tamris::ui
