// The points tab against the virtual device: live reading, point corrections and filter settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/points.h"
#include "tests/support/gui_support.h"
#include "tests/support/points_cycle.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"

namespace points_test {

using namespace std::chrono_literals;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::test::settle;
using tamris::test::wait_until;

// Function codes matched against the simulator's request log and rules: in Modbus, 4 reads input
// registers and 16 writes multiple registers.
constexpr int read_input = 4, write_multiple = 16;

using tamris::test::points_cycle;

// Each test gets a points tab wired to the simulated device, with its statuses, cycle counts and
// message boxes recorded.
class PointsTab : public tamris::test::TabTest<Tab1> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openLink(100'000));
        // The two flags handed over are the stop request and the running flag of live reading,
        // which the tests below read directly.
        makeLiveTab(1, {&config::flag_stopread_points, &config::flag_read_points});
        ASSERT_NO_FATAL_FAILURE(recordStatuses(15));
        // Counts cycles on the first command variable; waitCycles and cycle_reports rely on this
        // count.
        countCycles(tab->commandVariables()[0]);
        // Emptied after setup so that the first logged request is the first of a live cycle, which
        // expectWholeCycles needs to line requests up by index.
        sim.clearLog();
    }
    QLineEdit* entry(const QString& name) { return widget<QLineEdit>(name); }
    QPushButton* button(const QString& name) { return widget<QPushButton>(name); }
    // The six state check buttons of a point as "present=ПД ПТ ПР failed=ПД ПТ ПР", e.g. "present=101 failed=000".
    QString stateBits(int point) {
        // Three present bits, then three failed bits, each in the order ПД ПТ ПР, read from check
        // boxes named like "present_pd1" and "failed_pr1".
        QString text = QStringLiteral("present=");
        for (const char* name : {"pd", "pt", "pr"})
            text += widget<QCheckBox>(QStringLiteral("present_%1%2").arg(name).arg(point))->isChecked() ? '1' : '0';
        text += QStringLiteral(" failed=");
        for (const char* name : {"pd", "pt", "pr"})
            text += widget<QCheckBox>(QStringLiteral("failed_%1%2").arg(name).arg(point))->isChecked() ? '1' : '0';
        return text;
    }

    bool waitEnded() {
        // A return of flag_read_points to 0 marks the end of the run.
        return wait_until([] { return config::flag_read_points == 0; });
    }
    void expectIdleButtons() {
        // Idle means start is offered and stop is not.
        EXPECT_TRUE(button(QStringLiteral("readbutton"))->isEnabled());
        EXPECT_FALSE(button(QStringLiteral("stopbutton"))->isEnabled());
    }
    // Every request in the log belongs to a whole live cycle, cycles one after another; with `cut_tail` the last
    // cycle may have been cut short by the tab's destruction.
    void expectWholeCycles(bool cut_tail = false) {
        // One entry per request of a cycle, as a (function, register) pair.
        const auto cycle = points_cycle();
        const auto log = sim.log();
        if (!cut_tail) {
            // Without a cut tail, a log length that is not a multiple of the cycle means a cycle
            // was left unfinished.
            ASSERT_EQ(log.size() % cycle.size(), 0u) << log.size() << " requests";
        }
        // Request i must match cycle[i % size]. With a cycle of n requests, request n + 1 has to
        // repeat cycle[1], so a request from a second, interleaved worker breaks the sequence.
        for (std::size_t i = 0; i < log.size(); ++i)
            ASSERT_EQ(std::make_pair(int{log[i].function}, log[i].reference), cycle[i % cycle.size()])
                << "request " << i;
    }

    // Collects the message boxes the tab shows; most tests expect none.
    tamris::test::BoxRecorder boxes;
};

// ---- live reading -------------------------------------------------------------------------------------------

TEST_F(PointsTab, ReadsFortyTwoRegistersACycleInOrder) {
    tab->readbutton();
    // The buttons swap at once, before the worker has sent anything.
    EXPECT_FALSE(button(QStringLiteral("readbutton"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("stopbutton"))->isEnabled());
    EXPECT_EQ(config::flag_read_points, 1);
    // Two whole cycles, so the log must show the sequence repeating.
    ASSERT_TRUE(waitCycles(2));
    tab->stopbutton();
    ASSERT_TRUE(waitEnded());
    // Lets queued GUI updates from the worker land before the window is checked.
    settle();
    expectWholeCycles();
    EXPECT_GE(sim.log().size(), 2 * points_cycle().size());
    // After the stop button, the run ends with the stop request back at 0. A stop with nothing
    // running leaves it at 1.
    EXPECT_EQ(config::flag_stopread_points, 0);
    expectIdleButtons();
    // A stop by the user brings no box.
    EXPECT_TRUE(boxes.boxes().empty());
}

struct ValueRow {
    const char* name;
    // Puts a value into the device model before reading starts, so the first cycle already reads
    // it.
    std::function<void(tamris::sim::DeviceModel&)> set;
    const char* field;  // object name of a value field, or "stateN" for the check buttons of point N
    const char* shown;
};
void PrintTo(const ValueRow& row, std::ostream* out) { *out << row.name; }

class PointsValue : public PointsTab, public ::testing::WithParamInterface<ValueRow> {};

TEST_P(PointsValue, IsShownAsTheTabConvertsIt) {
    GetParam().set(sim.model());
    tab->readbutton();
    ASSERT_TRUE(waitCycles(1));
    tab->stopbutton();
    ASSERT_TRUE(waitEnded());
    settle();
    const QString field = QString::fromLatin1(GetParam().field);
    // For "state6", mid(5) gives "6", and the check buttons of point 6 are compared; any other
    // field is a label read by name.
    const QString shown = field.startsWith(QStringLiteral("state")) ? stateBits(field.mid(5).toInt()) : label(field);
    // The temperature row expects the minus sign kept as "-0.000", and 65535 stays positive
    // because the frequency is shown unsigned.
    EXPECT_EQ(shown, QString::fromUtf8(GetParam().shown));
}

// Each converter has a present bit and a failed bit, interleaved from bit 0 in the order ПД ПТ ПР.
// 0x15 sets bits 0, 2 and 4, so all are present; 0x2A sets bits 1, 3 and 5, so all have failed;
// 0xFF05 keeps only bits 0 and 2 of its low byte. Flow is shown per hour: 0.0025 × 3600 = 9.000.
// Pulse weight is divided by 1000: 2500 becomes 2.50. For point 1 the expected 1.24, where
// 1.234996 would give 1.23, shows the raw 1234.996 is first taken to two decimals, 1235.00.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointsValue,
    ::testing::Values(
        ValueRow{"ConvertersPresent", [](auto& m) { m.set(points::state_point1_reg, 0x15); }, "state1",
                 "present=111 failed=000"},
        ValueRow{"ConvertersFailed", [](auto& m) { m.set(points::state_point4_reg, 0x2A); }, "state4",
                 "present=000 failed=111"},
        ValueRow{"HighBitsIgnored", [](auto& m) { m.set(points::state_point6_reg, 0xFF05); }, "state6",
                 "present=110 failed=000"},
        ValueRow{"FlowPerHour", [](auto& m) { m.setFloat(points::consumption_point2_reg, 0.0025f); }, "flow2", "9.000"},
        ValueRow{"NegativeTemperatureRoundedToZero", [](auto& m) { m.setFloat(points::temp_point3_reg, -0.0001f); },
                 "temp3", "-0.000"},
        ValueRow{"Pressure", [](auto& m) { m.setFloat(points::pressure_point5_reg, 1.6f); }, "pressure5", "1.600"},
        ValueRow{"FrequencyUnsigned", [](auto& m) { m.set(points::freq_point6, 65535); }, "freq6", "65535"},
        ValueRow{"PulseWeightInThousands", [](auto& m) { m.setFloat(points::weight_imp_point2_reg, 2500.0f); },
                 "weight2", "2.50"},
        ValueRow{"PulseWeightOfPointOneFromTwoDecimals",
                 [](auto& m) { m.setFloat(points::weight_imp_point1_reg, 1234.996f); }, "weight1", "1.24"}),
    [](const auto& info) { return std::string(info.param.name); });

// Setting tab_num to 2 moves away from the points tab, which ends the run without the stop button.
TEST_F(PointsTab, LeavingTheTabStopsTheReader) {
    tab->readbutton();
    ASSERT_TRUE(waitCycles(1));
    config::tab_num = 2;
    ASSERT_TRUE(waitEnded());
    settle();
    const std::size_t requests = sim.log().size();
    expectIdleButtons();
    EXPECT_EQ(statuses.back(), 1);  // "Команда выполнена"
    // Leaving the tab leaves the stop request raised, while the stop button path ends with it
    // cleared.
    EXPECT_EQ(config::flag_stopread_points, 1);
    EXPECT_TRUE(boxes.boxes().empty());
    tab.reset();  // joins the worker: it read nothing after its end
    // No request was sent between the end of the run and the destruction.
    EXPECT_EQ(sim.log().size(), requests);
}

TEST_F(PointsTab, StopWithNothingRunning) {
    // With no reader running, stop still reports done and raises the stop request.
    tab->stopbutton();
    settle();
    expectIdleButtons();
    EXPECT_EQ(statuses, std::vector<int>{1});
    EXPECT_EQ(config::flag_stopread_points, 1);
    tab->readbutton();
    // Starting a run clears a stop request left over from before.
    EXPECT_EQ(config::flag_stopread_points, 0);
    ASSERT_TRUE(waitCycles(1));
}

TEST_F(PointsTab, SilentTemperatureShowsErrorWhileTheRestRefreshes) {
    // The third point's temperature register never answers.
    sim.addFault(FaultRule{.kind = FaultKind::NoReply, .function = read_input, .reference = points::temp_point3_reg});
    sim.model().setFloat(points::temp_point1_reg, 21.5f);
    tab->readbutton();
    ASSERT_TRUE(waitCycles(1));
    // A silent temperature marks only its own field; the cycle goes on and the other points still
    // refresh.
    EXPECT_EQ(label(QStringLiteral("temp3")), QStringLiteral("error"));
    EXPECT_EQ(label(QStringLiteral("temp1")), QStringLiteral("21.500"));
    sim.model().setFloat(points::temp_point1_reg, 22.25f);
    // A new value on point 1 appears in a later cycle, so reading goes on past the silent
    // register.
    ASSERT_TRUE(wait_until([&] { return label(QStringLiteral("temp1")) == QStringLiteral("22.250"); }));
    // Another whole cycle is counted despite the silent register, and the run is still going.
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(config::flag_read_points, 1);
    EXPECT_EQ(statuses.back(), 1);
    EXPECT_EQ(label(QStringLiteral("temp3")), QStringLiteral("error"));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PointsTab, SilentFlowEndsTheReadingWithOneBox) {
    // Unlike a temperature, a silent flow register ends live reading.
    sim.addFault(
        FaultRule{.kind = FaultKind::NoReply, .function = read_input, .reference = points::consumption_point2_reg});
    sim.model().setFloat(points::consumption_point1_reg, 1.0f / 3600);
    tab->readbutton();
    ASSERT_TRUE(waitEnded());
    settle();
    ASSERT_NO_FATAL_FAILURE(tamris::test::expect_one_error_box(
        boxes, QStringLiteral("Во время чтения обнаружены ошибки. Периодическое чтение остановлено.")));
    EXPECT_EQ(statuses.back(), 0);  // "Команда не выполнена"
    // The failing cycle is never counted as complete.
    EXPECT_EQ(cycle_reports, 0);
    // The stop request stays at 0 when reading ends on an error.
    EXPECT_EQ(config::flag_stopread_points, 0);
    expectIdleButtons();
    EXPECT_EQ(label(QStringLiteral("flow1")), QStringLiteral("1.000"));  // shown before the failure, kept
    // The failed field keeps 0.000 rather than showing "error".
    EXPECT_EQ(label(QStringLiteral("flow2")), QStringLiteral("0.000"));
}

// "Останов" while a read of point 4 is under way: the rest of the cycle is still read and shown, and a failure
// in it brings no box.
TEST_F(PointsTab, StopInMidCycleFinishesTheCycleQuietly) {
    // Holds the read of point 4's pressure so that the stop lands inside a cycle.
    ASSERT_NO_FATAL_FAILURE(delayOnce(2'000'000, read_input, points::pressure_point4_reg, 500));
    // Point 6's flow is refused after the stop, within the rest of the same cycle.
    sim.addFault(
        FaultRule{.kind = FaultKind::Exception, .function = read_input, .reference = points::consumption_point6_reg});
    // 1/3600 per second is shown as 1.000 per hour, which proves point 5 was read after the stop.
    sim.model().setFloat(points::consumption_point5_reg, 1.0f / 3600);
    sim.model().set(points::state_point6_reg, 0x15);
    tab->readbutton();
    ASSERT_TRUE(waitForRequest(read_input, points::pressure_point4_reg));
    tab->stopbutton();
    ASSERT_TRUE(waitEnded());
    settle();
    EXPECT_EQ(label(QStringLiteral("flow5")), QStringLiteral("1.000"));
    EXPECT_EQ(stateBits(6), QStringLiteral("present=111 failed=000"));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(statuses.back(), 1);  // from "Останов"; the quiet failure reports nothing
    EXPECT_EQ(config::flag_stopread_points, 0);
    expectIdleButtons();
}

TEST_F(PointsTab, RestartWhileTheOldWorkerFinishesNeverRunsTwoWorkers) {
    // Number of requests in one live cycle.
    const std::size_t cycle = points_cycle().size();
    for (int i = 0; i < 25; ++i) {
        tab->readbutton();
        // Stop and start again somewhere inside a cycle, a different place each time.
        ASSERT_TRUE(sim.server().waitForRequests(sim.server().requestCount() + 1 + (i * 7) % cycle, 5s));
        tab->stopbutton();
        // Only every fifth round lets the GUI settle, so most restarts come before the previous
        // run's end has been processed.
        if (i % 5 == 0) settle();
    }
    tab->stopbutton();
    ASSERT_TRUE(waitEnded());
    settle();
    // The current run has ended, but a replaced one may still be finishing its cycle; destroying the tab cuts
    // that short.
    tab.reset();
    // With never two workers at once, the log is still one run of cycles in order, the last one
    // possibly incomplete.
    expectWholeCycles(true);
}

// The command asks for a stop and clears the request when it ends, possibly while the worker is still inside
// its cycle (held here at its first read past the command's pauses); the reading must end anyway and stay ended.
TEST_F(PointsTab, SettingsCommandDuringLiveReadingStopsItForGood) {
    // The first point's state read is held past the command's pauses.
    ASSERT_NO_FATAL_FAILURE(delayOnce(3'000'000, read_input, points::state_point1_reg, 1200));
    tab->readbutton();
    ASSERT_TRUE(waitForRequest(read_input, points::state_point1_reg));
    // A read of point 2's settings while live reading is running.
    tab->readpoint(2);
    // The command has ended and cleared the stop request it raised, yet the run must not resume.
    EXPECT_EQ(config::flag_stopread_points, 0);
    EXPECT_EQ(statuses.back(), 1);
    // Reading still ends even though the stop request is clear again.
    ASSERT_TRUE(waitEnded());
    settle();
    expectIdleButtons();
    const std::size_t requests = sim.log().size();
    tab.reset();
    // The worker sent nothing more before the tab was destroyed.
    EXPECT_EQ(sim.log().size(), requests);
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- point corrections --------------------------------------------------------------------------------------

TEST_F(PointsTab, PointReadShowsCorrectionsInTheirUnits) {
    auto& m = sim.model();
    m.setFloat(points::mult_rpoint3_reg, 1.0f);
    m.setFloat(points::add_rpoint3_reg, -0.125f);
    m.setFloat(points::mult_ipoint3_reg, 0.5f);
    // Stored in amperes; the entry shows milliamperes.
    m.setFloat(points::add_ipoint3_reg, 0.004f);
    m.set(points::freq_point3, 1234);
    m.setFloat(points::weight_imp_point3_reg, 2500.0f);
    tab->readpoint(3);
    // Corrections are shown with six decimals.
    EXPECT_EQ(entry(QStringLiteral("mult_r3"))->text(), QStringLiteral("1.000000"));
    EXPECT_EQ(entry(QStringLiteral("add_r3"))->text(), QStringLiteral("-0.125000"));
    EXPECT_EQ(entry(QStringLiteral("mult_i3"))->text(), QStringLiteral("0.500000"));
    // 0.004 A × 1000 = 4.000000 mA.
    EXPECT_EQ(entry(QStringLiteral("add_i3"))->text(), QStringLiteral("4.000000"));
    EXPECT_EQ(label(QStringLiteral("freq3")), QStringLiteral("1234"));
    // 2500 / 1000 shows as 2.50.
    EXPECT_EQ(label(QStringLiteral("weight3")), QStringLiteral("2.50"));
    // Status 0 as the command starts, then 1 when it is done.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(entry(QStringLiteral("add_i2"))->text(), QStringLiteral("0.000000"));  // other points untouched
}

TEST_F(PointsTab, PointWriteSendsTheFourCorrectionsInOrder) {
    entry(QStringLiteral("mult_r4"))->setText(QStringLiteral("1.000000"));
    // Spaces around the number are trimmed before parsing.
    entry(QStringLiteral("add_r4"))->setText(QStringLiteral(" -0.25 "));
    entry(QStringLiteral("mult_i4"))->setText(QStringLiteral("0.5"));
    entry(QStringLiteral("add_i4"))->setText(QStringLiteral("4.000000"));
    tab->writepoint(4);
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    const auto written = writes();
    ASSERT_EQ(written.size(), 4u);
    const int order[] = {points::mult_rpoint4_reg, points::add_rpoint4_reg, points::mult_ipoint4_reg,
                         points::add_ipoint4_reg};
    // The write order is mult_r, add_r, mult_i, add_i.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(written[i].reference, order[i]);
    EXPECT_EQ(sim.model().getFloat(points::mult_rpoint4_reg), 1.0f);
    EXPECT_EQ(sim.model().getFloat(points::add_rpoint4_reg), -0.25f);
    EXPECT_EQ(sim.model().getFloat(points::mult_ipoint4_reg), 0.5f);
    EXPECT_EQ(sim.model().getFloat(points::add_ipoint4_reg), 0.004f);  // milliamperes in, amperes written
    // After the command, no stop request stays raised.
    EXPECT_EQ(config::flag_stopread_points, 0);
}

struct PointFailureRow {
    const char* name;
    FaultRule fault;
    const char* field;  // shows "error" or keeps its initial text
    const char* shown;
    // Status reports expected, in order.
    std::vector<int> statuses;
};
void PrintTo(const PointFailureRow& row, std::ostream* out) { *out << row.name; }

class PointsReadFailure : public PointsTab, public ::testing::WithParamInterface<PointFailureRow> {};

TEST_P(PointsReadFailure, FollowsTheFieldsRule) {
    sim.addFault(GetParam().fault);
    sim.model().set(points::freq_point1, 77);
    tab->readpoint(1);
    const QString field = QString::fromLatin1(GetParam().field);
    // Frequency and pulse weight are labels; corrections are entries.
    const QString shown = field.startsWith(QStringLiteral("freq")) || field.startsWith(QStringLiteral("weight"))
                              ? label(field)
                              : entry(field)->text();
    EXPECT_EQ(shown, QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(statuses, GetParam().statuses);
}

// Point 1 reads its corrections, then the frequency, then the pulse weight. A refused add_i leaves
// freq1 at its initial "0", while a refused pulse weight comes after freq1 has shown 77. Each row
// reports only the starting 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointsReadFailure,
    // A field that shows "error" lets the command go on, but the command is not done.
    ::testing::Values(PointFailureRow{"MultRShowsError",
                                      {.kind = FaultKind::Exception, .reference = points::mult_rpoint1_reg},
                                      "mult_r1",
                                      "error",
                                      {0}},
                      PointFailureRow{"FrequencyShowsError",
                                      {.kind = FaultKind::Exception, .reference = points::freq_point1},
                                      "freq1",
                                      "error",
                                      {0}},
                      PointFailureRow{"AddIStopsTheCommand",
                                      {.kind = FaultKind::Exception, .reference = points::add_ipoint1_reg},
                                      "freq1",
                                      "0",
                                      {0}},
                      PointFailureRow{"PulseWeightStopsTheCommand",
                                      {.kind = FaultKind::Exception, .reference = points::weight_imp_point1_reg},
                                      "freq1",
                                      "77",
                                      {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointsTab, PointWriteStopsAtAnEntryThatIsNoNumber) {
    // "1,5" uses a comma, which the parse rejects, so the write of mult_i2 and everything after it
    // never happen.
    entry(QStringLiteral("mult_r2"))->setText(QStringLiteral("2"));
    entry(QStringLiteral("add_r2"))->setText(QStringLiteral("3"));
    entry(QStringLiteral("mult_i2"))->setText(QStringLiteral("1,5"));
    tab->writepoint(2);
    const auto written = writes();
    // Only mult_r2 and add_r2 were sent.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].reference, points::add_rpoint2_reg);
    // The command stays not done.
    EXPECT_EQ(statuses, std::vector<int>{0});
}

TEST_F(PointsTab, PointWriteFailureStillMakesTheOtherWrites) {
    // The device refuses the add_r write of point 5.
    sim.addFault(
        FaultRule{.kind = FaultKind::Exception, .function = write_multiple, .reference = points::add_rpoint5_reg});
    tab->writepoint(5);
    // The refused write does not stop the other three.
    EXPECT_EQ(writes().size(), 4u);
    EXPECT_EQ(statuses, std::vector<int>{0});
    // The failure is left recorded in error.txt.
    EXPECT_TRUE(tamris::error_file_holds_error());
}

// ---- filter settings ----------------------------------------------------------------------------------------

struct FilterWriteRow {
    const char* name;
    const char* resistance;
    const char* current;
    int inversion;                             // combo index: 0 "нет", 1 "да"
    std::vector<std::pair<int, int>> written;  // (register, value) in order
    // Status reports expected, in order.
    std::vector<int> statuses;
};
void PrintTo(const FilterWriteRow& row, std::ostream* out) { *out << row.name; }

class PointsFilterWrite : public PointsTab, public ::testing::WithParamInterface<FilterWriteRow> {};

TEST_P(PointsFilterWrite, WritesWholeNumbersAndTheInversionBit) {
    // Other bits of the inversion register are set, yet the written value is only 0 or 2: bit 1 is
    // written alone.
    sim.model().set(points::signal_inversion_reg, 0xF1);
    entry(QStringLiteral("filter_r"))->setText(QString::fromLatin1(GetParam().resistance));
    entry(QStringLiteral("filter_i"))->setText(QString::fromLatin1(GetParam().current));
    widget<QComboBox>(QStringLiteral("inversion"))->setCurrentIndex(GetParam().inversion);
    tab->writefilter();
    std::vector<std::pair<int, int>> written;
    // Only the first value of each write is compared.
    for (const auto& entry : writes()) written.emplace_back(entry.reference, entry.values.at(0));
    EXPECT_EQ(written, GetParam().written);
    EXPECT_EQ(statuses, GetParam().statuses);
}

// 300 is written as 44 because only the low eight bits go out (300 − 256). " 7 " is trimmed. A
// fraction ends the command before its register is written: a fraction in the first entry writes
// nothing, and in the second only the first register is written.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointsFilterWrite,
    ::testing::Values(FilterWriteRow{"YesWritesTwo", "5", "6", 1, {{400218, 5}, {400219, 6}, {400220, 2}}, {0, 1}},
                      FilterWriteRow{"NoWritesZero", "5", "6", 0, {{400218, 5}, {400219, 6}, {400220, 0}}, {0, 1}},
                      FilterWriteRow{"LowEightBits", "300", " 7 ", 0, {{400218, 44}, {400219, 7}, {400220, 0}}, {0, 1}},
                      FilterWriteRow{"FractionInFirstWritesNothing", "12.5", "6", 1, {}, {0}},
                      FilterWriteRow{"FractionInSecondStopsThere", "5", "12.5", 1, {{400218, 5}}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilterReadRow {
    const char* name;
    int inversion_register;
    // Optional device rule; when empty, every register answers.
    std::optional<FaultRule> fault;
    const char* resistance;  // entry text afterwards
    const char* inversion;   // combo text afterwards
    // Status reports expected, in order.
    std::vector<int> statuses;
};
void PrintTo(const FilterReadRow& row, std::ostream* out) { *out << row.name; }

class PointsFilterRead : public PointsTab, public ::testing::WithParamInterface<FilterReadRow> {};

TEST_P(PointsFilterRead, ShowsTheRegistersAndTheInversionBit) {
    // Resistance 7 and current 9 are put in the device.
    sim.model().set(points::settings_exp_reg, 7);
    sim.model().set(points::settings_exp_current_reg, 9);
    sim.model().set(points::signal_inversion_reg, static_cast<std::uint16_t>(GetParam().inversion_register));
    if (GetParam().fault) sim.addFault(*GetParam().fault);
    auto* combo = widget<QComboBox>(QStringLiteral("inversion"));
    // Starts at "да" so that a row can show whether the read changed the choice.
    combo->setCurrentIndex(1);
    tab->readfilter();
    EXPECT_EQ(entry(QStringLiteral("filter_r"))->text(), QString::fromLatin1(GetParam().resistance));
    // No row makes the current register fail, so it always shows 9.
    EXPECT_EQ(entry(QStringLiteral("filter_i"))->text(), QStringLiteral("9"));
    EXPECT_EQ(combo->currentText(), QString::fromUtf8(GetParam().inversion));
    EXPECT_EQ(statuses, GetParam().statuses);
}

// Only bit 1 decides: 0x0002 is "да", while 0x00FD has every low bit but bit 1 and is "нет". A
// refused resistance register shows "error" and the read goes on to the inversion bit. A refused
// inversion register leaves the combo at "да". Either failure leaves the command not done.
INSTANTIATE_TEST_SUITE_P(
    Rows, PointsFilterRead,
    ::testing::Values(FilterReadRow{"BitOneSetIsYes", 0x0002, std::nullopt, "7", "да", {0, 1}},
                      FilterReadRow{"BitOneClearIsNo", 0x00FD, std::nullopt, "7", "нет", {0, 1}},
                      FilterReadRow{"SilentFirstRegisterGoesOn",
                                    0,
                                    FaultRule{.kind = FaultKind::Exception, .reference = points::settings_exp_reg},
                                    "error",
                                    "нет",
                                    {0}},
                      FilterReadRow{"SilentInversionKeepsTheChoice",
                                    0,
                                    FaultRule{.kind = FaultKind::Exception, .reference = points::signal_inversion_reg},
                                    "7",
                                    "да",
                                    {0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace points_test
