#include "tabs/program_params.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include <glob.h>

#include "link/config.h"
#include "link/network_port.h"
#include "link/number_text.h"
#include "link/session.h"
#include "ui/widgets.h"

namespace {

const QString text_connect = QStringLiteral("Соединение");
constexpr std::string_view typical_gateway = "modbus-tcp://192.168.100.200:502";
const QString text_close = QStringLiteral("Закрыть");

std::string typed(const QLineEdit* entry) { return entry->text().toStdString(); }

QString port_for_library(const QString& text) { return QString::fromStdString(tamris::link_port(text.toStdString())); }

bool names_gateway(const QString& port) { return tamris::network_port(port.toStdString()).has_value(); }

// Named here rather than taken from the application object, so that the window and its tests read the same file
// whatever the executable is called.
const QString settings_organisation = QStringLiteral("tamris");
const QString settings_application = QStringLiteral("tamris-monitor");
const QString gateways_key = QStringLiteral("connection/gateways");

std::unique_ptr<QSettings> program_settings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, settings_organisation,
                                       settings_application);
}

void store_gateways(const QStringList& gateways) {
    const auto settings = program_settings();
    if (gateways.isEmpty())
        settings->remove(gateways_key);
    else
        settings->setValue(gateways_key, gateways);
}

}  // namespace

QStringList remembered_gateways() {
    // The file may have been edited by hand: only well-formed gateways, once each, as many as are kept.
    QStringList gateways;
    for (const QString& entry : program_settings()->value(gateways_key).toStringList()) {
        if (gateways.size() == remembered_gateway_count) break;
        if (names_gateway(entry) && !gateways.contains(entry)) gateways << entry;
    }
    return gateways;
}

void remember_gateway(const QString& port) {
    if (!names_gateway(port)) return;
    QStringList gateways = remembered_gateways();
    gateways.removeAll(port);
    gateways.prepend(port);
    store_gateways(gateways.mid(0, remembered_gateway_count));
}

void forget_gateways() { store_gateways({}); }

QStringList usb_ports(const char* pattern) {
    QStringList ports;
    glob_t found{};
    // Unsorted: the order the directory lists them.
    if (glob(pattern, GLOB_NOSORT, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) ports << QString::fromLocal8Bit(found.gl_pathv[i]);
    }
    globfree(&found);
    return ports;
}

Tab7::Tab7(int index, QWidget* parent, const char* port_pattern) : TabFrame(index, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* version = new QLabel(QStringLiteral("Версия ПО: 1.0.0"));
    QFont courier(QStringLiteral("Courier"), 16);
    courier.setStyleHint(QFont::TypeWriter);
    version->setFont(courier);
    QPalette blue = version->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    version->setPalette(blue);
    layout->addWidget(version, 0, Qt::AlignLeft);

    chanel_connection = tamris::ui::command_button(this, QStringLiteral("chanel_connection"), textvariable_connection,
                                                   [this] { press(); });
    layout->addWidget(chanel_connection, 0, Qt::AlignLeft);

    auto* params = new QGroupBox(QStringLiteral("Параметры соединения"));
    auto* form = new QFormLayout(params);
    const auto entry = [&](const char* name, const QString& initial) {
        auto* edit = new QLineEdit(initial);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    adress_device = entry("adress_device", QStringLiteral("1"));
    form->addRow(QStringLiteral("Адрес прибора"), adress_device);

    COM_port_choice = new QComboBox;
    COM_port_choice->setObjectName(QStringLiteral("COM_port_choice"));
    COM_port_choice->setEditable(true);
    COM_port_choice->setInsertPolicy(QComboBox::NoInsert);
    // Wide enough for a gateway's whole address (an engineer checks the one digit typed wrong), whatever longer
    // name may come: a longer one shows its beginning, the whole as a tooltip.
    COM_port_choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    COM_port_choice->setMinimumContentsLength(static_cast<int>(typical_gateway.size()));

    // Before the port box is filled: the rate box follows its text from the start.
    rate_choice = new QComboBox;
    rate_choice->setObjectName(QStringLiteral("rate_choice"));
    for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        rate_choice->addItem(QString::number(rate));
    rate_choice->setCurrentText(QStringLiteral("19200"));
    // Whatever changed the text: typing, a choice, a paste, the program itself.
    connect(COM_port_choice, &QComboBox::currentTextChanged, this, &Tab7::followPort);

    const QStringList adapters = usb_ports(port_pattern);
    listPorts(adapters);
    // Only an adapter is chosen at start: a gateway is the engineer's choice.
    COM_port_choice->setCurrentIndex(adapters.isEmpty() ? -1 : 0);
    // A launcher (run.sh) may name the virtual device's pty; a real user picks the adapter.
    const QString preset = qEnvironmentVariable("TAMRIS_PORT");
    if (!preset.isEmpty()) COM_port_choice->setEditText(preset);
    followPort(COM_port_choice->currentText());
    COM_port_choice->installEventFilter(this);
    COM_port_choice->lineEdit()->installEventFilter(this);
    form->addRow(QStringLiteral("COM-порт"), COM_port_choice);
    form->addRow(QStringLiteral("Скорость обмена, бит/с"), rate_choice);

    bite_time = entry("bite_time", QStringLiteral("0.02"));
    form->addRow(QStringLiteral("Байтовый таймаут, с"), bite_time);
    wait_response = entry("wait_response", QStringLiteral("2.0"));
    form->addRow(QStringLiteral("Ожидание ответа, с"), wait_response);
    count_request = entry("count_request", QStringLiteral("1"));
    form->addRow(QStringLiteral("Количество повторов"), count_request);
    layout->addWidget(params, 0, Qt::AlignLeft);

    answer_label = new QLabel(QStringLiteral(" "));
    answer_label->setObjectName(QStringLiteral("answer_label"));
    layout->addWidget(answer_label, 0, Qt::AlignLeft);

    auto* about = new QGroupBox(QStringLiteral("О проекте"));
    auto* about_layout = new QVBoxLayout(about);
    about_layout->addWidget(tamris::ui::bold_label(QStringLiteral("Данный проект предназначен для работы с:")));
    about_layout->addWidget(tamris::ui::bold_label(QStringLiteral("ТАМРИС ОКФЛ\n\nисполнения ОКФЛ-310")));
    layout->addWidget(about, 0, Qt::AlignLeft);
}

QString Tab7::answerText() const { return answer_label->text(); }

void Tab7::showAnswer(const QString& text) { answer_label->setText(text); }

void Tab7::press() {
    if (action_ == Action::submit)
        submit();
    else
        close_connection();
}

bool Tab7::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) update_ports();
    return QFrame::eventFilter(watched, event);
}

void Tab7::update_ports() {
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.systemLocation();
    listPorts(ports);
}

void Tab7::listPorts(const QStringList& serial) {
    serial_ports_ = serial;
    const QString current = COM_port_choice->currentText();
    COM_port_choice->clear();
    COM_port_choice->addItems(serial);
    COM_port_choice->addItems(remembered_gateways());
    COM_port_choice->setEditText(current);
    // The list opens as wide as its longest choice rather than the box: two gateways cut short in the middle
    // ("tcp://192….1:4001") could not be told apart.
    QAbstractItemView* list = COM_port_choice->view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (COM_port_choice->count() > COM_port_choice->maxVisibleItems())
        width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
}

void Tab7::followPort(const QString& text) {
    rate_choice->setEnabled(!tamris::names_network(tamris::link_port(text.toStdString())));
}

void Tab7::submit() {
    const auto address = tamris::parse_whole(typed(adress_device));
    if (!address || *address < 0 || *address > 255)
        return showAnswer(QStringLiteral("Неверно введен\nномер устройства"));
    const auto reply = tamris::parse_number(typed(wait_response));
    if (!reply || !(*reply > 0 && *reply < 10))
        return showAnswer(QStringLiteral("Неверно введено\nвремя ожидания ответа"));
    const auto repeats = tamris::parse_whole(typed(count_request));
    if (!repeats || *repeats <= 0) return showAnswer(QStringLiteral("Неверно введено\nколичество повторов"));
    const auto byte = tamris::parse_number(typed(bite_time));
    if (!byte || !(*byte > 0 && *byte < 10)) return showAnswer(QStringLiteral("Межбайтовый таймаут\n введен неверно"));
    config::number_of_retries = static_cast<int>(std::min<long long>(*repeats, INT_MAX));

    const QString typed_port = COM_port_choice->currentText();
    if (typed_port.isEmpty()) return showAnswer(QStringLiteral("Устройство не выбрано\n"));
    const QString port = port_for_library(typed_port);
    tamris::LineSettings line;
    line.port = port.toStdString();
    line.address = static_cast<int>(*address);
    line.baud = rate_choice->currentText().toInt();
    line.reply_seconds = *reply;
    line.byte_seconds = *byte;
    line.repeats = config::number_of_retries;

    // Closing the window while a silent device eats the repeats ends the repeating; the program is on its way out.
    const bool shown = window()->isVisible();
    tamris::OpeningSteps steps;
    steps.stop = [&] { return shown && !window()->isVisible(); };
    steps.answered = [&] {
        showAnswer(QStringLiteral("Соединение\nустановлено"));
        config::device_num = line.address;
    };
    const tamris::MeterOpening opening = tamris::open_meter(line, steps);

    // A port that could not be opened is named as such even though the probe then failed too: "no connection"
    // alone would hide the reason from the engineer.
    using tamris::LineResult;
    if (opening.line == LineResult::no_access) return showAnswer(QStringLiteral("Нет доступа к порту\n"));
    if (opening.line == LineResult::no_such_port) return showAnswer(QStringLiteral("Неверный номер порта\n"));
    if (opening.line == LineResult::refused) return showAnswer(QStringLiteral("Шлюз отказал\nв соединении"));
    if (opening.line == LineResult::unreachable) return showAnswer(QStringLiteral("Шлюз\nне отвечает"));
    if (!opening.answered()) return showAnswer(QStringLiteral("Соединение\nне установлено"));
    if (opening.line != LineResult::opened) return showAnswer(QStringLiteral("Соединение\nНЕ установлено"));
    identified(opening, port);
}

void Tab7::identified(const tamris::MeterOpening& opening, const QString& port) {
    using tamris::Identification;
    const Identification::Outcome outcome = opening.identification->outcome;
    if (outcome != Identification::Outcome::cannot_open) config::flag_connection = 1;
    switch (outcome) {
    case Identification::Outcome::cannot_open:
        return showAnswer(QStringLiteral("Нет прав для\nполучения доступа к порту"));
    case Identification::Outcome::io_failed: return showAnswer(QStringLiteral("Ошибка обмена\nс портом"));
    case Identification::Outcome::no_reply:
        return showAnswer(QStringLiteral("Прибор не ответил\nна запрос идентификации"));
    case Identification::Outcome::short_reply:
        return showAnswer(QStringLiteral("Неполный ответ\nна запрос идентификации"));
    case Identification::Outcome::bad_reply:
        return showAnswer(QStringLiteral("Искаженный ответ\nна запрос идентификации"));
    case Identification::Outcome::ok: break;
    }
    const std::string text = opening.identification_text();
    answer_parsed_ = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    connected_port_ = port;
    change_con_state();
    remember_gateway(port);
    listPorts(serial_ports_);
}

void Tab7::change_con_state() {
    action_ = Action::close;
    textvariable_connection.set(text_close);
}

void Tab7::closeLink() {
    if (before_close) before_close();
    tamris::close_line();
    showAnswer(QStringLiteral("Соединение\nзакрыто"));
}

void Tab7::close_connection() {
    closeLink();
    action_ = Action::submit;
    textvariable_connection.set(text_connect);
}
