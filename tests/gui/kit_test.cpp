// The pieces tabs are built from: the window's tab table, the sub-tab helper, the hand-over queue, the lamp.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "link/config.h"
#include "tabs/points.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "ui/command.h"
#include "ui/gui_queue.h"
#include "ui/lamp.h"
#include "ui/post.h"
#include "ui/sub_tabs.h"
#include "ui/tab_frame.h"

namespace tamris::test {
namespace kit_test {

using KitWindowTest = WindowTest;

// The table is the one source of positions: a tab's own index, the notebook's order and the selected-tab index agree.
TEST_F(KitWindowTest, EveryTabKnowsItsPositionAndReportsToTheStatusField) {
    ASSERT_EQ(window->tabs.size(), MainWindow::tab_rows().size());
    ASSERT_EQ(window->notebook->count(), static_cast<int>(window->tabs.size()));
    for (int i = 0; i < window->notebook->count(); ++i) {
        ui::TabFrame* tab = window->tabs[static_cast<std::size_t>(i)];
        EXPECT_EQ(tab->tabIndex(), i);
        EXPECT_EQ(window->notebook->widget(i), tab);
        EXPECT_EQ(window->notebook->tabText(i), MainWindow::tab_rows()[static_cast<std::size_t>(i)].title);
        window->notebook->setCurrentIndex(i);
        EXPECT_EQ(config::tab_num, tab->tabIndex());
        for (ui::TextVariable* variable : tab->commandVariables()) {
            window->textvariable_status_command.set(QString());
            config::status_command = 1;
            variable->rewrite();
            EXPECT_EQ(window->status_command->text(), QStringLiteral("Команда выполнена"));
        }
    }
    EXPECT_EQ(window->points_tab->commandVariables().size(), 15u);
}

class SubTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_app();  // widgets need the application first
        notebook = std::make_unique<QTabWidget>();
        tabs =
            new ui::SubTabs(notebook.get(), {QStringLiteral("Канал 0"), QStringLiteral("Канал 1")}, [this](int index) {
                built.push_back(index);
                return new QLabel(QString::number(index));
            });
    }

    std::unique_ptr<QTabWidget> notebook;
    std::vector<int> built;
    ui::SubTabs* tabs = nullptr;  // owned by the notebook
};

TEST_F(SubTabsTest, BuildsTheSelectedViewAndDestroysTheOldOne) {
    ASSERT_EQ(notebook->count(), 2);
    EXPECT_EQ(built, std::vector<int>{0});
    QPointer<QWidget> first = tabs->view();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(notebook->widget(0)->isAncestorOf(first));
    const int first_token = tabs->token();

    notebook->setCurrentIndex(1);
    EXPECT_EQ(built, (std::vector<int>{0, 1}));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(tabs->index(), 1);
    EXPECT_TRUE(notebook->widget(1)->isAncestorOf(tabs->view()));

    // Back to the first sub-tab: a new view, and a new token, so nothing meant for the old view lands in it.
    notebook->setCurrentIndex(0);
    EXPECT_EQ(tabs->index(), 0);
    EXPECT_NE(tabs->token(), first_token);
    EXPECT_FALSE(tabs->shows(first_token));
    EXPECT_EQ(ui::SubTabs::indexOf(first_token), 0);
}

// A worker reads the token from its own thread and hands values over; an update for a replaced view is dropped.
TEST_F(SubTabsTest, LateUpdatesOfAReplacedViewAreDropped) {
    const int token = tabs->token();
    std::atomic<bool> current_seen{false};
    std::thread worker([&] { current_seen = tabs->shows(token); });
    worker.join();
    EXPECT_TRUE(current_seen);

    std::vector<QString> applied;
    const auto update = [&](int for_token, const QString& value) {
        ui::post(notebook.get(), [&, for_token, value] {
            if (!tabs->shows(for_token)) return;
            static_cast<QLabel*>(tabs->view())->setText(value);
            applied.push_back(value);
        });
    };
    update(token, QStringLiteral("first"));
    settle();
    notebook->setCurrentIndex(1);
    notebook->setCurrentIndex(0);
    update(token, QStringLiteral("late"));
    update(tabs->token(), QStringLiteral("new"));
    settle();
    EXPECT_EQ(applied, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("new")}));
    EXPECT_EQ(static_cast<QLabel*>(tabs->view())->text(), QStringLiteral("new"));
}

// A backlog that outlasts a slice of the hand-over is handed over in slices, in order: the event loop gets its
// turn (a timer due meanwhile fires) between them, and each slice ends with the hook that hands buffered rows on.
TEST(GuiQueue, HandsABacklogOverInSlicesInOrderWithTheEventLoopBetween) {
    gui_app();
    QObject context;
    ui::GuiQueue queue(&context);
    constexpr int changes = 40;
    const auto per_change = ui::GuiQueue::slice / 4;
    std::vector<int> ran, done_at_slice_end;
    int ran_when_timer_fired = -1;
    queue.setSliceEnd([&] { done_at_slice_end.push_back(static_cast<int>(ran.size())); });
    std::thread worker([&] {
        for (int i = 0; i < changes; ++i)
            queue.post([&, i] {
                const auto until = std::chrono::steady_clock::now() + per_change;
                while (std::chrono::steady_clock::now() < until) {}
                ran.push_back(i);
            });
    });
    worker.join();
    QTimer::singleShot(0, &context, [&] { ran_when_timer_fired = static_cast<int>(ran.size()); });
    ASSERT_TRUE(wait_until([&] { return static_cast<int>(ran.size()) == changes && ran_when_timer_fired >= 0; }));

    std::vector<int> in_order(changes);
    for (int i = 0; i < changes; ++i) in_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(ran, in_order);
    EXPECT_LT(ran_when_timer_fired, changes) << "the timer waited for the whole backlog";
    ASSERT_GE(done_at_slice_end.size(), 2u);
    EXPECT_TRUE(std::is_sorted(done_at_slice_end.begin(), done_at_slice_end.end()));
    EXPECT_EQ(done_at_slice_end.back(), changes);
}

// A press during a command waits for it; a press whose button is gone by then (its tab closed) is dropped.
TEST(CommandPress, WaitsForTheCommandInProgressAndDiesWithItsButton) {
    gui_app();
    ui::TextVariable caption(QStringLiteral("Прочитать"));
    int kept = 0, dropped = 0;
    auto* stays = new QPushButton;
    auto* goes = new QPushButton;
    ui::on_press(stays, [&] { ++kept; });
    ui::on_press(goes, [&] { ++dropped; });
    {
        ui::Command command(caption);
        stays->click();
        goes->click();
        EXPECT_EQ(kept, 0) << "ran inside the command";
        delete goes;
    }
    settle();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    stays->click();  // no command in progress: at once
    EXPECT_EQ(kept, 2);
    delete stays;
}

TEST(Lamp, IsGreyUntilItsFlagIsSetThenRed) {
    gui_app();
    ui::Lamp lamp;
    const auto centre = [&] {
        QImage image(lamp.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        lamp.render(&image);
        return image.pixelColor(lamp.width() / 2, lamp.height() / 2);
    };
    EXPECT_FALSE(lamp.isOn());
    EXPECT_EQ(centre(), QColor(Qt::gray));
    lamp.setOn(true);
    EXPECT_EQ(centre(), QColor(Qt::red));
    lamp.setOn(false);
    EXPECT_EQ(centre(), QColor(Qt::gray));
}

}  // namespace kit_test
}  // namespace tamris::test
