// The main window: layout, the command status protocol, the selected-tab index.
#include <gtest/gtest.h>

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/observers.h"
#include "link/config.h"
#include "tabs/archives.h"
#include "tabs/channels.h"
#include "tabs/config_system.h"
#include "tabs/discrete_exit.h"
#include "tabs/points.h"
#include "tabs/system_settings.h"
#include "tabs/warm_system.h"
#include "tabs/warnings_situation.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "ui/command.h"

namespace tamris::test {
namespace main_window_test {

using MainWindowTest = WindowTest;

// The window icon is the desktop entry's SVG, compiled into the program: it must render.
TEST(WindowIcon, RendersFromTheProgramsResources) {
    // Runs before the icon is built, since Qt can only render a pixmap once a GUI application
    // object exists.
    gui_app();
    const QIcon icon(QStringLiteral(":/tamris-monitor.svg"));
    const QImage image = icon.pixmap(64, 64).toImage();
    ASSERT_FALSE(image.isNull());
    // Pixel (32, 4) sits near the top middle of the 64×64 image; a nonzero alpha there means the
    // SVG drew something, rather than leaving a fully transparent pixmap.
    EXPECT_NE(image.pixelColor(32, 4).alpha(), 0) << "the icon's frame is painted";
}

TEST_F(MainWindowTest, StartsWithTitleSizeTabsAndEmptyTopBar) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Монитор Тамрис ОКФЛ-310"));
    // Minimum and maximum are the same size, so the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), QSize(1457, 830));
    EXPECT_EQ(window->maximumSize(), QSize(1457, 830));

    const QStringList titles{
        "Параметры программы", "Точки",  "Каналы",           "Теплосистемы", "Конфигурация системы", "Нештат. ситуации",
        "Дискретный выход",    "Архивы", "Параметры прибора"};
    const std::vector<QWidget*> tabs{
        window->parametres_prog_tab, window->points_tab,        window->channels_tab,
        window->warm_system_tab,     window->config_system_tab, window->warnings_situation_tab,
        window->discrete_exit_tab,   window->archives_tab,      window->settings_tab};
    // Asserted so that the loop below never indexes past the nine titles or the nine tab widgets.
    ASSERT_EQ(window->notebook->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(window->notebook->tabText(i), titles[i]);
        // Each notebook page wraps a tab. The wrapped widget must be the tab field listed at the
        // same position, so the tab order and the window's fields agree.
        EXPECT_EQ(window->page(i)->widget(), tabs[static_cast<std::size_t>(i)]);
    }

    // The same caption appears in three places: the button, the window's text variable and the
    // tab's own variable.
    for (const QString& caption : {window->open_close_channel->text(), window->textvariable_connection.get(),
                                   tab().textvariable_connection.get()})
        EXPECT_EQ(caption, QStringLiteral("Соединение"));
    EXPECT_TRUE(window->status_channel->text().isEmpty());
    EXPECT_TRUE(window->device_name->text().isEmpty());
    EXPECT_TRUE(window->status_command->text().isEmpty());
    EXPECT_TRUE(config::device_name().empty());
    // The answer text starts as a single space, not an empty string.
    EXPECT_EQ(tab().answerText(), QStringLiteral(" "));
}

// --- command status --------------------------------------------------------------------------------------------------

struct StatusRow {
    const char* name;
    int status;
    // Written into config::error_archive before the write. In the rows, a value of 1 turns status
    // 1 and status 2 alike into "Команда не выполнена".
    int error_archive = 0;
    const char* file_before = "error";  // nullptr: no error.txt
    const char* field;
    // Content expected in error.txt after the write; empty means the file was emptied.
    const char* file_after = "";
};
// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

class StatusCommandTest : public WindowTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusCommandTest, ButtonWriteSetsFieldAndMarkerFile) {
    const StatusRow& row = GetParam();
    set_error_file(row.file_before);
    // A text that no status produces, so a row expecting an empty field proves the old text was
    // cleared.
    window->textvariable_status_command.set(QStringLiteral("старый текст"));
    config::status_command = row.status;
    config::error_archive = row.error_archive;
    auto variables = window->points_tab->commandVariables();
    ASSERT_FALSE(variables.empty());
    // Rewriting the first command variable of the points tab stands for a button write. The status
    // protocol runs on it with the config values set above.
    variables.front()->rewrite();
    EXPECT_EQ(window->status_command->text(), QString::fromUtf8(row.field));
    EXPECT_EQ(error_file(), row.file_after);
    // The file stays missing only when it was missing before and the status is 2. Status 0 creates
    // it even from nothing, as in not_done_creates_file.
    EXPECT_EQ(std::filesystem::exists("error.txt"), row.file_before != nullptr || row.status != 2);
    // Every row expects the archive error flag back at 0 after the write, whatever value it
    // started with.
    EXPECT_EQ(config::error_archive, 0);
}

// Statuses 1 and 0 set their texts and empty error.txt. Status 2 clears the field and keeps the
// file's content. An archive error of 1 wins over both 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, StatusCommandTest,
    ::testing::Values(
        StatusRow{.name = "done_empties_file", .status = 1, .field = "Команда выполнена"},
        StatusRow{.name = "not_done_empties_file", .status = 0, .field = "Команда не выполнена"},
        StatusRow{
            .name = "not_done_creates_file", .status = 0, .file_before = nullptr, .field = "Команда не выполнена"},
        StatusRow{.name = "clear_keeps_error", .status = 2, .field = "", .file_after = "error"},
        StatusRow{
            .name = "archive_failure_overrides_done", .status = 1, .error_archive = 1, .field = "Команда не выполнена"},
        StatusRow{
            .name = "archive_failure_after_clear", .status = 2, .error_archive = 1, .field = "Команда не выполнена"}),
    [](const auto& info) { return std::string(info.param.name); });

// ui::Command runs the same protocol in steps. Its constructor marks the command not done and
// empties error.txt, and finish reads the file to decide the outcome.
TEST_F(MainWindowTest, CommandHelperRunsTheProtocol) {
    auto& button = *window->points_tab->commandVariables().front();
    const QString caption = button.get();
    set_error_file("error");
    {
        ui::Command command(button);
        EXPECT_EQ(window->status_command->text(), QStringLiteral("Команда не выполнена"));
        EXPECT_EQ(error_file(), "");
        set_error_file("error");  // a write of the command failed
        // finish finds "error" in the file, so it returns false and leaves the field at not done.
        EXPECT_FALSE(command.finish());
        EXPECT_EQ(window->status_command->text(), QStringLiteral("Команда не выполнена"));
        EXPECT_EQ(error_file(), "error") << "kept until the next command starts";
    }
    {
        // This constructor empties the "error" left by the first command, so finish finds no error
        // and reports done.
        ui::Command command(button);
        EXPECT_TRUE(command.finish());
        EXPECT_EQ(window->status_command->text(), QStringLiteral("Команда выполнена"));
    }
    EXPECT_EQ(button.get(), caption) << "the button looks unchanged";
}

TEST_F(MainWindowTest, WorkerReportsArriveWithTheirOwnStatus) {
    auto& button = *window->points_tab->commandVariables().front();
    std::vector<QString> fields;
    // Records the status field at each notification, so the vector shows what the field held at
    // each delivery.
    button.observe([&](const QString&, int) { fields.push_back(window->status_command->text()); });
    // All four reports are made from a thread other than the GUI thread.
    std::thread worker([&button] {
        ui::Command::report(button, 1);
        ui::Command::report(button, 0);
        ui::Command::report(button, 2);
        ui::Command::report(button, 1);
    });
    worker.join();
    EXPECT_TRUE(fields.empty()) << "nothing runs off the GUI thread";
    // The deliveries arrive only later, on the GUI thread; wait_until keeps polling until all four
    // are in.
    ASSERT_TRUE(wait_until([&] { return fields.size() == 4; }));
    // Order is kept, and status 2 leaves the field as a null QString rather than a text.
    EXPECT_EQ(fields, (std::vector<QString>{QStringLiteral("Команда выполнена"), QStringLiteral("Команда не выполнена"),
                                            QString(), QStringLiteral("Команда выполнена")}));
}

// --- selected tab ---------------------------------------------------------------------------------------------------

TEST(SelectedTab, SubNotebookChangeLeavesTheMainIndex) {
    gui_app();
    MainWindow window;
    // A sub-notebook inside the heat systems tab, present when the observers are wired, as a tab builds its own.
    auto* sub = new QTabWidget(window.warm_system_tab);
    sub->addTab(new QLabel(QStringLiteral("1")), QStringLiteral("Теплосистема 1"));
    sub->addTab(new QLabel(QStringLiteral("2")), QStringLiteral("Теплосистема 2"));
    ui::wire_observers(window);

    // Index 3 is "Теплосистемы", the tab that holds the sub-notebook.
    window.notebook->setCurrentIndex(3);
    EXPECT_EQ(config::tab_num, 3);
    // Had the observer followed every QTabWidget, this would set tab_num to 1; only the main
    // notebook is tracked.
    sub->setCurrentIndex(1);
    EXPECT_EQ(config::tab_num, 3);
    // Index 8 is the last tab, "Параметры прибора", so the full range is checked.
    window.notebook->setCurrentIndex(8);
    EXPECT_EQ(config::tab_num, 8);
    window.notebook->setCurrentIndex(0);
    EXPECT_EQ(config::tab_num, 0);
}

}  // namespace main_window_test
}  // namespace tamris::test
