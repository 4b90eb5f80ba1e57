#include "tabs/program_params.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "ui/bind.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"

namespace {

constexpr int identification_length = 24;  // address, 17, byte count, 18 characters, run indicator, 2 bytes CRC

const QString text_connect = QStringLiteral("Соединение");
const QString text_close = QStringLiteral("Закрыть");

// A whole number as the user may type it: surrounding blanks and a sign allowed, nothing else.
std::optional<long long> parse_whole(const QString& text) {
    std::string s = text.trimmed().toStdString();
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A number with a decimal point and an optional exponent; surrounding blanks and a sign allowed.
std::optional<double> parse_number(const QString& text) {
    std::string s = text.trimmed().toStdString();
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

struct SecondsSplit {
    std::uint32_t seconds;
    std::uint32_t microseconds;
};

// Whole seconds and the microseconds of the fraction, truncated. The small addend keeps a typed "2.3" at 300000 µs
// where the binary fraction 0.29999… would otherwise truncate to 299999.
SecondsSplit split_seconds(double value) {
    const auto total = static_cast<long long>(std::floor(value * 1e6 + 1e-6));
    return {static_cast<std::uint32_t>(total / 1000000), static_cast<std::uint32_t>(total % 1000000)};
}

QStringList usb_ports() {
    QStringList ports;
    glob_t found{};
    if (glob("/dev/ttyUSB*", GLOB_NOSORT, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) ports << QString::fromLocal8Bit(found.gl_pathv[i]);
    }
    globfree(&found);
    return ports;
}

QLabel* bold_label(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

std::uint16_t crc16_generator_hex(const QByteArray& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

QByteArray identification_request(int address) {
    QByteArray request;
    request.append(static_cast<char>(address & 0xFF));
    request.append(static_cast<char>(17));
    const std::uint16_t crc = crc16_generator_hex(request);
    request.append(static_cast<char>(crc & 0xFF));  // Modbus sends the CRC low byte first
    request.append(static_cast<char>(crc >> 8));
    return request;
}

QByteArray parse_answer(const QByteArray& bytes) {
    if (bytes.size() <= 6) return {};
    return bytes.mid(3, bytes.size() - 6);
}

Identification exchange_identification(const QString& port, int baud, const QByteArray& request, double wait_seconds) {
    using Clock = std::chrono::steady_clock;
    Identification result;
    const int fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return result;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return result;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // glibc's cfsetspeed takes the rate in bits per second as well as a B constant.
    if (cfsetspeed(&tio, static_cast<speed_t>(baud)) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return result;
    }
    config::flag_connection = 1;
    tcflush(fd, TCIFLUSH);  // nothing stale may pass for the answer

    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_seconds));
    const auto wait_for = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        return left > 0 && ::poll(&p, 1, static_cast<int>(left) + 1) > 0 && (p.revents & events);
    };

    result.outcome = Identification::Outcome::ok;
    for (const char byte : request) {
        ssize_t written = ::write(fd, &byte, 1);
        while (written < 0 && errno == EAGAIN && wait_for(POLLOUT)) written = ::write(fd, &byte, 1);
        if (written != 1) {
            result.outcome = Identification::Outcome::io_failed;
            break;
        }
    }
    char buffer[identification_length];
    while (result.outcome == Identification::Outcome::ok && result.answer.size() < identification_length) {
        if (!wait_for(POLLIN)) break;
        const ssize_t got = ::read(fd, buffer, identification_length - result.answer.size());
        if (got > 0) {
            result.answer.append(buffer, got);
        } else if (got == 0 || errno != EAGAIN) {
            result.outcome = Identification::Outcome::io_failed;  // the port went away under us
        }
    }
    ::close(fd);
    if (result.outcome == Identification::Outcome::ok && result.answer.size() < identification_length) {
        result.outcome =
            result.answer.isEmpty() ? Identification::Outcome::no_reply : Identification::Outcome::short_reply;
    }
    return result;
}

Tab7::Tab7(QWidget* parent) : QFrame(parent) {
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

    chanel_connection = new QPushButton;
    chanel_connection->setObjectName(QStringLiteral("chanel_connection"));
    tamris::ui::bind_caption(chanel_connection, textvariable_connection);
    connect(chanel_connection, &QPushButton::clicked, this, &Tab7::press);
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
    COM_port_choice->addItems(usb_ports());
    COM_port_choice->setCurrentIndex(COM_port_choice->count() > 0 ? 0 : -1);
    // A launcher (run.sh) may name the virtual device's pty; a real user picks the adapter.
    const QString preset = qEnvironmentVariable("TAMRIS_PORT");
    if (!preset.isEmpty()) COM_port_choice->setEditText(preset);
    COM_port_choice->installEventFilter(this);
    COM_port_choice->lineEdit()->installEventFilter(this);
    form->addRow(QStringLiteral("COM-порт"), COM_port_choice);

    rate_choice = new QComboBox;
    rate_choice->setObjectName(QStringLiteral("rate_choice"));
    for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        rate_choice->addItem(QString::number(rate));
    rate_choice->setCurrentText(QStringLiteral("19200"));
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
    about_layout->addWidget(bold_label(QStringLiteral("Данный проект предназначен для работы с:")));
    about_layout->addWidget(bold_label(QStringLiteral("ТАМРИС ОКФЛ\n\nисполнения ОКФЛ-310")));
    layout->addWidget(about, 0, Qt::AlignLeft);
}

std::vector<tamris::ui::TextVariable*> Tab7::commandVariables() { return {}; }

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
    const QString current = COM_port_choice->currentText();
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.systemLocation();
    COM_port_choice->clear();
    COM_port_choice->addItems(ports);
    COM_port_choice->setEditText(current);
}

void Tab7::submit() {
    const auto address = parse_whole(adress_device->text());
    if (!address || *address < 0 || *address > 255)
        return showAnswer(QStringLiteral("Неверно введен\nномер устройства"));
    const auto reply = parse_number(wait_response->text());
    if (!reply || !(*reply > 0 && *reply < 10))
        return showAnswer(QStringLiteral("Неверно введено\nвремя ожидания ответа"));
    const auto repeats = parse_whole(count_request->text());
    if (!repeats || *repeats <= 0) return showAnswer(QStringLiteral("Неверно введено\nколичество повторов"));
    const auto byte = parse_number(bite_time->text());
    if (!byte || !(*byte > 0 && *byte < 10)) return showAnswer(QStringLiteral("Межбайтовый таймаут\n введен неверно"));
    const SecondsSplit reply_time = split_seconds(*reply);
    const SecondsSplit byte_time = split_seconds(*byte);
    config::number_of_retries = static_cast<int>(std::min<long long>(*repeats, INT_MAX));

    const QString port = COM_port_choice->currentText();
    if (port.isEmpty()) return showAnswer(QStringLiteral("Устройство не выбрано\n"));
    const int baud = rate_choice->currentText().toInt();
    const QByteArray port_path = port.toUtf8();

    // Closing the window while a silent device eats the repeats ends the repeating; the program is on its way out.
    const bool shown = window()->isVisible();
    tamris::IntReading probe;
    for (long long attempt = 0; attempt < *repeats; ++attempt) {
        if (shown && !window()->isVisible()) break;
        config::return_code = tamris::with_library([&](const tamris::DeviceLibrary& library) {
            return library.build_server(static_cast<int>(*address), port_path.constData(), baud, 'N',
                                        reply_time.seconds, reply_time.microseconds, byte_time.seconds,
                                        byte_time.microseconds);
        });
        probe = tamris::read_discrete_connect(adress_settings_reg);
        if (probe.ok()) break;
    }

    // A port that could not be opened is named as such even though the probe then failed too: "no connection"
    // alone would hide the reason from the engineer.
    const int code = config::return_code;
    if (code == -3) return showAnswer(QStringLiteral("Нет доступа к порту\n"));
    if (code == -4) return showAnswer(QStringLiteral("Неверный номер порта\n"));
    if (!probe.ok() || probe.value() == 0) return showAnswer(QStringLiteral("Соединение\nне установлено"));
    if (code != 0) return showAnswer(QStringLiteral("Соединение\nНЕ установлено"));

    showAnswer(QStringLiteral("Соединение\nустановлено"));
    config::device_num = static_cast<int>(*address);
    identify(static_cast<int>(*address), port, baud, *reply);
}

void Tab7::identify(int address, const QString& port, int baud, double reply_seconds) {
    // The answer may take the reply time-out to start, then 24 characters of 10 bits each at the chosen rate.
    const double wait = reply_seconds + identification_length * 10.0 / baud;
    const QByteArray request = identification_request(address);
    Identification id;
    // Under the library's lock, so no worker's bus call interleaves with the raw exchange on the same line.
    tamris::with_library([&](const tamris::DeviceLibrary&) {
        id = exchange_identification(port, baud, request, wait);
        return 0;
    });
    switch (id.outcome) {
    case Identification::Outcome::cannot_open:
        return showAnswer(QStringLiteral("Нет прав для\nполучения доступа к порту"));
    case Identification::Outcome::io_failed: return showAnswer(QStringLiteral("Ошибка обмена\nс портом"));
    case Identification::Outcome::no_reply:
        return showAnswer(QStringLiteral("Прибор не ответил\nна запрос идентификации"));
    case Identification::Outcome::short_reply:
        return showAnswer(QStringLiteral("Неполный ответ\nна запрос идентификации"));
    case Identification::Outcome::ok: break;
    }
    answer_parsed_ = QString::fromLatin1(parse_answer(id.answer));
    change_con_state();
    tamris::truncate_error_file();
}

void Tab7::change_con_state() {
    action_ = Action::close;
    textvariable_connection.set(text_close);
}

void Tab7::closeLink() {
    config::return_code = -1;
    tamris::with_library([](const tamris::DeviceLibrary& library) { return library.close_connection(); });
    showAnswer(QStringLiteral("Соединение\nзакрыто"));
}

void Tab7::close_connection() {
    closeLink();
    action_ = Action::submit;
    textvariable_connection.set(text_connect);
}
