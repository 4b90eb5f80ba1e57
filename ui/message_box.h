// Every message box of the program goes through here, so tests can observe boxes without a modal loop.
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace tamris::ui {

enum class BoxKind { error, warning, information, question };

struct BoxRequest {
    BoxKind kind;
    QString title;
    QString text;
};

// Returns the answer for a question (true = Yes); ignored for the others.
using BoxHandler = std::function<bool(const BoxRequest&)>;
void set_box_handler(BoxHandler handler);  // empty: real modal QMessageBox

// GUI thread only; workers post these to the GUI thread.
void show_error(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_info(QWidget* parent, const QString& title, const QString& text);
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

}  // namespace tamris::ui
