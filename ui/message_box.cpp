/*
 * Sends every box through show(), which hands the request to an installed handler when there is
 * one and returns its answer. Otherwise it opens the matching modal QMessageBox on the GUI thread.
 */
#include "ui/message_box.h"

#include <QMessageBox>

namespace tamris::ui {

namespace {

BoxHandler& handler() {
    static BoxHandler instance;  // GUI thread only
    return instance;
}

bool show(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
    if (handler()) return handler()(BoxRequest{kind, title, text});
    switch (kind) {
    // Only a question has an answer, so the other kinds always return false.
    case BoxKind::error: QMessageBox::critical(parent, title, text); return false;
    case BoxKind::warning: QMessageBox::warning(parent, title, text); return false;
    case BoxKind::information: QMessageBox::information(parent, title, text); return false;
    case BoxKind::question:
        // True only when the user picks Yes; No or closing the box gives false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    // Reached only for a kind value outside the enum's four cases.
    return false;
}

}  // namespace

void set_box_handler(BoxHandler h) { handler() = std::move(h); }

void show_error(QWidget* parent, const QString& title, const QString& text) {
    show(parent, BoxKind::error, title, text);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
    show(parent, BoxKind::warning, title, text);
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
    show(parent, BoxKind::information, title, text);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return show(parent, BoxKind::question, title, text);
}

}  // namespace tamris::ui
