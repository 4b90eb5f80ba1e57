#include "tests/support/gui_support.h"

#include <QAbstractButton>
#include <sstream>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "ui/accessible_names.h"
#include "ui/blocking.h"
#include "ui/entry_conventions.h"

// Qt is not built with ThreadSanitizer: its own locks are invisible, so memory that Qt allocates on one thread and
// frees on another (its thread pool, its event queue) would read as races. Ignore what Qt's code does through the
// sanitizer's interceptors; every access of the project's own code stays checked. TSAN_OPTIONS still overrides.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace tamris::test {

QApplication& gui_app() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tamris-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);  // lives for the whole process
        created->setQuitOnLastWindowClosed(false);
        ui::install_blocking_runner();
        ui::install_entry_conventions();
        ui::install_accessible_names();
        return created;
    }();
    return *app;
}

std::string describe(const QWidget* w) {
    std::ostringstream out;
    out << w->metaObject()->className();
    if (!w->objectName().isEmpty()) out << " '" << w->objectName().toStdString() << "'";
    if (const auto* button = qobject_cast<const QAbstractButton*>(w); button != nullptr && !button->text().isEmpty())
        out << " \"" << button->text().toStdString() << "\"";
    if (!w->accessibleName().isEmpty()) out << " (" << w->accessibleName().toStdString() << ")";
    return out.str();
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    QTimer tick;  // wakes the wait below even when nothing else happens
    tick.start(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

BoxRecorder::BoxRecorder() {
    ui::set_box_handler([this](const ui::BoxRequest& box) {
        boxes_.push_back(box);
        return answer_;
    });
}

BoxRecorder::~BoxRecorder() { ui::set_box_handler({}); }

void PrintTo(const FontRow& row, std::ostream* out) { *out << row.name; }

QFont scaled(const FontRow& row) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * row.scale);
    return font;
}

}  // namespace tamris::test
