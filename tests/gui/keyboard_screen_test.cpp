// Keyboard-only use of the main window and its fit on a small screen, on the real window offscreen: Tab goes through
// every control of every tab and sub-tab in reading order, buttons, check boxes, radio groups and combo boxes work
// from the keyboard, Ctrl+Tab turns the main tabs and a focused sub-tab bar its own; the window takes a small
// screen's free area and only the pages that do not fit scroll; a long port path shows its beginning.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "app/observers.h"
#include "tabs/archives.h"
#include "tabs/discrete_exit.h"
#include "tabs/points.h"
#include "tabs/program_params.h"
#include "tabs/warnings_situation.h"
#include "tests/support/gui_support.h"
#include "ui/screen_fit.h"
#include "ui/tab_frame.h"

namespace tamris::test {
namespace keyboard_screen_test {

// A key pressed and let go on `w` as the keyboard delivers it (through the application's filters).
void press(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    const QPointer<QWidget> target(w);
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &down);
    if (target.isNull()) return;  // the press rebuilt the view it was in (a sub-tab turned)
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(w, &up);
}

bool activate(QWidget* window) {
    window->activateWindow();
    return wait_until([window] { return window->isActiveWindow(); });
}

bool is_frame(const QWidget* w) {
    return qobject_cast<const QGroupBox*>(w) != nullptr || qobject_cast<const QTabWidget*>(w) != nullptr;
}

// A radio group is one stop of Tab, at its checked button; arrows move within it.
bool passed_by_tab(const QWidget* w) {
    const auto* radio = qobject_cast<const QRadioButton*>(w);
    if (radio == nullptr || radio->isChecked() || !radio->autoExclusive()) return false;
    for (const QRadioButton* other : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        if (other->isChecked() && other->autoExclusive()) return true;
    return false;
}

// A control the user works: it must be a stop of Tab whatever its focus policy says.
bool is_control(const QWidget* w) {
    if (qobject_cast<const QTabBar*>(w->parentWidget()) != nullptr) return false;  // a tab bar's scroll arrows
    if (qobject_cast<const QHeaderView*>(w) != nullptr) return false;              // a table's headings
    return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr ||
           qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QTabBar*>(w) != nullptr ||
           qobject_cast<const QAbstractItemView*>(w) != nullptr;
}

// What Tab must land on: shown, enabled, a control or taking Tab focus, itself (not through a proxy).
bool tab_stop(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && ((w->focusPolicy() & Qt::TabFocus) != 0 || is_control(w)) &&
           w->focusProxy() == nullptr && !passed_by_tab(w);
}

// The frame a control sits in: its nearest group box or notebook inside the tab, else the tab.
QWidget* frame_of(QWidget* w, QWidget* tab) {
    for (QWidget* p = w->parentWidget(); p != nullptr && p != tab; p = p->parentWidget())
        if (is_frame(p)) return p;
    return tab;
}

// The unit by which `w` takes its place in `frame`: itself, or the frame inside `frame` that holds it.
QWidget* unit_in(QWidget* w, QWidget* frame, QWidget* tab) {
    QWidget* unit = w;
    for (QWidget* f = frame_of(w, tab); f != frame; f = frame_of(f, tab)) unit = f;
    return unit;
}

// A control's place, with its heading when a label above it names it (the label's buddy): a form's row is read from
// its headings.
QRect place_in(const QWidget* w, QWidget* frame) {
    QRect place(w->mapTo(frame, QPoint(0, 0)), w->size());
    for (const QLabel* label : frame->findChildren<QLabel*>()) {
        if (label->buddy() != w || !label->isVisible()) continue;
        const QRect heading(label->mapTo(frame, QPoint(0, 0)), label->size());
        if (heading.bottom() < place.top() && heading.left() <= place.right() && place.left() <= heading.right())
            place = place.united(heading);
    }
    return place;
}

// Reading order as a person reads a frame: a place wholly above another comes first; of two places in one row
// (overlapping vertically), the one wholly to the left.
bool reads_before(const QRect& a, const QRect& b) {
    if (a.bottom() < b.top()) return true;
    const bool same_row = a.top() <= b.bottom() && b.top() <= a.bottom();
    return same_row && a.right() < b.left();
}

class KeyboardWindow : public ::testing::Test {
protected:
    void SetUp() override {
        gui_app();
        window = std::make_unique<MainWindow>();
        ui::wire_observers(*window);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(activate(window.get()));
        settle();
    }
    void TearDown() override { window.reset(); }

    QWidget* focus() const { return QApplication::focusWidget(); }

    // Tab pressed from the main notebook's tab bar until focus is back there: every stop on the way.
    std::vector<QWidget*> walkTab() {
        QTabBar* start = window->notebook->tabBar();
        start->setFocus(Qt::TabFocusReason);
        settle();
        std::vector<QWidget*> stops;
        for (int presses = 0; presses < 400; ++presses) {
            QWidget* from = focus();
            if (from == nullptr) {
                ADD_FAILURE() << "focus lost after " << stops.size() << " stops";
                break;
            }
            press(from, Qt::Key_Tab);
            settle();
            QWidget* to = focus();
            if (to == start) return stops;
            if (to == from) {
                ADD_FAILURE() << "Tab is held by " << describe(from);
                break;
            }
            stops.push_back(to);
        }
        std::ostringstream seen;
        for (std::size_t i = 0; i < stops.size() && i < 130; ++i) seen << "\n  " << describe(stops[i]);
        ADD_FAILURE() << "Tab never came back to the notebook's tab bar; it went" << seen.str();
        return stops;
    }

    // The current page of `tab` as Tab walks it: each control once, every control, one frame after another, each
    // frame's controls and inner frames in reading order.
    void expectReadingOrder(ui::TabFrame* tab, const std::string& page) {
        SCOPED_TRACE(page);
        std::vector<QWidget*> stops;
        std::vector<std::size_t> positions;
        const std::vector<QWidget*> walk = walkTab();
        for (std::size_t i = 0; i < walk.size(); ++i)
            if (tab->isAncestorOf(walk[i])) {
                stops.push_back(walk[i]);
                positions.push_back(i);
            }
        ASSERT_FALSE(stops.empty());
        EXPECT_EQ(positions.back() - positions.front() + 1, stops.size()) << "the tab's controls are one run of Tab";

        std::vector<QWidget*> expected;
        for (QWidget* w : tab->findChildren<QWidget*>())
            if (tab_stop(w) && w->window() == window.get()) expected.push_back(w);
        std::vector<QWidget*> seen = stops;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << "a control is reached twice";
        for (QWidget* w : expected)
            EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), w)) << describe(w) << " is never reached by Tab";

        // Frame by frame: the controls of every frame (and of the frames inside it) are one run...
        std::vector<QWidget*> frames{tab};
        for (QWidget* w : tab->findChildren<QWidget*>())
            if (is_frame(w) && w->isVisible()) frames.push_back(w);
        for (QWidget* frame : frames) {
            std::vector<std::size_t> inside;
            for (std::size_t i = 0; i < stops.size(); ++i)
                if (frame->isAncestorOf(stops[i])) inside.push_back(i);
            if (inside.empty()) continue;
            EXPECT_EQ(inside.back() - inside.front() + 1, inside.size())
                << describe(frame) << ": its controls are interrupted by others";
            // ...and within it, its controls and inner frames come in reading order.
            std::vector<QWidget*> units;
            for (const std::size_t i : inside) {
                QWidget* unit = unit_in(stops[i], frame, tab);
                if (std::find(units.begin(), units.end(), unit) == units.end()) units.push_back(unit);
            }
            for (std::size_t a = 0; a < units.size(); ++a)
                for (std::size_t b = a + 1; b < units.size(); ++b)
                    EXPECT_FALSE(reads_before(place_in(units[b], frame), place_in(units[a], frame)))
                        << "in " << describe(frame) << ", " << describe(units[b]) << " reads before "
                        << describe(units[a]) << " but Tab reaches it after";
        }
    }

    std::unique_ptr<MainWindow> window;
};

// Every tab, and within it every page of each of its sub-tab notebooks (the others on their first page).
TEST_F(KeyboardWindow, TabGoesThroughEveryControlOfEveryTabInReadingOrder) {
    for (int index = 0; index < window->notebook->count(); ++index) {
        window->notebook->setCurrentIndex(index);
        settle();
        ui::TabFrame* tab = window->tabs[static_cast<std::size_t>(index)];
        const std::string title = window->notebook->tabText(index).toStdString();
        const auto notebooks = tab->findChildren<QTabWidget*>();
        if (notebooks.isEmpty()) expectReadingOrder(tab, title);
        for (QTabWidget* sub : notebooks) {
            for (int page = 0; page < sub->count(); ++page) {
                sub->setCurrentIndex(page);
                settle();
                expectReadingOrder(tab, title + " / " + sub->tabText(page).toStdString());
            }
            sub->setCurrentIndex(0);
            settle();
        }
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab turn the main tabs from any control, inside a sub-tab too; a sub-tab bar with focus
// turns its own tabs, and past its last or before its first hands on to the main tabs.
TEST_F(KeyboardWindow, CtrlTabTurnsTheMainTabsFromAnywhereAndTheSubTabsFromTheirBar) {
    const int count = window->notebook->count();
    const auto first_control = [](QWidget* in) -> QWidget* {
        for (QWidget* w : in->findChildren<QWidget*>())
            if (tab_stop(w) && qobject_cast<QTabBar*>(w) == nullptr) return w;
        return nullptr;
    };
    int notebooks_tried = 0;
    for (int index = 0; index < count; ++index) {
        SCOPED_TRACE(window->notebook->tabText(index).toStdString());
        window->notebook->setCurrentIndex(index);
        settle();
        ui::TabFrame* tab = window->tabs[static_cast<std::size_t>(index)];
        QWidget* inside = first_control(tab);
        ASSERT_NE(inside, nullptr);
        inside->setFocus(Qt::TabFocusReason);
        settle();
        press(inside, Qt::Key_Tab, Qt::ControlModifier);
        settle();
        EXPECT_EQ(window->notebook->currentIndex(), (index + 1) % count) << "from " << describe(inside);
        press(focus(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
        settle();
        EXPECT_EQ(window->notebook->currentIndex(), index) << "and back";

        for (QTabWidget* sub : tab->findChildren<QTabWidget*>()) {
            SCOPED_TRACE(sub->tabText(0).toStdString());
            ++notebooks_tried;
            sub->setCurrentIndex(0);
            settle();
            QWidget* control = first_control(sub->currentWidget());
            ASSERT_NE(control, nullptr);
            control->setFocus(Qt::TabFocusReason);
            settle();
            press(control, Qt::Key_Tab, Qt::ControlModifier);
            settle();
            EXPECT_EQ(window->notebook->currentIndex(), (index + 1) % count) << "a control in a sub-tab: main tabs";
            EXPECT_EQ(sub->currentIndex(), 0);
            window->notebook->setCurrentIndex(index);
            settle();

            sub->tabBar()->setFocus(Qt::TabFocusReason);
            settle();
            for (int page = 1; page < sub->count(); ++page) {
                press(focus(), Qt::Key_Tab, Qt::ControlModifier);
                settle();
                EXPECT_EQ(sub->currentIndex(), page);
                EXPECT_EQ(window->notebook->currentIndex(), index) << "the bar keeps them while it has tabs left";
                EXPECT_EQ(focus(), sub->tabBar());
            }
            press(focus(), Qt::Key_Tab);
            settle();
            EXPECT_TRUE(sub->currentWidget()->isAncestorOf(focus())) << "Tab goes into the new view";
            sub->tabBar()->setFocus(Qt::TabFocusReason);
            press(focus(), Qt::Key_Tab, Qt::ControlModifier);
            settle();
            EXPECT_EQ(window->notebook->currentIndex(), (index + 1) % count) << "past the last sub-tab";
            window->notebook->setCurrentIndex(index);
            sub->setCurrentIndex(0);
            settle();
            sub->tabBar()->setFocus(Qt::TabFocusReason);
            press(focus(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
            settle();
            EXPECT_EQ(window->notebook->currentIndex(), (index + count - 1) % count) << "before the first sub-tab";
            window->notebook->setCurrentIndex(index);
            settle();
        }
    }
    EXPECT_EQ(notebooks_tried, 6) << "channels, heat systems, configuration (2), situations, archives";
}

// Each kind of control works from the keyboard, on a control of a real tab.
TEST_F(KeyboardWindow, ButtonsChecksRadioGroupsAndCombosWorkFromTheKeyboard) {
    BoxRecorder boxes;
    {
        SCOPED_TRACE("push button: Space, Enter and Return press it");
        window->showTab(window->points_tab);
        settle();
        auto* trend = window->points_tab->findChild<QPushButton*>(QStringLiteral("trend"));
        ASSERT_NE(trend, nullptr);
        int pressed = 0;
        QObject::connect(trend, &QPushButton::clicked, trend, [&pressed] { ++pressed; });
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            trend->setFocus(Qt::TabFocusReason);
            window->activateWindow();
            ASSERT_TRUE(activate(window.get()));
            press(trend, key);
            settle();
        }
        EXPECT_EQ(pressed, 3);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window.get()) top->close();
        window->activateWindow();
        ASSERT_TRUE(activate(window.get()));
    }
    {
        SCOPED_TRACE("check box: Space toggles it");
        window->showTab(window->archives_tab);
        settle();
        auto* with_errors = window->archives_tab->findChild<QCheckBox*>(QStringLiteral("enabled1"));
        ASSERT_NE(with_errors, nullptr);
        const bool was = with_errors->isChecked();
        with_errors->setFocus(Qt::TabFocusReason);
        press(with_errors, Qt::Key_Space);
        EXPECT_NE(with_errors->isChecked(), was);
        press(with_errors, Qt::Key_Space);
        EXPECT_EQ(with_errors->isChecked(), was);
    }
    // Radio groups: a column of choices, and the situations' mode buttons with entries between them in a grid.
    for (const auto& [tab, name] : {std::pair<ui::TabFrame*, const char*>{window->discrete_exit_tab, "Тип сигнала"},
                                    std::pair<ui::TabFrame*, const char*>{window->warnings_situation_tab, "Условие"}}) {
        SCOPED_TRACE(std::string("radio group: arrows move the choice, in ") + name);
        window->showTab(tab);
        settle();
        QGroupBox* group = nullptr;
        for (QGroupBox* box : tab->findChildren<QGroupBox*>())
            if (box->title() == QString::fromUtf8(name) && box->isVisible()) {
                group = box;
                break;
            }
        ASSERT_NE(group, nullptr);
        const auto radios = group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
        ASSERT_GE(radios.size(), 3);
        radios[0]->setChecked(true);
        radios[0]->setFocus(Qt::TabFocusReason);
        press(radios[0], Qt::Key_Down);
        EXPECT_TRUE(radios[1]->isChecked());
        EXPECT_EQ(focus(), radios[1]);
        press(radios[1], Qt::Key_Down);
        EXPECT_TRUE(radios[2]->isChecked());
        press(radios[2], Qt::Key_Up);
        EXPECT_TRUE(radios[1]->isChecked());
        EXPECT_FALSE(radios[0]->isChecked() || radios[2]->isChecked()) << "one choice at a time";
    }
    {
        SCOPED_TRACE("combo box: arrows change the choice");
        window->showTab(window->parametres_prog_tab);
        settle();
        auto* rate = window->parametres_prog_tab->findChild<QComboBox*>(QStringLiteral("rate_choice"));
        ASSERT_NE(rate, nullptr);
        rate->setFocus(Qt::TabFocusReason);
        const int was = rate->currentIndex();
        press(rate, Qt::Key_Down);
        EXPECT_EQ(rate->currentIndex(), was + 1);
        press(rate, Qt::Key_Up);
        EXPECT_EQ(rate->currentIndex(), was);
    }
}

// --- the window on its screen ---------------------------------------------------------------------------------------

struct PlaceRow {
    const char* name;
    QRect available;
    QMargins frame;
    std::optional<QRect> place;
};
void PrintTo(const PlaceRow& row, std::ostream* out) { *out << row.name; }

class WindowPlace : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(WindowPlace, WrittenSizeWhereItFitsElseTheFreeArea) {
    const PlaceRow& row = GetParam();
    EXPECT_EQ(ui::window_place(MainWindow::written_size, row.available, row.frame), row.place);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, WindowPlace,
    ::testing::Values(
        PlaceRow{"full_hd_with_panel", QRect(0, 0, 1920, 1048), QMargins(1, 30, 1, 1), std::nullopt},
        PlaceRow{"exactly_the_written_size", QRect(0, 0, 1457, 830), QMargins(), std::nullopt},
        PlaceRow{"laptop_with_panel_and_title_bar", QRect(0, 0, 1366, 740), QMargins(2, 28, 2, 2),
                 QRect(2, 28, 1362, 710)},
        PlaceRow{"laptop_before_the_frame_is_known", QRect(0, 0, 1366, 768), QMargins(), QRect(0, 0, 1366, 768)},
        PlaceRow{"wide_but_short_panel_at_the_top", QRect(0, 32, 1600, 768), QMargins(0, 24, 0, 0),
                 QRect(0, 56, 1457, 744)},
        PlaceRow{"the_frame_alone_pushes_it_off", QRect(0, 0, 1457, 830), QMargins(0, 30, 0, 0),
                 QRect(0, 30, 1457, 800)},
        PlaceRow{"second_screen_to_the_right", QRect(1920, 0, 1280, 1024), QMargins(), QRect(1920, 0, 1280, 830)}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the page of tab `index` shows a scroll bar.
bool scrolls(MainWindow& window, int index) {
    QScrollArea* page = window.page(index);
    return page->horizontalScrollBar()->isVisible() || page->verticalScrollBar()->isVisible();
}

// On a laptop's free area the window takes that area; the top bar and the tab bar stay, each page scrolls on its
// own only where its content does not fit, and the archive table takes the page's room with its scroll bars in
// view. On a large screen again it is as written, nothing scrolling.
TEST(WindowOnScreen, SmallAreaScrollsOnlyThePagesThatDoNotFitLargeAreaLeavesItAsWritten) {
    gui_app();
    MainWindow window;
    ui::wire_observers(window);
    window.show();
    const QRect large(0, 0, 1920, 1048), laptop(0, 0, 1366, 736);
    const auto each_tab = [&window](const std::function<void(int, const std::string&)>& check) {
        for (int i = 0; i < window.notebook->count(); ++i) {
            window.notebook->setCurrentIndex(i);
            settle();
            check(i, window.notebook->tabText(i).toStdString());
        }
    };
    ui::fit_window(&window, large);
    settle();
    EXPECT_EQ(window.size(), MainWindow::written_size);
    each_tab([&](int i, const std::string& title) { EXPECT_FALSE(scrolls(window, i)) << title; });

    ui::fit_window(&window, laptop);
    settle();
    EXPECT_TRUE(laptop.contains(window.frameGeometry()));
    std::vector<bool> scrolling;
    each_tab([&](int i, const std::string& title) {
        SCOPED_TRACE(title);
        for (QWidget* fixed :
             {static_cast<QWidget*>(window.open_close_channel), static_cast<QWidget*>(window.status_command),
              static_cast<QWidget*>(window.notebook->tabBar())})
            EXPECT_TRUE(window.rect().contains(QRect(fixed->mapTo(&window, QPoint(0, 0)), fixed->size())))
                << describe(fixed) << " in view";
        scrolling.push_back(scrolls(window, i));
    });
    EXPECT_FALSE(scrolling[0]) << "a tab that fits shows no scroll bar";
    EXPECT_TRUE(scrolling[1]) << "six points are wider than a laptop";

    window.showTab(window.archives_tab);
    settle();
    EXPECT_FALSE(scrolls(window, window.archives_tab->tabIndex()));
    auto* table = window.archives_tab->findChild<QAbstractScrollArea*>(QStringLiteral("archive_table"));
    ASSERT_NE(table, nullptr);
    QWidget* viewport = window.page(window.archives_tab->tabIndex())->viewport();
    const QRect shown(QPoint(0, 0), viewport->size());
    for (QWidget* part : {static_cast<QWidget*>(table), static_cast<QWidget*>(table->horizontalScrollBar()),
                          static_cast<QWidget*>(table->verticalScrollBar())})
        EXPECT_TRUE(shown.contains(QRect(part->mapTo(viewport, QPoint(0, 0)), part->size())))
            << describe(part) << " lies in the page";

    ui::fit_window(&window, large);
    settle();
    EXPECT_EQ(window.size(), MainWindow::written_size);
    each_tab([&](int i, const std::string& title) { EXPECT_FALSE(scrolls(window, i)) << title; });
}

// --- the port box ---------------------------------------------------------------------------------------------------

TEST(PortBox, LongPathShowsItsBeginningAndTheWholeAsATooltip) {
    gui_app();
    MainWindow window;
    window.show();
    settle();
    auto* port = window.findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    auto* address = window.findChild<QLineEdit*>(QStringLiteral("adress_device"));
    ASSERT_NE(port, nullptr);
    const int width = port->width();
    struct Row {
        const char* name;
        QString path;
        bool long_path;
    };
    for (const Row& row :
         {Row{"long", QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), true},
          Row{"short", QStringLiteral("/dev/ttyUSB0"), false},
          Row{"long_again", QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), true}}) {
        SCOPED_TRACE(row.name);
        port->setEditText(row.path);
        settle();
        EXPECT_EQ(port->currentText(), row.path);
        EXPECT_EQ(port->lineEdit()->cursorPosition(), 0) << "the beginning is shown";
        EXPECT_EQ(port->toolTip(), row.long_path ? row.path : QString());
        EXPECT_EQ(port->width(), width) << "the box keeps its width";
    }
    EXPECT_LE(port->width(), address->width() + 1) << "no wider than the entries under it";
}

// --- every text whole -----------------------------------------------------------------------------------------------

class TextsWhole : public ::testing::TestWithParam<FontRow> {
protected:
    void SetUp() override {
        gui_app();
        usual = QApplication::font();
        QApplication::setFont(scaled(GetParam()));
    }
    void TearDown() override { QApplication::setFont(usual); }

    QFont usual;
};

// Every label, button and drop-down list of every tab and sub-tab is at least as wide as its own text needs, at the
// usual font and at a large one: the widths in characters leave the style's frame and margins room, and nothing
// else in a row squeezes a text.
TEST_P(TextsWhole, EveryLabelButtonAndChoiceOfEveryTabAndSubTabShowsItsTextWhole) {
    MainWindow window;
    window.show();
    settle();
    const auto check_shown = [&](const QString& where) {
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (!w->isVisible() || qobject_cast<QTabBar*>(w->parentWidget()) != nullptr) continue;
            const auto* label = qobject_cast<QLabel*>(w);
            const bool text_widget = (label != nullptr && !label->wordWrap() && !label->text().isEmpty()) ||
                                     qobject_cast<QAbstractButton*>(w) != nullptr ||
                                     qobject_cast<QComboBox*>(w) != nullptr;
            if (!text_widget) continue;
            EXPECT_GE(w->width(), w->sizeHint().width()) << where.toStdString() << ": " << describe(w);
        }
    };
    for (int i = 0; i < window.notebook->count(); ++i) {
        window.notebook->setCurrentIndex(i);
        settle();
        const QString tab = window.notebook->tabText(i);
        check_shown(tab);
        for (QTabWidget* inner : window.notebook->widget(i)->findChildren<QTabWidget*>()) {
            for (int page = 0; page < inner->count(); ++page) {
                inner->setCurrentIndex(page);
                settle();
                check_shown(tab + QStringLiteral(" / ") + inner->tabText(page));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, TextsWhole, ::testing::ValuesIn(font_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace keyboard_screen_test
}  // namespace tamris::test
