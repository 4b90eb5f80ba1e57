// What the window does for an engineer on a field laptop, in the real window offscreen: Qt's own texts in Russian, the
// save dialog opening in the documents folder and then where the last file went (across runs), column headings that
// keep their start, the top bar's status boxes shown but not typed in, the archive form read dates first, and
// Escape closing the program's own windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/observers.h"
#include "charts/archive_chart.h"
#include "ledger/window.h"
#include "tabs/archives.h"
#include "tabs/points.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "ui/file_dialog.h"
#include "ui/text_cells.h"
#include "ui/translations.h"

namespace tamris::test {
namespace field_laptop_test {

// Every text a widget shows, with its children's.
QStringList shown_texts(const QWidget* root) {
    QStringList texts;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (const auto* label = qobject_cast<const QLabel*>(w)) texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) texts << button->text();
    }
    return texts;
}

// Qt's own dialogs speak Russian: no English text of theirs is left on the save dialog or a message box's buttons.
TEST(QtTexts, FileDialogAndMessageBoxButtonsAreRussian) {
    gui_app();
    ASSERT_TRUE(ui::install_translations()) << "Qt's Russian catalogue (qt6-translations-l10n) is installed";
    std::unique_ptr<QFileDialog> dialog(
        ui::make_save_dialog(nullptr, {QStringLiteral("CSV (*.csv)"), QStringLiteral("csv")}));
    dialog->show();
    settle();
    const QStringList english{QStringLiteral("Look in:"),       QStringLiteral("File name:"),
                              QStringLiteral("Files of type:"), QStringLiteral("&Save"),
                              QStringLiteral("Save"),           QStringLiteral("Cancel")};
    const QStringList texts = shown_texts(dialog.get());
    EXPECT_GE(texts.size(), 4);
    for (const QString& text : texts) EXPECT_FALSE(english.contains(text)) << text.toStdString() << " is Qt's English";
    dialog->close();

    QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Продолжить?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
}

// The save dialog opens in the documents folder (or home) the first time, then in the folder of the last file chosen,
// as kept in the user's settings file; a folder since removed is not offered.
TEST(SaveDialog, OpensInDocumentsThenWhereTheLastFileWent) {
    gui_app();
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tamris-monitor"),
                           QStringLiteral("tamris-monitor"));
        settings.clear();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString first = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    EXPECT_EQ(ui::save_folder(), first);
    EXPECT_NE(ui::save_folder(), QDir::currentPath()) << "not the working directory";

    auto where = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(where->isValid());
    ui::remember_saved(where->filePath(QStringLiteral("март.csv")));
    {
        // A new settings object reads the file, as the next run of the program does.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tamris-monitor"),
                           QStringLiteral("tamris-monitor"));
        EXPECT_EQ(settings.value(QStringLiteral("save/last_folder")).toString(), where->path());
    }
    std::unique_ptr<QFileDialog> dialog(
        ui::make_save_dialog(nullptr, {QStringLiteral("CSV (*.csv)"), QStringLiteral("csv")}));
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(where->path()).canonicalPath());

    where.reset();  // the folder is removed
    EXPECT_EQ(ui::save_folder(), first);
}

using LaptopWindow = ShownWindowTest;

// A heading wider than its column shows its start and an ellipsis, never a cut first letter; the whole heading is the
// tooltip; a heading that fits is whole; the designed widths stay.
TEST_F(LaptopWindow, LongHeadingsKeepTheirStartAndTheWholeIsTheTooltip) {
    window->showTab(window->archives_tab);
    settle();
    auto* table = window->archives_tab->findChild<QTableView*>(QStringLiteral("archive_table"));
    ASSERT_NE(table, nullptr);
    auto* header = dynamic_cast<ui::ElidedHeader*>(table->horizontalHeader());
    ASSERT_NE(header, nullptr);
    QAbstractItemModel* model = table->model();
    int long_ones = 0;
    for (int c = 0; c < model->columnCount(); ++c) {
        const QString whole = model->headerData(c, Qt::Horizontal).toString();
        const QString shown = header->shownText(c);
        SCOPED_TRACE(whole.toStdString());
        EXPECT_EQ(header->sectionSize(c), c == 0 ? 80 : 137) << "designed width";
        EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(), whole);
        if (shown == whole) continue;
        ++long_ones;
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString() << " is not the heading's start";
        EXPECT_GE(shown.size(), 6) << "at least the system and the start of the quantity";
    }
    EXPECT_GT(long_ones, 10) << "the table has headings wider than 137 pixels";
    const int work = [&] {
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->headerData(c, Qt::Horizontal).toString().startsWith(QStringLiteral("ТС1: Время работы")))
                return c;
        return -1;
    }();
    ASSERT_GE(work, 0);
    EXPECT_TRUE(header->shownText(work).startsWith(QStringLiteral("ТС1: Время раб")));
}

// The status boxes of the top bar are shown, not typed in: read-only, no stop of Tab, still named.
TEST_F(LaptopWindow, TopBarStatusBoxesAreReadOnlyAndNotTabStops) {
    for (QLineEdit* box : {window->status_channel, window->device_name, window->status_command}) {
        SCOPED_TRACE(box->accessibleName().toStdString());
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->focusPolicy() & Qt::TabFocus, 0);
        EXPECT_FALSE(box->accessibleName().isEmpty());
    }
}

// The archive form is read as it is filled: the two dates, then "Прочитать".
TEST_F(LaptopWindow, ArchiveFormTabGoesThroughTheDatesBeforeRead) {
    window->showTab(window->archives_tab);
    settle();
    auto* from = window->archives_tab->findChild<QLineEdit*>(QStringLiteral("date_from"));
    auto* to = window->archives_tab->findChild<QLineEdit*>(QStringLiteral("date_to"));
    auto* read = window->archives_tab->findChild<QPushButton*>(QStringLiteral("read_archive"));
    ASSERT_TRUE(from && to && read);
    EXPECT_EQ(from->nextInFocusChain(), to);
    EXPECT_EQ(to->nextInFocusChain(), read);
}

// Escape closes the chart and trend windows, as it closes the ledger dialog.
TEST_F(LaptopWindow, EscapeClosesTheProgramsOwnWindows) {
    std::vector<QWidget*> opened;
    window->showTab(window->points_tab);
    settle();
    window->points_tab->findChild<QPushButton*>(QStringLiteral("trend"))->click();
    settle();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("points_trend") && top->isVisible()) opened.push_back(top);
    opened.push_back(window->archives_tab->showChart());
    auto ledger = std::make_unique<LedgerWindow>(2, std::vector<ledger::Record>{}, LedgerSource{}, window.get());
    opened.push_back(ledger.get());
    ASSERT_EQ(opened.size(), 3u);
    for (QWidget* w : opened) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        w->show();
        w->activateWindow();
        ASSERT_TRUE(wait_until([w] { return w->isActiveWindow(); }));
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w, Qt::Key_Escape);
        EXPECT_TRUE(wait_until([w] { return !w->isVisible(); }));
    }
}

}  // namespace field_laptop_test
}  // namespace tamris::test
