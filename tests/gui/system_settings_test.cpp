// The device parameters tab against the virtual device: what each read shows, what each write sends, the device
// clock both ways, and the refusals that keep nothing half-done reported as done.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/system_settings.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"

namespace system_settings_test {

using tamris::sim::DeviceModel;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::test::error_file;

// Function codes as they appear in the simulator's log. 3, 6 and 16 are the Modbus codes for
// reading holding registers, writing one register and writing several. 0x41 and 0x42 lie in the
// Modbus user-defined range and are the codes these tests expect for reading and setting the
// device clock.
constexpr int read_holding = 3, write_single = 6, write_multiple = 16, read_clock = 0x41, set_clock = 0x42;

// Fixture for every test in this file. It opens a link to the simulated device, builds the tab,
// records the status each command reports, and records message boxes in `boxes` so tests can check
// them instead of showing them.
class SystemSettingsTab : public tamris::test::TabTest<Tab8> {
protected:
    void SetUp() override {
        // ASSERT_NO_FATAL_FAILURE stops SetUp as soon as the link cannot be opened, so no test
        // runs against a missing device.
        ASSERT_NO_FATAL_FAILURE(openLink(100'000));
        // The tests treat 0 as "connected" and -1 as "no link", as the NoConnection clock row
        // shows. SetUp starts each test connected.
        config::return_code = 0;
        tab = std::make_unique<Tab8>(8);
        ASSERT_NO_FATAL_FAILURE(recordStatuses(17));
        // The log is cleared after the tab is built and recording starts, so requests(), writes()
        // and every log check count only the requests the test's own presses cause.
        sim.clearLog();
    }
    // The base teardown runs first; the link flag is then set back to -1 so no later test inherits
    // a connected state.
    void TearDown() override {
        TabTest::TearDown();
        config::return_code = -1;
    }

    QLineEdit* entry(const char* name) { return widget<QLineEdit>(name); }
    QComboBox* combo(const char* name) { return widget<QComboBox>(name); }
    // What a field shows, whichever kind of widget it is.
    QString shown(const char* name) {
        // Widgets are tried in order: a line entry gives its text, a list gives the current item's
        // text, and anything else is read as a label through widget<>, which the fixture supplies.
        if (auto* e = tab->findChild<QLineEdit*>(QString::fromLatin1(name))) return e->text();
        if (auto* c = tab->findChild<QComboBox*>(QString::fromLatin1(name))) return c->currentText();
        return widget<QLabel>(name)->text();
    }
    void press(const char* name) {
        // settle() runs after the click so that work the click queues reaches the widgets and the
        // status record before the test looks.
        widget<QPushButton>(name)->click();
        tamris::test::settle();
    }
    // -1 means no status was recorded. It differs from both 0 (not done) and 1 (done), so a
    // command that reported nothing fails every status check.
    int lastStatus() const { return statuses.empty() ? -1 : statuses.back(); }
    int requests(int function) {
        int count = 0;
        // The comparison gives 0 or 1, so this counts the log entries with that function code. For
        // example, one clock read and one clock set each count 1 under their own code.
        for (const auto& entry : sim.log()) count += entry.function == function;
        return count;
    }
    // Every box the tab raised must be a warning with this title. Only the texts are returned, in
    // the order shown, so a test can tell one warning from two.
    std::vector<QString> boxTexts() const {
        std::vector<QString> texts;
        for (const auto& box : boxes.boxes()) {
            EXPECT_EQ(box.kind, tamris::ui::BoxKind::warning);
            EXPECT_EQ(box.title, QStringLiteral("Предупреждение"));
            texts.push_back(box.text);
        }
        return texts;
    }

    tamris::test::BoxRecorder boxes;
};

// ---- the tab as it starts -----------------------------------------------------------------------------------

TEST_F(SystemSettingsTab, StartsWithTheWrittenDefaultsAndCaptions) {
    // Each field's text right after construction. The version field holds 32 blanks and the
    // checksum shows "$0001" until a read succeeds.
    const std::vector<std::pair<const char*, QString>> fields = {
        {"version", QString(32, QLatin1Char(' '))},
        {"serialnumber", QStringLiteral("0")},
        {"crc", QStringLiteral("$0001")},
        {"adress", QStringLiteral("1")},
        {"rate", QStringLiteral("1200")},
        {"delay", QStringLiteral("0")},
        {"journal", QStringLiteral("0")},
        {"date", QString()},
        {"rule_tc", QStringLiteral("Низкий реверс или Q2=0")},
        {"ns0", QStringLiteral("1.00")},
    };
    for (const auto& [name, text] : fields) EXPECT_EQ(shown(name), text) << name;
    const std::vector<std::pair<const char*, QString>> buttons = {
        {"version_command", QStringLiteral("Версия прибора ")},
        {"readserialnumber", QStringLiteral("Прочитать")},
        {"writeserialnumber", QStringLiteral("Записать")},
        {"readcrc", QStringLiteral("Прочитать")},
        {"readsettings", QStringLiteral("Прочитать")},
        {"writeadress", QStringLiteral("Записать")},
        {"writerate", QStringLiteral("Записать")},
        {"writedelay", QStringLiteral("Записать")},
        {"read_date", QStringLiteral("Прочитать")},
        {"writetime", QStringLiteral("Записать")},
        {"writesystemtime", QStringLiteral("Записать системное время")},
        {"readruletc", QStringLiteral("Прочитать")},
        {"writeruletc", QStringLiteral("Записать")},
        {"readjournal", QStringLiteral("Прочитать")},
        {"writejournal", QStringLiteral("Записать")},
        {"readns0", QStringLiteral("Прочитать")},
        {"writens0", QStringLiteral("Записать")},
    };
    for (const auto& [name, caption] : buttons) EXPECT_EQ(widget<QPushButton>(name)->text(), caption) << name;
    // The rate list holds six speeds. Its index is the value exchanged with the device: index 4 is
    // "19200" and index 5 is "38400".
    const QStringList rates = {"1200", "2400", "4800", "9600", "19200", "38400"};
    ASSERT_EQ(combo("rate")->count(), rates.size());
    for (int i = 0; i < rates.size(); ++i) EXPECT_EQ(combo("rate")->itemText(i), rates[i]);
    EXPECT_EQ(combo("rule_tc")->count(), 5);
    EXPECT_EQ(combo("rule_tc")->itemText(4), QStringLiteral("Высокий реверс"));
    // Nothing at start-up or while inspecting widgets reaches the bus.
    EXPECT_TRUE(sim.log().empty());
}

// The version comes from config::device_name(), not from a request, so the log stays empty. After
// the press, the button caption also loses its trailing blank.
TEST_F(SystemSettingsTab, VersionShowsTheConnectedDevicesNameWithoutTheBus) {
    config::device_name() = "TAMRIS OKFL-310 V1";
    press("version_command");
    EXPECT_EQ(shown("version"), QStringLiteral("TAMRIS OKFL-310 V1"));
    EXPECT_EQ(widget<QPushButton>("version_command")->text(), QStringLiteral("Версия прибора"));
    EXPECT_EQ(lastStatus(), 1);
    EXPECT_TRUE(sim.log().empty());
    // The name is global configuration; it is cleared so later tests do not see it.
    config::device_name().clear();
}

// ---- reads --------------------------------------------------------------------------------------------------

struct ReadRow {
    // Used as the test name and by PrintTo, so a failing row is reported by this name rather than
    // by its bytes.
    const char* name;
    // Prepares the simulated device's registers before the read button is pressed.
    std::function<void(DeviceModel&)> set;
    const char* button;
    std::vector<std::pair<const char*, const char*>> shown;  // field, text afterwards
    std::vector<int> references;                             // holding registers read, in order
};
// gtest calls this to print a parameter. Without it, a failing row would be printed as raw bytes.
void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

class SystemSettingsRead : public SystemSettingsTab, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(SystemSettingsRead, ShowsWhatTheDeviceHolds) {
    const ReadRow& row = GetParam();
    // Both lists start away from what the rows read, so a selection that did not happen shows.
    combo("rate")->setCurrentIndex(2);
    combo("rule_tc")->setCurrentIndex(2);
    // The row's values are written into the model only after the lists are moved. A read that
    // leaves a list untouched therefore still shows index 2.
    row.set(sim.model());
    press(row.button);
    // QString::fromUtf8 is needed because the expected texts include Cyrillic captions.
    for (const auto& [field, text] : row.shown) EXPECT_EQ(shown(field), QString::fromUtf8(text)) << field;
    EXPECT_EQ(lastStatus(), 1);
    std::vector<int> read;
    // Each request in the log must be a holding-register read. The order of their references must
    // match the row, for example 400001, 400002, 400003 for the settings.
    for (const auto& entry : sim.log()) {
        EXPECT_EQ(entry.function, read_holding);
        read.push_back(entry.reference);
    }
    EXPECT_EQ(read, row.references);
}

// Worked cases. 0x00AB shows as "$AB" with no padding. 0xFFFFFFFF in the serial cells shows as -1,
// so the serial is read as signed 32-bit. 0x00012345 shows as 74565. Rate value 4 selects "19200".
// Value 6 lies past the last index 5, so the list keeps "4800", its preset index 2. Rule value 5
// likewise keeps index 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemSettingsRead,
    ::testing::Values(
        ReadRow{"ChecksumWithoutLeadingZeros",
                [](auto& m) { m.set(416404, 0x00AB); },
                "readcrc",
                {{"crc", "$AB"}},
                {416404}},
        ReadRow{"ChecksumZero", [](auto& m) { m.set(416404, 0); }, "readcrc", {{"crc", "$0"}}, {416404}},
        ReadRow{"ChecksumUpperCase", [](auto& m) { m.set(416404, 0xFEDC); }, "readcrc", {{"crc", "$FEDC"}}, {416404}},
        ReadRow{"SerialAllOnesIsMinusOne",
                [](auto& m) { m.setU32(432769, 0xFFFFFFFF); },
                "readserialnumber",
                {{"serialnumber", "-1"}},
                {432769}},
        ReadRow{"SerialHighWordFirst",
                [](auto& m) { m.setU32(432769, 0x00012345); },
                "readserialnumber",
                {{"serialnumber", "74565"}},
                {432769}},
        ReadRow{
            "JournalUnsigned", [](auto& m) { m.set(416385, 65535); }, "readjournal", {{"journal", "65535"}}, {416385}},
        ReadRow{"Ns0TwoDecimals", [](auto& m) { m.setFloat(449485, 2.5f); }, "readns0", {{"ns0", "2.50"}}, {449485}},
        ReadRow{"RuleZero",
                [](auto& m) { m.set(400227, 0); },
                "readruletc",
                {{"rule_tc", "Низкий реверс или Q2=0"}},
                {400227}},
        ReadRow{"RuleFour", [](auto& m) { m.set(400227, 4); }, "readruletc", {{"rule_tc", "Высокий реверс"}}, {400227}},
        ReadRow{"RuleOutsideTheListLeavesIt",
                [](auto& m) { m.set(400227, 5); },
                "readruletc",
                {{"rule_tc", "Отключен"}},
                {400227}},
        ReadRow{"SettingsInOrder",
                [](auto& m) {
                    m.set(400002, 4);
                    m.set(400003, 25);
                },
                "readsettings",
                {{"adress", "1"}, {"rate", "19200"}, {"delay", "25"}},
                {400001, 400002, 400003}},
        ReadRow{"RateIndexSixLeavesTheRate",
                [](auto& m) { m.set(400002, 6); },
                "readsettings",
                {{"adress", "1"}, {"rate", "4800"}, {"delay", "0"}},
                {400001, 400002, 400003}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadFailureRow {
    const char* name;
    // The only register the simulator leaves unanswered; the others still reply.
    int failing;  // the register that gets no reply
    const char* button;
    std::vector<std::pair<const char*, const char*>> shown;
};
void PrintTo(const ReadFailureRow& row, std::ostream* out) { *out << row.name; }

class SystemSettingsReadFailure : public SystemSettingsTab, public ::testing::WithParamInterface<ReadFailureRow> {};

TEST_P(SystemSettingsReadFailure, IsNotReportedDone) {
    const ReadFailureRow& row = GetParam();
    combo("rate")->setCurrentIndex(2);
    combo("rule_tc")->setCurrentIndex(2);
    // The rate and delay cells differ from the preset list index and from the model's other
    // values, so the field that failed and the fields that succeeded can be told apart.
    sim.model().set(400002, 4);
    sim.model().set(400003, 25);
    // The fault matches only the row's register, so the other reads of a three-register command
    // still succeed.
    sim.addFault({.kind = FaultKind::NoReply, .reference = row.failing});
    press(row.button);
    for (const auto& [field, text] : row.shown) EXPECT_EQ(shown(field), QString::fromUtf8(text)) << field;
    EXPECT_EQ(lastStatus(), 0);  // "Команда не выполнена"
    // A failed read is reported only through the status, never with a warning box.
    EXPECT_TRUE(boxes.boxes().empty());
}

// A failed number read puts "error" in its field. A failed checksum read keeps "$0001". A failed
// rule or rate read leaves the list on index 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemSettingsReadFailure,
    ::testing::Values(
        // One failed register of the three is enough to fail the command; the others are still shown.
        ReadFailureRow{
            "SettingsAddress", 400001, "readsettings", {{"adress", "error"}, {"rate", "19200"}, {"delay", "25"}}},
        ReadFailureRow{"SettingsRate", 400002, "readsettings", {{"adress", "1"}, {"rate", "4800"}, {"delay", "25"}}},
        ReadFailureRow{
            "SettingsDelay", 400003, "readsettings", {{"adress", "1"}, {"rate", "19200"}, {"delay", "error"}}},
        ReadFailureRow{"Serial", 432769, "readserialnumber", {{"serialnumber", "error"}}},
        ReadFailureRow{"Journal", 416385, "readjournal", {{"journal", "error"}}},
        ReadFailureRow{"Ns0", 449485, "readns0", {{"ns0", "error"}}},
        ReadFailureRow{"ChecksumShowsNothing", 416404, "readcrc", {{"crc", "$0001"}}},
        ReadFailureRow{"RuleLeavesTheChoice", 400227, "readruletc", {{"rule_tc", "Отключен"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writes -------------------------------------------------------------------------------------------------

struct Sent {
    // The function code, the first register, and the 16-bit values exactly as sent.
    int function;
    int reference;
    std::vector<std::uint16_t> values;
};

struct WriteRow {
    const char* name;
    const char* field;  // an entry to type into, or a list to choose from
    const char* typed;  // the text typed, or the index chosen
    const char* button;
    std::vector<Sent> sent;  // empty: refused before the bus
};
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

class SystemSettingsWrite : public SystemSettingsTab, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(SystemSettingsWrite, SendsWhatWasTypedOrNothing) {
    const WriteRow& row = GetParam();
    // A list gets the row's text as an index, so "5" selects the sixth speed. An entry gets the
    // text typed as it is.
    if (auto* box = tab->findChild<QComboBox*>(QString::fromLatin1(row.field)))
        box->setCurrentIndex(QString::fromLatin1(row.typed).toInt());
    else
        entry(row.field)->setText(QString::fromLatin1(row.typed));
    press(row.button);
    // writes() is the fixture's view of the write requests. Its length must match the row exactly,
    // so an extra or a missing request fails.
    const auto log = writes();
    ASSERT_EQ(log.size(), row.sent.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].function, row.sent[i].function);
        EXPECT_EQ(log[i].reference, row.sent[i].reference);
        EXPECT_EQ(log[i].values, row.sent[i].values);
        // The meter keeps what it was sent.
        for (std::size_t k = 0; k < row.sent[i].values.size(); ++k)
            EXPECT_EQ(sim.model().get(row.sent[i].reference + static_cast<int>(k)), row.sent[i].values[k]);
    }
    // A write that reaches the device is done (1). A row that expects nothing sent must report not
    // done (0).
    EXPECT_EQ(lastStatus(), row.sent.empty() ? 0 : 1);
    // A refusal happens before the bus: no request is logged and the error file stays empty.
    if (row.sent.empty()) {
        EXPECT_TRUE(sim.log().empty());
        EXPECT_EQ(error_file(), "");
    }
}

// Worked cases. Addresses 1 to 247 are sent; 0, 248, 256, 300, -1 and 1.5 are refused. A delay of
// 300 is sent as 44 (300 - 256), keeping only the low 8 bits. A journal of 70000 is sent as 4464
// (70000 - 65536). 2.5 is the float 0x40200000, sent high word first as 0x4020 then 0x0000. Both
// "4294967295" and "-1" give two 0xFFFF words. "2,5" and an empty serial are refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemSettingsWrite,
    ::testing::Values(
        WriteRow{.name = "AddressLowest",
                 .field = "adress",
                 .typed = "1",
                 .button = "writeadress",
                 .sent = {{write_single, 400001, {1}}}},
        WriteRow{.name = "AddressHighest",
                 .field = "adress",
                 .typed = "247",
                 .button = "writeadress",
                 .sent = {{write_single, 400001, {247}}}},
        WriteRow{.name = "Address300Refused", .field = "adress", .typed = "300", .button = "writeadress", .sent = {}},
        WriteRow{.name = "Address256Refused", .field = "adress", .typed = "256", .button = "writeadress", .sent = {}},
        WriteRow{.name = "Address248Refused", .field = "adress", .typed = "248", .button = "writeadress", .sent = {}},
        WriteRow{.name = "AddressZeroRefused", .field = "adress", .typed = "0", .button = "writeadress", .sent = {}},
        WriteRow{
            .name = "AddressNegativeRefused", .field = "adress", .typed = "-1", .button = "writeadress", .sent = {}},
        WriteRow{
            .name = "AddressFractionRefused", .field = "adress", .typed = "1.5", .button = "writeadress", .sent = {}},
        WriteRow{.name = "RateIndex",
                 .field = "rate",
                 .typed = "5",
                 .button = "writerate",
                 .sent = {{write_single, 400002, {5}}}},
        WriteRow{.name = "DelayLow8Bits",
                 .field = "delay",
                 .typed = "300",
                 .button = "writedelay",
                 .sent = {{write_single, 400003, {44}}}},
        WriteRow{.name = "Delay",
                 .field = "delay",
                 .typed = "60",
                 .button = "writedelay",
                 .sent = {{write_single, 400003, {60}}}},
        WriteRow{.name = "DelayFractionRefused", .field = "delay", .typed = "1.5", .button = "writedelay", .sent = {}},
        WriteRow{.name = "SerialLargestUnsigned",
                 .field = "serialnumber",
                 .typed = "4294967295",
                 .button = "writeserialnumber",
                 .sent = {{write_multiple, 432769, {0xFFFF, 0xFFFF}}}},
        WriteRow{.name = "SerialMinusOne",
                 .field = "serialnumber",
                 .typed = "-1",
                 .button = "writeserialnumber",
                 .sent = {{write_multiple, 432769, {0xFFFF, 0xFFFF}}}},
        WriteRow{.name = "SerialEmptyRefused",
                 .field = "serialnumber",
                 .typed = "",
                 .button = "writeserialnumber",
                 .sent = {}},
        WriteRow{.name = "JournalModulo65536",
                 .field = "journal",
                 .typed = "70000",
                 .button = "writejournal",
                 .sent = {{write_single, 416385, {4464}}}},
        WriteRow{.name = "RuleIndex",
                 .field = "rule_tc",
                 .typed = "4",
                 .button = "writeruletc",
                 .sent = {{write_single, 400227, {4}}}},
        WriteRow{.name = "Ns0Float",
                 .field = "ns0",
                 .typed = "2.5",
                 .button = "writens0",
                 .sent = {{write_multiple, 449485, {0x4020, 0x0000}}}},
        WriteRow{.name = "Ns0DecimalCommaRefused", .field = "ns0", .typed = "2,5", .button = "writens0", .sent = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry the user did not touch writes back the very cells it was read from.
TEST_F(SystemSettingsTab, UntouchedEntriesWriteBackWhatWasRead) {
    sim.model().setU32(432769, 0xFFFFFFFF);
    // 1.005f cannot be recovered from its two-decimal text. Writing back its exact bits shows the
    // tab kept the cells it read, not a value parsed from the field.
    sim.model().setFloat(449485, 1.005f);  // shown "1.00" or "1.01"; neither is the float read
    press("readserialnumber");
    press("readns0");
    ASSERT_EQ(shown("serialnumber"), QStringLiteral("-1"));
    ASSERT_EQ(shown("ns0").size(), 4);
    // The model is zeroed before the writes, so the values sent can only come from what the tab
    // kept.
    sim.model().setU32(432769, 0);
    sim.model().setFloat(449485, 0.0f);
    press("writeserialnumber");
    press("writens0");
    EXPECT_EQ(lastStatus(), 1);
    const auto log = writes();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].values, (std::vector<std::uint16_t>{0xFFFF, 0xFFFF}));
    // The expected words are the float's bits, high half first, matching how a typed ns0 is sent.
    const auto bits = std::bit_cast<std::uint32_t>(1.005f);
    EXPECT_EQ(log[1].values,
              (std::vector<std::uint16_t>{static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)}));
}

TEST_F(SystemSettingsTab, RefusedWriteFailsEvenAfterADoneCommand) {
    // The device answers with an exception rather than staying silent. That still counts as a
    // failed command and marks the error file.
    sim.addFault({.kind = FaultKind::Exception, .function = write_single, .reference = 400227});
    press("writeruletc");
    EXPECT_EQ(lastStatus(), 0);
    EXPECT_EQ(error_file(), "error");
}

// The journal's button says "Запись" while it writes and goes back only when the write passed.
TEST_F(SystemSettingsTab, JournalCaptionWhileWriting) {
    std::vector<QString> captions;
    // The observer sees every text the caption takes. The expected sequence shows it is the
    // caption of the journal's write button.
    tab->commandVariables()[14]->observe([&](const QString& text, int) { captions.push_back(text); });
    entry("journal")->setText(QStringLiteral("12"));
    press("writejournal");
    // A passing write goes "Запись" while sending, then back to "Записать".
    EXPECT_EQ(captions, (std::vector<QString>{QStringLiteral("Записать"), QStringLiteral("Запись"),
                                              QStringLiteral("Записать"), QStringLiteral("Записать")}));
    EXPECT_EQ(lastStatus(), 1);
    EXPECT_EQ(sim.model().get(416385), 12);

    captions.clear();
    // With no reply, the caption stops at "Запись" and the button keeps showing it. The caption
    // returns only after a write that passed.
    sim.addFault({.kind = FaultKind::NoReply, .reference = 416385});
    press("writejournal");
    EXPECT_EQ(captions, (std::vector<QString>{QStringLiteral("Записать"), QStringLiteral("Запись")}));
    EXPECT_EQ(widget<QPushButton>("writejournal")->text(), QStringLiteral("Запись"));
    EXPECT_EQ(lastStatus(), 0);
    EXPECT_EQ(error_file(), "error");
}

// ---- the clock ----------------------------------------------------------------------------------------------

struct ClockReadRow {
    const char* name;
    // Seconds counted from 1970 in UTC, as the device's clock holds them.
    std::uint32_t clock;
    bool connected = true;
    bool fails = false;         // the device does not answer
    const char* shown;          // the field afterwards; it held "01/02/03 04:05:06"
    const char* box = nullptr;  // warning text, or null
    int status = 1;
    const char* error_file = "";
    int requests = 1;
};
void PrintTo(const ClockReadRow& row, std::ostream* out) { *out << row.name; }

class ClockRead : public SystemSettingsTab, public ::testing::WithParamInterface<ClockReadRow> {};

TEST_P(ClockRead, ShowsTheDateOrWarnsOnce) {
    const ClockReadRow& row = GetParam();
    // The clock is set before anything else, so the only thing a row varies is what the device
    // answers.
    sim.model().setClock(row.clock);
    // -1 marks the link as absent, so the tab must refuse before sending anything.
    if (!row.connected) config::return_code = -1;
    if (row.fails) sim.addFault({.kind = FaultKind::NoReply, .function = read_clock});
    // The field is filled first, so any read that does not succeed must leave this text in place.
    entry("date")->setText(QStringLiteral("01/02/03 04:05:06"));
    press("read_date");
    EXPECT_EQ(shown("date"), QString::fromLatin1(row.shown));
    std::vector<QString> expected_boxes;
    if (row.box != nullptr) expected_boxes.push_back(QString::fromUtf8(row.box));
    EXPECT_EQ(boxTexts(), expected_boxes);
    EXPECT_EQ(lastStatus(), row.status);
    EXPECT_EQ(error_file(), row.error_file);
    // The full log size must equal the clock-read count, so a clock read sends no other request.
    EXPECT_EQ(requests(read_clock), row.requests);
    EXPECT_EQ(sim.log().size(), static_cast<std::size_t>(row.requests));
}

// Worked cases. 0 is 01/01/70 00:00:00. 2147483647 (0x7FFFFFFF) is 19/01/38 03:14:07, the last
// second that fits below the top bit. 0x80000000 and 0xFFFFFFFF have the top bit set and are
// refused with a warning. No reply and no link each give one warning and mark the error file; no
// link also sends no request.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClockRead,
    ::testing::Values(ClockReadRow{.name = "Zero", .clock = 0, .shown = "01/01/70 00:00:00"},
                      ClockReadRow{.name = "LastValidSecond", .clock = 2147483647, .shown = "19/01/38 03:14:07"},
                      ClockReadRow{.name = "Workstation", .clock = 1709474709, .shown = "03/03/24 14:05:09"},
                      // A date the device cannot hold is not read: the warning, and the command is not done.
                      ClockReadRow{.name = "HighBitSet",
                                   .clock = 0x80000000u,
                                   .shown = "01/02/03 04:05:06",
                                   .box = "Считанная дата\n недопустима",
                                   .status = 0},
                      ClockReadRow{.name = "AllOnes",
                                   .clock = 0xFFFFFFFFu,
                                   .shown = "01/02/03 04:05:06",
                                   .box = "Считанная дата\n недопустима",
                                   .status = 0},
                      ClockReadRow{.name = "NoReply",
                                   .clock = 0,
                                   .fails = true,
                                   .shown = "01/02/03 04:05:06",
                                   .box = "Ошибка чтения времени",
                                   .status = 0,
                                   .error_file = "error"},
                      ClockReadRow{.name = "NoConnection",
                                   .clock = 0,
                                   .connected = false,
                                   .shown = "01/02/03 04:05:06",
                                   .box = "Нет соединения",
                                   .status = 0,
                                   .error_file = "error",
                                   .requests = 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClockWriteRow {
    const char* name;
    const char* typed;
    bool fails;                          // the device does not answer
    // nullopt means the tab must not send anything.
    std::optional<std::uint32_t> value;  // what the device was sent; none: nothing
    const char* error_file;
};
void PrintTo(const ClockWriteRow& row, std::ostream* out) { *out << row.name; }

class ClockWrite : public SystemSettingsTab, public ::testing::WithParamInterface<ClockWriteRow> {};

TEST_P(ClockWrite, SendsTheTypedDateOnceOrNothing) {
    const ClockWriteRow& row = GetParam();
    // A known starting clock: if the model still reads 1000 afterwards, the device's clock was not
    // set.
    sim.model().setClock(1000);
    if (row.fails) sim.addFault({.kind = FaultKind::NoReply, .function = set_clock});
    entry("date")->setText(QString::fromLatin1(row.typed));
    press("writetime");
    // The set succeeded only if a value was sent and the device answered.
    const bool set = row.value && !row.fails;
    // A NoReply row still counts one request. The tab sends once and does not retry.
    EXPECT_EQ(requests(set_clock), row.value ? 1 : 0);
    EXPECT_EQ(sim.log().size(), row.value ? 1u : 0u);
    const auto journal = sim.model().journal();
    // The model's journal records each clock set the device accepted; mode 1 is the typed time, as
    // checked below.
    ASSERT_EQ(journal.size(), set ? 1u : 0u);
    if (set) {
        EXPECT_EQ(journal[0].mode, 1);  // a typed time
        EXPECT_EQ(journal[0].clock, *row.value);
    }
    EXPECT_EQ(sim.model().clock(), set ? *row.value : 1000u);
    EXPECT_EQ(lastStatus(), set ? 1 : 0);
    EXPECT_EQ(error_file(), row.error_file);
    // Clock writes report failures through the status and the error file, never with a warning
    // box.
    EXPECT_TRUE(boxes.boxes().empty());
}

// Dates are dd/mm/yy hh:mm:ss in UTC. 29/02/24 12:00:00 is 1709208000, exactly 3 days 2:05:09
// before 1709474709. Dates past 0x7FFFFFFF or before 1970 are range errors that mark the error
// file. Text that is not a valid date, such as 30/02, a trailing blank or an empty field, is
// refused without marking it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClockWrite,
    ::testing::Values(ClockWriteRow{"LastValidSecond", "19/01/38 03:14:07", false, 0x7FFFFFFFu, ""},
                      ClockWriteRow{"FirstSecond", "01/01/70 00:00:00", false, 0u, ""},
                      ClockWriteRow{"LeapDay", "29/02/24 12:00:00", false, 1709208000u, ""},
                      // Beyond the device's range: not sent, and marked as a failed write.
                      ClockWriteRow{"OneSecondTooLate", "19/01/38 03:14:08", false, std::nullopt, "error"},
                      ClockWriteRow{"BeforeNineteenSeventy", "31/12/69 23:59:59", false, std::nullopt, "error"},
                      // Not a date at all: not sent, nothing marked, and still not done.
                      ClockWriteRow{"NoSuchDay", "30/02/24 10:00:00", false, std::nullopt, ""},
                      ClockWriteRow{"TrailingBlank", "01/01/70 00:00:00 ", false, std::nullopt, ""},
                      ClockWriteRow{"Empty", "", false, std::nullopt, ""},
                      ClockWriteRow{"NoReply", "03/03/24 14:05:09", true, 1709474709u, "error"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing 0x7FFFFFFF and reading it back must give the same text, with one request of each kind.
TEST_F(SystemSettingsTab, ClockRoundTripsTheLastValidSecond) {
    entry("date")->setText(QStringLiteral("19/01/38 03:14:07"));
    press("writetime");
    ASSERT_EQ(lastStatus(), 1);
    EXPECT_EQ(sim.model().clock(), 0x7FFFFFFFu);
    entry("date")->clear();
    press("read_date");
    EXPECT_EQ(shown("date"), QStringLiteral("19/01/38 03:14:07"));
    EXPECT_EQ(lastStatus(), 1);
    EXPECT_EQ(requests(set_clock), 1);
    EXPECT_EQ(requests(read_clock), 1);
}

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The old value is copied, because the pointer getenv returns may not stay valid after
        // setenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library's local-time conversions use the new TZ.
        tzset();
    }
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        // Restores the saved zone, or removes TZ if it was not set, and applies it again.
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// 14:05:09 on 3 March 2024 at the workstation, three hours east of UTC, is 11:05:09 UTC; the device gets the local
// wall-clock time counted as UTC.
TEST_F(SystemSettingsTab, SystemTimeSendsTheLocalTimeAsTheWorkstationsWrite) {
    // In POSIX TZ syntax, "<+03>-3" names the zone +03 and puts it 3 hours east of UTC.
    const TimeZone zone("<+03>-3");
    // The injected workstation time 1709463909 is 1709474709 - 10800. Local time is 3 hours later,
    // 14:05:09, and that wall-clock time read as UTC is the 1709474709 the device must get.
    tab->setWorkstationClock([] { return std::time_t{1709463909}; });
    sim.model().setClock(1000);
    press("writesystemtime");
    EXPECT_EQ(shown("date"), QStringLiteral("03/03/24 14:05:09"));
    const auto journal = sim.model().journal();
    ASSERT_EQ(journal.size(), 1u);
    // Mode 0 marks a clock set from the workstation's time, unlike the typed time's mode 1.
    EXPECT_EQ(journal[0].mode, 0);  // the workstation's time
    EXPECT_EQ(journal[0].clock, 1709474709u);
    EXPECT_EQ(requests(set_clock), 1);
    EXPECT_EQ(lastStatus(), 1);
}

TEST_F(SystemSettingsTab, SystemTimeWithoutALinkIsNotDone) {
    // The link is closed and marked absent, so the command must fail before the bus.
    tamris::test::close_link();
    config::return_code = -1;
    press("writesystemtime");
    // The field is still filled with the workstation's time in a form that pattern_check accepts,
    // even though nothing is sent.
    EXPECT_TRUE(tamris::pattern_check(shown("date").toStdString()));
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(lastStatus(), 0);
    EXPECT_EQ(error_file(), "error");
}

}  // namespace system_settings_test
