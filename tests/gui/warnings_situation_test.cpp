// The abnormal situations tab against the virtual device: what each code reads as, what each choice writes, the
// write order of every heat system in the request log, exact write-back, the mirror groups, the sub-tab rebuild,
// a constant that stops the write, and failed reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/observers.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/warnings_situation.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/row_names.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"

namespace warnings_situation_test {

using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::sim::LogEntry;

// The function code of the reads that the failed-read rows fault.
constexpr int read_holding = 3;

// Situation blocks and constant pairs as the device's register table gives them.
constexpr int blocks[3][3] = {{400023, 400033, 400043}, {400064, 400074, 400084}, {400105, 400115, 400125}};
// Each situation has two floats of two registers each: the condition constant at the listed
// register and the reaction constant at +2. A heat system's constants therefore span 12 registers.
constexpr int constants[3][3] = {{449189, 449193, 449197}, {449201, 449205, 449209}, {449213, 449217, 449221}};
// The enable flags, one register per heat system. By the flag rows, bit 0 is enabled1 and bit 4 is
// enabled2.
constexpr int flags_reg[3] = {400224, 400225, 400226};

// What one half of a situation shows; "" is an empty field.
struct Condition {
    // The mode comes from the three radio buttons: -1 if none is checked, -2 if more than one is.
    int mode;
    std::string kind, number, compare, second, operation, constant;
    // The defaulted comparison lets EXPECT_EQ compare every field.
    bool operator==(const Condition&) const = default;
};
struct Reaction {
    int mode;
    std::string kind, number, second, operation, constant;
    bool operator==(const Reaction&) const = default;
};
// Lets gtest print a failing Condition field by field.
std::ostream& operator<<(std::ostream& out, const Condition& c) {
    return out << "mode " << c.mode << " [" << c.kind << " " << c.number << " " << c.compare << " " << c.second << " "
               << c.operation << " " << c.constant << "]";
}
// Lets gtest print a failing Reaction field by field.
std::ostream& operator<<(std::ostream& out, const Reaction& r) {
    return out << "mode " << r.mode << " [" << r.kind << " " << r.number << " " << r.second << " " << r.operation << " "
               << r.constant << "]";
}

// A user's action on situation S: a mode (field 0, text "0" to "2"), a choice picked or a constant typed.
struct Step {
    // Selects the "warning_" or the "reaction_" fields.
    char half;  // 'c' condition, 'r' reaction
    // Field 0 means the mode radio button. Any other number is the F in the field name
    // "warning_S_F" or "reaction_S_F".
    int field;
    const char* text;
};

// Fixture for the abnormal situations tab, built alone rather than inside the window, with the
// link open and an empty log.
class WarningsTab : public tamris::test::TabTest<Tab3> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openLink(300'000));
        tab = std::make_unique<Tab3>(5);
        tab->observeFields();
        ASSERT_NO_FATAL_FAILURE(recordStatuses(2));
        // The log is cleared so that each test sees only its own requests.
        sim.clearLog();
    }

    // The fields of the heat system shown.
    template <class W>
    W* widget(const QString& name) {
        // The lookup is limited to cont_warning(), the container of the heat system now shown.
        // Switching sub-tabs rebuilds it, so found widgets must not be kept across a select.
        return tamris::test::find_widget<W>(tab->cont_warning(), name);
    }
    // For example, name('c', 2, 10) is "warning_2_10".
    static QString name(char half, int s, int f) {
        return QStringLiteral("%1_%2_%3")
            .arg(half == 'c' ? QStringLiteral("warning") : QStringLiteral("reaction"))
            .arg(s)
            .arg(f);
    }
    // For example, radio('r', 1, 2) is "Checkbutton_warning_1_reaction_2".
    QRadioButton* radio(char half, int s, int mode) {
        return widget<QRadioButton>(QStringLiteral("Checkbutton_warning_%1_%2_%3")
                                        .arg(s)
                                        .arg(half == 'c' ? QStringLiteral("condition") : QStringLiteral("reaction"))
                                        .arg(mode));
    }
    std::string text(char half, int s, int f) {
        const QString n = name(half, s, f);
        // A combo box is looked for first, then a line edit. A missing field records a failure and
        // returns "", so the comparisons still run.
        if (auto* box = tab->cont_warning()->findChild<QComboBox*>(n)) return box->currentText().toStdString();
        if (auto* entry = tab->cont_warning()->findChild<QLineEdit*>(n)) return entry->text().toStdString();
        ADD_FAILURE() << "no field " << n.toStdString();
        return {};
    }
    int mode(char half, int s) {
        int found = -1;
        for (int m = 0; m < 3; ++m)
            if (radio(half, s, m)->isChecked()) found = found == -1 ? m : -2;
        return found;
    }
    // As the user does it: a click on a radio button, a pick from a list, keystrokes into an entry.
    void apply(int s, const Step& step) {
        const QString value = QString::fromUtf8(step.text);
        if (step.field == 0) {
            // The step's text "0" to "2" is the mode number.
            radio(step.half, s, value.toInt())->click();
            return;
        }
        const QString n = name(step.half, s, step.field);
        if (auto* box = tab->cont_warning()->findChild<QComboBox*>(n)) {
            // A text the list does not hold fails the step.
            const int index = box->findText(value);
            ASSERT_GE(index, 0) << step.text;
            box->setCurrentIndex(index);
            // setCurrentIndex alone does not emit activated or textActivated, since Qt emits those
            // only for a user's pick, so both are emitted by hand.
            emit box->activated(index);
            emit box->textActivated(value);
            return;
        }
        auto* entry = widget<QLineEdit>(n);
        ASSERT_NE(entry, nullptr);
        // Real keystrokes are sent, so the entry's edit signals fire as they would for a user.
        tamris::test::type_keys(entry, value);
    }
    // The mirror groups must agree wherever the half is looked at.
    Condition condition(int s) {
        // The condition's groups are kind 1/4/7, number 2/5, comparison 3/6 and constant 10/11.
        // The first field of each group is returned, with the ungrouped 8 and 9.
        EXPECT_EQ(text('c', s, 4), text('c', s, 1)) << "situation " << s;
        EXPECT_EQ(text('c', s, 7), text('c', s, 1)) << "situation " << s;
        EXPECT_EQ(text('c', s, 5), text('c', s, 2)) << "situation " << s;
        EXPECT_EQ(text('c', s, 6), text('c', s, 3)) << "situation " << s;
        EXPECT_EQ(text('c', s, 11), text('c', s, 10)) << "situation " << s;
        return {mode('c', s),    text('c', s, 1), text('c', s, 2), text('c', s, 3),
                text('c', s, 8), text('c', s, 9), text('c', s, 10)};
    }
    Reaction reaction(int s) {
        // The reaction's groups are kind 1/5/8, number 2/6 and constant 4/11. The second number 9
        // and the operation 10 stand alone.
        EXPECT_EQ(text('r', s, 5), text('r', s, 1)) << "situation " << s;
        EXPECT_EQ(text('r', s, 8), text('r', s, 1)) << "situation " << s;
        EXPECT_EQ(text('r', s, 6), text('r', s, 2)) << "situation " << s;
        EXPECT_EQ(text('r', s, 11), text('r', s, 4)) << "situation " << s;
        return {mode('r', s), text('r', s, 1), text('r', s, 2), text('r', s, 9), text('r', s, 10), text('r', s, 4)};
    }
    bool checked(const char* check) { return widget<QCheckBox>(QString::fromLatin1(check))->isChecked(); }
    void select(int heat_system) {
        // Sub-tab indices run from 0, heat systems from 1. The assert checks that the rebuilt
        // container sits inside the selected page.
        tab->notebook_warning->setCurrentIndex(heat_system - 1);
        ASSERT_EQ(tab->cont_warning()->parentWidget(), tab->notebook_warning->widget(heat_system - 1));
    }
    // Every register of a heat system's situations and constants, and its enable flags.
    std::vector<std::uint16_t> registers(int h) {
        // Layout: index 0 holds the flags, 1 to 30 the three blocks, and 31 to 42 the constants,
        // 43 values in all.
        std::vector<std::uint16_t> values{*sim.model().get(flags_reg[h - 1])};
        for (int r = 0; r < 30; ++r) values.push_back(*sim.model().get(blocks[h - 1][0] + r));
        for (int r = 0; r < 12; ++r) values.push_back(*sim.model().get(constants[h - 1][0] + r));
        return values;
    }
    void store(int h, int s, const std::vector<std::uint16_t>& codes, float condition, float reaction) {
        // `codes` must hold 10 values, offsets 0 to 9.
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(sim.model().set(blocks[h - 1][s - 1] + i, codes[i]));
        ASSERT_TRUE(sim.model().setFloat(constants[h - 1][s - 1], condition));
        ASSERT_TRUE(sim.model().setFloat(constants[h - 1][s - 1] + 2, reaction));
    }
    // Every field of every situation set, offset 7 the device's own, constants with more digits than shown.
    void storeAllSet(int h) {
        // 0x0A0B, 0x7FFF and 0x0001 at offset 7 are values the tab never reads. The tests check
        // that they survive a write.
        store(h, 1, {3, 2, 2, 5, 6, 1, 4, 0x0A0B, 5, 4}, 95.123456f, -0.000049f);
        store(h, 2, {1, 0, 3, 6, 0, 2, 6, 0x7FFF, 0, 0}, 3.33333f, 12.5f);
        store(h, 3, {2, 6, 2, 0, 7, 3, 0, 0x0001, 6, 7}, 1e6f, 2.25f);
        // 0x0011 sets bits 0 and 4, so both enable boxes should read checked.
        ASSERT_TRUE(sim.model().set(flags_reg[h - 1], 0x0011));
    }
};

// The write order of each heat system: per situation ("|" between them) the offsets written, "C" and "R" the
// condition and reaction constants, "F" the enable flags, "0z"/"5z" the extra zero before a kind.
const char* const write_order[3] = {
    "F 1 2 3 4 0z 0 C 6 8 9 R 5z 5 | 1 2 3 4 0z 0 C 6 8 9 R 5z 5 | 1 2 3 4 0z 0 C 6 8 9 R 5",
    "F 1 2 3 4 0 C 6 8 9 5 R | 1 2 3 4 0 C 6 8 9 5 R | 1 2 3 4 0 C 6 8 9 R 5",
    "1 2 3 4 0 C 6 8 9 R 5 F | 1 2 3 4 0 C 6 8 9 5 R | 1 2 3 4 0 C 6 8 9 R 5",
};

// One write of the documented order: its register, and whether it is an extra zero.
struct Expected {
    int reference;
    bool zero;  // the extra zero write
};
// Parses write_order for heat system h into the register expected at each write.
std::vector<Expected> expected_writes(int h) {
    std::vector<Expected> result;
    std::istringstream tokens(write_order[h - 1]);
    std::string token;
    // Situations count from 1, and each "|" moves to the next.
    int s = 1;
    while (tokens >> token) {
        if (token == "|") {
            ++s;
        } else if (token == "F") {
            result.push_back({flags_reg[h - 1], false});
        } else if (token == "C") {
            result.push_back({constants[h - 1][s - 1], false});
        } else if (token == "R") {
            result.push_back({constants[h - 1][s - 1] + 2, false});
        } else {
            // stoi reads only the leading digits, so "0z" and "5z" give offsets 0 and 5 with zero
            // set. Offset 7 never appears, so it is never written.
            result.push_back({blocks[h - 1][s - 1] + std::stoi(token), token.back() == 'z'});
        }
    }
    // Heat system 1 gives F + 13 + 13 + 12 = 39 writes. Systems 2 and 3 give 1 + 3 × 11 = 34.
    return result;
}

// A fresh tab shows three sub-tabs, unchecked boxes, empty fields with constants at "0.0000", and
// fixed lists, and it sends nothing.
TEST_F(WarningsTab, StartsWithTheWrittenDefaults) {
    ASSERT_EQ(tab->notebook_warning->count(), 3);
    EXPECT_EQ(tab->notebook_warning->tabText(0), QStringLiteral("Теплосистема 1"));
    EXPECT_EQ(tab->notebook_warning->tabText(2), QStringLiteral("Теплосистема 3"));
    EXPECT_EQ(widget<QPushButton>(QStringLiteral("readwarning"))->text(), QStringLiteral("Прочитать"));
    EXPECT_EQ(widget<QPushButton>(QStringLiteral("writewarning"))->text(), QStringLiteral("Записать"));
    EXPECT_EQ(widget<QCheckBox>(QStringLiteral("enabled1"))->text(),
              QStringLiteral("Разрешение условия (Qп < Qо < Qп*Кпр, см. Параметры прибора)"));
    EXPECT_EQ(widget<QCheckBox>(QStringLiteral("enabled2"))->text(), QStringLiteral("Разрешение реакции"));
    EXPECT_FALSE(checked("enabled1"));
    EXPECT_FALSE(checked("enabled2"));
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(widget<QGroupBox>(QStringLiteral("situation%1").arg(s))->title(),
                  QStringLiteral("Нештатная ситуация %1").arg(s));
        EXPECT_EQ(condition(s), (Condition{0, "", "", "", "", "", "0.0000"}));
        EXPECT_EQ(reaction(s), (Reaction{0, "", "", "", "", "0.0000"}));
    }
    // Joins the items of situation 1's combo field with spaces, and checks that the list cannot be
    // edited.
    const auto items = [&](char half, int f) {
        QStringList list;
        auto* box = widget<QComboBox>(name(half, 1, f));
        for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
        EXPECT_FALSE(box->isEditable());
        return list.join(' ').toStdString();
    };
    // Field 7 lists the kinds, 8 the numbers 0 to 6, 6 the comparisons, and 9 and the reaction's
    // 10 the operators.
    EXPECT_EQ(items('c', 7), "Qm T P");
    EXPECT_EQ(items('c', 8), "0 1 2 3 4 5 6");
    EXPECT_EQ(items('c', 6), "< >");
    EXPECT_EQ(items('c', 9), "+ - * /");
    EXPECT_EQ(items('r', 10), "+ - * /");
    EXPECT_TRUE(sim.log().empty());
}

// The virtual meter's own contents, read as they stand.
struct DefaultsRow {
    const char* name;
    int heat_system;
    bool enabled1, enabled2;
    Condition condition[3];
    Reaction reaction[3];
};
void PrintTo(const DefaultsRow& row, std::ostream* out) { *out << row.name; }

class WarningsDefaults : public WarningsTab, public ::testing::WithParamInterface<DefaultsRow> {};

TEST_P(WarningsDefaults, ReadInThirtyFourExchangesInTheWrittenOrder) {
    const DefaultsRow& row = GetParam();
    select(row.heat_system);
    widget<QPushButton>(QStringLiteral("readwarning"))->click();
    // A successful read reports 0 and then 1.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(checked("enabled1"), row.enabled1);
    EXPECT_EQ(checked("enabled2"), row.enabled2);
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(condition(s), row.condition[s - 1]) << "situation " << s;
        EXPECT_EQ(reaction(s), row.reaction[s - 1]) << "situation " << s;
    }
    const int h = row.heat_system;
    // The read order is the flags, then for each situation offsets 0 to 4, the condition constant,
    // offsets 5, 6, 8 and 9, and the reaction constant. That is 1 + 3 × 11 = 34 reads, and offset
    // 7 is never read.
    std::vector<int> order{flags_reg[h - 1]};
    for (int s = 1; s <= 3; ++s) {
        const int b = blocks[h - 1][s - 1], c = constants[h - 1][s - 1];
        order.insert(order.end(), {b, b + 1, b + 2, b + 3, b + 4, c, b + 5, b + 6, b + 8, b + 9, c + 2});
    }
    EXPECT_EQ(reads(), order);
    EXPECT_EQ(order.size(), 34u);
}

// Constants show four decimals, so 0.05 appears as "0.0500".
INSTANTIATE_TEST_SUITE_P(
    Rows, WarningsDefaults,
    ::testing::Values(
        DefaultsRow{
            "HeatSystem1",
            1,
            true,
            true,
            {{1, "T", "1", ">", "0", "", "95.0000"},
             {2, "T", "1", "<", "2", "+", "3.0000"},
             {0, "", "", "", "", "", "1.5000"}},
            {{2, "P", "1", "2", "-", "0.0500"}, {1, "Qm", "1", "0", "", "12.5000"}, {0, "", "", "", "", "2.2500"}}},
        DefaultsRow{
            "HeatSystem2",
            2,
            false,
            true,
            {{1, "T", "3", ">", "0", "", "95.0000"},
             {2, "T", "3", "<", "4", "-", "3.0000"},
             {2, "P", "4", ">", "3", "/", "1.6000"}},
            {{2, "P", "3", "4", "-", "0.0500"}, {1, "Qm", "3", "0", "", "12.5000"}, {2, "T", "4", "3", "", "0.0000"}}},
        DefaultsRow{
            "HeatSystem3",
            3,
            true,
            false,
            {{1, "T", "5", ">", "0", "", "95.0000"},
             {2, "T", "5", "<", "6", "*", "3.0000"},
             {0, "", "", "", "", "", "1.5000"}},
            {{2, "P", "5", "6", "-", "0.0500"}, {1, "Qm", "5", "0", "", "12.5000"}, {0, "", "", "", "", "2.2500"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes stored in situation 2 of heat system 1, and what they read as.
struct DecodeRow {
    const char* name;
    std::uint16_t flags;
    std::vector<std::uint16_t> codes;  // offsets 0 to 9
    bool enabled1, enabled2;
    Condition condition;
    Reaction reaction;
};
void PrintTo(const DecodeRow& row, std::ostream* out) { *out << row.name; }

class WarningsDecode : public WarningsTab, public ::testing::WithParamInterface<DecodeRow> {};

TEST_P(WarningsDecode, ShowsWhatTheCodesMean) {
    const DecodeRow& row = GetParam();
    // 400224 is heat system 1's flags register, flags_reg[0].
    ASSERT_TRUE(sim.model().set(400224, row.flags));
    // The constants 7.25 and -1.5 show in every row as "7.2500" and "-1.5000", even where mode 0
    // hides the operands.
    store(1, 2, row.codes, 7.25f, -1.5f);
    // Modes and checks the read must replace.
    apply(2, {'c', 0, "1"});
    apply(2, {'r', 0, "2"});
    widget<QCheckBox>(QStringLiteral("enabled1"))->click();
    tab->readwarning();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(checked("enabled1"), row.enabled1);
    EXPECT_EQ(checked("enabled2"), row.enabled2);
    EXPECT_EQ(condition(2), row.condition);
    EXPECT_EQ(reaction(2), row.reaction);
}

// Worked decode for OperatorTwo {2,1,2,3,2,…}: kind 2 shows "T", number 1, comparison 2 shows "<",
// second 3, and operator 2 picks mode 1 with no operator. In other rows, operator 5 shows "-" and
// 7 shows "/". Comparisons 1 and 4, numbers above 6 and operator 8 show empty.
INSTANTIATE_TEST_SUITE_P(Rows, WarningsDecode,
                         ::testing::Values(DecodeRow{"KindZeroHidesOperandsButNotConstants",
                                                     17,
                                                     {0, 3, 3, 4, 5, 0, 2, 0, 3, 6},
                                                     true,
                                                     true,
                                                     {0, "", "", "", "", "", "7.2500"},
                                                     {0, "", "", "", "", "-1.5000"}},
                                           DecodeRow{"OperatorTwoIsTheFirstRow",
                                                     16,
                                                     {2, 1, 2, 3, 2, 3, 0, 0, 6, 1},
                                                     false,
                                                     true,
                                                     {1, "T", "1", "<", "3", "", "7.2500"},
                                                     {1, "P", "0", "6", "", "-1.5000"}},
                                           DecodeRow{"OperatorThreeIsTheSecondRowWithoutOperator",
                                                     1,
                                                     {2, 1, 3, 3, 3, 2, 5, 0, 1, 3},
                                                     true,
                                                     false,
                                                     {2, "T", "1", ">", "3", "", "7.2500"},
                                                     {2, "T", "5", "1", "", "-1.5000"}},
                                           DecodeRow{"OperatorFiveIsMinusSevenIsDivide",
                                                     0xFFEE,
                                                     {1, 6, 2, 0, 5, 1, 6, 0, 0, 7},
                                                     false,
                                                     false,
                                                     {2, "Qm", "6", "<", "0", "-", "7.2500"},
                                                     {2, "Qm", "6", "0", "/", "-1.5000"}},
                                           DecodeRow{"KindAboveThreeShowsNoKindButItsOperands",
                                                     0,
                                                     {5, 1, 3, 2, 6, 9, 4, 0, 2, 4},
                                                     false,
                                                     false,
                                                     {2, "", "1", ">", "2", "*", "7.2500"},
                                                     {2, "", "4", "2", "+", "-1.5000"}},
                                           DecodeRow{"ComparisonOneShowsNone",
                                                     0,
                                                     {3, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                                                     false,
                                                     false,
                                                     {1, "P", "0", "", "0", "", "7.2500"},
                                                     {0, "", "", "", "", "-1.5000"}},
                                           DecodeRow{"ComparisonFourShowsNone",
                                                     0,
                                                     {3, 0, 4, 0, 0, 2, 1, 0, 1, 0},
                                                     false,
                                                     false,
                                                     {1, "P", "0", "", "0", "", "7.2500"},
                                                     {1, "T", "1", "1", "", "-1.5000"}},
                                           DecodeRow{"NumbersAboveSixAndOperatorAboveSevenShowNone",
                                                     0,
                                                     {1, 7, 2, 9, 8, 3, 7, 0, 200, 8},
                                                     false,
                                                     false,
                                                     {2, "Qm", "", "<", "", "", "7.2500"},
                                                     {2, "P", "", "", "", "-1.5000"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh tab (fields empty, modes 0) edited on situation 2 of heat system 1, then written; the device held
// `before`, offset 7 included.
struct WriteRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint16_t> after;  // offsets 0 to 9
    float condition_constant, reaction_constant;
    Condition read_condition;  // a read afterwards shows
    Reaction read_reaction;
};
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

// The device's codes for situation 2 before each write, with 0x1234 at offset 7 never to be
// touched.
const std::vector<std::uint16_t> before = {1, 5, 3, 6, 4, 2, 5, 0x1234, 6, 5};

class WarningsWrite : public WarningsTab, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WarningsWrite, StoresTheCodesOfTheChoices) {
    const WriteRow& row = GetParam();
    // This is situation 2 of heat system 1: blocks[0][1] = 400033, and its constants at 449193 and
    // 449195.
    store(1, 2, before, 8.5f, 9.5f);
    for (const Step& step : row.steps) apply(2, step);
    widget<QPushButton>(QStringLiteral("writewarning"))->click();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    std::vector<std::uint16_t> after;
    // The ten registers from 400033 are situation 2's offsets 0 to 9.
    for (int i = 0; i < 10; ++i) after.push_back(*sim.model().get(400033 + i));
    EXPECT_EQ(after, row.after);
    EXPECT_EQ(sim.model().getFloat(449193), row.condition_constant);
    // 449195 is the reaction constant, two registers after the condition's 449193.
    EXPECT_EQ(sim.model().getFloat(449195), row.reaction_constant);

    // Reading back shows what the stored codes decode to.
    tab->readwarning();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(condition(2), row.read_condition);
    EXPECT_EQ(reaction(2), row.read_reaction);
}

// Worked codes: SecondRowPressureDivide stores "P" as 3, "<" as 2 and "/" as 7. A field left empty
// keeps the device's code: offsets 6 and 8 stay 5 and 6, and FirstRowDrops keeps number 5,
// comparison 3 and second 6. A reaction left at mode 0 stores kind 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, WarningsWrite,
    ::testing::Values(
        WriteRow{"SecondRowPressureDivide",
                 {{'c', 0, "2"},
                  {'c', 4, "P"},
                  {'c', 5, "3"},
                  {'c', 6, "<"},
                  {'c', 8, "4"},
                  {'c', 9, "/"},
                  {'c', 11, "2.5"}},
                 {3, 3, 2, 4, 7, 0, 5, 0x1234, 6, 0},
                 2.5f,
                 0.0f,
                 {2, "P", "3", "<", "4", "/", "2.5000"},
                 {0, "", "", "", "", "0.0000"}},
        WriteRow{"SecondRowWithoutOperatorStoresThree",
                 {{'c', 0, "2"}, {'c', 7, "T"}, {'c', 2, "1"}, {'c', 3, ">"}, {'c', 10, "-4"}},
                 {2, 1, 3, 6, 3, 0, 5, 0x1234, 6, 0},
                 -4.0f,
                 0.0f,
                 {2, "T", "1", ">", "6", "", "-4.0000"},
                 {0, "", "", "", "", "0.0000"}},
        WriteRow{"FirstRowDropsAnOperatorChosenBefore",
                 {{'c', 0, "2"}, {'c', 9, "+"}, {'c', 0, "1"}, {'c', 1, "Qm"}},
                 {1, 5, 3, 6, 0, 0, 5, 0x1234, 6, 0},
                 0.0f,
                 0.0f,
                 {1, "Qm", "5", ">", "6", "", "0.0000"},
                 {0, "", "", "", "", "0.0000"}},
        WriteRow{"UnsetWithAKindStillWritesItsOperands",
                 {{'c', 1, "P"}, {'c', 2, "2"}, {'c', 3, ">"}, {'c', 8, "5"}, {'c', 10, "1.25"}},
                 {0, 2, 3, 5, 0, 0, 5, 0x1234, 6, 0},
                 1.25f,
                 0.0f,
                 {0, "", "", "", "", "", "1.2500"},
                 {0, "", "", "", "", "0.0000"}},
        WriteRow{"ReactionFirstRowLeavesAnEmptySecondNumber",
                 {{'r', 0, "1"}, {'r', 1, "Qm"}, {'r', 2, "0"}, {'r', 4, "4.5"}},
                 {0, 5, 3, 6, 0, 1, 0, 0x1234, 6, 0},
                 0.0f,
                 4.5f,
                 {0, "", "", "", "", "", "0.0000"},
                 {1, "Qm", "0", "6", "", "4.5000"}},
        WriteRow{"ReactionSecondRow",
                 {{'r', 0, "2"}, {'r', 8, "T"}, {'r', 6, "4"}, {'r', 9, "2"}, {'r', 10, "/"}, {'r', 11, "7.5"}},
                 {0, 5, 3, 6, 0, 2, 4, 0x1234, 2, 7},
                 0.0f,
                 7.5f,
                 {0, "", "", "", "", "", "0.0000"},
                 {2, "T", "4", "2", "/", "7.5000"}},
        WriteRow{"EmptyKindInTheSecondRowIsStoredUnset",
                 {{'c', 0, "2"}, {'c', 9, "-"}, {'r', 0, "2"}},
                 {0, 5, 3, 6, 5, 0, 5, 0x1234, 6, 3},
                 0.0f,
                 0.0f,
                 {0, "", "", "", "", "", "0.0000"},
                 {0, "", "", "", "", "0.0000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the heat system, 1 to 3.
class WarningsOrder : public WarningsTab, public ::testing::WithParamInterface<int> {};

// Read and written back unchanged: exactly the documented sequence, each register getting what it held (but the
// extra zeros), and afterwards every register as before, offset 7 and the constants' hidden digits included.
TEST_P(WarningsOrder, UnchangedWriteSendsTheDocumentedSequence) {
    const int h = GetParam();
    storeAllSet(h);
    // The snapshot is taken before the read. It gives both the value each write must carry and the
    // final comparison.
    const auto stored = registers(h);
    select(h);
    tab->readwarning();
    ASSERT_EQ(statuses, (std::vector<int>{0, 1}));
    sim.clearLog();
    // The write reuses the texts the read just filled in, with no edits.
    tab->writewarning();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
    const auto expected = expected_writes(h);
    const auto written = writes();
    // 39 for heat system 1 and 34 for the others, as expected_writes counts them.
    EXPECT_EQ(written.size(), h == 1 ? 39u : 34u);
    ASSERT_EQ(written.size(), expected.size());
    std::map<int, std::uint16_t> held;
    // Maps each block register to its stored value. Constants and flags are not in the map, so
    // their writes are checked only by the final comparison.
    for (int r = 0; r < 30; ++r) held[blocks[h - 1][0] + r] = stored[1 + r];
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].reference, expected[i].reference) << "write " << i;
        // An extra zero write must carry 0, and a block register must carry what it held.
        const auto value = expected[i].zero                    ? std::optional<std::uint16_t>(0)
                           : held.count(expected[i].reference) ? std::optional(held[expected[i].reference])
                                                               : std::nullopt;
        if (value) {
            EXPECT_EQ(written[i].values, std::vector<std::uint16_t>{*value}) << "write " << i;
        }
    }
    // Afterwards every register matches, offset 7 and the constants' full float bits included, so
    // nothing was rounded through the four-decimal display.
    EXPECT_EQ(registers(h), stored);
}

INSTANTIATE_TEST_SUITE_P(HeatSystems, WarningsOrder, ::testing::Values(1, 2, 3), tamris::test::numbered("HeatSystem"));

struct FlagsRow {
    const char* name;
    bool enabled1, enabled2;
    std::uint16_t written;
};
void PrintTo(const FlagsRow& row, std::ostream* out) { *out << row.name; }

class WarningsFlags : public WarningsTab, public ::testing::WithParamInterface<FlagsRow> {};

// Only bits 0 and 4 are sent, whatever else the register held.
TEST_P(WarningsFlags, WriteOnlyTheTwoBits) {
    const FlagsRow& row = GetParam();
    // 0xFFEE has bits 0 and 4 clear and every other bit set, so any bit other than those two that
    // gets written shows in the result.
    ASSERT_TRUE(sim.model().set(400224, 0xFFEE));
    if (row.enabled1) widget<QCheckBox>(QStringLiteral("enabled1"))->click();
    if (row.enabled2) widget<QCheckBox>(QStringLiteral("enabled2"))->click();
    tab->writewarning();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    // For example, both boxes give 0x11 = 17, and the other set bits are dropped.
    EXPECT_EQ(sim.model().get(400224), row.written);
}

INSTANTIATE_TEST_SUITE_P(Rows, WarningsFlags,
                         ::testing::Values(FlagsRow{"Both", true, true, 17}, FlagsRow{"None", false, false, 0},
                                           FlagsRow{"Condition", true, false, 1},
                                           FlagsRow{"Reaction", false, true, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the fields show belongs to no heat system: read from 2, written into 3.
TEST_F(WarningsTab, ReadFromOneHeatSystemWritesIntoTheSelectedOne) {
    // Heat system 3's registers as held before, for its offset 7 values.
    const auto own3 = registers(3);
    select(2);
    // The fields are filled from heat system 2.
    tab->readwarning();
    select(3);
    sim.clearLog();
    tab->writewarning();
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
    // Every write must land in heat system 3's blocks (400105 to 400134), its flags (400226) or
    // its constants.
    for (const auto& entry : writes())
        EXPECT_TRUE((entry.reference >= 400105 && entry.reference <= 400134) || entry.reference == 400226 ||
                    (entry.reference >= 449213 && entry.reference <= 449223))
            << entry.reference;
    const auto two = registers(2), three = registers(3);
    for (std::size_t i = 0; i < two.size(); ++i) {
        // In registers() order, indices 1 to 30 are block registers, and (i - 1) % 10 == 7 marks a
        // situation's offset 7, which keeps system 3's own value. Everything else must equal
        // system 2's.
        const bool own = i >= 1 && i <= 30 && (i - 1) % 10 == 7;
        EXPECT_EQ(three[i], own ? own3[i] : two[i]) << "register " << i;
    }
}

struct StopRow {
    const char* name;
    int heat_system;
    char half;
    int situation;
    const char* text;
};
void PrintTo(const StopRow& row, std::ostream* out) { *out << row.name; }

class WarningsStop : public WarningsTab, public ::testing::WithParamInterface<StopRow> {};

// A constant that is no number ends the write before its register: what came before it stays written.
TEST_P(WarningsStop, AtAConstantThatIsNoNumber) {
    const StopRow& row = GetParam();
    const int h = row.heat_system;
    storeAllSet(h);
    select(h);
    tab->readwarning();
    // Field 11 mirrors both constants: the condition's 10 and the reaction's 4.
    apply(row.situation, {row.half, 11, row.text});
    sim.clearLog();
    statuses.clear();
    tab->writewarning();
    EXPECT_EQ(statuses, std::vector<int>{0});
    // The report stops at 0, yet nothing goes to the error file: a stop at a constant is not a
    // device error.
    EXPECT_EQ(tamris::test::error_file(), "");
    // The condition constant's register, or +2 for the reaction.
    const int stop = constants[h - 1][row.situation - 1] + (row.half == 'c' ? 0 : 2);
    std::vector<int> expected;
    // The documented order cut just before the stop register. For example, heat system 3 ends
    // situation 1 with "R 5 F", so a stop at R leaves offset 5 and the flags unwritten.
    for (const Expected& e : expected_writes(h)) {
        if (e.reference == stop) break;
        expected.push_back(e.reference);
    }
    std::vector<int> written;
    for (const auto& entry : writes()) written.push_back(entry.reference);
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, WarningsStop,
                         ::testing::Values(StopRow{"LettersInACondition", 1, 'c', 2, "abc"},
                                           StopRow{"DecimalComma", 1, 'c', 1, "1,5"},
                                           StopRow{"EmptyReactionAfterItsKind", 2, 'r', 1, ""},
                                           StopRow{"BeyondASingle", 2, 'c', 3, "1e39"},
                                           StopRow{"ReactionBeforeHeatSystemThreesFlags", 3, 'r', 1, "error"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The view is rebuilt on every switch over the same values; nothing goes to the device.
TEST_F(WarningsTab, SubTabSwitchesRebuildOneViewAndSendNothing) {
    // A read fills the fields, and the edits then make the carried values differ from what the
    // device holds.
    tab->readwarning();
    apply(2, {'c', 9, "*"});
    apply(3, {'r', 11, "6.5"});
    std::vector<Condition> conditions;
    std::vector<Reaction> reactions;
    for (int s = 1; s <= 3; ++s) {
        conditions.push_back(condition(s));
        reactions.push_back(reaction(s));
    }
    const bool e1 = checked("enabled1"), e2 = checked("enabled2");
    sim.clearLog();
    statuses.clear();
    for (int h : {2, 3, 1}) {
        // The QPointer becomes null once the old container is deleted.
        QPointer<QWidget> old = tab->cont_warning();
        select(h);
        // Queued events run before the check, so a deletion made later in the event loop has
        // already happened.
        tamris::test::settle();
        EXPECT_TRUE(old.isNull());
        // After each switch there is exactly one container and one group box per situation: the
        // old view is not left alongside the new one.
        EXPECT_EQ(tab->findChildren<QWidget*>(QStringLiteral("cont_warning")).size(), 1);
        for (int s = 1; s <= 3; ++s) {
            EXPECT_EQ(tab->findChildren<QGroupBox*>(QStringLiteral("situation%1").arg(s)).size(), 1);
            EXPECT_EQ(condition(s), conditions[s - 1]) << "heat system " << h << " situation " << s;
            EXPECT_EQ(reaction(s), reactions[s - 1]) << "heat system " << h << " situation " << s;
        }
        EXPECT_EQ(checked("enabled1"), e1);
        EXPECT_EQ(checked("enabled2"), e2);
    }
    // The switches leave config::flag_notebook_warning at 1.
    EXPECT_EQ(config::flag_notebook_warning.load(), 1);
    EXPECT_TRUE(sim.log().empty());
    EXPECT_TRUE(statuses.empty());
}

// Every grouped field, set by the user, shows in the rest of its group and nowhere else.
TEST_F(WarningsTab, EachGroupFollowsAnyOfItsFields) {
    struct Group {
        char half;
        std::vector<int> fields;
        std::vector<const char*> texts;  // one per field, each unlike the last
    };
    // Each text differs from the member before it, so a mirror that failed to follow would still
    // show the old text.
    const std::vector<Group> groups = {{'c', {1, 4, 7}, {"P", "Qm", "T"}}, {'c', {2, 5}, {"3", "6"}},
                                       {'c', {3, 6}, {">", "<"}},          {'c', {10, 11}, {"2.5", "-0.75"}},
                                       {'r', {1, 5, 8}, {"T", "P", "Qm"}}, {'r', {2, 6}, {"0", "4"}},
                                       {'r', {4, 11}, {"12", "2.5"}}};
    for (int s = 1; s <= 3; ++s)
        for (const Group& group : groups)
            for (std::size_t i = 0; i < group.fields.size(); ++i) {
                // Collects every grouped field outside the group under test, across all three
                // situations, to show that an edit spreads nowhere else.
                const auto others = [&] {
                    std::map<std::string, std::string> shown;
                    for (int other = 1; other <= 3; ++other)
                        for (const Group& g : groups)
                            for (int f : g.fields)
                                if (!(other == s && &g == &group))
                                    shown[name(g.half, other, f).toStdString()] = text(g.half, other, f);
                    return shown;
                };
                const auto untouched = others();
                // The edit goes through one member, and every member of that group must then show
                // its text.
                apply(s, {group.half, group.fields[i], group.texts[i]});
                for (int f : group.fields)
                    EXPECT_EQ(text(group.half, s, f), group.texts[i])
                        << "situation " << s << " field " << group.half << f << " after " << group.fields[i];
                EXPECT_EQ(others(), untouched) << "situation " << s << " after " << group.half << group.fields[i];
            }
    // Fields of no group stand alone.
    apply(1, {'c', 8, "2"});
    apply(1, {'c', 9, "-"});
    apply(1, {'r', 9, "1"});
    apply(1, {'r', 10, "+"});
    EXPECT_EQ(text('c', 1, 8), "2");
    EXPECT_EQ(text('c', 1, 5), "6");
    EXPECT_EQ(text('r', 1, 6), "4");
    // Edits alone send nothing to the device.
    EXPECT_TRUE(sim.log().empty());
}

// Failed reads of the virtual meter's heat system 1. Situation 1 holds T 1 > 95 and P 1 = P 2 - 0.05; situation 3
// is unset. Before the read, situation 1's condition showed mode 2 with "5" and "7" typed in.
struct FailedReadRow {
    const char* name;
    int reference;
    // Counted from the flags read, so a fault at 400025 is the 4th request: flags, 400023, 400024,
    // 400025.
    std::size_t requests;  // the read's exchanges, the failed one included
    int condition_mode;    // situation 1 afterwards
    const char* number;
    const char* constant;
    int reaction_mode;
    const char* reaction_second;
    const char* reaction_constant;
};
void PrintTo(const FailedReadRow& row, std::ostream* out) { *out << row.name; }

class WarningsFailedRead : public WarningsTab, public ::testing::WithParamInterface<FailedReadRow> {};

TEST_P(WarningsFailedRead, IsNotDone) {
    const FailedReadRow& row = GetParam();
    // Values the read must replace: condition mode 2, number "5", constant "7", and reaction mode
    // 1.
    apply(1, {'c', 0, "2"});
    apply(1, {'c', 2, "5"});
    apply(1, {'c', 10, "7"});
    apply(1, {'r', 0, "1"});
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = row.reference});
    tab->readwarning();
    // The read is reported as failed, even when it goes on to the end.
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(sim.log().size(), row.requests);
    EXPECT_EQ(mode('c', 1), row.condition_mode);
    EXPECT_EQ(text('c', 1, 2), row.number);
    EXPECT_EQ(text('c', 1, 10), row.constant);
    // Both constant mirrors must agree after the failure.
    EXPECT_EQ(text('c', 1, 11), row.constant);
    EXPECT_EQ(mode('r', 1), row.reaction_mode);
    EXPECT_EQ(text('r', 1, 9), row.reaction_second);
    EXPECT_EQ(text('r', 1, 4), row.reaction_constant);
}

// When the read ends early, the condition keeps the mode 2 it had, but its number clears and its
// constant shows "0.0000". A failure at the reaction kind, request 8, comes after the condition
// has shown mode 1, "1" and "95.0000". 400045 and 400052 are situation 3's offsets 2 and 9.
INSTANTIATE_TEST_SUITE_P(
    Rows, WarningsFailedRead,
    ::testing::Values(
        // What decides a mode or a coding ends the read there.
        FailedReadRow{"EnableFlags", 400224, 1, 2, "", "0.0000", 1, "", "0.0000"},
        FailedReadRow{"ConditionKind", 400023, 2, 2, "", "0.0000", 1, "", "0.0000"},
        FailedReadRow{"Comparison", 400025, 4, 2, "", "0.0000", 1, "", "0.0000"},
        FailedReadRow{"ConditionOperator", 400027, 6, 2, "", "0.0000", 1, "", "0.0000"},
        FailedReadRow{"ReactionKind", 400028, 8, 1, "1", "95.0000", 1, "", "0.0000"},
        FailedReadRow{"ReactionOperator", 400032, 11, 1, "1", "95.0000", 1, "", "0.0000"},
        // The rest leaves its field empty or "error" and the read goes on, yet it is not done.
        FailedReadRow{"ConditionNumber", 400024, 34, 1, "", "95.0000", 2, "2", "0.0500"},
        FailedReadRow{"ConditionConstant", 449189, 34, 1, "1", "error", 2, "2", "0.0500"},
        FailedReadRow{"ReactionSecondNumber", 400031, 34, 1, "1", "95.0000", 2, "", "0.0500"},
        FailedReadRow{"ReactionConstant", 449191, 34, 1, "1", "95.0000", 2, "2", "error"},
        // A comparison or operator of an unset half decides nothing.
        FailedReadRow{"ComparisonOfAnUnsetCondition", 400045, 34, 1, "1", "95.0000", 2, "2", "0.0500"},
        FailedReadRow{"OperatorOfAFailureReaction", 400052, 34, 1, "1", "95.0000", 2, "2", "0.0500"}),
    [](const auto& info) { return std::string(info.param.name); });

// A register the device refuses is reported; the rest of the setting is still written.
TEST_F(WarningsTab, RefusedWriteGoesOnAndIsNotDone) {
    // Every field is set, so the full 39 writes of heat system 1 are due.
    storeAllSet(1);
    tab->readwarning();
    // 400025 is situation 1's offset 2, the comparison, refused for function 6 writes.
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = 6, .reference = 400025});
    sim.clearLog();
    statuses.clear();
    tab->writewarning();
    // All 39 writes still go out: a refusal does not stop the rest.
    EXPECT_EQ(writes().size(), 39u);
    EXPECT_EQ(statuses, std::vector<int>{0});
    // Unlike a stop at a constant, a refusal is recorded in the error file.
    EXPECT_TRUE(tamris::error_file_holds_error());
}

// In the window as the entry point wires it: the mirrors are attached, a sub-tab switch leaves the main tab index,
// and the read's outcome reaches the status field.
TEST_F(WarningsTab, WiredByTheWindow) {
    MainWindow window;
    // Attaches the mirrors and the status field, as the program's start does.
    tamris::ui::wire_observers(window);
    Tab3* situations = window.warnings_situation_tab;
    // Main tab 5 is the abnormal situations tab.
    window.notebook->setCurrentIndex(5);
    ASSERT_EQ(window.notebook->tabText(5), QStringLiteral("Нештат. ситуации"));
    situations->notebook_warning->setCurrentIndex(1);
    // Switching the sub-tab leaves config::tab_num at 5.
    EXPECT_EQ(config::tab_num, 5);
    auto* kind = situations->cont_warning()->findChild<QComboBox*>(QStringLiteral("warning_1_4"));
    ASSERT_NE(kind, nullptr);
    // A user's pick of "P" in situation 1's kind field 4. Its mirrors 1 and 7 must follow.
    kind->setCurrentIndex(2);
    emit kind->textActivated(kind->itemText(2));
    for (const char* other : {"warning_1_1", "warning_1_7"})
        EXPECT_EQ(situations->cont_warning()->findChild<QComboBox*>(QLatin1String(other))->currentText(),
                  QStringLiteral("P"));
    situations->readwarning();
    EXPECT_EQ(window.status_command->text(), QStringLiteral("Команда выполнена"));
    // "T" comes from heat system 2's situation 1, since sub-tab 1 is selected.
    EXPECT_EQ(situations->cont_warning()->findChild<QComboBox*>(QStringLiteral("warning_1_7"))->currentText(),
              QStringLiteral("T"));  // heat system 2, situation 1
    // 400225 is heat system 2's flags, the first register its read asks for.
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = 400225});
    situations->readwarning();
    EXPECT_EQ(window.status_command->text(), QStringLiteral("Команда не выполнена"));
}

}  // namespace warnings_situation_test
