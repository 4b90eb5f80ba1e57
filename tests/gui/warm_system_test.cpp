// The heat systems tab against the virtual device: the live cycle and what it shows, page changes, failures, and
// the totals written back split into whole part and fraction.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/warm_system.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/row_names.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"
#include "ui/lamp.h"

namespace warm_system_test {

using namespace warm_system;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::test::settle;
using tamris::test::wait_until;

// Function codes as they appear in the simulator's request log. The live cycle uses only the two
// reads, 3 and 4. Each total part is sent as a 16 write that carries one float over two registers.
constexpr int read_input = 4, read_holding = 3, write_multiple = 16;
// The tab's position among the main tabs. SetUp passes it to makeLiveTab, and the leaving test
// puts config::tab_num back to it after setting 4 to leave the tab.
constexpr int tab_index = 3;

// (function, first register) of one live cycle of heat system `system`, in the order the device must see them.
std::vector<std::pair<int, int>> expected_cycle(int system) {
    // Heat systems are numbered from 1, so system 1 uses heat_system_registers[0], and `system`
    // must be 1 to 3.
    const HeatSystemRegisters& reg = heat_system_registers[system - 1];
    std::vector<std::pair<int, int>> cycle;
    // For each of the three totals the whole part is requested just before its fraction, so the
    // six holding reads come before any input read.
    for (int term = 0; term < 3; ++term) {
        cycle.emplace_back(read_holding, reg.whole[term]);
        cycle.emplace_back(read_holding, reg.fraction[term]);
    }
    // After the three powers come the state register (twice), the total heat and the direction,
    // giving 6 + 3 + 4 = 13 requests, the count the cycle test's name gives.
    for (int term = 0; term < 3; ++term) cycle.emplace_back(read_input, reg.power[term]);
    // The state register is requested twice in a row. The cycle test compares the log request by
    // request, so dropping either entry would misalign every request after it.
    cycle.emplace_back(read_input, reg.state);
    cycle.emplace_back(read_input, reg.state);
    cycle.emplace_back(read_input, summa_warm_reg);
    cycle.emplace_back(read_input, direction_stream_reg);
    return cycle;
}

// Fixture for the live heat systems tab. Each test starts with the link open, the two command
// variables observed, and an empty request log.
class WarmSystemTab : public tamris::test::TabTest<Tab2> {
protected:
    void SetUp() override {
        // Wrapped so that a failed link setup ends SetUp at once instead of running the test with
        // no device behind the tab.
        ASSERT_NO_FATAL_FAILURE(openLink(300'000));
        makeLiveTab(tab_index, {&config::flag_stopread_warm_power});
        const auto variables = tab->commandVariables();
        // The tab must expose exactly two command variables. The observers below treat the first
        // as the write report and the second as the read report.
        ASSERT_EQ(variables.size(), 2u);
        variables[0]->observe([this](const QString&, int status) { write_statuses.push_back(status); });
        variables[1]->observe([this](const QString&, int status) { read_statuses.push_back(status); });
        countCycles(variables[1]);
        // The log is cleared last so that nothing sent during setup is counted. The cycle test
        // needs the log to begin at a cycle's first request.
        sim.clearLog();
    }
    // Terms run from 1 to 3, for the entries named warm1 to warm3.
    QLineEdit* entry(int term) { return widget<QLineEdit>(QStringLiteral("warm%1").arg(term)); }
    // The bits whose lights are red, in ascending order.
    std::vector<int> litBits() {
        // There are 18 lamps, bit0 to bit17. Bits 18 to 31 of a state word have no lamp and can
        // never appear here.
        std::vector<int> lit;
        for (int bit = 0; bit < 18; ++bit)
            if (widget<tamris::ui::Lamp>(QStringLiteral("bit%1").arg(bit))->isOn()) lit.push_back(bit);
        return lit;
    }
    // The seven value fields and the direction, as one line.
    QString values() {
        // The order is the three total entries, the three powers, the total heat, then the
        // direction, matching the `values` strings of the value and failure rows.
        QStringList shown;
        for (int term = 1; term <= 3; ++term) shown << entry(term)->text();
        for (int term = 1; term <= 3; ++term) shown << label(QStringLiteral("power%1").arg(term));
        shown << label(QStringLiteral("summa_warm")) << label(QStringLiteral("direction_stream"));
        return shown.join(QLatin1Char(' '));
    }
    void selectPage(int page) {
        // The page is changed through the notebook, as a user would change it. The assert checks
        // that the tab follows, so later calls act on the page that is shown.
        tab->notebook()->setCurrentIndex(page);
        ASSERT_EQ(tab->page(), page);
    }
    // One or more whole cycles of `page`, then the reading stopped and ended.
    void readCycles(int page, int count = 1) {
        // The page must already be selected; readCycles does not select it itself.
        tab->startread(page);
        ASSERT_TRUE(waitCycles(count));
        tab->stopread();
        // Two signs mark a finished stop: the stop button is disabled and the flag is back at 0.
        // stopread sets the flag to 1, and it only falls back once the running cycle ends.
        ASSERT_TRUE(
            wait_until([&] { return !button("stopread")->isEnabled() && config::flag_stopread_warm_power == 0; }));
        // Lets queued interface updates run before the caller inspects the fields.
        settle();
    }
    void expectIdleButtons() {
        EXPECT_TRUE(button("startread")->isEnabled());
        EXPECT_FALSE(button("stopread")->isEnabled());
    }
    // The writes the device saw: (register, the pair's value as a float).
    std::vector<std::pair<int, float>> written() {
        // Only two-register writes with function 16 are counted, and the first register holds the
        // high 16 bits. For example, 0x4148 then 0x0000 give 0x41480000, which is 12.5f.
        std::vector<std::pair<int, float>> result;
        for (const auto& entry : sim.log())
            if (entry.function == write_multiple && entry.values.size() == 2)
                result.emplace_back(entry.reference,
                                    std::bit_cast<float>(std::uint32_t{entry.values[0]} << 16 | entry.values[1]));
        return result;
    }
    void setTotal(int system, int term, float whole, float fraction) {
        // Both cells of the total are set. The system and term are numbered from 1, and a refused
        // set fails the test at once.
        ASSERT_TRUE(sim.model().setFloat(heat_system_registers[system - 1].whole[term - 1], whole));
        ASSERT_TRUE(sim.model().setFloat(heat_system_registers[system - 1].fraction[term - 1], fraction));
    }

    // Records every message box the tab raises, so a test can demand none or exactly one error
    // box.
    tamris::test::BoxRecorder boxes;
    // In the order they arrive. A command that succeeds records 0 and then 1; one that fails or
    // writes nothing stops at 0, as the expectations below show.
    std::vector<int> write_statuses;
    std::vector<int> read_statuses;
};

// ---- live reading -------------------------------------------------------------------------------------------

class WarmSystemCycle : public WarmSystemTab, public ::testing::WithParamInterface<int> {};

TEST_P(WarmSystemCycle, ReadsThirteenRegistersACycleInOrderAndStopsWithoutABox) {
    // The page runs from 0 to 2 and maps to heat system page + 1.
    const int page = GetParam();
    selectPage(page);
    tab->startread(page);
    // The buttons swap as soon as startread is called, before any request has been answered.
    EXPECT_FALSE(button("startread")->isEnabled());
    EXPECT_TRUE(button("stopread")->isEnabled());
    ASSERT_TRUE(waitCycles(2));
    tab->stopread();
    // stopread only asks for a stop. The flag reads 1 at once and falls to 0 only when the running
    // cycle has finished.
    EXPECT_EQ(config::flag_stopread_warm_power, 1);
    ASSERT_TRUE(wait_until([] { return config::flag_stopread_warm_power == 0; }));
    settle();
    const auto cycle = expected_cycle(page + 1);
    const auto log = sim.log();
    // A log that holds a whole number of cycles shows that the stop landed between cycles and
    // never cut one short.
    ASSERT_EQ(log.size() % cycle.size(), 0u) << log.size() << " requests";
    ASSERT_GE(log.size(), 2 * cycle.size());
    // Request i must equal cycle[i mod 13]. For example, request 14 is cycle[1], the fraction of
    // the first total.
    for (std::size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(std::make_pair(int{log[i].function}, log[i].reference), cycle[i % cycle.size()]) << "request " << i;
    expectIdleButtons();
    EXPECT_TRUE(boxes.boxes().empty());
    // The last read report is a success: a requested stop does not count as a failure.
    EXPECT_EQ(read_statuses.back(), 1);
}

// The same 13-request order is checked for heat systems 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Pages, WarmSystemCycle, ::testing::Values(0, 1, 2), tamris::test::numbered("Page"));

// A value row names the page read, the registers to set before the read, and the line values()
// must show afterwards.
struct ValueRow {
    const char* name;
    int page;
    std::function<void(tamris::sim::DeviceModel&)> set;
    const char* values;  // Тепло 1-3, Мощность 1-3, total heat, direction
};
void PrintTo(const ValueRow& row, std::ostream* out) { *out << row.name; }

class WarmSystemValue : public WarmSystemTab, public ::testing::WithParamInterface<ValueRow> {};

TEST_P(WarmSystemValue, IsShownAsTheTabConvertsIt) {
    // Everything the row does not set reads 0.
    for (int system = 1; system <= 3; ++system)
        for (int term = 1; term <= 3; ++term) {
            setTotal(system, term, 0.0f, 0.0f);
            sim.model().setFloat(heat_system_registers[system - 1].power[term - 1], 0.0f);
        }
    // The total heat is one register shared by all pages, so it is zeroed once.
    sim.model().setFloat(summa_warm_reg, 0.0f);
    // The row's setter runs after the zeroing so that its values win.
    GetParam().set(sim.model());
    selectPage(GetParam().page);
    // Exactly one cycle is read before the fields are compared.
    readCycles(GetParam().page);
    EXPECT_EQ(values(), QString::fromUtf8(GetParam().values));
}

// Direction code 1 reads "Обратный" and 2 reads "Не определен". Only the low 8 bits count, so
// 0x0101 reads as 1. An unknown code such as 3 leaves the text that was shown before. Total heat
// 12.3456 shows as "12.346".
INSTANTIATE_TEST_SUITE_P(
    Rows, WarmSystemValue,
    ::testing::Values(ValueRow{"WholeAndFractionSummed", 0,
                               [](auto& m) {
                                   // By this row's expected text, 449153 and 449159 are page 0's
                                   // first whole part and fraction: 1234 + 0.567 shows as
                                   // "1234.567".
                                   m.setFloat(449153, 1234.0f);
                                   m.setFloat(449159, 0.567f);
                               },
                               "1234.567 0.0 0.0 0.000 0.000 0.000 0.000 Прямой"},
                      ValueRow{"NegativeTotalOfFloorAndFraction", 1,
                               [](auto& m) {
                                   // On page 1, Тепло 2's whole part -6 and fraction 0.75 show as
                                   // -5.25. The whole part is a floor, so a negative total has a
                                   // positive fraction.
                                   m.setFloat(449167, -6.0f);
                                   m.setFloat(449173, 0.75f);
                               },
                               "0.0 -5.25 0.0 0.000 0.000 0.000 0.000 Прямой"},
                      ValueRow{"LargeWholeInPlainDecimals", 2,
                               [](auto& m) {
                                   // A float cannot hold 123456792.5, because its spacing at this
                                   // size is 8, yet the field shows the exact sum, so the two
                                   // parts are not added as a float.
                                   m.setFloat(449181, 123456792.0f);
                                   m.setFloat(449187, 0.5f);
                               },
                               "0.0 0.0 123456792.5 0.000 0.000 0.000 0.000 Прямой"},
                      ValueRow{"PowerInMegawatts", 0, [](auto& m) { m.setFloat(349153, 1234567.0f); },
                               "0.0 0.0 0.0 1.235 0.000 0.000 0.000 Прямой"},
                      ValueRow{"PowersOfPageThree", 2,
                               [](auto& m) {
                                   // Powers show divided by 1e6 with three decimals: 2000 gives
                                   // 0.002, -2500000 gives -2.500 and 1e9 gives 1000.000. By this
                                   // row's text, 349165 to 349169 are page 3's three powers.
                                   m.setFloat(349165, 2000.0f);
                                   m.setFloat(349167, -2500000.0f);
                                   m.setFloat(349169, 1e9f);
                               },
                               "0.0 0.0 0.0 0.002 -2.500 1000.000 0.000 Прямой"},
                      ValueRow{"TotalHeatAsRead", 1, [](auto& m) { m.setFloat(summa_warm_reg, 12.3456f); },
                               "0.0 0.0 0.0 0.000 0.000 0.000 12.346 Прямой"},
                      ValueRow{"Reverse", 0, [](auto& m) { m.set(direction_stream_reg, 1); },
                               "0.0 0.0 0.0 0.000 0.000 0.000 0.000 Обратный"},
                      ValueRow{"Undetermined", 0, [](auto& m) { m.set(direction_stream_reg, 2); },
                               "0.0 0.0 0.0 0.000 0.000 0.000 0.000 Не определен"},
                      // The low 8 bits: 0x0101 is code 1.
                      ValueRow{"DirectionFromTheLowByte", 0, [](auto& m) { m.set(direction_stream_reg, 0x0101); },
                               "0.0 0.0 0.0 0.000 0.000 0.000 0.000 Обратный"},
                      ValueRow{"UnknownDirectionKeepsTheText", 0, [](auto& m) { m.set(direction_stream_reg, 3); },
                               "0.0 0.0 0.0 0.000 0.000 0.000 0.000 Прямой"}),
    [](const auto& info) { return std::string(info.param.name); });

// A state row gives the page, the 32-bit word stored for that page's heat system, and the lamps
// that must be red.
struct StateRow {
    const char* name;
    int page;
    std::uint32_t word;
    std::vector<int> lit;
};
void PrintTo(const StateRow& row, std::ostream* out) { *out << row.name; }

class WarmSystemState : public WarmSystemTab, public ::testing::WithParamInterface<StateRow> {};

TEST_P(WarmSystemState, LightsExactlyTheIndicatorsOfItsBits) {
    // Another heat system's word must not show.
    for (int system = 1; system <= 3; ++system) ASSERT_TRUE(sim.model().setU32(state_warm(system), 0x3FFFF));
    ASSERT_TRUE(sim.model().setU32(state_warm(GetParam().page + 1), GetParam().word));
    selectPage(GetParam().page);
    readCycles(GetParam().page);
    // The whole list is compared, so an extra red lamp fails the row just as a missing one does.
    EXPECT_EQ(litBits(), GetParam().lit);
}

// Worked masks: 0x0A5 is binary 1010 0101, giving bits 0, 2, 5 and 7. 3U << 15 gives bits 15 and
// 16. 0xFFFC0000 sets only bits 18 to 31, which lie above the 18 lamps.
INSTANTIATE_TEST_SUITE_P(
    Rows, WarmSystemState,
    ::testing::Values(StateRow{.name = "Bit17IsSituationZero", .page = 0, .word = 1U << 17, .lit = {17}},
                      StateRow{.name = "Bit12IsSituationOne", .page = 1, .word = 1U << 12, .lit = {12}},
                      StateRow{.name = "FirstGroup", .page = 2, .word = 0x0A5, .lit = {0, 2, 5, 7}},
                      StateRow{.name = "EepromAndIdle", .page = 0, .word = 3U << 15, .lit = {15, 16}},
                      StateRow{.name = "HighBitsLightNothing", .page = 1, .word = 0xFFFC0000U, .lit = {}},
                      StateRow{.name = "AllEighteen",
                               .page = 2,
                               .word = 0x3FFFF,
                               .lit = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}}),
    [](const auto& info) { return std::string(info.param.name); });

// Page "1" to page "2" while a read of page 1's second power is on the bus: the reading ends, the seven values
// show "0.000" and the direction "Прямой", and nothing page 1's cycle read after the change reaches page 2's view.
TEST_F(WarmSystemTab, PageChangeInMidReadingEndsItAndDropsTheLateValues) {
    ASSERT_NO_FATAL_FAILURE(delayOnce(2'000'000, read_input, power2(1), 800));
    // Values that would show if a late result reached the view: all 18 state bits, direction 1
    // ("Обратный") and a total of 10 + 0.5.
    ASSERT_TRUE(sim.model().setU32(state_warm(1), 0x3FFFF));
    sim.model().set(direction_stream_reg, 1);
    setTotal(1, 1, 10.0f, 0.5f);
    tab->startread(0);
    // The page is changed only once the delayed request has actually been sent.
    ASSERT_TRUE(waitForRequest(read_input, power2(1)));
    selectPage(1);
    // config::warm follows the selected page index.
    EXPECT_EQ(config::warm, 1);
    // Unlike a stopread, an end caused by a page change leaves the flag at 1, which is why the
    // test waits for 1 here.
    ASSERT_TRUE(wait_until([] { return config::flag_stopread_warm_power == 1; }));
    ASSERT_TRUE(wait_until([&] { return !button("stopread")->isEnabled(); }));
    settle();
    // All seven fields read "0.000", including the total entries, and no lamp is lit even though
    // 0x3FFFF was stored.
    EXPECT_EQ(values(), QStringLiteral("0.000 0.000 0.000 0.000 0.000 0.000 0.000 Прямой"));
    EXPECT_EQ(litBits(), std::vector<int>{});
    EXPECT_TRUE(button("startread")->isEnabled());
    EXPECT_TRUE(boxes.boxes().empty());
    // Page 1's cycle was finished on the bus.
    const auto log = sim.log();
    // Exactly one cycle of heat system 1 is in the log. The cycle that was in flight ran to its
    // end, and no cycle was started for page 2.
    ASSERT_EQ(log.size(), expected_cycle(1).size());
}

// Leaving the main tab ends the reading at the next cycle's top and keeps the values last shown; a page change
// with no reading also keeps them.
TEST_F(WarmSystemTab, LeavingTheTabOrChangingThePageWhileIdleKeepsTheValues) {
    // Тепло 2 of system 1 is 3 + 0.25, shown as "3.25". Direction 2 shows "Не определен".
    setTotal(1, 2, 3.0f, 0.25f);
    sim.model().set(direction_stream_reg, 2);
    tab->startread(0);
    ASSERT_TRUE(waitCycles(1));
    // Any tab index other than tab_index counts as leaving the tab.
    config::tab_num = 4;
    ASSERT_TRUE(wait_until([&] { return !button("stopread")->isEnabled(); }));
    settle();
    EXPECT_EQ(entry(2)->text(), QStringLiteral("3.25"));
    EXPECT_EQ(label(QStringLiteral("direction_stream")), QStringLiteral("Не определен"));
    // This kind of end also leaves the flag at 1.
    EXPECT_EQ(config::flag_stopread_warm_power, 1);
    EXPECT_TRUE(boxes.boxes().empty());
    // The test comes back to the tab and changes the page without reading. The fields still hold
    // page 1's texts.
    config::tab_num = tab_index;
    selectPage(2);
    EXPECT_EQ(entry(2)->text(), QStringLiteral("3.25"));
    EXPECT_EQ(label(QStringLiteral("direction_stream")), QStringLiteral("Не определен"));
}

// reference picks one register from a heat system's table, and function gives the kind of request
// that fails there.
struct FailureRow {
    const char* name;
    std::function<int(const HeatSystemRegisters&)> reference;
    int function;
    bool ends;           // the reading ends with a box and "Команда не выполнена"
    const char* values;  // afterwards
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class WarmSystemFailure : public WarmSystemTab, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(WarmSystemFailure, FollowsTheValuesRule) {
    // Page 1 is heat system 2, found at index 1.
    const HeatSystemRegisters& reg = heat_system_registers[1];
    for (int system = 1; system <= 3; ++system)
        for (int term = 1; term <= 3; ++term) {
            // Every total is 1 + 0.5 ("1.5") and every power is 2e6 ("2.000"). The total heat 7
            // shows "7.000" and direction 1 shows "Обратный". A field that was not read therefore
            // stands out as "0.000" or as its old text.
            setTotal(system, term, 1.0f, 0.5f);
            sim.model().setFloat(heat_system_registers[system - 1].power[term - 1], 2e6f);
        }
    sim.model().setFloat(summa_warm_reg, 7.0f);
    sim.model().set(direction_stream_reg, 1);
    // An exception fault on the row's single register and function.
    sim.addFault(FaultRule{
        .kind = FaultKind::Exception, .function = GetParam().function, .reference = GetParam().reference(reg)});
    selectPage(1);
    tab->startread(1);
    if (GetParam().ends) {
        ASSERT_TRUE(wait_until([&] { return !button("stopread")->isEnabled(); }));
        settle();
        ASSERT_NO_FATAL_FAILURE(tamris::test::expect_one_error_box(
            boxes, QStringLiteral("Во время чтения возникли ошибки. Периодическое чтение остановлено.")));
        // There is a single read report, 0: no success was reported before the reading ended.
        EXPECT_EQ(read_statuses, std::vector<int>{0});
        EXPECT_EQ(config::flag_stopread_warm_power, 0);
        expectIdleButtons();
    } else {
        // A failure that does not end the reading lets the cycles go on, each reported as a
        // success.
        ASSERT_TRUE(waitCycles(2));
        EXPECT_EQ(read_statuses.back(), 1);
        EXPECT_TRUE(button("stopread")->isEnabled());
        EXPECT_TRUE(boxes.boxes().empty());
        // The reading is stopped so that it does not outlive the test.
        tab->stopread();
    }
    EXPECT_EQ(values(), QString::fromUtf8(GetParam().values));
}

// Worked order: fraction[1] fails right after Тепло 1's pair, so only "1.5" shows. power[2] fails
// after two powers have been read. The state word fails after all three powers, so the total heat
// stays "0.000". A failed total heat shows "error" and the cycle goes on. A failed direction keeps
// "Прямой".
INSTANTIATE_TEST_SUITE_P(
    Rows, WarmSystemFailure,
    ::testing::Values(FailureRow{"SilentFractionEnds", [](const auto& r) { return r.fraction[1]; }, read_holding, true,
                                 "1.5 0.000 0.000 0.000 0.000 0.000 0.000 Прямой"},
                      FailureRow{"SilentPowerEnds", [](const auto& r) { return r.power[2]; }, read_input, true,
                                 "1.5 1.5 1.5 2.000 2.000 0.000 0.000 Прямой"},
                      FailureRow{"SilentStateWordEnds", [](const auto& r) { return r.state; }, read_input, true,
                                 "1.5 1.5 1.5 2.000 2.000 2.000 0.000 Прямой"},
                      FailureRow{"SilentTotalHeatShowsError", [](const auto&) { return summa_warm_reg; }, read_input,
                                 false, "1.5 1.5 1.5 2.000 2.000 2.000 error Обратный"},
                      FailureRow{"SilentDirectionKeepsItsText", [](const auto&) { return direction_stream_reg; },
                                 read_input, false, "1.5 1.5 1.5 2.000 2.000 2.000 7.000 Прямой"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writing the totals -------------------------------------------------------------------------------------

struct WriteRow {
    // The row's test name.
    const char* name;
    // The page, 0 to 2, written on heat system page + 1.
    int page;
    std::vector<std::optional<const char*>> typed;  // per total: the text typed, or none (left as the program set it)
    std::vector<std::pair<int, float>> written;     // (register, value) in order
    // The write reports expected; {0} alone means nothing or not all of it was sent.
    std::vector<int> statuses;
};
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

class WarmSystemWrite : public WarmSystemTab, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WarmSystemWrite, SplitsEachTotalIntoFloorAndFraction) {
    // The entries start with the texts the program set, and no read is done first.
    selectPage(GetParam().page);
    for (int term = 1; term <= 3; ++term)
        if (const auto text = GetParam().typed[term - 1]) {
            // The text is selected first, so that insert replaces it instead of adding to it.
            entry(term)->selectAll();
            entry(term)->insert(QString::fromUtf8(*text));  // as typed: the user's edit signal fires
        }
    // The log is checked right after write returns, so the write's requests are finished by then.
    tab->write(GetParam().page);
    // The order is Тепло 1's whole part, then its fraction, then Тепло 2's pair, then Тепло 3's
    // pair.
    EXPECT_EQ(written(), GetParam().written);
    EXPECT_EQ(write_statuses, GetParam().statuses);
}

// Worked splits: 12.5 gives 12 and 0.5; " 3. " is trimmed and gives 3 and 0; ".125" gives 0 and
// 0.125; "-0.5" floors to -1 with 0.5. Text with no point, with a comma, with two points or with a
// trailing letter sends nothing, not even the valid totals. So does a whole part above 2^24 =
// 16777216.
INSTANTIATE_TEST_SUITE_P(
    Rows, WarmSystemWrite,
    ::testing::Values(
        WriteRow{.name = "PageThreeInOrder",
                 .page = 2,
                 .typed = {"12.5", "7.25", "0.5"},
                 .written =
                     {{449177, 12.0f}, {449183, 0.5f}, {449179, 7.0f}, {449185, 0.25f}, {449181, 0.0f}, {449187, 0.5f}},
                 .statuses = {0, 1}},
        WriteRow{
            .name = "NegativeIsFloorAndPositiveFraction",
            .page = 0,
            .typed = {"-5.25", " 3. ", ".125"},
            .written =
                {{449153, -6.0f}, {449159, 0.75f}, {449155, 3.0f}, {449161, 0.0f}, {449157, 0.0f}, {449163, 0.125f}},
            .statuses = {0, 1}},
        WriteRow{.name = "TypedZeroIsWritten",
                 .page = 1,
                 .typed = {"0.000", "0.000", "-0.5"},
                 .written =
                     {{449165, 0.0f}, {449171, 0.0f}, {449167, 0.0f}, {449173, 0.0f}, {449169, -1.0f}, {449175, 0.5f}},
                 .statuses = {0, 1}},
        WriteRow{.name = "TrailingLetterWritesNothing", .page = 0, .typed = {"1.5", "12.5x", "2.5"}, .statuses = {0}},
        WriteRow{.name = "TwoPointsWriteNothing", .page = 0, .typed = {"1.5", "2.5", "1.2.3"}, .statuses = {0}},
        WriteRow{.name = "NoPointWritesNothing", .page = 1, .typed = {"7", "1.5", "2.5"}, .statuses = {0}},
        WriteRow{.name = "DecimalCommaWritesNothing", .page = 2, .typed = {"1,5", "1.5", "2.5"}, .statuses = {0}},
        WriteRow{.name = "WholeBeyondASinglesExactRangeWritesNothing",
                 .page = 0,
                 .typed = {"1.5", "16777218.5", "2.5"},
                 .statuses = {0}},
        WriteRow{.name = "StartTextsAreNeverWritten",
                 .page = 0,
                 .typed = {std::nullopt, std::nullopt, std::nullopt},
                 .statuses = {0}},
        WriteRow{.name = "OnlyTheTypedTotalIsWritten",
                 .page = 1,
                 .typed = {std::nullopt, "3.5", std::nullopt},
                 .written = {{449167, 3.0f}, {449173, 0.5f}},
                 .statuses = {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Totals read and left untouched go back as the cells they were read from, not as their shown text (0.999999 is
// shown rounded, -3 + 1.000 as -2.0); an edited one goes as typed.
TEST_F(WarmSystemTab, UntouchedTotalsWriteBackTheCellsRead) {
    // These are heat system 2's cells, read through page 1 below.
    setTotal(2, 1, 100.0f, 0.123456f);
    setTotal(2, 2, -3.0f, 0.999999f);
    setTotal(2, 3, 5.0f, 0.0004f);
    selectPage(1);
    readCycles(1);
    // 100 + 0.123456 shows rounded to three decimals.
    EXPECT_EQ(entry(1)->text(), QStringLiteral("100.123"));
    // -3 + 0.999999 = -2.000001 shows as "-2.0".
    EXPECT_EQ(entry(2)->text(), QStringLiteral("-2.0"));
    entry(3)->selectAll();
    entry(3)->insert(QStringLiteral("8.75"));
    // The log and reports are cleared so that only the write is checked.
    sim.clearLog();
    write_statuses.clear();
    tab->write(1);
    // The untouched totals go back as the exact cells that were read (0.123456, not 0.123; -3 and
    // 0.999999, not -2 and 0). The edited one goes as typed, 8.75 giving 8 and 0.75.
    EXPECT_EQ(written(), (std::vector<std::pair<int, float>>{{449165, 100.0f},
                                                             {449171, 0.123456f},
                                                             {449167, -3.0f},
                                                             {449173, 0.999999f},
                                                             {449169, 8.0f},
                                                             {449175, 0.75f}}));
    EXPECT_EQ(write_statuses, (std::vector<int>{0, 1}));
}

// Another heat system's totals, left in the fields after a page change with no reading, are not this page's.
TEST_F(WarmSystemTab, TotalsOfAnotherPageAreNotWritten) {
    // The total is read through page 0, heat system 1.
    setTotal(1, 1, 4.0f, 0.5f);
    readCycles(0);
    // A page change with no reading keeps the texts, but they were read for heat system 1.
    selectPage(2);
    EXPECT_EQ(entry(1)->text(), QStringLiteral("4.5"));
    sim.clearLog();
    tab->write(2);
    // Writing page 2 sends nothing, and the report stops at 0.
    EXPECT_EQ(written(), (std::vector<std::pair<int, float>>{}));
    EXPECT_EQ(write_statuses, std::vector<int>{0});
    // Back on page 1 the same texts are page 1's own again.
    selectPage(0);
    write_statuses.clear();
    tab->write(0);
    // Six registers are written: three totals, each split over two cells.
    EXPECT_EQ(written().size(), 6u);
    EXPECT_EQ(write_statuses, (std::vector<int>{0, 1}));
}

// "Записать" during the reading: the reading is stopped and its cycle finished before the texts are taken, so
// nothing is read after the first write, the cycle's report does not stand for the write, and the cells written are
// those of the last cycle.
TEST_F(WarmSystemTab, WriteDuringTheReadingWaitsForTheCycleToEnd) {
    connectLink(2'000'000);
    // These are heat system 3's totals, the third one 5 + 0.5.
    setTotal(3, 1, 20.0f, 0.0625f);
    setTotal(3, 2, 0.0f, 0.0f);
    setTotal(3, 3, 5.0f, 0.5f);
    selectPage(2);
    tab->startread(2);
    ASSERT_TRUE(waitCycles(1));
    // The device value changes after the first cycle, so a shown "30.25" can only come from a
    // later cycle.
    setTotal(3, 1, 30.0f, 0.25f);
    ASSERT_TRUE(waitCycles(2));  // the second one read both parts after the change
    sim.clearLog();
    // A one-time 200 ms delay on a power read holds the cycle past its totals, so the write is
    // called while that cycle is still running.
    sim.addFault(FaultRule{
        .kind = FaultKind::Delay, .function = read_input, .reference = power1(3), .count = 1, .delayMs = 200});
    ASSERT_TRUE(waitForRequest(read_input, power1(3)));
    // The device refuses the write of Тепло 3's whole part.
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = write_multiple, .reference = warm3_whole(3)});
    write_statuses.clear();
    tab->write(2);
    // When write returns, the field already shows the last cycle's value, the text the write used.
    EXPECT_EQ(entry(1)->text(), QStringLiteral("30.25"));
    const auto log = sim.log();
    std::size_t first_write = 0;
    while (first_write < log.size() && log[first_write].function != write_multiple) ++first_write;
    ASSERT_LT(first_write, log.size());
    for (std::size_t i = first_write; i < log.size(); ++i) EXPECT_EQ(log[i].function, write_multiple) << i;
    // Тепло 3's whole part is refused, so its fraction is not written; the others go as read.
    EXPECT_EQ(written(), (std::vector<std::pair<int, float>>{
                             {449177, 30.0f}, {449183, 0.25f}, {449179, 0.0f}, {449185, 0.0f}, {449181, 5.0f}}));
    // Only 0 is recorded: the success report of the cycle that ended did not count as the write's
    // report.
    EXPECT_EQ(write_statuses, std::vector<int>{0});
    // The refusal is recorded in the error file, not shown in a box.
    EXPECT_TRUE(tamris::error_file_holds_error());
    settle();
    // It stays only 0 even after queued events have run.
    EXPECT_EQ(write_statuses, std::vector<int>{0});
    expectIdleButtons();
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace warm_system_test
