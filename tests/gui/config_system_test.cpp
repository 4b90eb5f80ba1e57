// The system configuration tab against the virtual device: channel sources, the total-heat formula, the heat
// formulas of the three heat systems with their mirrored channel fields, and each point's sensors and pulse weight.
// Orders are checked in the device's request log.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/observers.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/config_system.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/row_names.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"
#include "ui/text_variable.h"

namespace config_system_test {

using namespace config_system;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::ui::TextVariable;

// Function codes the device log records for each request: reading holding registers (3), writing
// one register (6) and writing several registers in one request (16). writes() keeps only the last
// two, so reads made inside a write command never show in its expected list.
constexpr int read_holding = 3, write_single = 6, write_multiple = 16;

// One write as the device saw it: the first register and the cells.
using Write = std::pair<int, std::vector<std::uint16_t>>;

// Upper 16 bits of the float's IEEE bit pattern; for 1.0f the pattern is 0x3F800000, so high gives
// 0x3F80 and low gives 0x0000. The pulse-weight writes put high first, as {high, low}, and the
// round-trip test rebuilds the pair the same way with setU32.
std::uint16_t high(float value) { return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16); }
std::uint16_t low(float value) { return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value)); }

// Fixture that builds the system tab alone, on a link to the virtual device, and records the
// status values each command reports into statuses. Tests call the tab's slots directly or press
// its buttons by object name, then compare the device's request log and the widgets.
class ConfigSystemTab : public tamris::test::TabTest<Tab9> {
protected:
    // Opens the link, then builds the tab with index 4, then starts recording statuses; clearing
    // the log last means every test's log holds only what the test itself causes.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openLink(300'000));
        // With no connection flag, switching heat-system sub-tabs reads nothing; only the test
        // that sets it to 1 sees reads on a switch.
        config::flag_connection = 0;
        tab = std::make_unique<Tab9>(4);
        tab->observeFields();  // as the entry point does
        ASSERT_NO_FATAL_FAILURE(recordStatuses(9));
        sim.clearLog();
    }
    // The tab is destroyed before the base teardown, and both globals go back to their
    // no-connection values, because the sub-tab switching test sets them and would otherwise leave
    // a connected state for the next test.
    void TearDown() override {
        tab.reset();
        config::flag_connection = 0;
        config::return_code = -1;
        TabTest::TearDown();
    }

    QLineEdit* entry(const QString& name) { return widget<QLineEdit>(name); }
    QComboBox* combo(const QString& name) { return widget<QComboBox>(name); }
    QRadioButton* radio(const QString& name) { return widget<QRadioButton>(name); }
    TextVariable* variable(const QString& name) { return widget<TextVariable>(name); }
    QTabWidget* systems() { return widget<QTabWidget>(QStringLiteral("notebook_temp")); }
    QTabWidget* points() { return widget<QTabWidget>(QStringLiteral("notebook_config_point")); }
    // Clicks the named button and settles, so the command's requests and status reports are in
    // before the test checks them.
    void press(const char* name) {
        widget<QPushButton>(QString::fromLatin1(name))->click();
        tamris::test::settle();
    }
    // A choice in a drop-down list, as the user makes it.
    void pick(const QString& name, const QString& text) {
        // Fails the test when the list has no such text, instead of silently leaving the choice
        // unchanged.
        QComboBox* box = combo(name);
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        // setCurrentIndex alone does not emit textActivated, which Qt emits only on user
        // interaction, so the signal is emitted by hand to reach the handlers wired to a user's
        // choice, such as the mirroring of channel fields.
        box->setCurrentIndex(index);
        emit box->textActivated(text);
    }
    // Text typed into an entry, as the user types it.
    void type(const QString& name, const QString& text) {
        QLineEdit* e = entry(name);
        // setText does not emit textEdited, which Qt emits only for user edits, so the signal is
        // emitted by hand after it.
        e->setText(text);
        emit e->textEdited(text);
    }
    // Current text of a formula's channel list, named from the formula number and the field name,
    // for example w1_t2m for formula 1 and field t2m.
    QString field(int w, FieldName name) {
        return combo(QStringLiteral("w%1_%2").arg(w).arg(QLatin1String(field_names[name])))->currentText();
    }
    // The value of the one checked radio button named prefix_0 … prefix_(count-1); -1 none, -2 more than one.
    int checked(const QString& prefix, int count) {
        // Trace with count 6: only w1_2 checked gives 2; w1_0 and w1_3 checked gives 0 and then
        // -2, and any later hit keeps -2 because found is no longer -1.
        int found = -1;
        for (int value = 0; value < count; ++value)
            if (radio(QStringLiteral("%1_%2").arg(prefix).arg(value))->isChecked()) found = found == -1 ? value : -2;
        return found;
    }
    // Keeps the first register and the cells of each single or multiple write, in the order the
    // device received them.
    std::vector<Write> writes() {
        std::vector<Write> result;
        for (const auto& e : sim.log())
            if (e.function == write_single || e.function == write_multiple) result.push_back({e.reference, e.values});
        return result;
    }
    // Sets a register of the virtual device; the assertion fails when the model refuses the
    // reference.
    void store(int reference, std::uint16_t value) { ASSERT_TRUE(sim.model().set(reference, value)); }
};

// A command that ends done adds 0 and then 1 to statuses, one that does not adds only 0, so two
// done commands give {0, 1, 0, 1} and a done command followed by a refused one gives {0, 1, 0}.
const std::vector<int> done = {0, 1};
const std::vector<int> not_done = {0};

// ---- the tab as it starts ---------------------------------------------------------------------------------------

TEST_F(ConfigSystemTab, StartsWithItsAreasNotebooksAndDefaults) {
    // The index given to the constructor is the tab's index.
    EXPECT_EQ(tab->tabIndex(), 4);
    QStringList frames;
    for (auto* box : tab->findChildren<QGroupBox*>()) frames << box->title();
    for (const char* title : {"Конфигурации", "Конфигурация канала 0", "Конфигурация канала 6", "Теплосистемы",
                              "Конфигурация точек:", "Формула вычисления W1", "Формула вычисления W2",
                              "Формула вычисления W3", "Конфигурации точек"})
        EXPECT_TRUE(frames.contains(QString::fromUtf8(title))) << title;
    // Before any read, each channel's pressure and temperature entries both show the channel's own
    // number.
    for (int n = 0; n < 7; ++n) {
        EXPECT_EQ(entry(QStringLiteral("pressure_point%1").arg(n))->text(), QString::number(n));
        EXPECT_EQ(entry(QStringLiteral("temperature_point%1").arg(n))->text(), QString::number(n));
    }
    const QStringList system_titles = {"Теплосистема 1", "Теплосистема 2", "Теплосистема 3", "Суммарная теплота"};
    ASSERT_EQ(systems()->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(systems()->tabText(i), system_titles[i]);
    ASSERT_EQ(points()->count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(points()->tabText(i), QString::number(i + 1));

    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"readconfiguration", "Считать конфигурацию каналов"},
        {"writeconfiguration", "Записать"},
        {"readconfiguration_temp", "Считать конфигурацию теплосистем"},
        {"writeconfiguration_temp", "Записать"},
        {"readconfigpoint", "Считать конфигурацию точки"},
        {"writeconfigpoint", "Записать конфигурацию"},
        {"writeweight", "<--Записать"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(widget<QPushButton>(QString::fromLatin1(name))->text(), QString::fromUtf8(caption)) << name;

    const std::vector<std::pair<const char*, const char*>> w1_rows = {
        {"w1_0", "W1 = 0"},   {"w1_1", "W1 = m"},       {"w1_3", "W1 = m"},      {"w1_5", "W1 = ( m"},
        {"w2_4", "W2 = ( m"}, {"w3_0", "W3 = W1 + W2"}, {"w3_1", "W3 = W1 - W2"}};
    for (const auto& [name, text] : w1_rows)
        EXPECT_EQ(radio(QString::fromLatin1(name))->text(), QString::fromUtf8(text)) << name;
    // At start the first choice of W1 and of W3 is checked, each as the only one.
    EXPECT_EQ(checked(QStringLiteral("w1"), 6), 0);
    EXPECT_EQ(checked(QStringLiteral("w3"), 2), 0);
    // Channel lists cannot be typed into and offer 0 to 6, so a channel of 7 read from the device
    // has no entry to show.
    QComboBox* channel = combo(QStringLiteral("w2_t5_minush"));
    EXPECT_FALSE(channel->isEditable());
    ASSERT_EQ(channel->count(), 7);
    EXPECT_EQ(channel->itemText(6), QStringLiteral("6"));
    EXPECT_EQ(channel->currentText(), QStringLiteral("0"));
    // Counts every channel list of formulas W1 and W2 together, found by name.
    EXPECT_EQ(tab->findChildren<QComboBox*>(QRegularExpression(QStringLiteral("^w[12]_t"))).size(), 32);

    const std::vector<std::pair<const char*, const char*>> point_fields = {
        {"type_sensors1", "Pt"},  {"w100", "1.385"},        {"r0", "10"},
        {"type_sensors2", "0.1"}, {"minimum_sensors", "0"}, {"maximum_sensors", "5"}};
    for (const auto& [name, text] : point_fields)
        EXPECT_EQ(combo(QString::fromLatin1(name))->currentText(), QString::fromUtf8(text)) << name;
    // Thirteen pressure types, so a read type code of 13 or more has no entry.
    EXPECT_EQ(combo(QStringLiteral("type_sensors2"))->count(), 13);
    EXPECT_EQ(entry(QStringLiteral("weight_impulse"))->text(), QStringLiteral("100.00"));
    for (const char* name : {"enabled_temp", "enabled_pressure", "enabled_flow"})
        EXPECT_FALSE(widget<QCheckBox>(QString::fromLatin1(name))->isChecked()) << name;

    // The total-heat sub-tab holds five choices, summa_0 to summa_4, so a stored value of 5 or
    // more checks none of them.
    systems()->setCurrentIndex(3);
    EXPECT_EQ(systems()->widget(3)->findChildren<QRadioButton*>().size(), 5);
    EXPECT_EQ(radio(QStringLiteral("summa_4"))->text(), QStringLiteral("W = W31 + W32 + W33"));
    EXPECT_EQ(checked(QStringLiteral("summa"), 5), 0);
    // Building and inspecting the tab sends no request.
    EXPECT_TRUE(sim.log().empty());
}

// ---- channel sources --------------------------------------------------------------------------------------------

TEST_F(ConfigSystemTab, ChannelSourcesAreReadChannelByChannel) {
    // Traced by the expected pairs: 0x0021 shows pressure 2 and temperature 1, so the upper four
    // of the low byte give pressure and the lowest four give temperature.
    store(point0_reg, 0x0021);  // pressure from point 2, temperature from point 1
    store(point3_reg, 0x0F35);  // bits 8 to 15 are not the tab's
    // 0x00F0 shows pressure 15 and temperature 0; channels 1, 2, 4 and 5 are not stored here and
    // show what the virtual device already holds.
    store(point6_reg, 0x00F0);
    tab->readconfiguration();
    EXPECT_EQ(statuses, done);
    const std::vector<std::pair<int, int>> shown = {{2, 1}, {1, 1}, {2, 2}, {3, 5}, {4, 4}, {5, 5}, {15, 0}};
    for (int n = 0; n < 7; ++n) {
        EXPECT_EQ(entry(QStringLiteral("pressure_point%1").arg(n))->text(), QString::number(shown[n].first)) << n;
        EXPECT_EQ(entry(QStringLiteral("temperature_point%1").arg(n))->text(), QString::number(shown[n].second)) << n;
    }
    // One read per channel, channel 0 first, seven requests five registers apart.
    EXPECT_EQ(reads(), (std::vector<int>{400135, 400140, 400145, 400150, 400155, 400160, 400165}));
}

class ChannelReadFailure : public ConfigSystemTab, public ::testing::WithParamInterface<int> {};

// Channels before the failed one show what the device holds, the others keep what they showed.
TEST_P(ChannelReadFailure, EndsThereNotDone) {
    // Every channel holds 0x0033 (pressure 3), so a channel that shows 3 was read and one that
    // still shows its own number was not.
    const int failing = GetParam();
    for (int n = 0; n < 7; ++n) store(point_source(n), 0x0033);
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = point_source(failing)});
    tab->readconfiguration();
    EXPECT_EQ(statuses, not_done);
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ(entry(QStringLiteral("pressure_point%1").arg(n))->text(),
                  n < failing ? QStringLiteral("3") : QString::number(n))
            << n;
    // The failed read is the last request: a failure at channel 3 gives four reads and channels 3
    // to 6 keep showing 3, 4, 5 and 6.
    EXPECT_EQ(reads().size(), static_cast<std::size_t>(failing + 1));
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelReadFailure, ::testing::Values(0, 3, 6), tamris::test::numbered("Channel"));

struct SourceWriteRow {
    const char* name;
    std::vector<std::pair<const char*, const char*>> typed;  // entry name, text
    // Expected cells follow the encoding the channel read shows: pressure times 16 plus
    // temperature, so default channel n writes n times 0x11 and pressure 3 with temperature 5
    // writes 0x35.
    std::vector<std::uint16_t> written;                      // channels 0, 1, … in order, as many as written
    bool done;
};
void PrintTo(const SourceWriteRow& row, std::ostream* out) { *out << row.name; }

class ChannelSourceWrite : public ConfigSystemTab, public ::testing::WithParamInterface<SourceWriteRow> {};

TEST_P(ChannelSourceWrite, WritesChannelByChannelUpToARefusedEntry) {
    const SourceWriteRow& row = GetParam();
    // Texts are set without the edit signal; the write takes whatever the entries hold at the
    // press.
    for (const auto& [name, text] : row.typed) entry(QString::fromLatin1(name))->setText(QString::fromUtf8(text));
    press("writeconfiguration");
    std::vector<Write> expected;
    // Channel n is expected at its own source register with a single cell, in channel order, up to
    // the count the row lists.
    for (std::size_t n = 0; n < row.written.size(); ++n)
        expected.push_back({point_source(static_cast<int>(n)), {row.written[n]}});
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(statuses, row.done ? done : not_done);
    EXPECT_EQ(tamris::test::error_file(), "");  // a refusal sends nothing and marks nothing
}

// Rows that refuse an entry list only the channels before it: letters in channel 2 stop after
// channels 0 and 1, 16 or -1 are outside 0 to 15, and an empty entry or a fraction is refused too;
// " 15 " with blanks is accepted and written as 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChannelSourceWrite,
    ::testing::Values(
        SourceWriteRow{.name = "DefaultsAreNTimesSeventeen",
                       .typed = {},
                       .written = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
                       .done = true},
        SourceWriteRow{.name = "ChannelSixPressureThreeTemperatureFive",
                       .typed = {{"pressure_point6", "3"}, {"temperature_point6", "5"}},
                       .written = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x35},
                       .done = true},
        SourceWriteRow{.name = "FifteenAndBlanks",
                       .typed = {{"pressure_point1", " 15 "}, {"temperature_point1", "15"}},
                       .written = {0x00, 0xFF, 0x22, 0x33, 0x44, 0x55, 0x66},
                       .done = true},
        SourceWriteRow{.name = "LettersInChannelTwo",
                       .typed = {{"pressure_point2", "7a"}},
                       .written = {0x00, 0x11},
                       .done = false},
        SourceWriteRow{.name = "SixteenIsNoPoint",
                       .typed = {{"temperature_point3", "16"}},
                       .written = {0x00, 0x11, 0x22},
                       .done = false},
        SourceWriteRow{.name = "MinusOneIsNoPoint", .typed = {{"pressure_point0", "-1"}}, .written = {}, .done = false},
        SourceWriteRow{.name = "AFraction",
                       .typed = {{"temperature_point5", "1.5"}},
                       .written = {0x00, 0x11, 0x22, 0x33, 0x44},
                       .done = false},
        SourceWriteRow{
            .name = "Empty", .typed = {{"pressure_point4", ""}}, .written = {0x00, 0x11, 0x22, 0x33}, .done = false}),
    [](const auto& info) { return std::string(info.param.name); });

// A device refusal differs from a refused entry: the write goes on through all seven channels, the
// command is not done, and the error file is marked.
TEST_F(ConfigSystemTab, ARefusedChannelWriteGoesOnAndIsNotDone) {
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = write_single, .reference = point2_reg});
    tab->writeconfiguration();
    EXPECT_EQ(writes().size(), 7u);
    EXPECT_EQ(statuses, not_done);
    EXPECT_TRUE(tamris::error_file_holds_error());
}

// ---- total heat -------------------------------------------------------------------------------------------------

struct SummaRow {
    const char* name;
    std::uint16_t stored;
    int checked;  // -1: none
};
void PrintTo(const SummaRow& row, std::ostream* out) { *out << row.name; }

class SummaRoundTrip : public ConfigSystemTab, public ::testing::WithParamInterface<SummaRow> {};

// What is read is shown, and written back unchanged, whether a choice stands for it or not.
TEST_P(SummaRoundTrip, ShowsTheChoiceAndWritesBackAsRead) {
    const SummaRow& row = GetParam();
    systems()->setCurrentIndex(3);
    // Checks a choice other than the one stored (summa_2 for a stored 1, else summa_1), so the
    // read must move or clear the check; for 5 and 300 the read leaves none checked.
    radio(QStringLiteral("summa_%1").arg(row.stored == 1 ? 2 : 1))->click();  // away from what is read
    store(Checkbutton_summa_reg, row.stored);
    press("readsumma");
    EXPECT_EQ(checked(QStringLiteral("summa"), 5), row.checked);
    // Zeroing the register first shows that the write sends the value the tab kept from its read,
    // not what the device now holds.
    store(Checkbutton_summa_reg, 0);
    press("writesumma");
    EXPECT_EQ(writes(), (std::vector<Write>{{Checkbutton_summa_reg, {row.stored}}}));
    // Read and write both end done, even for values no choice stands for.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Rows, SummaRoundTrip,
                         ::testing::Values(SummaRow{"NotSet", 0, 0}, SummaRow{"AllThree", 4, 4},
                                           SummaRow{"W31PlusW33", 2, 2}, SummaRow{"FiveHasNoChoice", 5, -1},
                                           SummaRow{"BeyondOneByte", 300, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigSystemTab, ChosenTotalHeatIsWrittenAndKeptAcrossSubTabs) {
    systems()->setCurrentIndex(3);
    // Switching away to heat system 1 and back must not reset the choice before the write.
    radio(QStringLiteral("summa_2"))->click();  // "W = W31 + W33"
    systems()->setCurrentIndex(0);
    systems()->setCurrentIndex(3);
    EXPECT_EQ(checked(QStringLiteral("summa"), 5), 2);
    press("writesumma");
    EXPECT_EQ(writes(), (std::vector<Write>{{Checkbutton_summa_reg, {2}}}));
    EXPECT_EQ(*sim.model().get(Checkbutton_summa_reg), 2);
    EXPECT_EQ(statuses, done);
}

// After a failed read no choice is checked, and the write then sends nothing and is not done
// either, giving {0, 0}.
TEST_F(ConfigSystemTab, FailedTotalHeatReadIsNotDoneAndLeavesNothingToWrite) {
    systems()->setCurrentIndex(3);
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = Checkbutton_summa_reg});
    press("readsumma");
    EXPECT_EQ(statuses, not_done);
    EXPECT_EQ(checked(QStringLiteral("summa"), 5), -1);
    press("writesumma");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
}

// ---- heat-system formulas ---------------------------------------------------------------------------------------

struct MirrorRow {
    int w;
    FieldName picked;
};
// Names each row by its formula and field, for example w2_t5_minush.
void PrintTo(const MirrorRow& row, std::ostream* out) { *out << "w" << row.w << "_" << field_names[row.picked]; }

class FieldGroups : public ConfigSystemTab, public ::testing::WithParamInterface<MirrorRow> {};

// A choice in one field shows in every field of its group, each set once; the other groups and the other formula
// stay as they were.
TEST_P(FieldGroups, FollowTheFieldChosen) {
    const MirrorRow& row = GetParam();
    // Counts, per variable name, how often each field's text variable is set, to show that
    // mirroring sets each member of the group once and nothing else.
    std::map<QString, int> sets;
    for (int w = 1; w <= 2; ++w)
        for (int f = 0; f < field_count; ++f) {
            const QString name = QStringLiteral("textvariable_w%1_%2").arg(w).arg(QLatin1String(field_names[f]));
            // The name is captured by value, since the loop variable is gone by the time the
            // observer runs.
            variable(name)->observe([&sets, name](const QString&, int) { ++sets[name]; });
        }
    // Picks channel 3 in one field; every field starts at 0, so any field showing 3 afterwards
    // took it from the pick.
    pick(QStringLiteral("w%1_%2").arg(row.w).arg(QLatin1String(field_names[row.picked])), QStringLiteral("3"));
    for (int w = 1; w <= 2; ++w)
        for (int f = 0; f < field_count; ++f) {
            const auto name = static_cast<FieldName>(f);
            // Mirroring stays within one formula: the same group in the other formula keeps 0.
            const bool same_group = w == row.w && group_of(name) == group_of(row.picked);
            EXPECT_EQ(field(w, name), same_group ? QStringLiteral("3") : QStringLiteral("0"))
                << "w" << w << "_" << field_names[f];
            EXPECT_EQ(sets[QStringLiteral("textvariable_w%1_%2").arg(w).arg(QLatin1String(field_names[f]))],
                      same_group ? 1 : 0)
                << "w" << w << "_" << field_names[f];
        }
    // Mirroring is local to the tab and sends no request.
    EXPECT_TRUE(sim.log().empty());
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldGroups,
                         ::testing::Values(MirrorRow{1, t1m}, MirrorRow{1, t4xh}, MirrorRow{1, t5_bracket_h},
                                           MirrorRow{1, t4_minusm}, MirrorRow{1, t3_minush}, MirrorRow{2, t2m},
                                           MirrorRow{2, t2xh}, MirrorRow{2, t5_minusm}, MirrorRow{2, t5_minush}),
                         [](const auto& info) {
                             // Gives the test names such as w1_t1m, as PrintTo does.
                             return "w" + std::to_string(info.param.w) + "_" + field_names[info.param.picked];
                         });

TEST_F(ConfigSystemTab, SelectingAHeatSystemWhileConnectedReadsItsFormulas) {
    // Both globals say the link is open, so a sub-tab switch reads that system from the device.
    config::flag_connection = 1;
    config::return_code = 0;
    store(400053, 4);  // system 2, W1 M1
    store(400057, 1);  // W1 H1
    store(400054, 5);  // W1 M2
    store(400058, 6);  // W1 H2
    store(400061, 5);  // W1 formula 5
    store(400062, 0);  // W2 formula 0
    store(400063, 0);  // W3 = W1 + W2
    systems()->setCurrentIndex(1);
    // Eleven reads per system: the W1 selector and its four channels, the W2 selector and its
    // four, then the W3 selector. The W1 channels come as 400053, 400057, 400054, 400058, the same
    // order as the values stored above.
    EXPECT_EQ(reads(), (std::vector<int>{400061, 400053, 400057, 400054, 400058, 400062, 400055, 400059, 400056, 400060,
                                         400063}));
    EXPECT_EQ(statuses, done);
    // Each read channel appears in every field of its group: channel 4 of W1's first register
    // shows in t1m, t2m, t3m, t4xh and t5xh alike.
    for (FieldName f : {t1m, t2m, t3m, t4xh, t5xh}) EXPECT_EQ(field(1, f), QStringLiteral("4")) << field_names[f];
    for (FieldName f : {t1h, t2xh, t3xh, t4_bracket_h, t5_bracket_h})
        EXPECT_EQ(field(1, f), QStringLiteral("1")) << field_names[f];
    for (FieldName f : {t2_minusm, t4_minusm, t5_minusm}) EXPECT_EQ(field(1, f), QStringLiteral("5"));
    for (FieldName f : {t2xh2, t3_minush, t5_minush}) EXPECT_EQ(field(1, f), QStringLiteral("6"));
    // System 2 of the virtual meter: W2 channels 4 and 3.
    EXPECT_EQ(field(2, t1m), QStringLiteral("4"));
    EXPECT_EQ(field(2, t5_minush), QStringLiteral("3"));
    EXPECT_EQ(checked(QStringLiteral("w1"), 6), 5);
    EXPECT_EQ(checked(QStringLiteral("w2"), 6), 0);
    EXPECT_EQ(checked(QStringLiteral("w3"), 2), 0);

    // Every switch to a heat system reads it; the total-heat sub-tab reads nothing.
    sim.clearLog();
    // Switching to total heat reads nothing; switching to heat system 3 reads its eleven
    // registers, starting with its W1 selector.
    systems()->setCurrentIndex(3);
    EXPECT_TRUE(sim.log().empty());
    systems()->setCurrentIndex(2);
    EXPECT_EQ(reads().size(), 11u);
    EXPECT_EQ(reads().front(), 400102);

    // Once the link is closed, a switch keeps what is shown instead of blanking it with failed reads.
    config::return_code = -1;
    sim.clearLog();
    systems()->setCurrentIndex(1);
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(field(1, t2m), QStringLiteral("5"));  // heat system 3 of the virtual meter, as last read
    EXPECT_EQ(checked(QStringLiteral("w1"), 6), 1);
    // Two reads, both done; the total-heat switch and the closed-link switch added nothing.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
}

// Without a connection a switch reads nothing, and a write sends what is shown to the selected system.
TEST_F(ConfigSystemTab, WithoutAConnectionTheSchemeShownGoesToTheSelectedSystem) {
    // With no connection, formula 2 and its channels are chosen on heat system 1's sub-tab, before
    // switching.
    radio(QStringLiteral("w1_2"))->click();
    pick(QStringLiteral("w1_t2m"), QStringLiteral("5"));
    pick(QStringLiteral("w1_t2_minusm"), QStringLiteral("6"));
    systems()->setCurrentIndex(1);
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(checked(QStringLiteral("w1"), 6), 2);
    // t5xh shows the 5 picked in t2m because both fields are in the same group.
    EXPECT_EQ(field(1, t5xh), QStringLiteral("5"));
    press("writeconfiguration_temp");
    // Formula 2 uses all four channels: t2m gives 5 and t2_minusm gives 6, the two fields not
    // picked stay 0, and W2 and W3 send only their selectors since their formula 0 uses no
    // channel.
    EXPECT_EQ(
        writes(),
        (std::vector<Write>{
            {400061, {2}}, {400053, {5}}, {400057, {0}}, {400054, {6}}, {400058, {0}}, {400062, {0}}, {400063, {0}}}));
    EXPECT_EQ(statuses, done);
}

struct FormulaWriteRow {
    const char* name;
    int system;
    int w1, w2, w3;
    std::vector<std::pair<const char*, const char*>> picked;  // channel field, number
    std::vector<Write> written;
};
void PrintTo(const FormulaWriteRow& row, std::ostream* out) { *out << row.name; }

class FormulaWrite : public ConfigSystemTab, public ::testing::WithParamInterface<FormulaWriteRow> {};

// Each formula's selector, then only the channels that formula uses, each once.
TEST_P(FormulaWrite, SendsTheSelectorsAndTheChannelsEachFormulaUses) {
    const FormulaWriteRow& row = GetParam();
    // Sub-tabs are numbered from 0, systems from 1.
    systems()->setCurrentIndex(row.system - 1);
    radio(QStringLiteral("w1_%1").arg(row.w1))->click();
    radio(QStringLiteral("w2_%1").arg(row.w2))->click();
    radio(QStringLiteral("w3_%1").arg(row.w3))->click();
    // Picks go through the same mirroring as a user's choice, so a field from another formula line
    // in the same group counts for the formula that uses the group.
    for (const auto& [name, number] : row.picked) pick(QString::fromLatin1(name), QString::fromLatin1(number));
    press("writeconfiguration_temp");
    EXPECT_EQ(writes(), row.written);
    EXPECT_EQ(statuses, done);
}

// In the expected writes each formula's selector is followed by the channels it uses: formula 1
// two, formula 3 three, formulas 2, 4 and 5 four, formula 0 none; the last row shows the W2
// selector then W2's four channels with only t1m's group set to 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormulaWrite,
    ::testing::Values(
        FormulaWriteRow{"SystemThreeW1FormulaThree",
                        3,
                        3,
                        0,
                        1,
                        {{"w1_t3m", "2"}, {"w1_t3xh", "5"}, {"w1_t3_minush", "6"}},
                        {{400102, {3}}, {400094, {2}}, {400098, {5}}, {400099, {6}}, {400103, {0}}, {400104, {1}}}},
        FormulaWriteRow{
            "SystemOneW2FormulaTwo",
            1,
            0,
            2,
            0,
            {{"w2_t2m", "1"}, {"w2_t2xh", "2"}, {"w2_t2_minusm", "3"}, {"w2_t2xh2", "4"}},
            {{400020, {0}}, {400021, {2}}, {400014, {1}}, {400018, {2}}, {400015, {3}}, {400019, {4}}, {400022, {0}}}},
        FormulaWriteRow{
            "SystemTwoFormulasOneAndFour",
            2,
            1,
            4,
            1,
            {{"w1_t1m", "1"}, {"w1_t1h", "2"}, {"w2_t4xh", "3"}, {"w2_t4_minusm", "4"}, {"w2_t4_bracket_h", "5"}},
            {{400061, {1}},
             {400053, {1}},
             {400057, {2}},
             {400062, {4}},
             {400055, {3}},
             {400056, {4}},
             {400059, {5}},
             {400063, {1}}}},
        FormulaWriteRow{"SystemOneFormulaFiveTwice",
                        1,
                        5,
                        5,
                        0,
                        {{"w1_t5xh", "6"},
                         {"w1_t5_minusm", "5"},
                         {"w1_t5_bracket_h", "4"},
                         {"w1_t5_minush", "3"},
                         {"w2_t1m", "2"}},  // a field of another row, same group
                        {{400020, {5}},
                         {400012, {6}},
                         {400013, {5}},
                         {400016, {4}},
                         {400017, {3}},
                         {400021, {5}},
                         {400014, {2}},
                         {400015, {0}},
                         {400018, {0}},
                         {400019, {0}},
                         {400022, {0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row per fault in heat system 1's eleven registers, with whether the read ends done and
// whether the later write is refused.
struct FormulaReadFaultRow {
    const char* name;
    int reference;         // of heat system 1
    std::uint16_t stored;  // or this value
    bool fault;            // the read of `reference` fails
    bool read_done;
    bool write_refused;  // a write afterwards is refused with a box
};
void PrintTo(const FormulaReadFaultRow& row, std::ostream* out) { *out << row.name; }

class FormulaReadFault : public ConfigSystemTab, public ::testing::WithParamInterface<FormulaReadFaultRow> {};

// A read that fails, or finds a channel the list has not, is not done, yet reads all eleven; a selector left without
// a choice (none shown) refuses the next write before anything is sent.
TEST_P(FormulaReadFault, ReadsAllElevenAndTheWriteChecksFirst) {
    const FormulaReadFaultRow& row = GetParam();
    tamris::test::BoxRecorder boxes;
    // Channel 2 in W1's first group, so a row whose first W1 channel read fails can show that the
    // group keeps it.
    pick(QStringLiteral("w1_t1m"), QStringLiteral("2"));  // something the read would replace
    if (row.fault)
        sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = row.reference});
    else
        store(row.reference, row.stored);
    press("readconfiguration_temp");
    std::vector<int> expected = row.read_done ? done : not_done;
    EXPECT_EQ(statuses, expected);
    // Neither a failed read nor an unlisted value stops the command: all eleven registers are
    // requested.
    EXPECT_EQ(reads().size(), 11u);
    if (row.reference == w1_m1(1)) {
        EXPECT_EQ(field(1, t3m), QStringLiteral("2"));  // the group kept
    }
    if (row.write_refused) {
        // Selectors lie at 400020, 400021 and 400022, so 400022 gives W3; W3 has two choices and
        // the others six, so a selector of 6 for W1 or 2 for W3 leaves none checked.
        const int w = row.reference - 400020 + 1;
        EXPECT_EQ(checked(QStringLiteral("w%1").arg(w), w == 3 ? 2 : 6), -1);
    }
    sim.clearLog();
    press("writeconfiguration_temp");
    if (row.write_refused) {
        EXPECT_TRUE(writes().empty());
        // A selector left with no choice refuses the write before any request and adds a 0 status.
        ASSERT_NO_FATAL_FAILURE(tamris::test::expect_one_error_box(boxes, QStringLiteral("Ошибка записи")));
        expected.push_back(0);
    } else {
        // With every selector shown, the write sends seven requests, with no box shown.
        EXPECT_EQ(writes().size(), 7u);
        EXPECT_TRUE(boxes.boxes().empty());
        expected.insert(expected.end(), {0, 1});
    }
    EXPECT_EQ(statuses, expected);
}

// A failing or out-of-list channel makes the read not done yet leaves the selectors chosen, so
// only selector faults refuse the write.
INSTANTIATE_TEST_SUITE_P(Rows, FormulaReadFault,
                         ::testing::Values(FormulaReadFaultRow{"W1SelectorFails", 400020, 0, true, false, true},
                                           FormulaReadFaultRow{"W2SelectorFails", 400021, 0, true, false, true},
                                           FormulaReadFaultRow{"W3SelectorFails", 400022, 0, true, false, true},
                                           FormulaReadFaultRow{"W1SelectorSix", 400020, 6, false, true, true},
                                           FormulaReadFaultRow{"W3SelectorTwo", 400022, 2, false, true, true},
                                           FormulaReadFaultRow{"ChannelFails", 400012, 0, true, false, false},
                                           FormulaReadFaultRow{"ChannelSeven", 400012, 7, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device refuses formula 1's first channel, yet the other four requests of that write are
// still sent, the command is not done, and the error file is marked.
TEST_F(ConfigSystemTab, ARefusedFormulaWriteGoesOnAndIsNotDone) {
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = write_single, .reference = 400012});
    radio(QStringLiteral("w1_1"))->click();
    press("writeconfiguration_temp");
    EXPECT_EQ(writes().size(), 5u);
    EXPECT_EQ(statuses, not_done);
    EXPECT_TRUE(tamris::error_file_holds_error());
}

// ---- point configuration ----------------------------------------------------------------------------------------

struct PointReadRow {
    const char* name;
    std::uint16_t thermometer, pressure, connected;
    // Traced by the rows: 100000 shows 100.00, 2500 shows 2.50, 1 shows 0.001 and 125.7 would not
    // round; at least two decimals are shown, up to six, and 0.0004 shows 0.000000.
    float weight;                                            // as stored: pulses per litre × 1000
    std::vector<std::pair<const char*, const char*>> shown;  // field, text
    bool done;
};
void PrintTo(const PointReadRow& row, std::ostream* out) { *out << row.name; }

class PointRead : public ConfigSystemTab, public ::testing::WithParamInterface<PointReadRow> {};

TEST_P(PointRead, ShowsTheBitFieldsAndThePulseWeight) {
    const PointReadRow& row = GetParam();
    // Sub-tab 2 is point 3; its registers follow from point 1 at 400172 and 449421, five and two
    // apart, so point 3 reads 400182, 449425, 400183, 400184.
    points()->setCurrentIndex(2);
    store(type_sensors(3), row.thermometer);
    store(minimum_sensors(3), row.pressure);
    store(enabled_sensors(3), row.connected);
    ASSERT_TRUE(sim.model().setFloat(weight_impulse(3), row.weight));
    press("readconfigpoint");
    // Order of every point read: thermometer register, pulse-weight pair, pressure register,
    // connected register.
    EXPECT_EQ(reads(), (std::vector<int>{400182, 449425, 400183, 400184}));
    for (const auto& [name, text] : row.shown) {
        const QString field = QString::fromLatin1(name);
        // Each expected field is tried as a list, then a check box (text "1" means ticked), then
        // an entry.
        if (auto* box = tab->findChild<QComboBox*>(field))
            EXPECT_EQ(box->currentText(), QString::fromUtf8(text)) << name;
        else if (auto* check = tab->findChild<QCheckBox*>(field))
            EXPECT_EQ(check->isChecked(), std::string(text) == "1") << name;
        else
            EXPECT_EQ(entry(field)->text(), QString::fromUtf8(text)) << name;
    }
    EXPECT_EQ(statuses, row.done ? done : not_done);
}

// Traced by these rows: the thermometer register 0x23 gives Cu from bit 0, 1.391 from bits 1 to 3
// and 100 from bits 4 to 7; the pressure register 0xA7 gives type 1.6 from bits 0 to 3, minimum 4
// from bits 4 and 5, maximum 20 from bits 6 and 7; connected 0x14 ticks temperature and flow.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointRead,
    ::testing::Values(
        PointReadRow{"CuTypeOnePointSix",
                     0x23,
                     0xA7,
                     0x14,
                     100000.0f,
                     {{"type_sensors1", "Cu"},
                      {"w100", "1.391"},
                      {"r0", "100"},
                      {"type_sensors2", "1.6"},
                      {"minimum_sensors", "4"},
                      {"maximum_sensors", "20"},
                      {"enabled_temp", "1"},
                      {"enabled_pressure", "0"},
                      {"enabled_flow", "1"},
                      {"weight_impulse", "100.00"}},
                     true},
        PointReadRow{"HighestChoices",
                     0x37,
                     0xEC,
                     0x01,
                     2500.0f,
                     {{"type_sensors1", "Cu"},
                      {"w100", "1.428"},
                      {"r0", "500"},
                      {"type_sensors2", "10.0"},
                      {"maximum_sensors", "24"},
                      {"enabled_temp", "0"},
                      {"enabled_pressure", "1"},
                      {"weight_impulse", "2.50"}},
                     true},
        PointReadRow{"OneThousandthPulsePerLitre", 0x20, 0xA6, 0x15, 1.0f, {{"weight_impulse", "0.001"}}, true},
        PointReadRow{"AnEighth", 0x20, 0xA6, 0x15, 125.0f, {{"weight_impulse", "0.125"}}, true},
        PointReadRow{"FourDecimals", 0x20, 0xA6, 0x15, 123456.7f, {{"weight_impulse", "123.4567"}}, true},
        PointReadRow{"SixDecimalsAtMost", 0x20, 0xA6, 0x15, 0.0004f, {{"weight_impulse", "0.000000"}}, true},
        // An index its list has not keeps the field and the read is not done; the rest is still shown.
        PointReadRow{"W100IndexFive",
                     0x0B,
                     0xA7,
                     0x14,
                     1000.0f,
                     {{"type_sensors1", "Cu"}, {"w100", "1.385"}, {"type_sensors2", "1.6"}, {"weight_impulse", "1.00"}},
                     false},
        PointReadRow{"PressureTypeThirteen", 0x20, 0xAD, 0x15, 1000.0f, {{"type_sensors2", "0.1"}}, false},
        PointReadRow{
            "MinimumCodeZero", 0x20, 0x86, 0x15, 1000.0f, {{"minimum_sensors", "0"}, {"maximum_sensors", "20"}}, false},
        PointReadRow{"MinimumCodeThree", 0x20, 0xB6, 0x15, 1000.0f, {{"minimum_sensors", "0"}}, false},
        PointReadRow{"MaximumCodeZero", 0x20, 0x26, 0x15, 1000.0f, {{"maximum_sensors", "5"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PointReadFailureRow {
    const char* name;
    int reference;  // of point 1
    std::size_t reads;
    const char* w100;    // 1.391 once the thermometer was read
    const char* weight;  // 2.50 once the weight was read
    const char* r0;      // 100 once the weight was read
    const char* type2;   // 1.6 once the pressure register was read
};
void PrintTo(const PointReadFailureRow& row, std::ostream* out) { *out << row.name; }

class PointReadFailure : public ConfigSystemTab, public ::testing::WithParamInterface<PointReadFailureRow> {};

// Point 1 holds values that would change every checked field, so a field still showing its default
// was not reached before the failure.
TEST_P(PointReadFailure, EndsThereNotDone) {
    const PointReadFailureRow& row = GetParam();
    store(type_sensors(1), 0x23);
    store(minimum_sensors(1), 0xA7);
    store(enabled_sensors(1), 0x14);
    ASSERT_TRUE(sim.model().setFloat(weight_impulse(1), 2500.0f));
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = row.reference});
    press("readconfigpoint");
    EXPECT_EQ(statuses, not_done);
    EXPECT_EQ(reads().size(), row.reads);
    EXPECT_EQ(combo(QStringLiteral("w100"))->currentText(), QString::fromLatin1(row.w100));
    EXPECT_EQ(entry(QStringLiteral("weight_impulse"))->text(), QString::fromLatin1(row.weight));
    EXPECT_EQ(combo(QStringLiteral("r0"))->currentText(), QString::fromLatin1(row.r0));
    EXPECT_EQ(combo(QStringLiteral("type_sensors2"))->currentText(), QString::fromLatin1(row.type2));
    EXPECT_FALSE(widget<QCheckBox>(QStringLiteral("enabled_temp"))->isChecked());
}

// Rows fail each of the four reads in turn; w100 changes as soon as the thermometer is read, but
// r0 only once the pulse weight has also been read, and the connected flags are never shown
// because their read is last or fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointReadFailure,
    ::testing::Values(PointReadFailureRow{"Thermometer", 400172, 1, "1.385", "100.00", "10", "0.1"},
                      PointReadFailureRow{"PulseWeight", 449421, 2, "1.391", "100.00", "10", "0.1"},
                      PointReadFailureRow{"Pressure", 400173, 3, "1.391", "2.50", "100", "0.1"},
                      PointReadFailureRow{"Connected", 400174, 4, "1.391", "2.50", "100", "1.6"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PointWriteRow {
    const char* name;
    std::vector<std::pair<const char*, const char*>> chosen;  // list or entry, text
    std::vector<const char*> ticked;
    std::uint16_t thermometer, pressure, connected;
    float weight;
};
void PrintTo(const PointWriteRow& row, std::ostream* out) { *out << row.name; }

class PointWrite : public ConfigSystemTab, public ::testing::WithParamInterface<PointWriteRow> {};

// Point 6: its four registers in order, the pulse weight pair as one write.
TEST_P(PointWrite, SendsTheBitFieldsAndThePulseWeightInOrder) {
    const PointWriteRow& row = GetParam();
    // Sub-tab 5 is point 6: thermometer at 400197, pulse weight at 449431, pressure 400198,
    // connected 400199.
    points()->setCurrentIndex(5);
    for (const auto& [name, text] : row.chosen) {
        const QString field = QString::fromLatin1(name);
        // Lists get a user's choice, everything else typed text, both with their user signals.
        if (tab->findChild<QComboBox*>(field) != nullptr)
            pick(field, QString::fromUtf8(text));
        else
            type(field, QString::fromUtf8(text));
    }
    // Clicking toggles each unticked box on.
    for (const char* name : row.ticked) widget<QCheckBox>(QString::fromLatin1(name))->click();
    press("writeconfigpoint");
    EXPECT_EQ(writes(), (std::vector<Write>{{400197, {row.thermometer}},
                                            {449431, {high(row.weight), low(row.weight)}},
                                            {400198, {row.pressure}},
                                            {400199, {row.connected}}}));
    // The pulse-weight pair must go as one multiple write, not two singles.
    for (const auto& e : sim.log())
        if (e.reference == 449431) {
            EXPECT_EQ(e.function, write_multiple);
        }
    EXPECT_EQ(statuses, done);
}

// Defaults write pressure 0x50, minimum and maximum codes 1 showing 0 and 5; Pt 1.428 with r0 500
// writes 0x36, Cu writes bit 0, and the weight text 2.5 is sent as 2500.0f.
INSTANTIATE_TEST_SUITE_P(Rows, PointWrite,
                         ::testing::Values(PointWriteRow{"Defaults", {}, {}, 0x00, 0x10 | 0x40, 0x00, 100000.0f},
                                           PointWriteRow{"Pt1428And500",
                                                         {{"w100", "1.428"}, {"r0", "500"}, {"weight_impulse", "2.5"}},
                                                         {"enabled_temp", "enabled_flow"},
                                                         0x36,
                                                         0x50,
                                                         0x14,
                                                         2500.0f},
                                           PointWriteRow{"TenMegapascalFourTo24",
                                                         {{"type_sensors1", "Cu"},
                                                          {"type_sensors2", "10.0"},
                                                          {"minimum_sensors", "4"},
                                                          {"maximum_sensors", "24"},
                                                          {"weight_impulse", "0.001"}},
                                                         {"enabled_pressure"},
                                                         0x01,
                                                         0xEC,
                                                         0x01,
                                                         1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedWeight {
    const char* name;
    const char* text;
};
void PrintTo(const RefusedWeight& row, std::ostream* out) { *out << row.name; }

class PulseWeightRefused : public ConfigSystemTab, public ::testing::WithParamInterface<RefusedWeight> {};

// A pulse weight that is no number, or none a meter can count pulses by (0 or below), ends either write at the pair:
// the full write has sent the thermometer only.
TEST_P(PulseWeightRefused, EndsTheWriteAtThePair) {
    // Point 1 is selected at start, so the full write reaches point 1's thermometer register
    // before it refuses the weight.
    type(QStringLiteral("weight_impulse"), QString::fromUtf8(GetParam().text));
    press("writeconfigpoint");
    // The thermometer is sent first, then the write stops at the pair, leaving the pressure and
    // connected registers unsent.
    EXPECT_EQ(writes(), (std::vector<Write>{{400172, {0x00}}}));
    press("writeweight");
    EXPECT_EQ(writes().size(), 1u);
    // Both commands end not done, and a refused entry marks nothing in the error file.
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    EXPECT_EQ(tamris::test::error_file(), "");
}

// Covers text that does not parse, a comma as decimal mark, nothing, a value beyond float range,
// and values zero or below.
INSTANTIATE_TEST_SUITE_P(Texts, PulseWeightRefused,
                         ::testing::Values(RefusedWeight{.name = "Letters", .text = "abc"},
                                           RefusedWeight{.name = "DecimalComma", .text = "1,5"},
                                           RefusedWeight{.name = "Empty", .text = ""},
                                           RefusedWeight{.name = "BeyondFloat", .text = "1e39"},
                                           RefusedWeight{.name = "Zero", .text = "0"},
                                           RefusedWeight{.name = "Negative", .text = "-5"},
                                           RefusedWeight{.name = "HugeNegative", .text = "-1e30"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigSystemTab, PulseWeightAloneWritesOnlyItsPair) {
    // Sub-tab 3 is point 4, whose pair is at 449427; the text 0.125 becomes 125.0f, a thousand
    // times the shown value.
    points()->setCurrentIndex(3);
    type(QStringLiteral("weight_impulse"), QStringLiteral("0.125"));
    press("writeweight");
    EXPECT_EQ(writes(), (std::vector<Write>{{449427, {high(125.0f), low(125.0f)}}}));
    EXPECT_EQ(statuses, done);
}

// Switching points reads nothing; what is shown goes to the point selected, the untouched pulse weight exactly.
TEST_F(ConfigSystemTab, PointOnesValuesGoToPointTwo) {
    // 0.0004 shows 0.000000, so a write that parsed the shown text back would send 0; the write
    // for point 2 must send 0.0004f's own bits.
    ASSERT_TRUE(sim.model().setFloat(weight_impulse(1), 0.0004f));
    // 0x25 shows r0 100, checked after the switch to point 2 to show the fields keep point 1's
    // values.
    store(type_sensors(1), 0x25);
    press("readconfigpoint");
    sim.clearLog();
    points()->setCurrentIndex(1);
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(combo(QStringLiteral("r0"))->currentText(), QStringLiteral("100"));
    press("writeconfigpoint");
    const auto written = writes();
    ASSERT_EQ(written.size(), 4u);
    // Point 2's thermometer register, with the value read for point 1.
    EXPECT_EQ(written[0], (Write{400177, {0x25}}));
    EXPECT_EQ(written[1], (Write{449423, {high(0.0004f), low(0.0004f)}}));
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
}

// ---- the whole tab ----------------------------------------------------------------------------------------------

// Everything read, then written untouched: every register the tab writes is as it was, bit for bit.
TEST_F(ConfigSystemTab, ReadThenWriteUntouchedLeavesEveryRegisterAsItWas) {
    // Weights such as 0.1 × p³ + 1/3 are not exact at the shown decimals, so an exact round trip
    // depends on the read value surviving, not the text.
    for (int p = 1; p <= 6; ++p)
        ASSERT_TRUE(sim.model().setFloat(weight_impulse(p), 0.1f * static_cast<float>(p * p * p) + 1.0f / 3));
    store(type_sensors(4), 0x37);
    store(minimum_sensors(5), 0xE9);
    store(enabled_sensors(6), 0x05);
    store(Checkbutton_summa_reg, 3);
    store(400099, 2);
    store(400102, 5);
    std::map<int, std::uint16_t> before;
    // Snapshot of every register the loop below can touch, taken before any read.
    for (int r = 400012; r <= 400228; ++r) before[r] = *sim.model().get(r);
    for (int r = 449421; r <= 449432; ++r) before[r] = *sim.model().get(r);

    // Overwrites the device between the reads and the writes, so a register equal to its snapshot
    // afterwards was written back by the tab; 400200 to 400205 are left as they were.
    const auto change_all = [&] {
        for (int r = 400012; r <= 400228; ++r)
            if (r < 400200 || r > 400205) store(r, 0x0F);
        for (int r = 449421; r <= 449432; ++r) store(r, 0);
    };
    tab->readconfiguration();
    systems()->setCurrentIndex(3);
    tab->readsumma();
    change_all();
    tab->writeconfiguration();
    tab->writesumma();
    // Each heat system in turn: restore its snapshot, read it, spoil only the channels its
    // formulas use, write it back.
    for (int k = 0; k < 3; ++k) {
        systems()->setCurrentIndex(k);
        store(selector_reg(k + 1, 1), before[selector_reg(k + 1, 1)]);
        store(selector_reg(k + 1, 2), before[selector_reg(k + 1, 2)]);
        store(selector_reg(k + 1, 3), before[selector_reg(k + 1, 3)]);
        for (int w = 1; w <= 2; ++w)
            for (Group g : {M1, H1, M2, H2}) store(channel_reg(k + 1, w, g), before[channel_reg(k + 1, w, g)]);
        tab->readconfiguration_temp();
        for (int w = 1; w <= 2; ++w)
            for (Group g : written_groups(static_cast<int>(before[selector_reg(k + 1, w)])))
                store(channel_reg(k + 1, w, g), 0x0F);
        tab->writeconfiguration_temp();
    }
    for (int p = 0; p < 6; ++p) {
        points()->setCurrentIndex(p);
        for (int r : {type_sensors(p + 1), minimum_sensors(p + 1), enabled_sensors(p + 1)}) store(r, before[r]);
        // The snapshot keeps the pair as two 16-bit halves, high first, so they are rejoined into
        // one 32-bit value before the read.
        ASSERT_TRUE(sim.model().setU32(
            weight_impulse(p + 1),
            static_cast<std::uint32_t>(before[weight_impulse(p + 1)]) << 16 | before[weight_impulse(p + 1) + 1]));
        // Each point in turn: restore, read, spoil the three registers and the high half of the
        // weight, write back.
        tab->readconfigpoint();
        for (int r : {type_sensors(p + 1), minimum_sensors(p + 1), enabled_sensors(p + 1)}) store(r, 0x0F);
        store(weight_impulse(p + 1), 0);
        tab->writeconfigpoint();
    }
    for (const auto& [reference, value] : before) {
        // Registers the tab writes: the pulse-weight pairs, the total-heat register, every fifth
        // from 400135 to 400165 for the seven channels, and the first three of each five from
        // 400172 to 400199 for the six points.
        const bool written_by_tab = reference >= 449421 || reference == Checkbutton_summa_reg ||
                                    (reference >= 400135 && reference <= 400165 && (reference - 400135) % 5 == 0) ||
                                    (reference >= 400172 && reference <= 400199 && (reference - 400172) % 5 < 3);
        if (written_by_tab) {
            EXPECT_EQ(*sim.model().get(reference), value) << reference;
        }
    }
    // Heat-system registers are checked by the rule the tab follows: all three selectors, and only
    // the channels each W1 and W2 formula uses.
    for (int k = 1; k <= 3; ++k)
        for (int w = 1; w <= 3; ++w) EXPECT_EQ(*sim.model().get(selector_reg(k, w)), before[selector_reg(k, w)]);
    for (int k = 1; k <= 3; ++k)
        for (int w = 1; w <= 2; ++w)
            for (Group g : written_groups(static_cast<int>(before[selector_reg(k, w)])))
                EXPECT_EQ(*sim.model().get(channel_reg(k, w, g)), before[channel_reg(k, w, g)]) << k << w << g;
    // Every command adds one 0, and one 1 only when it ends done, so equal counts mean all
    // commands ended done.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), std::count(statuses.begin(), statuses.end(), 1));
}

// In the real window: the observer wiring finds the tab's notebooks and its field observers.
TEST(ConfigSystemWindow, WiringFindsTheNotebooksAndTheFieldObservers) {
    // Uses the main window and the application's own observer wiring instead of the fixture's tab.
    tamris::test::gui_app();
    MainWindow window;
    tamris::ui::wire_observers(window);
    window.notebook->setCurrentIndex(4);
    // Selecting the main notebook's tab sets the global tab number.
    EXPECT_EQ(config::tab_num, 4);
    auto* points = window.config_system_tab->findChild<QTabWidget*>(QStringLiteral("notebook_config_point"));
    ASSERT_NE(points, nullptr);
    points->setCurrentIndex(3);
    // Switching the tab's own points notebook must not overwrite the global tab number with its
    // sub-tab index.
    EXPECT_EQ(config::tab_num, 4);
    auto* box = window.config_system_tab->findChild<QComboBox*>(QStringLiteral("w2_t3xh"));
    ASSERT_NE(box, nullptr);
    // Changing the current text directly, without the activation signal, still mirrors into
    // t5_bracket_h, which is in t3xh's group, so the wired observers follow the field's value.
    box->setCurrentText(QStringLiteral("6"));
    EXPECT_EQ(window.config_system_tab->findChild<QComboBox*>(QStringLiteral("w2_t5_bracket_h"))->currentText(),
              QStringLiteral("6"));
    window.notebook->setCurrentIndex(0);
}

}  // namespace config_system_test
