#include "ui/file_dialog.h"

#include <QFileDialog>

namespace tamris::ui {

namespace {

SaveFileHandler& handler() {
    static SaveFileHandler instance;  // GUI thread only
    return instance;
}

}  // namespace

void set_save_file_handler(SaveFileHandler h) { handler() = std::move(h); }

QFileDialog* make_save_dialog(QWidget* parent, const SaveFileRequest& request) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(request.filters);
    dialog->setDefaultSuffix(request.default_suffix);
    // Qt's own dialog everywhere, so that the suffix and the overwrite rule are the same on every desktop.
    dialog->setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    return dialog;
}

QString choose_save_file(QWidget* parent, const SaveFileRequest& request) {
    if (handler()) return handler()(request);
    QFileDialog* dialog = make_save_dialog(parent, request);
    QString chosen;
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) chosen = dialog->selectedFiles()[0];
    delete dialog;
    return chosen;
}

}  // namespace tamris::ui
