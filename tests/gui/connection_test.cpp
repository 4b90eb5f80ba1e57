// The connection tab against the real device link library and the in-process virtual device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/device_link.h"
#include "link/network_port.h"
#include "link/registers.h"
#include "tabs/points.h"
#include "tabs/system_settings.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/tab_fixture.h"

namespace tamris::test {
namespace connection_test {

using namespace std::chrono_literals;

const QString identification = QStringLiteral("TAMRIS OKFL-310 V1");  // the virtual device's 18 characters

// The temporary stream is opened in binary mode, truncates any existing file, and closes at the
// end of the statement. The text is therefore on disk before the next line reads the file or hands
// its path to the tab.
void write_file(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Item texts are collected in index order, so comparing with an expected QStringList checks the
// order as well as the contents. An empty box gives an empty list.
QStringList choices(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// The port paths Qt's serial port enumeration reports, in its own order. The click-refresh tests
// compare the box with this list, so the refreshed box must list exactly these ports, in this
// order, ahead of any remembered gateways.
QStringList system_ports() {
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.systemLocation();
    return ports;
}

// A single left-button press at (5, 5) is delivered synchronously through sendEvent, so no event
// loop has to run. The event goes to the box's line edit, which only an editable box has. No
// release follows; the press alone is what the tests expect to trigger the refresh.
void click(QComboBox* box) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(box->lineEdit(), &press);
}

// A glob in the test's own directory that matches nothing: a tab made with it finds no adapter.
std::string no_adapters() { return (std::filesystem::current_path() / "no-adapters" / "ttyUSB*").string(); }

// Each test gets a fresh window from WindowTest, plus its own virtual device and library double.
// Both are members, so they are constructed before SetUp runs and sim.path() is already valid
// there.
class ConnectionTest : public WindowTest {
protected:
    // The base SetUp runs first, so the window exists before its entries are set. Pointing the
    // port at the virtual device lets any test that changes nothing else connect straight to it.
    void SetUp() override {
        WindowTest::SetUp();
        setPort(QString::fromStdString(sim.path()));
        setEntry("wait_response", QStringLiteral("0.3"));  // the silent cases need not wait long
    }
    // The cause and next step under the answer, as shown (found by its name, as a screen reader's user meets it).
    QString detail() {
        // findChild searches the window's whole widget tree by object name. EXPECT rather than
        // ASSERT is used so a missing label records a failure but still returns a text that
        // matches no expected detail, and the caller's own checks go on.
        const auto* label = window->findChild<QLabel*>(QStringLiteral("answer_detail"));
        EXPECT_NE(label, nullptr);
        return label != nullptr ? label->text() : QStringLiteral("(no such label)");
    }
    // The serial virtual device every ConnectionTest starts with. Its log records each request
    // with its function, register reference and address, and fault rules added to it change how it
    // answers.
    SimDevice sim;
    // Counts build_server calls and, as used here, can force that call's result and the value the
    // probe reads.
    LibraryDouble library;
};

// --- input checks, in their order -------------------------------------------------------------------------------

struct InputRow {
    // Used both for the test's name and by PrintTo.
    const char* name;
    // These four texts are typed, as they stand, into the address, reply-wait, repeats and
    // byte-timeout entries.
    const char* address;
    const char* reply;
    const char* repeats;
    const char* byte;
    // False clears the port, so a row whose inputs all pass stops at the port check instead of
    // reaching the line.
    bool port;
    // The expected answer; it also selects the field the detail label must name.
    const char* answer;
};
// Makes gtest print a row by its name alone in failure messages, instead of dumping its bytes.
void PrintTo(const InputRow& row, std::ostream* out) { *out << row.name; }

// The four field answers also key the fields map in the test, which ties each answer to the field
// label and typed text its detail must show.
constexpr const char* bad_address = "Неверно введен\nномер устройства";
constexpr const char* bad_reply = "Неверно введено\nвремя ожидания ответа";
constexpr const char* bad_repeats = "Неверно введено\nколичество повторов";
constexpr const char* bad_byte = "Межбайтовый таймаут\n введен неверно";
// The trailing newline is part of the expected answer text. Every row that passes all four field
// checks, with port false, ends on this answer.
constexpr const char* no_port = "Устройство не выбрано\n";

// Joins the connection fixture to an InputRow parameter, so each row runs against a fresh window
// and virtual device.
class InputCheckTest : public ConnectionTest, public ::testing::WithParamInterface<InputRow> {};

// All four entries are set in every row, so only the row's chosen input differs from known-good
// values.
TEST_P(InputCheckTest, RefusesBeforeTouchingTheLine) {
    const InputRow& row = GetParam();
    setEntry("adress_device", QString::fromUtf8(row.address));
    setEntry("wait_response", QString::fromUtf8(row.reply));
    setEntry("count_request", QString::fromUtf8(row.repeats));
    setEntry("bite_time", QString::fromUtf8(row.byte));
    // With the port emptied, a row whose inputs all pass still produces an answer, no_port,
    // without any build_server call.
    if (!row.port) setPort(QString());
    pressTab();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    // Under the answer: the field by its label, what was typed in it, and what it takes.
    const std::map<std::string, std::pair<QString, const char*>> fields{
        {bad_address, {QStringLiteral("«Адрес прибора»"), row.address}},
        {bad_reply, {QStringLiteral("«Ожидание ответа, с»"), row.reply}},
        {bad_repeats, {QStringLiteral("«Количество повторов»"), row.repeats}},
        {bad_byte, {QStringLiteral("«Байтовый таймаут, с»"), row.byte}}};
    // Only no_port is missing from the map, so it alone falls to the else branch. Example:
    // address_text gives bad_address, so the detail must contain «Адрес прибора», «abc» and the
    // word "введите".
    if (const auto field = fields.find(row.answer); field != fields.end()) {
        EXPECT_TRUE(detail().contains(field->second.first)) << detail().toStdString();
        // The typed text must appear wrapped in guillemets exactly as entered, e.g. «1.0» or
        // «+-1».
        EXPECT_TRUE(detail().contains(QStringLiteral("«%1»").arg(QString::fromUtf8(field->second.second))));
        EXPECT_TRUE(detail().contains(QStringLiteral("введите"))) << "and what it takes";
    } else {
        EXPECT_TRUE(detail().contains(QStringLiteral("«COM-порт»"))) << detail().toStdString();
    }
    // Zero build_server calls shows that every check ran before the line was touched.
    EXPECT_EQ(library.buildServerCalls(), 0);
    expectState(Link::start);
    // Every no-port row types "4" repeats, so this shows the repeats setting is stored even though
    // the connect stops at the missing port.
    if (!row.port) {
        EXPECT_EQ(config::number_of_retries, 4) << "the typed repeats are kept even without a port";
    }
}

// Rows are grouped by field, and their pass/fail pairs mark the accepted ranges. Addresses are
// whole numbers 0–255 (256 is refused, "-0" and " 7 " pass). The reply wait must be above 0 and
// below 10, written with a dot; exponent and sign forms pass. Repeats must be a positive whole
// number, and the byte timeout must lie strictly between 0 and 10. The last rows fix the order:
// the address is checked before the reply wait, and the reply wait before the repeats. The lambda
// turns each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Connection, InputCheckTest,
    ::testing::Values(InputRow{"address_256", "256", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_text", "abc", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_negative", "-1", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_fraction", "1.0", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_two_signs", "+-1", "2.0", "4", "0.02", true, bad_address},
                      // "-0" is address 0; a second sign before it makes no number at all.
                      InputRow{"address_two_signs_before_zero", "+-0", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_zero_with_sign_passes", "-0", "2.0", "4", "0.02", false, no_port},
                      InputRow{"address_255_passes", "255", "2.0", "4", "0.02", false, no_port},
                      InputRow{"address_with_blanks_passes", " 7 ", "2.0", "4", "0.02", false, no_port},
                      InputRow{"reply_10", "1", "10", "4", "0.02", true, bad_reply},
                      InputRow{"reply_zero", "1", "0", "4", "0.02", true, bad_reply},
                      InputRow{"reply_decimal_comma", "1", "2,0", "4", "0.02", true, bad_reply},
                      InputRow{"reply_not_a_number", "1", "nan", "4", "0.02", true, bad_reply},
                      InputRow{"reply_9_99_passes", "1", "9.99", "4", "0.02", false, no_port},
                      InputRow{"reply_exponent_passes", "1", "5e-1", "4", "0.02", false, no_port},
                      InputRow{"reply_plus_sign_passes", "1", " +0.5 ", "4", "0.02", false, no_port},
                      InputRow{"repeats_zero", "1", "2.0", "0", "0.02", true, bad_repeats},
                      InputRow{"repeats_fraction", "1", "2.0", "1.5", "0.02", true, bad_repeats},
                      InputRow{"byte_zero", "1", "2.0", "4", "0", true, bad_byte},
                      InputRow{"byte_10", "1", "2.0", "4", "10", true, bad_byte},
                      InputRow{"address_checked_first", "abc", "10", "0", "0", true, bad_address},
                      InputRow{"reply_checked_before_repeats", "1", "10", "0", "0", true, bad_reply},
                      InputRow{"no_port", "1", "2.0", "4", "0.02", false, no_port}),
    [](const auto& info) { return std::string(info.param.name); });

// --- connecting to the virtual device ---------------------------------------------------------------------------

TEST_F(ConnectionTest, ConnectShowsIdentificationInBothPlaces) {
    // error.txt is pre-filled so the test can see a successful connect leave it empty.
    write_file("error.txt", "error");
    pressMain();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено"));
    expectState(Link::open, identification);
    // 18 parsed characters, matching the length of identification.
    EXPECT_EQ(tab().answer_parsed().size(), 18);
    EXPECT_EQ(config::device_name(), identification.toStdString());
    EXPECT_EQ(config::return_code, 0);
    EXPECT_EQ(config::flag_connection, 1);
    EXPECT_EQ(file_text("error.txt"), "");
    const auto log = sim.log();
    // ASSERT so the two indexed reads below never go past the end of the log.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].function, 3);  // the probe of register 400001
    EXPECT_EQ(log[0].reference, 400001);
    EXPECT_EQ(log[1].function, 17);  // then the identification request
}

// A second virtual device, built with 247, replaces the fixture's port. Only its log can show that
// the typed address went out in the request frames.
TEST_F(ConnectionTest, AddressAndRateReachTheDevice) {
    SimDevice other(247);
    setPort(QString::fromStdString(other.path()));
    setEntry("adress_device", QStringLiteral("247"));
    // 9600 is set on the rate box by text; the link must still open at that rate.
    window->findChild<QComboBox*>(QStringLiteral("rate_choice"))->setCurrentText(QStringLiteral("9600"));
    pressTab();
    expectState(Link::open, identification);
    EXPECT_EQ(config::device_num, 247);
    // Checked before back(), which must not be called on an empty log.
    ASSERT_FALSE(other.log().empty());
    EXPECT_EQ(other.log().back().address, 247);
}

// Each press toggles the link whichever button is used: open, then close from the tab, open from
// the tab, close from the main window, open again.
TEST_F(ConnectionTest, OpenCloseOpenFromAlternatingButtons) {
    pressMain();
    expectState(Link::open, identification);

    pressTab();
    expectState(Link::closed);
    EXPECT_EQ(config::return_code, -1);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nзакрыто"));
    // Closing sets return_code to -1 and shows the closed answer but keeps the device name.
    EXPECT_EQ(config::device_name(), identification.toStdString()) << "kept after closing";

    pressTab();
    expectState(Link::open, identification);
    EXPECT_EQ(config::return_code, 0);

    pressMain();
    expectState(Link::closed);
    EXPECT_EQ(config::return_code, -1);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nзакрыто"));

    pressMain();
    expectState(Link::open, identification);
    // Three opens and two closes give exactly three build_server calls, so a close never calls
    // build_server.
    EXPECT_EQ(library.buildServerCalls(), 3);
}

// Every function-3 probe goes unanswered, so each of the three typed repeats makes one
// build_server call and one probe, and no identification request follows.
TEST_F(ConnectionTest, SilentDeviceIsProbedOncePerRepeat) {
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3});
    setEntry("count_request", QStringLiteral("3"));
    // A 0.1 s wait keeps the three silent attempts short.
    setEntry("wait_response", QStringLiteral("0.1"));
    pressTab();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
    expectState(Link::start);
    EXPECT_EQ(library.buildServerCalls(), 3);
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& request : log) EXPECT_EQ(request.reference, 400001);
    // The typed repeat count is stored even when every attempt fails.
    EXPECT_EQ(config::number_of_retries, 3);
}

TEST_F(ConnectionTest, SecondRepeatSucceedsAfterOneSilence) {
    // count = 1 makes only the first probe silent. The second repeat's probe is answered, so the
    // link opens after two build_server calls and the identification is never affected.
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3, .count = 1});
    setEntry("count_request", QStringLiteral("3"));
    pressTab();
    expectState(Link::open, identification);
    EXPECT_EQ(library.buildServerCalls(), 2);
}

// A 5 ms timer counts its firings while the connect waits out the 0.3 s reply time of a silent
// probe. Any count above zero shows the event loop kept running during the wait.
TEST_F(ConnectionTest, WindowKeepsPaintingWhileTheDeviceIsSilent) {
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3});
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(5);
    pressTab();  // returns only after the reply time-out; the timer must have fired meanwhile
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
}

// The double makes the probe read 0. build_server itself returns 0, yet the tab must treat a zero
// reading as no connection and stay in the start state.
TEST_F(ConnectionTest, ProbeReadingZeroIsNoConnection) {
    library.probeValue(0);
    pressTab();
    EXPECT_EQ(config::return_code, 0) << "build_server itself succeeded";
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
    expectState(Link::start);
}

// The path does not exist, so build_server returns build_server_no_such_port and the answer names
// the wrong port.
TEST_F(ConnectionTest, MissingPortIsNamed) {
    setPort(QStringLiteral("/dev/tamris-no-such-port"));
    pressTab();
    EXPECT_EQ(config::return_code, build_server_no_such_port);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Неверный номер порта\n"));
    expectState(Link::start);
}

// --- build_server results the line cannot produce here (the tests run as root) ------------------------------------

struct CodeRow {
    const char* name;
    // Forced as build_server's result through the library double.
    int code;
    // nullptr keeps the virtual device's pty; the gateway rows and the last row give their own
    // port here.
    const char* port;  // nullptr: the virtual device's
    const char* answer;
    const char* detail;  // %1: the virtual device's path
};
// Makes gtest print the row by its name only.
void PrintTo(const CodeRow& row, std::ostream* out) { *out << row.name; }

class BuildServerCodeTest : public ConnectionTest, public ::testing::WithParamInterface<CodeRow> {};

// Each row forces one build_server result and checks the answer and detail text the tab derives
// from it.
TEST_P(BuildServerCodeTest, AnswerNamesTheResult) {
    const CodeRow& row = GetParam();
    library.buildServerResult(row.code);
    // The probe is forced to read 1 so that a result of 0 goes on to the identification, which the
    // last row needs.
    library.probeValue(1);
    if (row.port != nullptr) setPort(QString::fromUtf8(row.port));
    pressMain();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    // Only the detail of a row keeping the virtual device's port contains %1; a row with its own
    // port writes that port literally in its text.
    EXPECT_EQ(detail(), QString::fromUtf8(row.detail).arg(QString::fromStdString(sim.path())));
    expectState(Link::start);
}

// Of the virtual device's pty, which is a sound terminal: the library's result is all the evidence there is.
constexpr const char* port_not_opened =
    "Порт %1 не открылся: проверьте подключение адаптера и нажмите «Соединение» снова.";

// The answer follows from the code alone: build_server_no_access gives "Нет доступа к порту" for
// both a path and a gateway. The detail also depends on what the port names: the same code gives
// the dialout advice for a path and the firewall advice for a gateway URL. The failed answers
// capitalise "НЕ", unlike not_connected. The last row returns 0 with a missing path: the probe
// reads 1, so the connect reaches the identification and its second open of the port fails.
INSTANTIATE_TEST_SUITE_P(
    Connection, BuildServerCodeTest,
    ::testing::Values(
        CodeRow{.name = "no_access",
                .code = build_server_no_access,
                .answer = "Нет доступа к порту\n",
                .detail = "Нет прав на порт %1: добавьте пользователя в группу dialout (sudo usermod -aG dialout "
                          "$USER), войдите в систему заново и нажмите «Соединение»."},
        CodeRow{.name = "wrong_port",
                .code = build_server_no_such_port,
                .answer = "Неверный номер порта\n",
                .detail = "Порта %1 нет в системе: подключите адаптер и выберите его порт из списка «COM-порт» "
                          "(список обновляется щелчком по нему)."},
        CodeRow{.name = "failed",
                .code = build_server_failed,
                .answer = "Соединение\nНЕ установлено",
                .detail = port_not_opened},
        CodeRow{.name = "bad_argument",
                .code = build_server_bad_argument,
                .answer = "Соединение\nНЕ установлено",
                .detail = port_not_opened},
        CodeRow{.name = "not_a_serial_line",
                .code = build_server_not_a_serial_line,
                .answer = "Соединение\nНЕ установлено",
                .detail = "%1 — не последовательный порт: выберите порт адаптера из списка «COM-порт» (например, "
                          "/dev/ttyUSB0)."},
        CodeRow{.name = "gateway_refused",
                .code = build_server_refused,
                .port = "192.0.2.1:4001",
                .answer = "Шлюз отказал\nв соединении",
                .detail = "Шлюз tcp://192.0.2.1:4001 отказал в соединении: на этом порту ничего не принимает "
                          "соединений. Проверьте адрес и порт шлюза (обычно 502 для Modbus TCP, 4001 для RTU поверх "
                          "TCP) и что шлюз включен."},
        CodeRow{.name = "gateway_unreachable",
                .code = build_server_unreachable,
                .port = "modbus-tcp://192.0.2.1:502",
                .answer = "Шлюз\nне отвечает",
                .detail = "Шлюз modbus-tcp://192.0.2.1:502 не ответил на соединение за время ожидания ответа: "
                          "проверьте питание шлюза, его подключение к сети и адрес."},
        CodeRow{.name = "gateway_forbidden",
                .code = build_server_no_access,
                .port = "tcp://192.0.2.1:4001",
                .answer = "Нет доступа к порту\n",
                .detail = "Соединение со шлюзом tcp://192.0.2.1:4001 запрещено на этом компьютере (правила сетевого "
                          "экрана): разрешите его или обратитесь к администратору."},
        CodeRow{.name = "identification_port_unusable",
                .code = 0,
                .port = "/dev/tamris-no-such-port",
                .answer = "Нет прав для\nполучения доступа к порту",
                .detail = "Прибор ответил, но порт /dev/tamris-no-such-port не открылся второй раз для запроса "
                          "идентификации: закройте другие программы, работающие с портом, и нажмите «Соединение» "
                          "снова."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the identification exchange ----------------------------------------------------------------------------------

// The wait for the answer is the reply time-out (0.3 s here) plus the line time of the answer's 24 characters. At
// 1200 bit/s a character of 10 bits takes 1/120 s, so the 24 characters add 200 ms: a device that starts answering
// within the reply time-out and then sends at the line's pace ends inside that allowance; one that ends beyond it is
// too late. The virtual device sends each answer in one piece at the moment the row gives.
constexpr int slow_baud = 1200;
// Matches the 0.3 s wait_response that ConnectionTest's SetUp types.
constexpr int reply_ms = 300;
// Integer milliseconds for n characters of 10 bits at 1200 bit/s, i.e. n × 10000 / 1200. 12
// characters give 100 ms, 24 give 200 ms and 27 give 225 ms, all exact with no truncation.
constexpr int characters_ms(int characters) { return characters * 10 * 1000 / slow_baud; }

struct IdentificationRow {
    const char* name;
    sim::FaultRule fault;
    // Whether the link must end open; otherwise it must stay in the start state.
    bool opens;
    const char* answer;
    // Rows that do not give a rate run at 19200, where the 24 characters take only 12.5 ms.
    int baud = 19200;
};
void PrintTo(const IdentificationRow& row, std::ostream* out) { *out << row.name; }

class IdentificationTest : public ConnectionTest, public ::testing::WithParamInterface<IdentificationRow> {};

// The probe is always answered, since every row's rule targets function 17 alone. The row then
// decides what comes back to the identification request, and so which answer appears.
TEST_P(IdentificationTest, OpensOnlyOnAFullAnswerWithinTheWait) {
    const IdentificationRow& row = GetParam();
    // The rate is set by text, so each row's baud is used for both the line and the allowance the
    // tab computes.
    window->findChild<QComboBox*>(QStringLiteral("rate_choice"))->setCurrentText(QString::number(row.baud));
    sim.addFault(row.fault);
    pressTab();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    // Each answer of the exchange comes with its cause and next step; an open link needs none.
    const std::map<std::string, const char*> details = {
        {"Соединение\nустановлено", ""},
        {"Прибор не ответил\nна запрос идентификации",
         "Прибор ответил на чтение адреса, но не на запрос идентификации: нажмите «Соединение» снова; если "
         "повторится, проверьте, что на линии прибор ОКФЛ-310."},
        {"Неполный ответ\nна запрос идентификации",
         "Ответ на запрос идентификации пришел не целиком: увеличьте «Ожидание ответа» или проверьте линию связи и "
         "нажмите «Соединение» снова."},
        {"Искаженный ответ\nна запрос идентификации",
         "Ответ на запрос идентификации искажен или пришел от другого прибора: проверьте линию связи (помехи, второй "
         "прибор с тем же адресом) и нажмите «Соединение» снова."},
    };
    // Asserted first so that details.at below cannot throw on an unexpected answer.
    ASSERT_TRUE(details.contains(row.answer)) << row.answer;
    EXPECT_EQ(detail(), QString::fromUtf8(details.at(row.answer)));
    expectState(row.opens ? Link::open : Link::start, identification);
    const auto log = sim.log();
    // Exactly two requests: a bad identification is not retried, and no second probe follows.
    ASSERT_EQ(log.size(), 2u) << "one probe, one identification request";
    EXPECT_EQ(log[1].function, 17);
    EXPECT_EQ(config::flag_connection, 1) << "the second handle was open, whatever came back";
}

// Also used by the later cause and failed-connect tests, so every answer text is written only
// once.
constexpr const char* no_answer = "Прибор не ответил\nна запрос идентификации";
constexpr const char* short_answer = "Неполный ответ\nна запрос идентификации";
constexpr const char* connected = "Соединение\nустановлено";
constexpr const char* garbled_answer = "Искаженный ответ\nна запрос идентификации";

// Worked waits at 1200 bit/s: the allowance is 300 + 200 = 500 ms. Ending after 12 characters puts
// the answer at 300 + 100 = 400 ms, inside it, so the link opens. After 27 characters the answer
// comes at 525 ms, beyond it, so there is no answer. If only the second half comes that late, the
// answer is short. At 19200, cut_short's 1500 ms gap far exceeds 300 + 12.5 ms, giving a short
// answer, while a delay of 150 ms stays within the 300 ms wait. A frame from another address
// counts as garbled, like a bad CRC.
INSTANTIATE_TEST_SUITE_P(
    Connection, IdentificationTest,
    ::testing::Values(
        IdentificationRow{"silent", {.kind = sim::FaultKind::NoReply, .function = 17}, false, no_answer},
        IdentificationRow{
            "cut_short", {.kind = sim::FaultKind::SplitFrame, .function = 17, .delayMs = 1500}, false, short_answer},
        IdentificationRow{"garbled", {.kind = sim::FaultKind::BadCrc, .function = 17}, false, garbled_answer},
        IdentificationRow{
            "from_another_device", {.kind = sim::FaultKind::OtherAddress, .function = 17}, false, garbled_answer},
        IdentificationRow{
            "late_within_wait", {.kind = sim::FaultKind::Delay, .function = 17, .delayMs = 150}, true, connected},
        // Started 12 characters before the reply time-out ran out, ended 12 characters into the allowance.
        IdentificationRow{"slow_line_ends_within_24_characters",
                          {.kind = sim::FaultKind::Delay, .function = 17, .delayMs = reply_ms + characters_ms(12)},
                          true,
                          connected,
                          slow_baud},
        IdentificationRow{"slow_line_ends_after_27_characters",
                          {.kind = sim::FaultKind::Delay, .function = 17, .delayMs = reply_ms + characters_ms(27)},
                          false,
                          no_answer,
                          slow_baud},
        IdentificationRow{"slow_line_second_half_after_27_characters",
                          {.kind = sim::FaultKind::SplitFrame, .function = 17, .delayMs = reply_ms + characters_ms(27)},
                          false,
                          short_answer,
                          slow_baud}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the open state set from outside the connect procedure ----------------------------------------------------------

enum class Side { main_window, connection_tab };
// Selects which object's change_con_state is called, and which button then closes the link.
struct OpenStateRow {
    const char* name;
    Side side;
};
void PrintTo(const OpenStateRow& row, std::ostream* out) { *out << row.name; }

// The same open-then-close check, run once from the main window and once from the tab.
class ChangeConStateTest : public ConnectionTest, public ::testing::WithParamInterface<OpenStateRow> {};

TEST_P(ChangeConStateTest, ShowsCloseAndTheButtonThenCloses) {
    // The link is opened behind the buttons' backs: only change_con_state can put them in the open state.
    ASSERT_EQ(open_link(sim.path()), build_server_opened);
    // Set by hand to the value a button-driven connect would leave.
    config::return_code = build_server_opened;
    // A real read proves the link is usable before the widgets are told about it.
    ASSERT_TRUE(read_discrete_connect(adress_settings_reg).ok());
    // Both counts are taken now so the closing press can be shown to make no request and no
    // build_server call.
    const std::size_t asked = sim.server().requestCount();
    const int builds = library.buildServerCalls();

    const Side side = GetParam().side;
    if (side == Side::main_window)
        window->change_con_state();
    else
        tab().change_con_state();
    // Whatever the tab parsed is what it must show; the state must be open.
    expectState(Link::open, tab().answer_parsed());

    // The same side's button must now close the link, since change_con_state switched it into its
    // close role.
    if (side == Side::main_window)
        pressMain();
    else
        pressTab();
    expectState(Link::closed);
    EXPECT_EQ(config::return_code, -1);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nзакрыто"));
    EXPECT_EQ(library.buildServerCalls(), builds) << "the press closed, it did not connect";
    // A read after the press fails, so the library's link really closed, not just the widgets'
    // state.
    EXPECT_FALSE(read_discrete_connect(adress_settings_reg).ok()) << "the library's link is closed";
    EXPECT_EQ(sim.server().requestCount(), asked) << "nothing reached the line after closing";
}

// One row per side.
INSTANTIATE_TEST_SUITE_P(Connection, ChangeConStateTest,
                         ::testing::Values(OpenStateRow{"main_window", Side::main_window},
                                           OpenStateRow{"connection_tab", Side::connection_tab}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- port choices ---------------------------------------------------------------------------------------------------

struct UsbPortsRow {
    const char* name;
    // Only the names matter: each file is created holding a single newline.
    std::vector<const char*> files;  // made in a fresh directory
    std::set<std::string> adapters;  // those of them the box lists
};
void PrintTo(const UsbPortsRow& row, std::ostream* out) { *out << row.name; }

// A plain parameterised test with no window fixture, so gui_app() has to provide the application
// object itself.
class UsbPortsTest : public ::testing::TestWithParam<UsbPortsRow> {};

TEST_P(UsbPortsTest, BoxStartsWithTheMatchingPathsAndTheFirstChosen) {
    gui_app();
    const UsbPortsRow& row = GetParam();
    // Each row uses its own directory, emptied first, so files left by an earlier run cannot add
    // matches.
    const std::filesystem::path dir = std::filesystem::current_path() / (std::string("dev-") + row.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    for (const char* file : row.files) std::ofstream(dir / file).put('\n');
    const std::string pattern = (dir / "ttyUSB*").string();

    // Built in directory_iteration order, so the comparison also checks that usb_ports keeps that
    // order.
    QStringList expected;  // in the order the directory lists them
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (row.adapters.contains(entry.path().filename().string()))
            expected << QString::fromStdString(entry.path().string());
    // Guards that every adapter file named in the row was created and found.
    ASSERT_EQ(static_cast<std::size_t>(expected.size()), row.adapters.size());
    // Only the ttyUSB* names match the pattern; ttyS0 and ttyACM0 are left out.
    EXPECT_EQ(usb_ports(pattern.c_str()), expected);

    // With no TAMRIS_PORT and no remembered gateways, the box can hold nothing but the adapters.
    qunsetenv("TAMRIS_PORT");
    forget_gateways();
    // The third constructor argument replaces the adapter pattern, so the tab looks in the row's
    // directory.
    Tab7 fresh(0, nullptr, pattern.c_str());
    const auto* box = fresh.findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    EXPECT_EQ(choices(box), expected);
    // The first adapter is chosen; with none, the text stays empty.
    EXPECT_EQ(box->currentText(), expected.isEmpty() ? QString() : expected.front());
    // Not reached after a failed ASSERT; the remove_all before create_directory clears any
    // leftover on the next run.
    std::filesystem::remove_all(dir);
}

// Two adapters among other port names, a directory with no adapters, and an empty directory.
INSTANTIATE_TEST_SUITE_P(Connection, UsbPortsTest,
                         ::testing::Values(UsbPortsRow{.name = "two_adapters_among_other_ports",
                                                       .files = {"ttyUSB0", "ttyS0", "ttyUSB1", "ttyACM0"},
                                                       .adapters = {"ttyUSB0", "ttyUSB1"}},
                                           UsbPortsRow{
                                               .name = "no_adapter", .files = {"ttyS0", "ttyACM0"}, .adapters = {}},
                                           UsbPortsRow{.name = "empty_directory", .files = {}, .adapters = {}}),
                         [](const auto& info) { return std::string(info.param.name); });

using ConnectionPortBoxTest = WindowTest;

// Uses WindowTest without ConnectionTest's SetUp, so the box is as the window built it. Its items
// must equal the host's /dev/ttyUSB* matches, with index 0 selected when there are any and -1 when
// there are none.
TEST_F(ConnectionPortBoxTest, WindowsBoxStartsWithTheUsbAdapters) {
    EXPECT_STREQ(usb_port_pattern, "/dev/ttyUSB*");
    const auto* box = window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    const QStringList adapters = usb_ports("/dev/ttyUSB*");
    EXPECT_EQ(choices(box), adapters);
    EXPECT_EQ(box->currentIndex(), adapters.isEmpty() ? -1 : 0);
}

// TAMRIS_PORT is read when the tab is built. It is unset straight after, so later tabs are not
// affected. The path need not exist to be preselected.
TEST_F(ConnectionTest, PortFromTheEnvironmentIsPreselected) {
    qputenv("TAMRIS_PORT", "/dev/pts/77");
    Tab7 fresh(0);
    qunsetenv("TAMRIS_PORT");
    EXPECT_EQ(fresh.findChild<QComboBox*>(QStringLiteral("COM_port_choice"))->currentText(),
              QStringLiteral("/dev/pts/77"));
}

// The click refresh replaces the items with system_ports() but must leave the text typed by hand
// in place.
TEST_F(ConnectionTest, ClickOnThePortBoxListsSystemPortsAndKeepsTheText) {
    auto* box = window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    box->setEditText(QStringLiteral("/dev/typed-by-hand"));
    click(box);
    EXPECT_EQ(choices(box), system_ports());
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/typed-by-hand"));
}

// --- gateways -------------------------------------------------------------------------------------------------------

// A gateway's URL is longer than the box: the open list shows every choice whole, not cut short in its middle.
TEST(ConnectionPortList, OpensWideEnoughForEveryChoice) {
    // No fixture here: the application, remembered gateways and environment are all set up by
    // hand, and the gateways are forgotten again at the end so later tests do not inherit them.
    gui_app();
    forget_gateways();
    remember_gateway(QStringLiteral("tcp://192.168.100.201:4001"));
    // Longer than the box is wide: a gateway known by its name.
    remember_gateway(QStringLiteral("modbus-tcp://gateway-boiler-house-12.heat.example.net:502"));
    qunsetenv("TAMRIS_PORT");
    Tab7 tab(0);
    // Shown so the box has its laid-out width before the popup is compared with it.
    tab.show();
    auto* box = tab.findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    // settle() lets the popup's view be resized before its widths are read.
    box->showPopup();
    settle();
    const QAbstractItemView* list = box->view();
    EXPECT_GT(list->width(), box->width()) << "the URLs are longer than the box";
    // Each item's visible width must reach its size hint, so no URL is cut short.
    for (int i = 0; i < box->count(); ++i) {
        const QModelIndex item = list->model()->index(i, 0);
        EXPECT_GE(list->visualRect(item).width(), list->sizeHintForIndex(item).width())
            << box->itemText(i).toStdString();
    }
    box->hidePopup();
    forget_gateways();
}

// How a port text gets into the box.
enum class Entered { typing, by_program, choice, at_start };

struct RateRow {
    const char* name;
    const char* port;
    Entered entered;
    bool rate_enabled;
};
void PrintTo(const RateRow& row, std::ostream* out) { *out << row.name; }

class RateBoxTest : public ::testing::TestWithParam<RateRow> {};

// A gateway has no line rate of ours to set: the rate box is out of use while the port names one, whatever put the
// text there. Each row starts from a text of the other kind, so the box has to change.
TEST_P(RateBoxTest, FollowsThePortText) {
    // Each row builds its own Tab7, so only the application object is needed.
    gui_app();
    forget_gateways();
    const RateRow& row = GetParam();
    const QString port = QString::fromUtf8(row.port);
    // The starting text is the opposite kind to the row's port: a gateway URL when the rate must
    // end enabled, a serial path when it must end disabled.
    const QString before = row.rate_enabled ? QStringLiteral("tcp://10.0.0.5:4001") : QStringLiteral("/dev/ttyUSB0");
    // Applies the row's way of entering text. Typing goes key by key into the line edit. A choice
    // adds the text as an item and selects it, so the change arrives through an index change. The
    // program way sets the edit text directly. at_start never reaches this lambda; the environment
    // handles it.
    const auto enter = [&](QComboBox* box, const QString& text) {
        switch (row.entered) {
        case Entered::typing: return type_keys(box->lineEdit(), text);
        case Entered::choice: box->addItem(text); return box->setCurrentIndex(box->count() - 1);
        case Entered::by_program:
        case Entered::at_start: return box->setEditText(text);
        }
    };

    // For at_start the row's port is the tab's first text; every other row starts from before.
    qputenv("TAMRIS_PORT", (row.entered == Entered::at_start ? port : before).toUtf8());
    // A pattern that matches nothing keeps host adapters out of the box.
    const std::string pattern = no_adapters();
    Tab7 tab(0, nullptr, pattern.c_str());
    qunsetenv("TAMRIS_PORT");
    auto* box = tab.findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    const auto* rate = tab.findChild<QComboBox*>(QStringLiteral("rate_choice"));
    // The opposite rate state is checked first, so the final check proves the box changed.
    if (row.entered != Entered::at_start) {
        EXPECT_EQ(rate->isEnabled(), !row.rate_enabled) << "for " << before.toStdString();
        enter(box, port);
    }
    EXPECT_EQ(box->currentText(), port);
    EXPECT_EQ(rate->isEnabled(), row.rate_enabled);
    // The rate text stays 19200 even while the box is disabled.
    EXPECT_EQ(rate->currentText(), QStringLiteral("19200")) << "the rate is kept for a serial port later";
}

INSTANTIATE_TEST_SUITE_P(
    Connection, RateBoxTest,
    ::testing::Values(
        RateRow{.name = "serial_path_typed", .port = "/dev/ttyUSB0", .entered = Entered::typing, .rate_enabled = true},
        RateRow{.name = "serial_path_by_program",
                .port = "/dev/pts/3",
                .entered = Entered::by_program,
                .rate_enabled = true},
        RateRow{.name = "serial_path_chosen", .port = "/dev/ttyUSB1", .entered = Entered::choice, .rate_enabled = true},
        RateRow{
            .name = "host_port_typed", .port = "192.168.1.20:4001", .entered = Entered::typing, .rate_enabled = false},
        RateRow{.name = "host_port_502_by_program",
                .port = "gw.local:502",
                .entered = Entered::by_program,
                .rate_enabled = false},
        RateRow{.name = "tcp_typed", .port = "tcp://10.0.0.7:4001", .entered = Entered::typing, .rate_enabled = false},
        RateRow{.name = "tcp_by_program",
                .port = "tcp://10.0.0.7:4001",
                .entered = Entered::by_program,
                .rate_enabled = false},
        RateRow{.name = "modbus_tcp_typed",
                .port = "modbus-tcp://[fe80::1]:502",
                .entered = Entered::typing,
                .rate_enabled = false},
        RateRow{.name = "modbus_tcp_by_program",
                .port = "modbus-tcp://10.0.0.7:502",
                .entered = Entered::by_program,
                .rate_enabled = false},
        RateRow{
            .name = "gateway_chosen", .port = "tcp://10.0.0.7:4001", .entered = Entered::choice, .rate_enabled = false},
        RateRow{.name = "gateway_at_start",
                .port = "tcp://10.0.0.7:4001",
                .entered = Entered::at_start,
                .rate_enabled = false},
        // A scheme is a gateway before its address is complete; an address without its port is not yet one.
        RateRow{.name = "scheme_alone_typed", .port = "tcp://", .entered = Entered::typing, .rate_enabled = false},
        RateRow{
            .name = "host_without_port_typed", .port = "10.0.0.7:", .entered = Entered::typing, .rate_enabled = true},
        RateRow{.name = "emptied_by_program", .port = "", .entered = Entered::by_program, .rate_enabled = true}),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback port held by the test, so that nothing else takes it meanwhile. Bound only, a connect there is refused;
// listening, the kernel completes connections from its backlog and nothing ever answers: a gateway with nothing behind
// it, or something else listening at the address typed.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // In/out argument: getsockname writes the actual address length back into it.
        socklen_t size = sizeof address;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (listening && listen(fd_, 4) != 0) || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no loopback port to hold: " << std::strerror(errno);
            return;
        }
        // sin_port is in network byte order.
        port_ = ntohs(address.sin_port);
    }
    // The socket is closed even when a later setup step failed, since fd_ was already set; closing
    // it frees the port.
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is disabled because two copies would close one descriptor twice.
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Returned by unique_ptr so a test can hold none (GatewayConnectTest's closed port) or keep
// several in a map (Peers).
std::unique_ptr<SimDevice> gateway_meter(sim::Transport transport) {
    sim::ServerOptions options;
    options.transport = transport;
    options.live = false;
    return std::make_unique<SimDevice>(options);
}

// HOST:PORT of a meter behind a gateway: what an engineer types without the scheme.
QString host_and_port(const SimDevice& meter) {
    // network_port splits the meter's path into host and port. A path it cannot parse fails the
    // test, and an empty text is returned.
    const auto port = network_port(meter.path());
    if (!port) {
        ADD_FAILURE() << "not a gateway: " << meter.path();
        return {};
    }
    return QStringLiteral("%1:%2").arg(QString::fromStdString(port->host)).arg(port->port);
}

enum class Peer { rtu_over_tcp, modbus_tcp, closed_port };

// One gateway connect: the peer to reach, how the engineer types its address, and the answer
// expected.
struct GatewayRow {
    const char* name;
    Peer peer;
    const char* typed;  // %1: the peer's HOST:PORT
    const char* answer;
};
void PrintTo(const GatewayRow& row, std::ostream* out) { *out << row.name; }

// Joins the connection fixture to a GatewayRow parameter.
class GatewayConnectTest : public ConnectionTest, public ::testing::WithParamInterface<GatewayRow> {};

TEST_P(GatewayConnectTest, ConnectsAsTyped) {
    const GatewayRow& row = GetParam();
    // Made for every row, though only closed_port rows connect to it.
    LoopbackPort closed{false};
    const std::unique_ptr<SimDevice> meter =
        row.peer == Peer::closed_port
            ? nullptr
            : gateway_meter(row.peer == Peer::modbus_tcp ? sim::Transport::modbus_tcp : sim::Transport::rtu_over_tcp);
    const QString address = meter ? host_and_port(*meter) : closed.address();
    const QString typed = QString::fromUtf8(row.typed).arg(address);
    setPort(typed);
    pressTab();

    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    // For a closed port the connect must be refused and stay in the start state; nothing else
    // applies.
    if (!meter) {
        EXPECT_EQ(config::return_code, build_server_refused);
        expectState(Link::start);
        return;
    }
    expectState(Link::open, identification);
    EXPECT_EQ(config::return_code, build_server_opened);
    // Whether typed as a bare HOST:PORT, with blanks or with a scheme, the library must get the
    // meter's own URL.
    EXPECT_EQ(tab().connectedPort(), QString::fromStdString(meter->path())) << "the library was given the URL";
    const auto log = meter->log();
    ASSERT_FALSE(log.empty());
    // The first request through the gateway is the same probe as on a serial line.
    EXPECT_EQ(log[0].function, 3);
    EXPECT_EQ(log[0].reference, 400001);
    EXPECT_TRUE(sim.log().empty()) << "nothing went to the serial meter";

    pressTab();
    expectState(Link::closed);
    // The log is cleared so only traffic after the close can count.
    meter->clearLog();
    EXPECT_FALSE(read_16(400002).ok());
    EXPECT_TRUE(meter->log().empty()) << "a read went out after closing";
}

constexpr const char* refused = "Шлюз отказал\nв соединении";

INSTANTIATE_TEST_SUITE_P(
    Connection, GatewayConnectTest,
    ::testing::Values(
        GatewayRow{.name = "rtu_over_tcp_url", .peer = Peer::rtu_over_tcp, .typed = "tcp://%1", .answer = connected},
        GatewayRow{.name = "rtu_over_tcp_host_port", .peer = Peer::rtu_over_tcp, .typed = "%1", .answer = connected},
        GatewayRow{
            .name = "rtu_over_tcp_with_blanks", .peer = Peer::rtu_over_tcp, .typed = "  %1 ", .answer = connected},
        GatewayRow{.name = "modbus_tcp_url", .peer = Peer::modbus_tcp, .typed = "modbus-tcp://%1", .answer = connected},
        GatewayRow{.name = "closed_port", .peer = Peer::closed_port, .typed = "%1", .answer = refused},
        GatewayRow{.name = "closed_port_modbus_tcp",
                   .peer = Peer::closed_port,
                   .typed = "modbus-tcp://%1",
                   .answer = refused}),
    [](const auto& info) { return std::string(info.param.name); });

// What the port box is given, each made for real: the virtual meter's pty, paths of every other kind, gateways.
enum class Target { meter, missing_path, directory, regular_file, null_device, refused, silent, no_port_number };

// One connect attempt to a real target of one kind, with the answer and detail the tab must show
// for it.
struct CauseRow {
    const char* name;
    Target target;
    const char* address;
    const char* answer;
    // The test fills %1 with the port text exactly as set.
    const char* detail;  // %1: the port as the library was given it
};
void PrintTo(const CauseRow& row, std::ostream* out) { *out << row.name; }

// Joins the connection fixture to a CauseRow parameter.
class ConnectCauseTest : public ConnectionTest, public ::testing::WithParamInterface<CauseRow> {};

// The answer keeps its two lines; the label under it says why, from what the program could find out, and what to do.
// The next connect clears it.
TEST_P(ConnectCauseTest, SaysWhyAndWhatToDo) {
    const CauseRow& row = GetParam();
    // A per-row directory, emptied first, holds the missing, directory and regular-file targets.
    const std::filesystem::path dir = std::filesystem::current_path() / (std::string("cause-") + row.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    // Both loopback ports are made for every row; only the refused and silent targets use them.
    LoopbackPort closed{false};
    LoopbackPort silent{true};
    QString port;
    // Builds a port text for each kind of target; every target is real, none is simulated through
    // the library double.
    switch (row.target) {
    case Target::meter: port = QString::fromStdString(sim.path()); break;
    case Target::missing_path: port = QString::fromStdString((dir / "ttyUSB9").string()); break;
    case Target::directory: port = QString::fromStdString(dir.string()); break;
    case Target::regular_file:
        write_file((dir / "ttyUSB0").c_str(), "not a port\n");
        port = QString::fromStdString((dir / "ttyUSB0").string());
        break;
    // A character device that is not a terminal.
    case Target::null_device: port = QStringLiteral("/dev/null"); break;
    case Target::refused: port = QStringLiteral("tcp://") + closed.address(); break;
    case Target::silent: port = QStringLiteral("tcp://") + silent.address(); break;
    // A scheme and host with no port number.
    case Target::no_port_number: port = QStringLiteral("tcp://127.0.0.1"); break;
    }
    setPort(port);
    setEntry("adress_device", QString::fromUtf8(row.address));
    // A short wait keeps the silent cases quick.
    setEntry("wait_response", QStringLiteral("0.1"));
    pressTab();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    EXPECT_EQ(detail(), QString::fromUtf8(row.detail).arg(port));
    expectState(Link::start);

    auto* label = window->findChild<QLabel*>(QStringLiteral("answer_detail"));
    ASSERT_NE(label, nullptr);
    // The detail label must sit in the tab itself, next to the answer.
    EXPECT_EQ(label->parentWidget(), &tab()) << "in the tab's frame, with the answer";
    EXPECT_TRUE(label->wordWrap());
    // A screen reader gets the label's name through its accessible interface, which must match the
    // shown text.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), label->text()) << "a screen reader reads it out";

    // A connect to the virtual device with address 1, which it answers, must open the link and
    // leave the detail empty.
    setPort(QString::fromStdString(sim.path()));
    setEntry("adress_device", QStringLiteral("1"));
    pressTab();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено"));
    EXPECT_EQ(detail(), QString()) << "cleared by the next connect";
    expectState(Link::open, identification);
    std::filesystem::remove_all(dir);
}

// Lower-case "не", unlike the capitalised answer the build_server_failed code gives.
constexpr const char* not_connected = "Соединение\nне установлено";

// The address rows pass the input checks, which accept 0–255, but the detail still explains them:
// 0 is the broadcast address and 250 lies above 247. Address 7 goes unanswered at the default
// 19200. A missing path gets the wrong-port answer. A directory, a regular file and /dev/null all
// get not_connected, with the kind named in the detail. A listening port accepts the connection
// but never answers, so its detail names the gateway and address 3. A URL without a port number
// counts as a wrong port.
INSTANTIATE_TEST_SUITE_P(
    Connection, ConnectCauseTest,
    ::testing::Values(
        CauseRow{"wrong_address", Target::meter, "7", not_connected,
                 "Прибор с адресом 7 не ответил на скорости 19200 бит/с: проверьте адрес и скорость (они должны "
                 "совпадать с настройками прибора), выбран ли порт адаптера, подключение линии связи и питание "
                 "прибора."},
        CauseRow{"broadcast_address", Target::meter, "0", not_connected,
                 "Адрес 0 — общий для всех приборов на линии, на него прибор не отвечает: введите адрес прибора от 1 "
                 "до 247."},
        CauseRow{"address_beyond_modbus", Target::meter, "250", not_connected,
                 "Адрес 250 не может быть адресом прибора: введите адрес от 1 до 247."},
        CauseRow{"missing_path", Target::missing_path, "1", "Неверный номер порта\n",
                 "Порта %1 нет в системе: подключите адаптер и выберите его порт из списка «COM-порт» (список "
                 "обновляется щелчком по нему)."},
        CauseRow{"directory", Target::directory, "1", not_connected,
                 "%1 — каталог, а не последовательный порт: выберите порт адаптера из списка «COM-порт» (например, "
                 "/dev/ttyUSB0)."},
        CauseRow{"regular_file", Target::regular_file, "1", not_connected,
                 "%1 — обычный файл, а не последовательный порт: выберите порт адаптера из списка «COM-порт» "
                 "(например, /dev/ttyUSB0)."},
        CauseRow{"device_that_is_no_terminal", Target::null_device, "1", not_connected,
                 "%1 — не последовательный порт: выберите порт адаптера из списка «COM-порт» (например, "
                 "/dev/ttyUSB0)."},
        CauseRow{"refused_gateway", Target::refused, "1", "Шлюз отказал\nв соединении",
                 "Шлюз %1 отказал в соединении: на этом порту ничего не принимает соединений. Проверьте адрес и порт "
                 "шлюза (обычно 502 для Modbus TCP, 4001 для RTU поверх TCP) и что шлюз включен."},
        CauseRow{"silent_gateway", Target::silent, "3", not_connected,
                 "Шлюз %1 принял соединение, но прибор с адресом 3 через него не ответил: проверьте адрес прибора, "
                 "настройки шлюза (режим и скорость линии) и подключение прибора к шлюзу."},
        CauseRow{"gateway_without_port_number", Target::no_port_number, "1", "Неверный номер порта\n",
                 "Адрес шлюза «%1» записан неверно: введите tcp://АДРЕС:ПОРТ или modbus-tcp://АДРЕС:ПОРТ, например "
                 "modbus-tcp://192.168.100.200:502."}),
    [](const auto& info) { return std::string(info.param.name); });

// The window through gateways nobody here wrote: Debian's pymodbus as a Modbus TCP server and as an RTU server over a
// TCP stream, typed as their URLs.
struct PymodbusRow {
    // Used as the test's name.
    const char* name;
    const char* mode;    // the server script's
    const char* scheme;  // typed before its address
};
void PrintTo(const PymodbusRow& row, std::ostream* out) { *out << row.name; }

// Joins the connection fixture to a PymodbusRow parameter.
class PymodbusGatewayTest : public ConnectionTest, public ::testing::WithParamInterface<PymodbusRow> {};

TEST_P(PymodbusGatewayTest, ConnectsAndNamesTheMeter) {
    // Runs the external peer script, from the source tree, under the system python3 in the row's
    // mode.
    RunningProcess server(
        {"/usr/bin/python3", std::string(TAMRIS_SOURCE_DIR) + "/tests/peer/link_pymodbus_server.py", GetParam().mode});
    // The script is expected to print a line beginning "ready " and followed by its port; up to 20
    // s is allowed for it to start.
    const auto ready = server.waitForLine("ready ", 20s);
    ASSERT_TRUE(ready) << server.output();
    // Skips the 6 characters of "ready " to take the port number from that line.
    setPort(QString::fromUtf8(GetParam().scheme) + QStringLiteral("127.0.0.1:") +
            QString::fromStdString(ready->substr(ready->find("ready ") + 6)));
    // A longer wait for an external process than the virtual devices need.
    setEntry("wait_response", QStringLiteral("2.0"));
    pressTab();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(connected)) << server.output();
    // The peer's identification is 18 characters, 13 of text padded with 5 blanks, the same length
    // as the virtual device's.
    expectState(Link::open, QStringLiteral("PYMODBUS PEER     "));
    pressTab();
    expectState(Link::closed);
}

INSTANTIATE_TEST_SUITE_P(Connection, PymodbusGatewayTest,
                         ::testing::Values(PymodbusRow{"modbus_tcp", "socket", "modbus-tcp://"},
                                           PymodbusRow{"rtu_over_tcp", "rtu", "tcp://"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peers a row of the remembered list names in its texts, made as they are first named: {gw0}..{gw8} meters behind
// RTU-over-TCP gateways and {mb0} behind a Modbus TCP one (each as HOST:PORT), {mute} a gateway whose meter never
// answers, {closed} a port that refuses, {pty} the serial meter.
class Peers {
public:
    // The serial path that {pty} expands to.
    explicit Peers(QString serial) : serial_(std::move(serial)) {}

    QString expand(const char* text) {
        // Static, so the pattern is compiled once for all calls.
        static const QRegularExpression name(QStringLiteral(R"(\{(\w+)\})"));
        QString out = QString::fromUtf8(text);
        for (auto match = name.match(out); match.hasMatch(); match = name.match(out))
            out.replace(match.captured(0), address(match.captured(1)));
        return out;
    }

private:
    // pty and closed map to fixed addresses. Any other name gets a meter created on first use and
    // cached, so the same name gives the same HOST:PORT in every connect and in the expected list.
    // Names starting with "mb" get Modbus TCP; the rest get RTU over TCP.
    QString address(const QString& name) {
        if (name == QStringLiteral("pty")) return serial_;
        if (name == QStringLiteral("closed")) return closed_.address();
        // operator[] inserts an empty pointer the first time a name is looked up.
        auto& meter = meters_[name];
        if (!meter) {
            meter = gateway_meter(name.startsWith(QStringLiteral("mb")) ? sim::Transport::modbus_tcp
                                                                        : sim::Transport::rtu_over_tcp);
            // The mute meter never answers the function-3 probe, so the connect through it fails.
            if (name == QStringLiteral("mute")) meter->addFault({.kind = sim::FaultKind::NoReply, .function = 3});
        }
        return host_and_port(*meter);
    }

    QString serial_;
    LoopbackPort closed_{false};
    // Owns every meter for the whole test, keeping their ports open until Peers is destroyed.
    std::map<QString, std::unique_ptr<SimDevice>> meters_;
};

// Whether a file under `dir` holds `text`: the settings were written there and not elsewhere.
bool saved_under(const QString& dir, const QString& text) {
    // Walks every file below dir, including subdirectories.
    QDirIterator files(dir, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // Each readable file is read whole as UTF-8 and searched for the text. Files that will not
        // open are skipped, and the first hit returns true.
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text)) return true;
    }
    return false;
}

struct RememberRow {
    const char* name;
    // Typed one after another, each connect starting from a closed link.
    std::vector<const char*> connects;    // typed one after another; each closed again when it opened
    std::vector<const char*> remembered;  // then, most recent first
};
void PrintTo(const RememberRow& row, std::ostream* out) { *out << row.name; }

// Joins the connection fixture to a RememberRow parameter.
class RememberedGatewaysTest : public ConnectionTest, public ::testing::WithParamInterface<RememberRow> {};

TEST_P(RememberedGatewaysTest, BoxListsTheGatewaysLastConnectedTo) {
    const RememberRow& row = GetParam();
    // {pty} expands to the fixture's serial virtual device.
    Peers peers(QString::fromStdString(sim.path()));
    for (const char* typed : row.connects) {
        const QString port = peers.expand(typed);
        // Each failure names the port being connected.
        SCOPED_TRACE(port.toStdString());
        setPort(port);
        pressTab();
        // A button in its close role means the link opened, so it is closed before the next
        // connect.
        if (tab().buttonAction() == Tab7::Action::close) pressTab();
    }
    QStringList expected;
    for (const char* gateway : row.remembered) expected << peers.expand(gateway);
    EXPECT_EQ(remembered_gateways(), expected);
    if (!expected.isEmpty())
        EXPECT_TRUE(saved_under(qEnvironmentVariable("XDG_CONFIG_HOME"), expected.front()))
            << "kept in the settings the tests were given";

    auto* box = window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    // Straight after connecting, the box lists the adapter matches followed by the remembered
    // gateways.
    EXPECT_EQ(choices(box), usb_ports(usb_port_pattern) + expected) << "listed as soon as connected";
    box->setEditText(QStringLiteral("/dev/typed-by-hand"));
    // After a click refresh, the system ports come first, then the gateways; the typed text stays.
    click(box);
    EXPECT_EQ(choices(box), system_ports() + expected) << "and after a click's refresh";
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/typed-by-hand"));

    qunsetenv("TAMRIS_PORT");
    // A tab built with no adapters lists only the gateways, with none of them selected.
    const std::string pattern = no_adapters();
    Tab7 next(0, nullptr, pattern.c_str());
    const auto* next_box = next.findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    EXPECT_EQ(choices(next_box), expected) << "and by the next tab";
    EXPECT_EQ(next_box->currentText(), QString()) << "a gateway is offered, not chosen";
}

INSTANTIATE_TEST_SUITE_P(
    Connection, RememberedGatewaysTest,
    ::testing::Values(
        RememberRow{.name = "most_recent_first",
                    .connects = {"{gw0}", "{gw1}", "{gw2}"},
                    .remembered = {"tcp://{gw2}", "tcp://{gw1}", "tcp://{gw0}"}},
        RememberRow{.name = "connected_again_comes_first",
                    .connects = {"{gw0}", "{gw1}", "{gw0}"},
                    .remembered = {"tcp://{gw0}", "tcp://{gw1}"}},
        RememberRow{.name = "forms_of_one_gateway_are_one",
                    .connects = {"{gw0}", "tcp://{gw0}", " {gw0} "},
                    .remembered = {"tcp://{gw0}"}},
        RememberRow{.name = "modbus_tcp_kept_as_such",
                    .connects = {"modbus-tcp://{mb0}", "{gw0}"},
                    .remembered = {"tcp://{gw0}", "modbus-tcp://{mb0}"}},
        RememberRow{.name = "at_most_eight",
                    .connects = {"{gw0}", "{gw1}", "{gw2}", "{gw3}", "{gw4}", "{gw5}", "{gw6}", "{gw7}", "{gw8}"},
                    .remembered = {"tcp://{gw8}", "tcp://{gw7}", "tcp://{gw6}", "tcp://{gw5}", "tcp://{gw4}",
                                   "tcp://{gw3}", "tcp://{gw2}", "tcp://{gw1}"}},
        RememberRow{.name = "refused_connect_changes_nothing",
                    .connects = {"{gw0}", "{gw1}", "{closed}"},
                    .remembered = {"tcp://{gw1}", "tcp://{gw0}"}},
        RememberRow{.name = "silent_meter_changes_nothing",
                    .connects = {"{gw0}", "{gw1}", "{mute}"},
                    .remembered = {"tcp://{gw1}", "tcp://{gw0}"}},
        RememberRow{.name = "serial_port_not_kept", .connects = {"{gw0}", "{pty}"}, .remembered = {"tcp://{gw0}"}},
        RememberRow{.name = "nothing_connected", .connects = {"{closed}", "{mute}"}, .remembered = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- closing the window while a command waits on the bus ---------------------------------------------------------

TEST_F(ConnectionTest, ClosingTheWindowDuringAConnectEndsCleanly) {
    // Every probe goes unanswered, so without an early stop 50 repeats at 0.2 s would take about
    // 10 s.
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3});
    setEntry("count_request", QStringLiteral("50"));
    setEntry("wait_response", QStringLiteral("0.2"));
    // Shown so close() acts on a visible window.
    window->show();
    // Started from inside exec's loop, so the connect's waits run while the application is
    // executing.
    QTimer::singleShot(0, window.get(), [this] { pressMain(); });
    // After 100 ms, with the connect still waiting, the window is closed and the loop asked to
    // quit.
    QTimer::singleShot(100, window.get(), [this] {
        window->close();
        QCoreApplication::quit();
    });
    // exec returns 0 once quit() has run.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_LT(library.buildServerCalls(), 50) << "the repeats stop once the window is gone";
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
}

// --- a failed connect leaves nothing open -----------------------------------------------------------------------

struct FailedConnectRow {
    // The fault rule that makes the connect fail, if any.
    const char* name;
    sim::FaultRule fault;
    // When true, the double makes the probe read 0.
    bool probe_zero;
    const char* answer;
};
void PrintTo(const FailedConnectRow& row, std::ostream* out) { *out << row.name; }

// Joins the connection fixture to a FailedConnectRow parameter.
class FailedConnectTest : public ConnectionTest, public ::testing::WithParamInterface<FailedConnectRow> {};

// The library opened its link, then the connect failed: a reading started now must not reach the device.
TEST_P(FailedConnectTest, ClosesTheLinkItOpened) {
    const FailedConnectRow& row = GetParam();
    // The probe_reads_zero row adds a default FaultRule and fails only through the zero reading.
    sim.addFault(row.fault);
    if (row.probe_zero) library.probeValue(0);
    pressMain();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    expectState(Link::start);
    // With the rules gone and the log empty, any read over a link left open would be answered and
    // logged.
    sim.clearFaults();
    sim.clearLog();
    EXPECT_FALSE(read_16(400002).ok());
    EXPECT_TRUE(sim.log().empty()) << "a read went out over a link the failed connect left open";
}

INSTANTIATE_TEST_SUITE_P(Connection, FailedConnectTest,
                         ::testing::Values(FailedConnectRow{"identification_silent",
                                                            {.kind = sim::FaultKind::NoReply, .function = 17},
                                                            false,
                                                            "Прибор не ответил\nна запрос идентификации"},
                                           FailedConnectRow{
                                               "probe_reads_zero", {}, true, "Соединение\nне установлено"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- closing during a live reading -------------------------------------------------------------------------------

// Both close buttons stop the points tab's reading first: the cycle under way ends on the open link, no error box
// comes, and the connection state is closed in both places.
TEST_F(ConnectionTest, ClosingDuringALiveReadingStopsItQuietly) {
    // Runs twice, closing first from the top bar and then from the tab. Each pass opens the link
    // again, and each clears its fault rule at the end.
    for (const bool from_main : {true, false}) {
        SCOPED_TRACE(from_main ? "top bar" : "connection tab");
        // Records the message boxes shown during this pass.
        BoxRecorder boxes;
        pressMain();
        ASSERT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено"));
        // Index 1 is expected to be the points tab, which config::tab_num must then report.
        window->notebook->setCurrentIndex(1);
        settle();
        ASSERT_EQ(config::tab_num, 1);
        // A slow register in mid-cycle, so that the close comes while a cycle is under way.
        sim.addFault({.kind = sim::FaultKind::Delay,
                      .function = 4,
                      .reference = points::pressure_point4_reg,
                      .count = 1,
                      .delayMs = 300});
        // Cleared so the wait below only sees requests from this reading.
        sim.clearLog();
        window->points_tab->readbutton();
        // Waits until the slow register has been asked, so the cycle is in progress.
        ASSERT_TRUE(wait_until([&] {
            for (const auto& entry : sim.log())
                if (entry.reference == points::pressure_point4_reg) return true;
            return false;
        }));
        if (from_main)
            pressMain();
        else
            pressTab();
        settle();
        // gtest evaluates the streamed message only when the check fails, so front() is read only
        // when a box exists.
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes().front().text.toStdString();
        EXPECT_EQ(config::flag_read_points, 0);
        EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nзакрыто"));
        expectState(Link::closed);
        // The count-1 rule may be used up already; clearing it lets the next pass add a fresh one.
        sim.clearFaults();
    }
}

// --- a port that vanishes ----------------------------------------------------------------------------------------

// The meter's pseudo-terminal closes in mid-reading, as an unplugged adapter's port goes: one box that names the port,
// the connection closed in both places, and connecting again works once the port is back under its name.
TEST_F(WindowTest, VanishedPortClosesTheConnectionAndNamesThePort) {
    // A port name under the test's control, so a second meter can take the same name later.
    const QString link = QString::fromStdString(named_port("tamris-port-"));
    BoxRecorder boxes;
    // meter_at builds a meter reachable at that name.
    auto meter = meter_at(link.toStdString());
    setPort(link);
    setEntry("wait_response", QStringLiteral("0.5"));
    pressMain();
    ASSERT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено"));
    window->notebook->setCurrentIndex(1);
    window->points_tab->readbutton();
    // Ten answered requests within 5 s show the live reading is running.
    ASSERT_TRUE(meter->server().waitForRequests(10, std::chrono::seconds(5)));
    // Stopping the server removes the port in mid-reading.
    meter->server().stop();
    // Waits for both the error box and the end of the point reading.
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes().empty() && config::flag_read_points == 0; }));
    settle();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes.boxes()[0].text.contains(link)) << boxes.boxes()[0].text.toStdString();
    // The box text must start with "Порт " and contain the port's path.
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("Порт "))) << boxes.boxes()[0].text.toStdString();
    expectState(Link::closed);

    meter.reset();  // its end would take the new port's name with it
    meter = meter_at(link.toStdString());
    // Back on the connection tab, the link must open again once the port has returned under its
    // name.
    window->notebook->setCurrentIndex(0);
    pressMain();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено")) << tab().answerText().toStdString();
    expectState(Link::open, identification);
}

// The box of a line that went: an adapter to plug back in, or a gateway to check, by what the port names.
struct LostRow {
    // Used as the test's name.
    const char* name;
    sim::Transport transport;
    // The test fills %1 with the meter's port.
    const char* box;  // %1: the port
};
void PrintTo(const LostRow& row, std::ostream* out) { *out << row.name; }

// Uses WindowTest directly, so the test builds its own meter for each transport.
class LostLineTest : public WindowTest, public ::testing::WithParamInterface<LostRow> {};

TEST_P(LostLineTest, BoxSpeaksOfTheAdapterOrTheGateway) {
    sim::ServerOptions options;
    // The meter is built for this test alone, with the row's transport.
    options.live = false;
    options.transport = GetParam().transport;
    SimDevice meter(options);
    // An empty path means the meter could not be set up, and nothing below would mean anything.
    ASSERT_FALSE(meter.path().empty());
    BoxRecorder boxes;
    const QString port = QString::fromStdString(meter.path());
    setPort(port);
    setEntry("wait_response", QStringLiteral("0.3"));
    pressMain();
    ASSERT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено"));
    // The port goes away once, on the next request.
    meter.addFault({.kind = sim::FaultKind::PortVanishes, .count = 1});
    // Reading the serial number from the settings tab sends the request that finds the line gone.
    window->settings_tab->readserialnumber();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes().empty(); }));
    settle();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    // The box text, exact to the character, depends only on the transport: an adapter for a pty, a
    // gateway for either TCP transport.
    EXPECT_EQ(boxes.boxes()[0].text, QString::fromUtf8(GetParam().box).arg(port));
    expectState(Link::closed);
}

// Shared by both TCP transports; the test fills %1 with the gateway's URL.
constexpr const char* gateway_lost =
    "Связь со шлюзом %1 потеряна: шлюз закрыл соединение или перестал отвечать. Соединение закрыто; проверьте "
    "питание шлюза и его подключение к сети, затем нажмите «Соединение».";

// A pty adapter, then RTU over TCP and Modbus TCP gateways.
INSTANTIATE_TEST_SUITE_P(
    Connection, LostLineTest,
    ::testing::Values(LostRow{"adapter", sim::Transport::pty,
                              "Порт %1 потерян: устройство связи отключено или недоступно. Соединение закрыто; "
                              "подключите адаптер и нажмите «Соединение»."},
                      LostRow{"rtu_over_tcp_gateway", sim::Transport::rtu_over_tcp, gateway_lost},
                      LostRow{"modbus_tcp_gateway", sim::Transport::modbus_tcp, gateway_lost}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace connection_test
}  // namespace tamris::test
