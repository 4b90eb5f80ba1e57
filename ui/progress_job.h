// A long job of a window (saving a file) on a thread of its own: the window keeps painting, and when the job outlasts
// half a second a progress dialog shows with "Отмена". The job gets values and tells its progress; the progress and
// its end come back to the GUI thread by posts, so nothing the job touches is shared but the request to stop.
#pragma once
#include <QString>
#include <chrono>
#include <functional>

class QProgressDialog;
class QWidget;

namespace tamris::ui {

// Told by the job, from its thread, how far it has come (0 to 1); answers false once the user has cancelled, and
// the job then stops early, leaving what it was writing as it was.
using JobProgress = std::function<bool(double done)>;
// The job's result, with the reason in `error` when it fails.
using Job = std::function<bool(const JobProgress& progress, QString* error)>;

struct JobEnd {
    bool done = false;       // the job succeeded
    bool cancelled = false;  // the user cancelled it and it stopped
    QString error;
};

// Runs `job` and returns when it has ended, the dialog (window-modal to `parent`) saying `label` meanwhile. Until
// the dialog shows, user input waits, as during a command on the bus. GUI thread.
JobEnd run_job(QWidget* parent, const QString& label, Job job);

// Tests: the wait before the dialog shows (half a second unless set; none shows it before the job can end), and what
// is done with the dialog once shown (nothing unless set).
void set_job_dialog_hook(std::chrono::milliseconds delay, std::function<void(QProgressDialog&)> shown);

}  // namespace tamris::ui
