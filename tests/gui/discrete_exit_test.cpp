// The discrete output tab against the virtual device: the code translation both ways, the read and write orders,
// values no radio button stands for, entries checked before anything is sent, and failed reads.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/discrete_exit.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"

namespace discrete_exit_test {

using namespace discrete_exit;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;

constexpr int read_holding = 3;
constexpr int none = -1;  // no button of the group checked

// 400200 to 400205: type, parameter, first index, second index, first action, second action.
using Codes = std::array<int, 6>;
constexpr std::array<int, 6> code_registers = {type_signal_reg, param_reg,  index_1_reg,
                                               index_2_reg,     action_reg, action2_reg};

// What the tab shows or the user picks: radio values (or `none`) and entry texts.
struct Choices {
    int type;
    int param;
    const char* index_1;
    int action;
    const char* index_2;
    int action2;
};
std::ostream& operator<<(std::ostream& out, const Choices& c) {
    return out << "type=" << c.type << " param=" << c.param << " index1=" << c.index_1 << " action=" << c.action
               << " index2=" << c.index_2 << " action2=" << c.action2;
}
bool operator==(const Choices& a, const Choices& b) {
    return a.type == b.type && a.param == b.param && std::string(a.index_1) == b.index_1 && a.action == b.action &&
           std::string(a.index_2) == b.index_2 && a.action2 == b.action2;
}

class DiscreteExitTab : public tamris::test::TabTest<Tab4> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openLink(300'000));
        tab = std::make_unique<Tab4>(6);
        ASSERT_NO_FATAL_FAILURE(recordStatuses(2));
        sim.clearLog();
    }

    QLineEdit* entry(const char* name) { return widget<QLineEdit>(QString::fromLatin1(name)); }
    QRadioButton* radio(const char* group, int value) {
        return widget<QRadioButton>(QStringLiteral("%1_%2").arg(QLatin1String(group)).arg(value));
    }
    // The value of the one checked button of a group, `none` when none is, -2 when more than one is.
    int checked(const char* group, int count) {
        int found = none;
        for (int value = 0; value < count; ++value)
            if (radio(group, value)->isChecked()) found = found == none ? value : -2;
        return found;
    }
    Choices shown() {
        index_1_text = entry("index_1")->text().toStdString();
        index_2_text = entry("index_2")->text().toStdString();
        return {checked("type_signal", type_signal_count),
                checked("param", param_count),
                index_1_text.c_str(),
                checked("action", action_count),
                index_2_text.c_str(),
                checked("action2", action2_count)};
    }
    // As the user would: a click on each button, the texts typed.
    void pick(const Choices& c) {
        radio("type_signal", c.type)->click();
        radio("param", c.param)->click();
        radio("action", c.action)->click();
        radio("action2", c.action2)->click();
        entry("index_1")->setText(QString::fromLatin1(c.index_1));
        entry("index_2")->setText(QString::fromLatin1(c.index_2));
    }
    void store(const Codes& codes) {
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(sim.model().set(code_registers[i], static_cast<std::uint16_t>(codes[i])));
    }
    Codes stored() {
        Codes codes{};
        for (int i = 0; i < 6; ++i) codes[i] = *sim.model().get(code_registers[i]);
        return codes;
    }

    std::string index_1_text, index_2_text;
};

TEST_F(DiscreteExitTab, StartsWithTheWrittenDefaults) {
    EXPECT_EQ(tab->tabIndex(), 6);
    EXPECT_EQ(widget<QPushButton>(QStringLiteral("readexit"))->text(), QStringLiteral("Прочитать"));
    EXPECT_EQ(widget<QPushButton>(QStringLiteral("writeexit"))->text(), QStringLiteral("Записать"));
    EXPECT_EQ(shown(), (Choices{0, 0, "0", 0, "0", 0}));
    EXPECT_EQ(entry("coe")->text(), QStringLiteral("1.00"));
    EXPECT_EQ(radio("param", 3)->text(), QStringLiteral("T-система 1"));
    EXPECT_EQ(radio("action", 6)->text(), QStringLiteral(">"));
    EXPECT_EQ(radio("action2", 3)->text(), QStringLiteral("/"));
    EXPECT_EQ(radio("type_signal", 2)->text(), QStringLiteral("Логический"));
}

// Частотный / T-система 2 / 3 / "/" / 1 / "-" / 2.5, pressed on the buttons.
TEST_F(DiscreteExitTab, WritesInItsOrderAndReadsTheSameChoicesBack) {
    pick({1, 4, "3", 4, "1", 1});
    entry("coe")->setText(QStringLiteral("2.5"));
    widget<QPushButton>(QStringLiteral("writeexit"))->click();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    const auto written = writes();
    const std::vector<std::pair<int, std::vector<std::uint16_t>>> expected = {
        {type_signal_reg, {1}},
        {param_reg, {6}},
        {index_1_reg, {2}},
        {action_reg, {7}},
        {action2_reg, {5}},
        {index_2_reg, {0}},
        {coe_reg, {static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(2.5f) >> 16), 0}}};
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].reference, expected[i].first) << "write " << i;
        EXPECT_EQ(written[i].values, expected[i].second) << "write " << i;
    }
    EXPECT_EQ(stored(), (Codes{1, 6, 2, 0, 7, 5}));
    EXPECT_EQ(sim.model().getFloat(coe_reg), 2.5f);

    pick({0, 0, "0", 0, "0", 0});
    entry("coe")->setText(QStringLiteral("1.00"));
    sim.clearLog();
    statuses.clear();
    widget<QPushButton>(QStringLiteral("readexit"))->click();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(shown(), (Choices{1, 4, "3", 4, "1", 1}));
    EXPECT_EQ(entry("coe")->text(), QStringLiteral("2.50"));
    // The parameter is read again before the first index and after the second.
    EXPECT_EQ(reads(), (std::vector<int>{type_signal_reg, param_reg, param_reg, index_1_reg, action_reg, index_2_reg,
                                         param_reg, action2_reg, coe_reg}));
}

struct RoundTripRow {
    const char* name;
    Choices picked;
    Codes codes;  // 400200 to 400205 after the write
    Choices read_back;
};
void PrintTo(const RoundTripRow& row, std::ostream* out) { *out << row.name; }

class DiscreteExitRoundTrip : public DiscreteExitTab, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(DiscreteExitRoundTrip, WritesTheCodesAndReadsThemBackAsTheTablesSay) {
    const RoundTripRow& row = GetParam();
    pick(row.picked);
    tab->writeexit();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(stored(), row.codes);
    pick({0, 0, "9", 0, "9", 0});  // anything the read must replace
    tab->readexit();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(shown(), row.read_back);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscreteExitRoundTrip,
    ::testing::Values(
        // Type, parameter, first index, second index, first action, second action.
        RoundTripRow{"PlainCodesWhenUnset", {0, 1, "2", 3, "4", 0}, {0, 2, 2, 4, 3, 0}, {0, 1, "2", 3, "4", 0}},
        RoundTripRow{"FrequencyDivideIsSeven", {1, 0, "0", 4, "0", 3}, {1, 1, 0, 0, 7, 7}, {1, 0, "0", 4, "0", 3}},
        RoundTripRow{"LogicalGreaterIsThree", {2, 2, "1", 6, "1", 2}, {2, 3, 1, 1, 3, 6}, {2, 2, "1", 6, "1", 2}},
        RoundTripRow{"LogicalLessIsTwo", {2, 0, "0", 5, "0", 0}, {2, 1, 0, 0, 2, 4}, {2, 0, "0", 5, "0", 0}},
        RoundTripRow{
            "FrequencyLessReadsBackAsMinus", {1, 0, "0", 5, "0", 0}, {1, 1, 0, 0, 5, 4}, {1, 0, "0", 2, "0", 0}},
        RoundTripRow{
            "UnsetSecondMultiplyReadsBackAsPlus", {0, 0, "0", 0, "0", 2}, {0, 1, 0, 0, 0, 2}, {0, 0, "0", 0, "0", 0}},
        RoundTripRow{"PressureIndexSevenIsSix", {0, 2, "7", 0, "6", 0}, {0, 3, 6, 6, 0, 0}, {0, 2, "6", 0, "6", 0}},
        RoundTripRow{"TSystemOneIndexThreeIsTwo", {0, 3, "3", 0, "1", 0}, {0, 5, 2, 0, 0, 0}, {0, 3, "3", 0, "1", 0}},
        RoundTripRow{"TSystemThree", {1, 5, "1", 1, "2", 0}, {1, 7, 0, 1, 4, 4}, {1, 5, "1", 1, "2", 0}},
        RoundTripRow{
            "NegativeIndexKeepsItsLowByte", {0, 0, "-1", 0, "0", 0}, {0, 1, 254, 0, 0, 0}, {0, 0, "254", 0, "0", 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadRow {
    const char* name;
    Codes codes;
    Choices shown;
};
void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

class DiscreteExitRead : public DiscreteExitTab, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(DiscreteExitRead, ShowsWhatTheCodesDecodeTo) {
    store(GetParam().codes);
    tab->readexit();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(shown(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscreteExitRead,
    ::testing::Values(
        // Codes: type, parameter, first index, second index, first action, second action.
        ReadRow{"ParameterCodeFourIsTSystemOne", {0, 4, 2, 3, 0, 0}, {0, 3, "2", 0, "3", 0}},
        ReadRow{"ParameterCodeFiveCountsIndicesFromOne", {0, 5, 2, 3, 0, 0}, {0, 3, "3", 0, "4", 0}},
        ReadRow{"FrequencyCodeZeroIsNone", {1, 1, 0, 0, 0, 4}, {1, 0, "0", 0, "0", 0}},
        ReadRow{"FirstActionDecodingToSevenShowsNone", {1, 1, 0, 0, 10, 7}, {1, 0, "0", none, "0", 3}},
        ReadRow{"TypeAboveTwoShowsNoneAndDecodesAsUnset", {3, 1, 0, 0, 2, 5}, {none, 0, "0", 2, "0", 1}},
        ReadRow{"ParameterCodeZeroShowsNone", {0, 0, 1, 1, 0, 0}, {0, none, "1", 0, "1", 0}},
        ReadRow{"ParameterCodeEightShowsNone", {0, 8, 1, 1, 0, 0}, {0, none, "2", 0, "2", 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeptRow {
    const char* name;
    Codes codes;
    const char* group;  // the group with no button checked
    int count;
};
void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

class DiscreteExitKept : public DiscreteExitTab, public ::testing::WithParamInterface<KeptRow> {};

// A device value no button stands for shows no button checked and, read then written, reaches the device unchanged
// (as do the untouched indices).
TEST_P(DiscreteExitKept, SurvivesReadThenWrite) {
    const KeptRow& row = GetParam();
    store(row.codes);
    tab->readexit();
    EXPECT_EQ(checked(row.group, row.count), none);
    store({0, 0, 0, 0, 0, 0});
    tab->writeexit();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(stored(), row.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscreteExitKept,
    ::testing::Values(KeptRow{"TypeThree", {3, 1, 0, 0, 0, 4}, "type_signal", type_signal_count},
                      KeptRow{"TypeBeyondOneByte", {300, 1, 2, 3, 0, 4}, "type_signal", type_signal_count},
                      KeptRow{"ParameterZero", {0, 0, 2, 3, 0, 0}, "param", param_count},
                      KeptRow{"ParameterNine", {1, 9, 2, 3, 0, 4}, "param", param_count},
                      KeptRow{"FrequencyFirstActionTen", {1, 1, 0, 0, 10, 4}, "action", action_count},
                      KeptRow{"FrequencyFirstActionOne", {1, 1, 0, 0, 1, 4}, "action", action_count},
                      KeptRow{"LogicalFirstActionFour", {2, 1, 0, 0, 4, 4}, "action", action_count},
                      KeptRow{"SecondActionBelowItsCodes", {1, 1, 0, 0, 0, 2}, "action2", action2_count},
                      KeptRow{"SecondActionBeyondOneByte", {2, 1, 0, 0, 0, 300}, "action2", action2_count}),
    [](const auto& info) { return std::string(info.param.name); });

// An untouched index goes back as read, even where the index rule would change it; a typed one by the rule.
TEST_F(DiscreteExitTab, UntouchedEntriesGoBackAsRead) {
    store({0, 3, 7, 7, 0, 0});  // "Давление", indices 7
    sim.model().setFloat(coe_reg, 0.555f);
    tab->readexit();
    EXPECT_EQ(shown(), (Choices{0, 2, "7", 0, "7", 0}));
    EXPECT_EQ(entry("coe")->text(), QStringLiteral("0.56"));
    entry("index_2")->setText(QStringLiteral("7 "));
    tab->writeexit();
    EXPECT_EQ(stored(), (Codes{0, 3, 7, 6, 0, 0}));
    EXPECT_EQ(sim.model().getFloat(coe_reg), 0.555f);
}

// The parameter an untouched index was counted by changed: its text is written by the rule for the new one.
TEST_F(DiscreteExitTab, IndexOfAChangedParameterIsWrittenByTheRule) {
    store({0, 1, 3, 3, 0, 0});  // "Расход", indices 3
    tab->readexit();
    radio("param", 4)->click();  // "T-система 2": indices count from 1
    tab->writeexit();
    EXPECT_EQ(stored(), (Codes{0, 6, 2, 2, 0, 0}));
}

struct RefusedRow {
    const char* name;
    const char* entry;
    const char* text;
};
void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

class DiscreteExitRefused : public DiscreteExitTab, public ::testing::WithParamInterface<RefusedRow> {};

// Every entry is checked before the first register is sent, so a bad one changes nothing on the device.
TEST_P(DiscreteExitRefused, ChangesNoRegister) {
    pick({1, 4, "3", 4, "1", 1});
    entry("coe")->setText(QStringLiteral("2.5"));
    entry(GetParam().entry)->setText(QString::fromUtf8(GetParam().text));
    tab->writeexit();
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(stored(), (Codes{1, 1, 1, 0, 0, 4}));  // the virtual device's own setting
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(tamris::test::error_file(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, DiscreteExitRefused,
                         ::testing::Values(RefusedRow{"FirstIndexOneAndAHalf", "index_1", "1.5"},
                                           RefusedRow{"SecondIndexDecimalComma", "index_2", "1,5"},
                                           RefusedRow{"SecondIndexEmpty", "index_2", ""},
                                           RefusedRow{"CoefficientNoNumber", "coe", "abc"},
                                           RefusedRow{"CoefficientBeyondASingle", "coe", "1e39"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A register the device refuses is reported, and the rest of the setting is still written.
TEST_F(DiscreteExitTab, RefusedWriteIsNotDone) {
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = 6, .reference = index_1_reg});
    pick({1, 4, "3", 4, "1", 1});
    tab->writeexit();
    EXPECT_EQ(writes().size(), 7u);
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_TRUE(tamris::error_file_holds_error());
}

struct FailedReadRow {
    const char* name;
    int reference;
    int after;                // reads of that register served before it fails
    Choices shown;            // the device holds {1, 6, 2, 0, 7, 5}; the tab showed {0, 0, "0", 0, "0", 0}
    const char* coefficient;  // "2.50" when the read went on to the end
};
void PrintTo(const FailedReadRow& row, std::ostream* out) { *out << row.name; }

class DiscreteExitFailedRead : public DiscreteExitTab, public ::testing::WithParamInterface<FailedReadRow> {};

TEST_P(DiscreteExitFailedRead, IsNotDone) {
    const FailedReadRow& row = GetParam();
    store({1, 6, 2, 0, 7, 5});
    sim.model().setFloat(coe_reg, 2.5f);
    sim.addFault(FaultRule{
        .kind = FaultKind::Exception, .function = read_holding, .reference = row.reference, .after = row.after});
    tab->readexit();
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(shown(), row.shown);
    EXPECT_EQ(entry("coe")->text(), QString::fromLatin1(row.coefficient));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscreteExitFailedRead,
    ::testing::Values(
        // Fields show "error" and the read goes on.
        FailedReadRow{"Coefficient", coe_reg, 0, {1, 4, "3", 4, "1", 1}, "error"},
        FailedReadRow{"FirstIndex", index_1_reg, 0, {1, 4, "error", 4, "1", 1}, "2.50"},
        FailedReadRow{"SecondIndex", index_2_reg, 0, {1, 4, "3", 4, "error", 1}, "2.50"},
        // What the later codes are decoded by, or a radio group, ends the read there.
        FailedReadRow{"SignalType", type_signal_reg, 0, {0, 0, "0", 0, "0", 0}, "1.00"},
        FailedReadRow{"ParameterBeforeTheFirstIndex", param_reg, 1, {1, 4, "0", 0, "0", 0}, "1.00"},
        FailedReadRow{"ParameterAfterTheSecondIndex", param_reg, 2, {1, 4, "3", 4, "0", 0}, "1.00"},
        FailedReadRow{"FirstAction", action_reg, 0, {1, 4, "3", 0, "0", 0}, "1.00"},
        FailedReadRow{"SecondAction", action2_reg, 0, {1, 4, "3", 4, "1", 0}, "1.00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The mended case: with the signal type "Не задан" a failed first action was passed over as done.
TEST_F(DiscreteExitTab, FailedFirstActionOfAnUnsetTypeIsNotDone) {
    store({0, 1, 0, 0, 3, 0});
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = action_reg});
    tab->readexit();
    EXPECT_EQ(statuses, std::vector<int>{0});
}

}  // namespace discrete_exit_test
