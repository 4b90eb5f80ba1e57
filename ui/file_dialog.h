// The save-file dialog, through one place so that tests can answer it without a modal loop (as message boxes).
#pragma once
#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

namespace tamris::ui {

struct SaveFileRequest {
    QString filters;         // e.g. "CSV Files (*.csv);;All Files (*.*)"
    QString default_suffix;  // added to a name typed without one, e.g. "csv"
};

// Returns the chosen path, empty when cancelled.
using SaveFileHandler = std::function<QString(const SaveFileRequest&)>;
void set_save_file_handler(SaveFileHandler handler);  // empty: the real dialog

// The dialog as the program shows it, not yet shown: it does not ask about overwriting (the caller does).
QFileDialog* make_save_dialog(QWidget* parent, const SaveFileRequest& request);
QString choose_save_file(QWidget* parent, const SaveFileRequest& request);  // GUI thread

// Where the save dialog opens: the folder of the last file chosen in it (remembered across runs) while it exists,
// else the user's documents folder, else the home folder.
QString save_folder();
void remember_saved(const QString& path);

}  // namespace tamris::ui
