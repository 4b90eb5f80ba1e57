/*
 * Turns what the engineer typed into line settings, opens the meter with them and shows the
 * outcome as a short two-line answer with an optional sentence of cause and advice beneath it. The
 * port box lists serial ports (found by the glob pattern at start and by QSerialPortInfo on each
 * mouse press) and then the remembered gateways kept in the user's QSettings file. A fully
 * identified gateway is moved to the front of that list. One button runs either submit or
 * close_connection, depending on action_. The code writes the shared config values
 * number_of_retries, device_num and flag_connection.
 */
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

// Label shown after close_connection; change_con_state switches the same button to text_close.
const QString text_connect = QStringLiteral("Соединение");
// Serves twice: as the example in the badly written gateway message, and as the port box's minimum
// width in characters.
constexpr std::string_view typical_gateway = "modbus-tcp://192.168.100.200:502";
const QString text_close = QStringLiteral("Закрыть");

// Hands the entry's text to the tamris parse functions, which take std::string.
std::string typed(const QLineEdit* entry) { return entry->text().toStdString(); }

// Runs typed text through tamris::link_port, the form the link library is given; submit,
// followPort and cause_text all use it, so messages name the port as it was actually opened.
QString port_for_library(const QString& text) { return QString::fromStdString(tamris::link_port(text.toStdString())); }

// True only when tamris::network_port can parse the text; nothing else is remembered or read back
// as a gateway.
bool names_gateway(const QString& port) { return tamris::network_port(port.toStdString()).has_value(); }

// Named here rather than taken from the application object, so that the window and its tests read the same file
// whatever the executable is called.
const QString settings_organisation = QStringLiteral("tamris");
const QString settings_application = QStringLiteral("tamris-monitor");
const QString gateways_key = QStringLiteral("connection/gateways");

// A new QSettings on each call, native format, per user; it is destroyed when the returned pointer
// goes out of scope.
std::unique_ptr<QSettings> program_settings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, settings_organisation,
                                       settings_application);
}

// An empty list removes the key rather than storing an empty value, so forget_gateways leaves no
// entry behind.
void store_gateways(const QStringList& gateways) {
    const auto settings = program_settings();
    if (gateways.isEmpty())
        settings->remove(gateways_key);
    else
        settings->setValue(gateways_key, gateways);
}

const QString adapter_port_hint =
    QStringLiteral("выберите порт адаптера из списка «COM-порт» (например, /dev/ttyUSB0)");

// The cause of a connect that did not reach the meter, and what the engineer does next.
QString cause_text(tamris::OpeningCause cause, const tamris::LineSettings& line) {
    using tamris::OpeningCause;
    // Converted the same way as in submit, so the message shows the port exactly as it was opened.
    const QString port = port_for_library(QString::fromStdString(line.port));
    // Each cause returns its own text; none returns an empty string, which makes showAnswer hide
    // the detail label.
    switch (cause) {
    case OpeningCause::none: return {};
    case OpeningCause::no_answer:
        return QStringLiteral(
                   "Прибор с адресом %1 не ответил на скорости %2 бит/с: проверьте адрес и скорость (они "
                   "должны совпадать с настройками прибора), выбран ли порт адаптера, подключение линии "
                   "связи и питание прибора.")
            .arg(line.address)
            .arg(line.baud);
    // submit accepts 0 to 255, so address 0 and addresses 248 to 255 pass the form check and get
    // their explanation here instead.
    case OpeningCause::broadcast_address:
        return QStringLiteral(
            "Адрес 0 — общий для всех приборов на линии, на него прибор не отвечает: введите адрес "
            "прибора от 1 до 247.");
    case OpeningCause::probe_zero:
        return QStringLiteral(
                   "Прибор с адресом %1 ответил, но в его регистре адреса прочитан 0: проверьте, что на "
                   "линии прибор ОКФЛ-310, и его сетевой адрес в настройках прибора.")
            .arg(line.address);
    case OpeningCause::gateway_silent:
        return QStringLiteral(
                   "Шлюз %1 принял соединение, но прибор с адресом %2 через него не ответил: проверьте адрес "
                   "прибора, настройки шлюза (режим и скорость линии) и подключение прибора к шлюзу.")
            .arg(port)
            .arg(line.address);
    case OpeningCause::address_out_of_range:
        return QStringLiteral("Адрес %1 не может быть адресом прибора: введите адрес от 1 до 247.").arg(line.address);
    case OpeningCause::no_access:
        return QStringLiteral(
                   "Нет прав на порт %1: добавьте пользователя в группу dialout (sudo usermod -aG dialout "
                   "$USER), войдите в систему заново и нажмите «Соединение».")
            .arg(port);
    case OpeningCause::missing_port:
        return QStringLiteral(
                   "Порта %1 нет в системе: подключите адаптер и выберите его порт из списка «COM-порт» "
                   "(список обновляется щелчком по нему).")
            .arg(port);
    case OpeningCause::directory:
        return QStringLiteral("%1 — каталог, а не последовательный порт: %2.").arg(port, adapter_port_hint);
    case OpeningCause::regular_file:
        return QStringLiteral("%1 — обычный файл, а не последовательный порт: %2.").arg(port, adapter_port_hint);
    case OpeningCause::not_a_serial_port:
        return QStringLiteral("%1 — не последовательный порт: %2.").arg(port, adapter_port_hint);
    case OpeningCause::no_device:
        return QStringLiteral(
                   "За портом %1 нет устройства (встроенный порт без микросхемы или отключенный адаптер): "
                   "%2.")
            .arg(port, adapter_port_hint);
    // The argument is the typed address; the example is built from typical_gateway with its
    // explicit length.
    case OpeningCause::gateway_address:
        return QStringLiteral(
                   "Адрес шлюза «%1» записан неверно: введите tcp://АДРЕС:ПОРТ или "
                   "modbus-tcp://АДРЕС:ПОРТ, например %2.")
            .arg(port, QString::fromLatin1(typical_gateway.data(), static_cast<qsizetype>(typical_gateway.size())));
    case OpeningCause::unknown_host:
        return QStringLiteral("Имя шлюза в «%1» не найдено в сети: проверьте имя или введите IP-адрес шлюза.")
            .arg(port);
    case OpeningCause::gateway_forbidden:
        return QStringLiteral(
                   "Соединение со шлюзом %1 запрещено на этом компьютере (правила сетевого экрана): "
                   "разрешите его или обратитесь к администратору.")
            .arg(port);
    case OpeningCause::gateway_refused:
        return QStringLiteral(
                   "Шлюз %1 отказал в соединении: на этом порту ничего не принимает соединений. Проверьте "
                   "адрес и порт шлюза (обычно 502 для Modbus TCP, 4001 для RTU поверх TCP) и что шлюз "
                   "включен.")
            .arg(port);
    case OpeningCause::gateway_unreachable:
        return QStringLiteral(
                   "Шлюз %1 не ответил на соединение за время ожидания ответа: проверьте питание шлюза, "
                   "его подключение к сети и адрес.")
            .arg(port);
    // One cause with two wordings: names_network on the converted port decides between the gateway
    // sentence and the serial port sentence.
    case OpeningCause::failed:
        return tamris::names_network(port.toStdString())
                   ? QStringLiteral(
                         "Соединение со шлюзом %1 не установлено: проверьте адрес шлюза и сеть и нажмите "
                         "«Соединение» снова.")
                         .arg(port)
                   : QStringLiteral("Порт %1 не открылся: проверьте подключение адаптера и нажмите «Соединение» снова.")
                         .arg(port);
    }
    // Reached only for a value outside the enumerators listed above; the answer then has no
    // detail.
    return {};
}

}  // namespace

// Keeps the stored order, drops entries names_gateway rejects and later duplicates, and stops at
// remembered_gateway_count; for example a list of a bad entry followed by the same good gateway
// twice gives that gateway once.
QStringList remembered_gateways() {
    // The file may have been edited by hand: only well-formed gateways, once each, as many as are kept.
    QStringList gateways;
    for (const QString& entry : program_settings()->value(gateways_key).toStringList()) {
        // Tested before adding, so the result never grows past remembered_gateway_count.
        if (gateways.size() == remembered_gateway_count) break;
        if (names_gateway(entry) && !gateways.contains(entry)) gateways << entry;
    }
    return gateways;
}

// Most recent first: any existing copy is removed, the port is put at the front, and the tail
// beyond the limit is cut; with A then B stored, remembering B gives B then A.
void remember_gateway(const QString& port) {
    // Serial device paths never reach the settings file; only texts that parse as gateways are
    // stored.
    if (!names_gateway(port)) return;
    QStringList gateways = remembered_gateways();
    gateways.removeAll(port);
    gateways.prepend(port);
    store_gateways(gateways.mid(0, remembered_gateway_count));
}

void forget_gateways() { store_gateways({}); }

// Expands the glob pattern into device paths; if glob reports no match or an error, the list is
// empty.
QStringList usb_ports(const char* pattern) {
    QStringList ports;
    glob_t found{};
    // Unsorted: the order the directory lists them.
    if (glob(pattern, GLOB_NOSORT, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) ports << QString::fromLocal8Bit(found.gl_pathv[i]);
    }
    // Runs on both paths, releasing whatever glob filled in.
    globfree(&found);
    return ports;
}

// The rate box and its currentTextChanged connection are set up before the port box is filled and
// preset, so every later change of port text already updates the rate box.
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

    // The label comes from textvariable_connection, which the connect and close paths rewrite;
    // press decides which of the two actions runs.
    chanel_connection = tamris::ui::command_button(this, QStringLiteral("chanel_connection"), textvariable_connection,
                                                   [this] { press(); });
    layout->addWidget(chanel_connection, 0, Qt::AlignLeft);

    auto* params = new QGroupBox(QStringLiteral("Параметры соединения"));
    auto* form = new QFormLayout(params);
    // Each entry gets an object name matching its member, so it can be looked up by name.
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
    // The width is the length of typical_gateway, counted in characters.
    COM_port_choice->setMinimumContentsLength(static_cast<int>(typical_gateway.size()));

    // Before the port box is filled: the rate box follows its text from the start.
    rate_choice = new QComboBox;
    rate_choice->setObjectName(QStringLiteral("rate_choice"));
    // Fixed list; 19200 is chosen at start.
    for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        rate_choice->addItem(QString::number(rate));
    rate_choice->setCurrentText(QStringLiteral("19200"));
    // Whatever changed the text: typing, a choice, a paste, the program itself.
    connect(COM_port_choice, &QComboBox::currentTextChanged, this, &Tab7::followPort);

    // At start the adapters come from the glob pattern; later refreshes use QSerialPortInfo
    // instead.
    const QStringList adapters = usb_ports(port_pattern);
    listPorts(adapters);
    // Only an adapter is chosen at start: a gateway is the engineer's choice.
    COM_port_choice->setCurrentIndex(adapters.isEmpty() ? -1 : 0);
    // A launcher (run.sh) may name the virtual device's pty; a real user picks the adapter.
    const QString preset = qEnvironmentVariable("TAMRIS_PORT");
    // The environment value replaces whatever text the first adapter put in the box.
    if (!preset.isEmpty()) COM_port_choice->setEditText(preset);
    // Called explicitly so the rate box matches the text even when neither the index nor the
    // preset changed it.
    followPort(COM_port_choice->currentText());
    // Filters on the box and on its line edit, so a press on either part refreshes the list first.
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
    // The answer's two lines name the outcome; why, and what to do about it, take a sentence or two beside them.
    answer_detail = new QLabel;
    answer_detail->setObjectName(QStringLiteral("answer_detail"));
    answer_detail->setWordWrap(true);
    answer_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);  // a path or an address to copy
    answer_detail->setAccessibleDescription(QStringLiteral("Причина и что делать дальше"));
    // Fixed at 80 average characters, so long causes wrap instead of widening the tab.
    answer_detail->setFixedWidth(answer_detail->fontMetrics().averageCharWidth() * 80);
    layout->addWidget(answer_detail, 0, Qt::AlignLeft);
    answer_detail->hide();  // no room of its own until there is something to say

    auto* about = new QGroupBox(QStringLiteral("О проекте"));
    auto* about_layout = new QVBoxLayout(about);
    about_layout->addWidget(tamris::ui::bold_label(QStringLiteral("Данный проект предназначен для работы с:")));
    about_layout->addWidget(tamris::ui::bold_label(QStringLiteral("ТАМРИС ОКФЛ\n\nисполнения ОКФЛ-310")));
    layout->addWidget(about, 0, Qt::AlignLeft);
}

QString Tab7::answerText() const { return answer_label->text(); }

// A call with only the answer gives an empty detail, which hides the detail label.
void Tab7::showAnswer(const QString& text, const QString& detail) {
    answer_label->setText(text);
    answer_detail->setText(detail);
    answer_detail->setVisible(!detail.isEmpty());
}

// action_ is set to close only after a full identification, and back to submit by
// close_connection.
void Tab7::press() {
    if (action_ == Action::submit)
        submit();
    else
        close_connection();
}

// Any mouse press on a watched widget rescans the ports before Qt handles the press; the event is
// passed on, never swallowed.
bool Tab7::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) update_ports();
    return QFrame::eventFilter(watched, event);
}

void Tab7::update_ports() {
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.systemLocation();
    listPorts(ports);
}

// The serial list is kept in serial_ports_ so identified can rebuild the box with new gateways
// without rescanning; the current text is saved and put back because clear would lose it.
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
    // The list is as wide as its widest item plus both frames; a scroll bar is allowed for once
    // there are more items than the list shows at a time.
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (COM_port_choice->count() > COM_port_choice->maxVisibleItems())
        width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
}

// A gateway address disables the rate choice; any other text, including an empty one, enables it.
void Tab7::followPort(const QString& text) {
    rate_choice->setEnabled(!tamris::names_network(tamris::link_port(text.toStdString())));
}

namespace {

// Which field holds what, and what it takes: the answer names the fault, this the field and the form.
QString entry_detail(const QString& field, const QLineEdit* entry, const QString& wanted) {
    return QStringLiteral("В поле «%1» введено «%2»: %3").arg(field, entry->text(), wanted);
}

}  // namespace

// The checks run in a fixed order (address, reply time, repeats, byte timeout) and the first one
// that fails returns with its message, so only one field is blamed at a time.
void Tab7::submit() {
    const auto address = tamris::parse_whole(typed(adress_device));
    if (!address || *address < 0 || *address > 255)
        return showAnswer(QStringLiteral("Неверно введен\nномер устройства"),
                          entry_detail(QStringLiteral("Адрес прибора"), adress_device,
                                       QStringLiteral("введите целое число от 1 до 247, адрес из настроек прибора.")));
    const auto reply = tamris::parse_number(typed(wait_response));
    if (!reply || !(*reply > 0 && *reply < 10))
        return showAnswer(QStringLiteral("Неверно введено\nвремя ожидания ответа"),
                          entry_detail(QStringLiteral("Ожидание ответа, с"), wait_response,
                                       QStringLiteral("введите число секунд больше 0 и меньше 10, например 2.0.")));
    // Any whole number from 1 up is accepted here; the clamp below turns 5000000000 into INT_MAX,
    // 2147483647.
    const auto repeats = tamris::parse_whole(typed(count_request));
    if (!repeats || *repeats <= 0)
        return showAnswer(QStringLiteral("Неверно введено\nколичество повторов"),
                          entry_detail(QStringLiteral("Количество повторов"), count_request,
                                       QStringLiteral("введите целое число не меньше 1, например 1.")));
    const auto byte = tamris::parse_number(typed(bite_time));
    if (!byte || !(*byte > 0 && *byte < 10))
        return showAnswer(QStringLiteral("Межбайтовый таймаут\n введен неверно"),
                          entry_detail(QStringLiteral("Байтовый таймаут, с"), bite_time,
                                       QStringLiteral("введите число секунд больше 0 и меньше 10, например 0.02.")));
    // Written as soon as the numbers are valid, before the port is checked, so a failure for an
    // empty port still leaves the new count in config.
    config::number_of_retries = static_cast<int>(std::min<long long>(*repeats, INT_MAX));

    // The text is taken as shown, typed or chosen, not the selected item.
    const QString typed_port = COM_port_choice->currentText();
    if (typed_port.isEmpty())
        return showAnswer(QStringLiteral("Устройство не выбрано\n"),
                          QStringLiteral("Выберите порт адаптера в списке «COM-порт» (например, /dev/ttyUSB0; список "
                                         "обновляется щелчком по нему) или введите адрес шлюза "
                                         "(tcp://АДРЕС:ПОРТ или modbus-tcp://АДРЕС:ПОРТ)."));
    const QString port = port_for_library(typed_port);
    tamris::LineSettings line;
    line.port = port.toStdString();
    line.address = static_cast<int>(*address);
    // Read even when the box is disabled for a gateway; the value is then still taken from the
    // box.
    line.baud = rate_choice->currentText().toInt();
    line.reply_seconds = *reply;
    line.byte_seconds = *byte;
    line.repeats = config::number_of_retries;

    // Closing the window while a silent device eats the repeats ends the repeating; the program is on its way out.
    const bool shown = window()->isVisible();
    tamris::OpeningSteps steps;
    // Both lambdas capture locals by reference; they are used only while open_meter runs inside
    // this call.
    steps.stop = [&] { return shown && !window()->isVisible(); };
    // Called when the meter answers its probe, before identification, so device_num is set even if
    // identification later fails.
    steps.answered = [&] {
        showAnswer(QStringLiteral("Соединение\nустановлено"));
        config::device_num = line.address;
    };
    const tamris::MeterOpening opening = tamris::open_meter(line, steps);
    // Without an identification result the line or the probe failed; with one, identified sorts
    // out the exchange itself.
    if (!opening.identification) return showFailure(line, opening);
    identified(opening, port);
}

// The line result comes first; only when the line itself opened does the answer depend on whether
// the meter answered. The two fallback wordings differ only in the capitalised negation.
void Tab7::showFailure(const tamris::LineSettings& line, const tamris::MeterOpening& opening) {
    // A port that could not be opened is named as such even though the probe then failed too: "no connection"
    // alone would hide the reason from the engineer.
    const QString answer = [&] {
        using tamris::LineResult;
        switch (opening.line) {
        case LineResult::no_access: return QStringLiteral("Нет доступа к порту\n");
        case LineResult::no_such_port: return QStringLiteral("Неверный номер порта\n");
        case LineResult::refused: return QStringLiteral("Шлюз отказал\nв соединении");
        case LineResult::unreachable: return QStringLiteral("Шлюз\nне отвечает");
        default: break;
        }
        if (!opening.answered()) return QStringLiteral("Соединение\nне установлено");
        return QStringLiteral("Соединение\nНЕ установлено");
    }();
    // The detail comes from the cause tamris::opening_cause gives for this line and outcome,
    // worded by cause_text.
    showAnswer(answer, cause_text(tamris::opening_cause(line, opening), line));
}

// Every outcome except cannot_open sets flag_connection, even a failed exchange. Only ok goes on
// to store the text, remember the port and switch the button.
void Tab7::identified(const tamris::MeterOpening& opening, const QString& port) {
    using tamris::Identification;
    const Identification::Outcome outcome = opening.identification->outcome;
    if (outcome != Identification::Outcome::cannot_open) config::flag_connection = 1;
    // The meter answered its probe: whatever failed, failed at the identification exchange alone.
    switch (outcome) {
    case Identification::Outcome::cannot_open:
        return showAnswer(QStringLiteral("Нет прав для\nполучения доступа к порту"),
                          QStringLiteral("Прибор ответил, но порт %1 не открылся второй раз для запроса "
                                         "идентификации: закройте другие программы, работающие с портом, и нажмите "
                                         "«Соединение» снова.")
                              .arg(port));
    case Identification::Outcome::io_failed:
        return showAnswer(QStringLiteral("Ошибка обмена\nс портом"),
                          QStringLiteral("Запрос идентификации не прошел через порт %1: проверьте подключение "
                                         "адаптера и нажмите «Соединение» снова.")
                              .arg(port));
    case Identification::Outcome::no_reply:
        return showAnswer(QStringLiteral("Прибор не ответил\nна запрос идентификации"),
                          QStringLiteral("Прибор ответил на чтение адреса, но не на запрос идентификации: нажмите "
                                         "«Соединение» снова; если повторится, проверьте, что на линии прибор "
                                         "ОКФЛ-310."));
    case Identification::Outcome::short_reply:
        return showAnswer(QStringLiteral("Неполный ответ\nна запрос идентификации"),
                          QStringLiteral("Ответ на запрос идентификации пришел не целиком: увеличьте «Ожидание "
                                         "ответа» или проверьте линию связи и нажмите «Соединение» снова."));
    case Identification::Outcome::bad_reply:
        return showAnswer(QStringLiteral("Искаженный ответ\nна запрос идентификации"),
                          QStringLiteral("Ответ на запрос идентификации искажен или пришел от другого прибора: "
                                         "проверьте линию связи (помехи, второй прибор с тем же адресом) и нажмите "
                                         "«Соединение» снова."));
    case Identification::Outcome::ok: break;
    }
    // Stored byte for byte as Latin-1.
    const std::string text = opening.identification_text();
    answer_parsed_ = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    connected_port_ = port;
    change_con_state();
    // Remembered before listPorts runs, so the rebuilt list shows this gateway first; a serial
    // path is ignored by remember_gateway.
    remember_gateway(port);
    // Rebuilt from the saved serial list, with no rescan, and with the typed text kept.
    listPorts(serial_ports_);
}

// Only the button changes here; action_ and its label are switched together.
void Tab7::change_con_state() {
    action_ = Action::close;
    textvariable_connection.set(text_close);
}

// The before_close hook, when set, runs before the line closes, so whatever uses the link is
// stopped while the line is still open.
void Tab7::closeLink() {
    if (before_close) before_close();
    tamris::close_line();
    showAnswer(QStringLiteral("Соединение\nзакрыто"));
}

// Puts the button back to connect, so the next press calls submit again.
void Tab7::close_connection() {
    closeLink();
    action_ = Action::submit;
    textvariable_connection.set(text_connect);
}
