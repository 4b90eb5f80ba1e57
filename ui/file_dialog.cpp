#include "ui/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tamris::ui {

namespace {

SaveFileHandler& handler() {
    static SaveFileHandler instance;  // GUI thread only
    return instance;
}

QSettings remembered() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tamris-monitor"),
                     QStringLiteral("tamris-monitor"));
}

const QString last_folder_key = QStringLiteral("save/last_folder");

}  // namespace

QString save_folder() {
    const QString last = remembered().value(last_folder_key).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void remember_saved(const QString& path) {
    QSettings settings = remembered();
    settings.setValue(last_folder_key, QFileInfo(path).absolutePath());
}

void set_save_file_handler(SaveFileHandler h) { handler() = std::move(h); }

QFileDialog* make_save_dialog(QWidget* parent, const SaveFileRequest& request) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(request.filters);
    dialog->setDefaultSuffix(request.default_suffix);
    // Not the working directory: the installed program's is a hidden state folder, where a bare name would be lost.
    dialog->setDirectory(save_folder());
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
    if (!chosen.isEmpty()) remember_saved(chosen);
    return chosen;
}

}  // namespace tamris::ui
