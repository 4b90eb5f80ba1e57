// The window on a real screen with a window manager (run by tests/support/with_screen.sh: a virtual X server, openbox
// and a panel): the main window with its frame and title bar lies in the work area; the top bar and the tab bar are
// always in view; every control of every tab and sub-tab, given focus, lies wholly on screen and in its page's view;
// the windows and dialogs the program opens lie in the work area too. On a screen at least as large as the window
// as designed, the window keeps its designed size and no page scrolls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <memory>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "app/observers.h"
#include "charts/archive_chart.h"
#include "charts/trend_window.h"
#include "ledger/window.h"
#include "tabs/archives.h"
#include "tabs/points.h"
#include "tests/support/gui_support.h"
#include "ui/file_dialog.h"
#include "ui/screen_fit.h"
#include "ui/tab_frame.h"

namespace tamris::test {
namespace window_on_screen_test {

std::string rect_text(const QRect& r) {
    std::ostringstream out;
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

QRect on_screen(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

// A control the user works with the keyboard (a tab bar's scroll arrows and a table's headings are not).
bool is_control(const QWidget* w) {
    if (!w->isVisible() || !w->isEnabled() || (w->focusPolicy() & Qt::TabFocus) == 0 || w->focusProxy() != nullptr)
        return false;
    if (qobject_cast<const QTabBar*>(w->parentWidget()) != nullptr || qobject_cast<const QHeaderView*>(w) != nullptr)
        return false;
    return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr ||
           qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QTabBar*>(w) != nullptr ||
           qobject_cast<const QAbstractItemView*>(w) != nullptr;
}

// Once the window manager has framed the window and the program has fitted it again.
bool framed_and_settled(const QWidget* window) {
    const bool framed = window->frameGeometry() != window->geometry();
    const QRect area = window->screen()->availableGeometry();
    return framed && area.contains(window->frameGeometry());
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        gui_app();
        ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"))
            << "run on a screen: tests/support/with_screen.sh WxH PANEL tests_screen";
        static const bool installed = [] {
            ui::install_screen_fit();
            return true;
        }();
        (void)installed;
        area = QGuiApplication::primaryScreen()->availableGeometry();
        large = area.width() >= MainWindow::written_size.width() + 20 &&
                area.height() >= MainWindow::written_size.height() + 60;
    }

    // `window` shown and fitted: its whole frame in the work area, once the window manager has framed it (a dialog
    // the manager leaves unframed is checked as it is).
    void expectShownInArea(QWidget* window, const std::string& what) {
        window->show();
        wait_until([window] { return framed_and_settled(window); });
        settle();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << what << ": frame " << rect_text(window->frameGeometry()) << ", work area " << rect_text(area);
    }

    QRect area;
    bool large = false;
};

TEST_F(Screen, EveryControlOfEveryTabCanBeBroughtIntoViewAndTheBarsStay) {
    MainWindow window;
    ui::wire_observers(window);
    expectShownInArea(&window, "main window");
    EXPECT_NE(window.frameGeometry(), window.geometry()) << "the window manager gave it a title bar";
    // Focus moves (and pages scroll to it) in the active window.
    window.activateWindow();
    ASSERT_TRUE(wait_until([&window] { return window.isActiveWindow(); }));
    if (large) EXPECT_EQ(window.size(), MainWindow::written_size) << "as designed where it fits";

    std::vector<QWidget*> bars{window.open_close_channel, window.status_channel, window.device_name,
                               window.status_command, window.notebook->tabBar()};
    int controls = 0;
    const auto check_page = [&](int index, const std::string& where) {
        SCOPED_TRACE(where);
        QScrollArea* page = window.page(index);
        if (large) {
            EXPECT_FALSE(page->horizontalScrollBar()->isVisible() || page->verticalScrollBar()->isVisible())
                << "no page scrolls on a large screen";
        }
        for (QWidget* w : window.tabs[static_cast<std::size_t>(index)]->findChildren<QWidget*>()) {
            if (!is_control(w)) continue;
            ++controls;
            w->setFocus(Qt::TabFocusReason);
            settle();
            const QRect place = on_screen(w), view = on_screen(page->viewport());
            EXPECT_TRUE(area.contains(place)) << describe(w) << " at " << rect_text(place) << " is off the work area";
            EXPECT_TRUE(view.contains(place))
                << describe(w) << " at " << rect_text(place) << " is not wholly in its page's view " << rect_text(view);
        }
        for (QWidget* bar : bars)
            EXPECT_TRUE(area.contains(on_screen(bar)) && on_screen(&window).contains(on_screen(bar)))
                << describe(bar) << " out of view";
    };
    for (int index = 0; index < window.notebook->count(); ++index) {
        window.notebook->setCurrentIndex(index);
        settle();
        const std::string title = window.notebook->tabText(index).toStdString();
        const auto notebooks = window.tabs[static_cast<std::size_t>(index)]->findChildren<QTabWidget*>();
        if (notebooks.isEmpty()) check_page(index, title);
        for (QTabWidget* sub : notebooks) {
            for (int page = 0; page < sub->count(); ++page) {
                sub->setCurrentIndex(page);
                settle();
                check_page(index, title + " / " + sub->tabText(page).toStdString());
            }
            sub->setCurrentIndex(0);
            settle();
        }
    }
    EXPECT_GT(controls, 500) << "every tab and sub-tab walked";
}

// The windows the tabs open and the dialogs the program shows, each with its frame in the work area.
TEST_F(Screen, TheWindowsAndDialogsTheProgramOpensLieInTheWorkArea) {
    MainWindow window;
    ui::wire_observers(window);
    expectShownInArea(&window, "main window");

    window.showTab(window.points_tab);
    settle();
    window.points_tab->findChild<QPushButton*>(QStringLiteral("trend"))->click();
    QWidget* trend = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("points_trend") && top->isVisible()) trend = top;
        return trend != nullptr;
    }));
    expectShownInArea(trend, "trend window");
    trend->close();

    auto* chart = window.archives_tab->showChart();
    ASSERT_NE(chart, nullptr);
    expectShownInArea(chart, "archive chart window");
    chart->close();

    LedgerWindow ledger_window(2, {}, {}, &window);
    expectShownInArea(&ledger_window, "ledger window");
    ledger_window.close();

    std::unique_ptr<QFileDialog> save(
        ui::make_save_dialog(&window, {QStringLiteral("CSV (*.csv)"), QStringLiteral("csv")}));
    expectShownInArea(save.get(), "save dialog");
    save->close();

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ошибка"), QStringLiteral("Ошибка чтения архива"),
                    QMessageBox::Ok, &window);
    expectShownInArea(&box, "message box");
    box.close();
}

}  // namespace window_on_screen_test
}  // namespace tamris::test
