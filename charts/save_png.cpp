#include "charts/save_png.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "archive/atomic_save.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace tamris::charts {

void save_chart_png(QWidget* view) {
    const QString title = QStringLiteral("Ошибка");
    const QString path =
        ui::choose_save_file(view, {QStringLiteral("PNG Files (*.png);;All Files (*.*)"), QStringLiteral("png")});
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) &&
        !ui::ask_yes_no(view, QStringLiteral("Предупреждение"), QStringLiteral("Файл существует. Перезаписать ?")))
        return;
    // Encoded whole first, then saved beside the old file and renamed into place: a failure, a full disk among
    // them, leaves the old file as it was.
    QByteArray png;
    QBuffer buffer(&png);
    QString error;
    if (!buffer.open(QIODevice::WriteOnly) || !view->grab().toImage().save(&buffer, "PNG"))
        error = QStringLiteral("не удалось построить изображение");
    else
        save_atomically(path, png, &error);
    if (!error.isEmpty()) {
        ui::show_error(view, title, QStringLiteral("График не сохранен\n") + error);
        return;
    }
    ui::show_info(view, QStringLiteral("Информация"), QStringLiteral("График сохранен"));
}

}  // namespace tamris::charts
