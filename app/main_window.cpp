#include "app/main_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>

#include "link/config.h"
#include "link/registers.h"
#include "tabs/archives.h"
#include "tabs/channels.h"
#include "tabs/config_system.h"
#include "tabs/discrete_exit.h"
#include "tabs/points.h"
#include "tabs/program_params.h"
#include "tabs/system_settings.h"
#include "tabs/warm_system.h"
#include "tabs/warnings_situation.h"
#include "ui/live_reader.h"
#include "ui/message_box.h"
#include "ui/port_lost.h"
#include "ui/screen_fit.h"
#include "ui/tab_frame.h"
#include "ui/widgets.h"

namespace {

const QString text_connect = QStringLiteral("Соединение");
const QString text_close = QStringLiteral("Закрыть");

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Монитор Тамрис ОКФЛ-310"));
    setFixedSize(written_size);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);

    auto* top_bar = new QWidget;
    auto* bar = new QHBoxLayout(top_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    open_close_channel = tamris::ui::command_button(top_bar, QStringLiteral("open_close_channel"),
                                                    textvariable_connection, [this] { press(); });
    // As wide for "Закрыть" as for "Соединение": the fields beside it stay where they are.
    open_close_channel->setFixedWidth(tamris::ui::button_width(open_close_channel, 10));
    status_channel = tamris::ui::entry(top_bar, 20);
    device_name = tamris::ui::entry(top_bar, 20);
    status_command = tamris::ui::entry(top_bar, 25, textvariable_status_command);
    // Shown, not typed in: out of the Tab chain, still read by a screen reader, which says what each field is (there
    // are no labels in the top bar).
    for (QLineEdit* box : {status_channel, device_name, status_command}) {
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
    }
    status_channel->setAccessibleName(QStringLiteral("Состояние канала"));
    device_name->setAccessibleName(QStringLiteral("Прибор"));
    status_command->setAccessibleName(QStringLiteral("Состояние команды"));
    bar->addWidget(open_close_channel);
    bar->addWidget(status_channel);
    bar->addWidget(device_name);
    bar->addWidget(status_command);
    bar->addStretch();
    grid->addWidget(top_bar, 0, 0);

    notebook = new QTabWidget;
    // Each page scrolls on its own where the screen is smaller than the window as designed: the top bar and the tab
    // bar stay in view, and a tab whose content fits shows no scroll bar.
    for (const TabRow& row : tab_rows()) {
        tamris::ui::TabFrame* tab = row.make(*this, static_cast<int>(tabs.size()));
        tabs.push_back(tab);
        notebook->addTab(tamris::ui::page_area(tab), row.title);
    }
    grid->addWidget(notebook, 1, 0);
    grid->setRowStretch(1, 1);
    parametres_prog_tab->before_close = [this] { stop_live_readings(); };
    tamris::ui::set_port_lost_handler([this] { port_lost(); });
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() { tamris::ui::set_port_lost_handler(nullptr); }

// Ctrl+Tab and Ctrl+Shift+Tab turn the main tabs wherever focus is in the window: Qt gives them to the innermost
// notebook, so inside a channel or an archive they turned only its sub-tabs. A sub-tab bar with focus keeps them
// for its own tabs, and past its last (or before its first) hands on to the main tabs.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier)) return false;
    const bool backward = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
    const int step = backward ? -1 : 1;

    if (auto* bar = qobject_cast<QTabBar*>(QApplication::focusWidget()); bar != nullptr && bar != notebook->tabBar()) {
        const int next = bar->currentIndex() + step;
        if (next >= 0 && next < bar->count()) {
            bar->setCurrentIndex(next);
            return true;
        }
    }
    const int count = notebook->count();
    notebook->setCurrentIndex((notebook->currentIndex() + step + count) % count);
    // Focus left on a page no longer shown waits on the main tab bar, from which Tab goes into the new page.
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !focus->isVisible() || !notebook->currentWidget()->isAncestorOf(focus))
        notebook->tabBar()->setFocus(Qt::TabFocusReason);
    return true;
}

void MainWindow::showTab(const tamris::ui::TabFrame* tab) { notebook->setCurrentIndex(tab->tabIndex()); }

QScrollArea* MainWindow::page(int index) const { return qobject_cast<QScrollArea*>(notebook->widget(index)); }

// Every later call would fail at once: close in both places and say which port went, so that the engineer brings the
// adapter or the gateway back and connects again.
void MainWindow::port_lost() {
    if (action_ != Action::close) return;
    const QString port = parametres_prog_tab->connectedPort();
    close_connection();
    tamris::ui::show_error(this, QStringLiteral("Ошибка"), tamris::ui::port_lost_text(port));
}

void MainWindow::stop_live_readings() {
    for (tamris::ui::TabFrame* tab : tabs) tab->stopBeforeClose();
}

namespace {

// A row that builds tab T and keeps it in the window's member of that tab.
template <class T>
MainWindow::TabRow row(const QString& title, T* MainWindow::*member) {
    return {title, [member](MainWindow& window, int index) {
                auto* tab = new T(index);
                window.*member = tab;
                return tab;
            }};
}

}  // namespace

const std::vector<MainWindow::TabRow>& MainWindow::tab_rows() {
    static const std::vector<TabRow> rows = {
        row(QStringLiteral("Параметры программы"), &MainWindow::parametres_prog_tab),
        row(QStringLiteral("Точки"), &MainWindow::points_tab),
        row(QStringLiteral("Каналы"), &MainWindow::channels_tab),
        row(QStringLiteral("Теплосистемы"), &MainWindow::warm_system_tab),
        row(QStringLiteral("Конфигурация системы"), &MainWindow::config_system_tab),
        row(QStringLiteral("Нештат. ситуации"), &MainWindow::warnings_situation_tab),
        row(QStringLiteral("Дискретный выход"), &MainWindow::discrete_exit_tab),
        row(QStringLiteral("Архивы"), &MainWindow::archives_tab),
        row(QStringLiteral("Параметры прибора"), &MainWindow::settings_tab),
    };
    return rows;
}

void MainWindow::press() {
    if (action_ == Action::submit)
        submit_change();
    else
        close_connection();
}

void MainWindow::submit_change() { parametres_prog_tab->submit(); }

void MainWindow::close_connection() {
    parametres_prog_tab->closeLink();
    action_ = Action::submit;
    textvariable_connection.set(text_connect);
}

void MainWindow::change_con_state() {
    action_ = Action::close;
    textvariable_connection.set(text_close);
}

void MainWindow::showState(bool open) {
    status_channel->setText(open ? QStringLiteral("Канал открыт") : QStringLiteral("Канал закрыт"));
    device_name->setText(open ? parametres_prog_tab->answer_parsed() : QString());
}

// A caption written by one observer into the other side's variable runs that side's observer once; its own
// write back is skipped, so one change never starts a second round.
void MainWindow::mirror(tamris::ui::TextVariable& other, const QString& text) {
    if (mirroring_) return;
    const QScopedValueRollback<bool> guard(mirroring_, true);
    other.set(text);
}

void MainWindow::change_connection(const QString& text) {
    if (text == text_close) {
        showState(true);
        config::device_name() = parametres_prog_tab->answer_parsed().toStdString();
        action_ = Action::close;
        mirror(textvariable_connection, text_close);
    } else if (text == text_connect) {
        showState(false);
        action_ = Action::submit;
        mirror(textvariable_connection, text_connect);
    }
}

void MainWindow::change_connection_params(const QString& text) {
    if (text == text_close) {
        showState(true);
        parametres_prog_tab->setButtonAction(Tab7::Action::close);
        mirror(parametres_prog_tab->textvariable_connection, text_close);
    } else if (text == text_connect) {
        showState(false);
        parametres_prog_tab->setButtonAction(Tab7::Action::submit);
        mirror(parametres_prog_tab->textvariable_connection, text_connect);
    }
}

void MainWindow::tab_changed() { config::tab_num = notebook->currentIndex(); }

void MainWindow::change_status_command(int status) {
    if (status == 1) {
        textvariable_status_command.set(QStringLiteral("Команда выполнена"));
        tamris::truncate_error_file();
    } else if (status == 2) {
        textvariable_status_command.set(QString());
    } else if (status == 0) {
        textvariable_status_command.set(QStringLiteral("Команда не выполнена"));
        tamris::truncate_error_file();
    }
    int failed_archive = 1;
    if (config::error_archive.compare_exchange_strong(failed_archive, 0)) {
        textvariable_status_command.set(QStringLiteral("Команда не выполнена"));
        tamris::truncate_error_file();
    }
}
