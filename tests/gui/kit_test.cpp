// The pieces tabs are built from: the window's tab table, the sub-tab helper, the hand-over queue, the lamp, the
// widget factories.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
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
#include "ui/text_variable.h"
#include "ui/widgets.h"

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
        EXPECT_EQ(window->page(i)->widget(), tab);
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

// --- the widget factories -------------------------------------------------------------------------------------------

// Each factory's widget holds what it was sized for, measured by the style's own idea of the room inside its frame,
// at the usual font and at a large one.
class Factories : public ::testing::TestWithParam<FontRow> {
protected:
    void SetUp() override {
        gui_app();  // widgets need the application first
        holder = std::make_unique<QWidget>();
        parent = holder.get();
        parent->setFont(scaled(GetParam()));
        new QHBoxLayout(parent);
    }
    int digits(const QWidget* widget, int chars) const {
        return widget->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0')));
    }
    // Shown, so that the layout gives every widget its size.
    void show() {
        parent->show();
        settle();
    }

    std::unique_ptr<QWidget> holder;
    QWidget* parent = nullptr;
};

TEST_P(Factories, AnEntryHoldsItsCharactersAndTheCursorInsideTheFrame) {
    for (const int chars : {3, 7, 10, 20}) {
        SCOPED_TRACE(chars);
        QLineEdit* entry = ui::entry(parent, chars, QString(chars, QLatin1Char('0')));
        parent->layout()->addWidget(entry);
        show();
        QStyleOptionFrame option;
        option.initFrom(entry);
        option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
        const QRect inside = entry->style()->subElementRect(QStyle::SE_LineEditContents, &option, entry);
        const int text_room = inside.width() - 2 * 2;  // the line edit's own margin on either side of the text
        const int cursor = entry->style()->pixelMetric(QStyle::PM_TextCursorWidth, &option, entry);
        EXPECT_GE(text_room, digits(entry, chars) + cursor);
        EXPECT_EQ(entry->width(), ui::entry_width(entry, chars))
            << "fixed: the layout neither shrinks nor stretches it";
    }
}

TEST_P(Factories, AValueLabelHoldsItsCharactersAndGrowsForALongerValue) {
    ui::TextVariable value(QStringLiteral("0.0"));
    QLabel* label = ui::value_label(parent, 8, value);
    parent->layout()->addWidget(label);
    show();
    EXPECT_GE(label->contentsRect().width(), digits(label, 8));
    EXPECT_EQ(label->frameShape(), QFrame::StyledPanel);

    const QString longer = QStringLiteral("123456789012.345678");
    value.set(longer);
    settle();
    EXPECT_EQ(label->text(), longer);
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(longer)) << "not cut off";
}

TEST_P(Factories, AChoiceBoxHoldsItsLongestItemOrItsCharacters) {
    struct Row {
        const char* name;
        QStringList items;
        int chars;
    };
    for (const Row& row : {Row{"short_items", {QStringLiteral("+"), QStringLiteral("-")}, 7},
                           Row{"long_items", {QStringLiteral("Низкий реверс или Q2=0"), QStringLiteral("Отключен")}, 5},
                           Row{"no_characters", {QStringLiteral("1200"), QStringLiteral("115200")}, 0}}) {
        SCOPED_TRACE(row.name);
        QComboBox* box = ui::choice_box(parent, row.items, row.chars);
        parent->layout()->addWidget(box);
        show();
        QStyleOptionComboBox option;
        option.initFrom(box);
        const QRect field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        EXPECT_GE(field.width(), digits(box, row.chars));
        for (const QString& item : row.items) EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(item));
        QComboBox plain;
        plain.setFont(box->font());
        plain.addItems(row.items);
        EXPECT_GE(box->width(), plain.sizeHint().width()) << "as wide as Qt would make the box for its items";
    }
}

TEST_P(Factories, ACommandButtonRunsItsHandlerAsACommandAndIsAsWideAsItsCharacters) {
    ui::TextVariable caption(QStringLiteral("Прочитать"));
    int pressed = 0;
    QPushButton* button = ui::command_button(parent, QStringLiteral("read"), caption, [&] { ++pressed; });
    parent->layout()->addWidget(button);
    EXPECT_EQ(button->objectName(), QStringLiteral("read"));
    EXPECT_EQ(button->text(), QStringLiteral("Прочитать"));
    caption.set(QStringLiteral("Чтение"));
    settle();
    EXPECT_EQ(button->text(), QStringLiteral("Чтение"));
    button->click();
    EXPECT_EQ(pressed, 1);

    button->setFixedWidth(ui::button_width(button, 12));
    show();
    QPushButton twelve(QString(12, QLatin1Char('0')));
    twelve.setFont(button->font());
    EXPECT_GE(button->width(), twelve.sizeHint().width()) << "as wide as Qt would make a button for twelve digits";
}

INSTANTIATE_TEST_SUITE_P(Kit, Factories, ::testing::ValuesIn(font_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace kit_test
}  // namespace tamris::test
