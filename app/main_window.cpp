#include "app/main_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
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
    // No labels in the top bar: a screen reader still says what each field is.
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
    for (const TabRow& row : tab_rows()) {
        tamris::ui::TabFrame* tab = row.make(*this, static_cast<int>(tabs.size()));
        tabs.push_back(tab);
        notebook->addTab(tab, row.title);
    }
    // Without a frame and as large as the notebook it holds, the area shows nothing of its own on a screen the
    // window fits: the notebook keeps the size it has in the written window and scrolls only on a smaller screen.
    notebook_area = new QScrollArea;
    notebook_area->setFrameShape(QFrame::NoFrame);
    notebook_area->setFocusPolicy(Qt::NoFocus);  // not a stop of Tab: arrows belong to the controls inside
    notebook_area->setWidgetResizable(true);
    notebook_area->setWidget(notebook);
    grid->addWidget(notebook_area, 1, 0);
    grid->setRowStretch(1, 1);
    grid->activate();
    // Never smaller than its largest tab needs, though: at a large font the tabs scroll rather than squeeze their
    // texts.
    notebook->setMinimumSize(notebook_area->size().expandedTo(notebook->minimumSizeHint()));
    parametres_prog_tab->before_close = [this] { stop_live_readings(); };
    tamris::ui::set_port_lost_handler([this] { port_lost(); });
}

MainWindow::~MainWindow() { tamris::ui::set_port_lost_handler(nullptr); }

std::optional<QRect> window_place(const QSize& written, const QRect& available, const QMargins& frame) {
    const QRect inside = available.marginsRemoved(frame);
    if (written.width() <= inside.width() && written.height() <= inside.height()) return std::nullopt;
    return QRect(inside.topLeft(), written.boundedTo(inside.size()));
}

// Before the window is shown its frame is not known (none): shown, it is fitted again with the frame it got.
void MainWindow::fitTo(const QRect& available) {
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins frame = isVisible() ? QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                                  outer.right() - inner.right(), outer.bottom() - inner.bottom())
                                       : QMargins();
    const std::optional<QRect> place = window_place(written_size, available, frame);
    if (!place) {
        setFixedSize(written_size);
        return;
    }
    setFixedSize(place->size());
    setGeometry(*place);
}

void MainWindow::fitScreen() {
    if (screen() != nullptr) fitTo(screen()->availableGeometry());
}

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
