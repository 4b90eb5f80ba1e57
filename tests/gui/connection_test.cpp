// The connection tab against the real device link library and the in-process virtual device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSerialPortInfo>
#include <QTimer>
#include <fstream>
#include <iterator>

#include "link/config.h"
#include "link/registers.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "tests/support/sim_fixture.h"

namespace tamris::test {
namespace {

const QString identification = QStringLiteral("TAMRIS OKFL-310 V1");  // the virtual device's 18 characters

std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ConnectionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setPort(QString::fromStdString(sim.path()));
        setEntry("wait_response", QStringLiteral("0.3"));  // the silent cases need not wait long
    }
    SimDevice sim;
    LibraryDouble library;
};

// --- input checks, in their order -------------------------------------------------------------------------------

struct InputRow {
    const char* name;
    const char* address;
    const char* reply;
    const char* repeats;
    const char* byte;
    bool port;
    const char* answer;
};
void PrintTo(const InputRow& row, std::ostream* out) { *out << row.name; }

class InputCheckTest : public ConnectionTest, public ::testing::WithParamInterface<InputRow> {};

TEST_P(InputCheckTest, RefusesBeforeTouchingTheLine) {
    const InputRow& row = GetParam();
    setEntry("adress_device", QString::fromUtf8(row.address));
    setEntry("wait_response", QString::fromUtf8(row.reply));
    setEntry("count_request", QString::fromUtf8(row.repeats));
    setEntry("bite_time", QString::fromUtf8(row.byte));
    if (!row.port) setPort(QString());
    pressTab();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    EXPECT_EQ(library.buildServerCalls(), 0);
    expectState(Link::start);
    if (!row.port) {
        EXPECT_EQ(config::number_of_retries, 4) << "the typed repeats are kept even without a port";
    }
}

constexpr const char* bad_address = "Неверно введен\nномер устройства";
constexpr const char* bad_reply = "Неверно введено\nвремя ожидания ответа";
constexpr const char* bad_repeats = "Неверно введено\nколичество повторов";
constexpr const char* bad_byte = "Межбайтовый таймаут\n введен неверно";
constexpr const char* no_port = "Устройство не выбрано\n";

INSTANTIATE_TEST_SUITE_P(
    Connection, InputCheckTest,
    ::testing::Values(InputRow{"address_256", "256", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_text", "abc", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_negative", "-1", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_fraction", "1.0", "2.0", "4", "0.02", true, bad_address},
                      InputRow{"address_255_passes", "255", "2.0", "4", "0.02", false, no_port},
                      InputRow{"address_with_blanks_passes", " 7 ", "2.0", "4", "0.02", false, no_port},
                      InputRow{"reply_10", "1", "10", "4", "0.02", true, bad_reply},
                      InputRow{"reply_zero", "1", "0", "4", "0.02", true, bad_reply},
                      InputRow{"reply_decimal_comma", "1", "2,0", "4", "0.02", true, bad_reply},
                      InputRow{"reply_not_a_number", "1", "nan", "4", "0.02", true, bad_reply},
                      InputRow{"reply_9_99_passes", "1", "9.99", "4", "0.02", false, no_port},
                      InputRow{"reply_exponent_passes", "1", "5e-1", "4", "0.02", false, no_port},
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
    write_file("error.txt", "error");
    pressMain();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nустановлено"));
    expectState(Link::open, identification);
    EXPECT_EQ(tab().answer_parsed().size(), 18);
    EXPECT_EQ(config::device_name(), identification.toStdString());
    EXPECT_EQ(config::return_code, 0);
    EXPECT_EQ(config::flag_connection, 1);
    EXPECT_EQ(file_text("error.txt"), "");
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].function, 3);  // the probe of register 400001
    EXPECT_EQ(log[0].reference, 400001);
    EXPECT_EQ(log[1].function, 17);  // then the identification request
}

TEST_F(ConnectionTest, AddressAndRateReachTheDevice) {
    SimDevice other(247);
    setPort(QString::fromStdString(other.path()));
    setEntry("adress_device", QStringLiteral("247"));
    window->findChild<QComboBox*>(QStringLiteral("rate_choice"))->setCurrentText(QStringLiteral("9600"));
    pressTab();
    expectState(Link::open, identification);
    EXPECT_EQ(config::device_num, 247);
    ASSERT_FALSE(other.log().empty());
    EXPECT_EQ(other.log().back().address, 247);
}

TEST_F(ConnectionTest, OpenCloseOpenFromAlternatingButtons) {
    pressMain();
    expectState(Link::open, identification);

    pressTab();
    expectState(Link::closed);
    EXPECT_EQ(config::return_code, -1);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nзакрыто"));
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
    EXPECT_EQ(library.buildServerCalls(), 3);
}

TEST_F(ConnectionTest, SilentDeviceIsProbedOncePerRepeat) {
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3});
    setEntry("count_request", QStringLiteral("3"));
    setEntry("wait_response", QStringLiteral("0.1"));
    pressTab();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
    expectState(Link::start);
    EXPECT_EQ(library.buildServerCalls(), 3);
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& request : log) EXPECT_EQ(request.reference, 400001);
    EXPECT_EQ(config::number_of_retries, 3);
}

TEST_F(ConnectionTest, SecondRepeatSucceedsAfterOneSilence) {
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3, .count = 1});
    setEntry("count_request", QStringLiteral("3"));
    pressTab();
    expectState(Link::open, identification);
    EXPECT_EQ(library.buildServerCalls(), 2);
}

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

TEST_F(ConnectionTest, ProbeReadingZeroIsNoConnection) {
    library.probeValue(0);
    pressTab();
    EXPECT_EQ(config::return_code, 0) << "build_server itself succeeded";
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
    expectState(Link::start);
}

TEST_F(ConnectionTest, MissingPortIsNamed) {
    setPort(QStringLiteral("/dev/tamris-no-such-port"));
    pressTab();
    EXPECT_EQ(config::return_code, -4);
    EXPECT_EQ(tab().answerText(), QStringLiteral("Неверный номер порта\n"));
    expectState(Link::start);
}

// --- build_server results the line cannot produce here (the tests run as root) ------------------------------------

struct CodeRow {
    const char* name;
    int code;
    const char* port;  // nullptr: the virtual device's
    const char* answer;
};
void PrintTo(const CodeRow& row, std::ostream* out) { *out << row.name; }

class BuildServerCodeTest : public ConnectionTest, public ::testing::WithParamInterface<CodeRow> {};

TEST_P(BuildServerCodeTest, AnswerNamesTheResult) {
    const CodeRow& row = GetParam();
    library.buildServerResult(row.code);
    library.probeValue(1);
    if (row.port != nullptr) setPort(QString::fromUtf8(row.port));
    pressMain();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    expectState(Link::start);
}

INSTANTIATE_TEST_SUITE_P(Connection, BuildServerCodeTest,
                         ::testing::Values(CodeRow{"no_access", -3, nullptr, "Нет доступа к порту\n"},
                                           CodeRow{"wrong_port", -4, nullptr, "Неверный номер порта\n"},
                                           CodeRow{"other_failure", -2, nullptr, "Соединение\nНЕ установлено"},
                                           CodeRow{"identification_port_unusable", 0, "/dev/tamris-no-such-port",
                                                   "Нет прав для\nполучения доступа к порту"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the identification exchange ----------------------------------------------------------------------------------

struct IdentificationRow {
    const char* name;
    sim::FaultRule fault;
    bool opens;
    const char* answer;
};
void PrintTo(const IdentificationRow& row, std::ostream* out) { *out << row.name; }

class IdentificationTest : public ConnectionTest, public ::testing::WithParamInterface<IdentificationRow> {};

TEST_P(IdentificationTest, OpensOnlyOnAFullAnswer) {
    const IdentificationRow& row = GetParam();
    sim.addFault(row.fault);
    pressTab();
    EXPECT_EQ(tab().answerText(), QString::fromUtf8(row.answer));
    expectState(row.opens ? Link::open : Link::start, identification);
}

INSTANTIATE_TEST_SUITE_P(
    Connection, IdentificationTest,
    ::testing::Values(IdentificationRow{"silent",
                                        {.kind = sim::FaultKind::NoReply, .function = 17},
                                        false,
                                        "Прибор не ответил\nна запрос идентификации"},
                      IdentificationRow{"cut_short",
                                        {.kind = sim::FaultKind::SplitFrame, .function = 17, .delayMs = 1500},
                                        false,
                                        "Неполный ответ\nна запрос идентификации"},
                      IdentificationRow{"late_within_wait",
                                        {.kind = sim::FaultKind::Delay, .function = 17, .delayMs = 150},
                                        true,
                                        "Соединение\nустановлено"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestRow {
    const char* name;
    int address;
    QByteArray bytes;
};
void PrintTo(const RequestRow& row, std::ostream* out) { *out << row.name; }

class IdentificationRequestTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(IdentificationRequestTest, AddressFunctionAndCrcLowByteFirst) {
    EXPECT_EQ(identification_request(GetParam().address).toHex(' '), GetParam().bytes.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(Connection, IdentificationRequestTest,
                         ::testing::Values(RequestRow{"address_1", 1, QByteArray::fromHex("0111C02C")},
                                           RequestRow{"address_247", 247, QByteArray::fromHex("F711878C")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentificationAnswer, Crc16OfAReadRequest) {
    EXPECT_EQ(crc16_generator_hex(QByteArray::fromHex("010300000001")), 0x0A84);
}

TEST(IdentificationAnswer, TwentyFourBytesGiveEighteenCharacters) {
    const QByteArray answer =
        QByteArray::fromHex("011113") + QByteArray("ABCDEFGHIJKLMNOPQR") + QByteArray::fromHex("FF1234");
    EXPECT_EQ(parse_answer(answer), QByteArray("ABCDEFGHIJKLMNOPQR"));
}

// --- port choices ---------------------------------------------------------------------------------------------------

TEST_F(ConnectionTest, PortFromTheEnvironmentIsPreselected) {
    qputenv("TAMRIS_PORT", "/dev/pts/77");
    Tab7 fresh;
    qunsetenv("TAMRIS_PORT");
    EXPECT_EQ(fresh.findChild<QComboBox*>(QStringLiteral("COM_port_choice"))->currentText(),
              QStringLiteral("/dev/pts/77"));
}

TEST_F(ConnectionTest, ClickOnThePortBoxListsSystemPortsAndKeepsTheText) {
    auto* box = window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"));
    box->setEditText(QStringLiteral("/dev/typed-by-hand"));
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(box->lineEdit(), &click);
    QStringList expected;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) expected << info.systemLocation();
    QStringList listed;
    for (int i = 0; i < box->count(); ++i) listed << box->itemText(i);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(box->currentText(), QStringLiteral("/dev/typed-by-hand"));
}

// --- closing the window while a command waits on the bus ---------------------------------------------------------

TEST_F(ConnectionTest, ClosingTheWindowDuringAConnectEndsCleanly) {
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3});
    setEntry("count_request", QStringLiteral("50"));
    setEntry("wait_response", QStringLiteral("0.2"));
    window->show();
    QTimer::singleShot(0, window.get(), [this] { pressMain(); });
    QTimer::singleShot(100, window.get(), [this] {
        window->close();
        QCoreApplication::quit();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_LT(library.buildServerCalls(), 50) << "the repeats stop once the window is gone";
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
}

}  // namespace
}  // namespace tamris::test
