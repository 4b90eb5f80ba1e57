#include "ui/text_variable.h"

#include <QCoreApplication>
#include <QThread>

#include "link/config.h"
#include "ui/post.h"

namespace tamris::ui {

namespace {

bool on_gui_thread() {
    const auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace

TextVariable::TextVariable(QString initial, QObject* parent) : QObject(parent), text_(std::move(initial)) {}

QString TextVariable::get() const { return text_; }

void TextVariable::set(const QString& text) {
    // The status is taken now, not when the GUI thread gets to it: a worker may have moved on by then.
    const int status = config::status_command.load();
    if (on_gui_thread()) {
        apply(text, status);
        return;
    }
    post(this, [this, text, status] { apply(text, status); });
}

void TextVariable::rewrite() {
    const int status = config::status_command.load();
    if (on_gui_thread()) {
        apply(text_, status);
        return;
    }
    post(this, [this, status] { apply(text_, status); });
}

void TextVariable::observe(Observer observer) { observers_.push_back(std::move(observer)); }

void TextVariable::apply(const QString& text, int status) {
    text_ = text;
    emit changed(text_);
    // By index: an observer may add observers, and a copy of the text guards against a nested write.
    const QString written = text_;
    for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i](written, status);
}

}  // namespace tamris::ui
