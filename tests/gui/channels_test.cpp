// The channels tab against the virtual device: the live reading of the selected channel, its state lamps, sub-tab
// changes under way, failures, and the parameter commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <chrono>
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
#include "tabs/channels.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/row_names.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"
#include "ui/lamp.h"

namespace channels_test {

using namespace std::chrono_literals;
using channels::channel_registers;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::test::settle;
using tamris::test::wait_until;

// Modbus function codes as they appear in the simulator's request log: 4 reads input registers, 3
// reads holding registers and 16 writes multiple registers. The log comparisons below match
// requests on these numbers.
constexpr int read_input = 4, read_holding = 3, write_multiple = 16;

// Object names of the twelve parameter entries. They are indexed like channel_registers[c].params,
// so write i goes to the register of param_names[i]; the bad-entry rows count their writes by this
// index.
const char* const param_names[] = {"contract_flow",  "contract_temp", "contract_pressure", "temp_hour",
                                   "temp_day",       "temp_month",    "pressure_hour",     "pressure_day",
                                   "pressure_month", "koe_hour",      "koe_day",           "koe_month"};
// Texts the entries show before any read, at the same index as param_names. The flow contract has
// three decimals, the temperature and pressure ones two, and the koe ones seven.
const char* const param_defaults[] = {"0.000", "0.00", "0.00", "0.00",      "0.00",      "0.00",
                                      "0.00",  "0.00", "0.00", "0.0000000", "0.0000000", "0.0000000"};
// Object names of the live-value labels. Channel 0 has no "flow" label, so expectDefaults skips
// that name there.
const char* const value_names[] = {"flow", "temp", "pressure", "density", "enthalpy", "mass"};

// (function, first register) of one live cycle of `channel`, in the order the device must see them.
std::vector<std::pair<int, int>> expected_cycle(int channel) {
    const auto& reg = channel_registers[channel];
    std::vector<std::pair<int, int>> cycle;
    // Channel 0 reads no flow, so its cycle has 7 requests; every other channel has 8: flow, four
    // values, mass, mass fraction and state.
    if (channel != 0) cycle.emplace_back(read_input, reg.flow);
    for (int reference : {reg.temp, reg.pressure, reg.density, reg.enthalpy}) cycle.emplace_back(read_input, reference);
    // Mass and its fraction are read as holding registers, while every other live value is read as
    // an input register.
    cycle.emplace_back(read_holding, reg.mass);
    cycle.emplace_back(read_holding, reg.mass_fraction);
    cycle.emplace_back(read_input, reg.state);
    return cycle;
}

// Fixture for every test here. It opens the link, builds a live Tab10 wired to the stop and read
// flags, records statuses and counts cycles through the start command's text variable. The
// simulator log is cleared last, so each test's log holds only its own requests.
class ChannelsTab : public tamris::test::TabTest<Tab10> {
protected:
    void SetUp() override {
        // Wrapped so that a fatal failure inside the helper ends SetUp and the test body is not
        // run.
        ASSERT_NO_FATAL_FAILURE(openLink(100'000));
        // The tab is made live as number 2. The leaving test relies on this when it sets
        // config::tab_num to 3 and then back to 2.
        makeLiveTab(2, {&config::flag_stopread_channels, &config::flag_read_channels});
        tab->resize(1437, 780);
        // Statuses gathered from here on are checked by the tests: 1 for a command that succeeded,
        // 0 for "Команда не выполнена" or a command just begun.
        ASSERT_NO_FATAL_FAILURE(recordStatuses(3));
        // Cycles are counted through the third command variable, and waitCycles relies on that
        // count. The ASSERT stops the setup if the variable is not the start text.
        start_variable = tab->commandVariables()[2];
        ASSERT_EQ(start_variable->get(), QStringLiteral("Старт чтения данных"));
        countCycles(start_variable);
        // Everything setup sent is cleared, so log sizes and orders compared later start at the
        // test's own first request.
        sim.clearLog();
    }
    QString value(const char* name) { return label(name); }
    QLineEdit* entry(const char* name) { return widget<QLineEdit>(name); }
    // The eight lamps as "10100000", lamp 0 first.
    QString lamps() {
        QString bits;
        for (int bit = 0; bit < 8; ++bit)
            bits += widget<tamris::ui::Lamp>(QStringLiteral("lamp%1").arg(bit))->isOn() ? '1' : '0';
        return bits;
    }
    void type(const char* name, const QString& text) { tamris::test::type_keys(entry(name), text); }
    // Changing the notebook page must move tab->channel() at once. The ASSERT stops a test that
    // would otherwise check the wrong channel's view.
    void select(int channel) {
        tab->notebook()->setCurrentIndex(channel);
        ASSERT_EQ(tab->channel(), channel);
    }

    // The reading has ended once the worker clears flag_read_channels. The result is whether that
    // happened within wait_until's wait, and callers assert on it.
    bool waitEnded() {
        return wait_until([] { return config::flag_read_channels == 0; });
    }
    // Idle means only start can be pressed. This is checked after every way a reading can end:
    // stop, failure, leaving the tab or changing sub-tab.
    void expectIdleButtons() {
        EXPECT_TRUE(button("startread")->isEnabled());
        EXPECT_FALSE(button("stopread")->isEnabled());
    }
    // Checks the view as freshly built: values "0.000", entries at their default texts, empty
    // sources and dark lamps. Used to prove that late updates from a discarded view never reached
    // the widgets.
    void expectDefaults() {
        for (const char* name : value_names)
            if (tab->channel() != 0 || std::string(name) != "flow") {
                EXPECT_EQ(value(name), QStringLiteral("0.000"));
            }
        for (int i = 0; i < channels::param_count; ++i)
            EXPECT_EQ(entry(param_names[i])->text(), QString::fromLatin1(param_defaults[i])) << param_names[i];
        EXPECT_EQ(value("temp_source"), QString());
        EXPECT_EQ(value("pressure_source"), QString());
        EXPECT_EQ(lamps(), QStringLiteral("00000000"));
    }
    // The channel's whole holding block and its point-source register, as the device holds them.
    std::vector<std::uint16_t> cells(int channel) {
        std::vector<std::uint16_t> result;
        for (int r = channels::channel_block(channel); r < channels::channel_block(channel) + 28; ++r)
            result.push_back(*sim.model().get(r));
        result.push_back(*sim.model().get(channel_registers[channel].sources));
        return result;
    }
    // One whole cycle read and shown, then the reading stopped and ended.
    void readOneCycle(int channel) {
        select(channel);
        tab->startread(channel);
        ASSERT_TRUE(waitCycles(1));
        tab->stopread();
        ASSERT_TRUE(waitEnded());
        settle();
    }

    // Collects the message boxes the tab opens; empty means no error box was shown.
    tamris::test::BoxRecorder boxes;
    tamris::ui::TextVariable* start_variable = nullptr;
};

// ---- live reading -------------------------------------------------------------------------------------------

class ChannelsCycle : public ChannelsTab, public ::testing::WithParamInterface<int> {};

// Stops after at least two cycles and checks the log is whole cycles in the expected order. For
// channel 1 that is 8 requests per cycle, so 16 or 24 and never 20.
TEST_P(ChannelsCycle, ReadsItsRegistersInOrderAndChannelZeroHasNoFlow) {
    const int channel = GetParam();
    select(channel);
    // The flow label exists exactly when the channel is not 0.
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("flow")) == nullptr, channel == 0);
    tab->startread(channel);
    // The buttons switch as soon as startread returns, before any request completes.
    EXPECT_FALSE(button("startread")->isEnabled());
    EXPECT_TRUE(button("stopread")->isEnabled());
    EXPECT_EQ(config::flag_read_channels, 1);
    ASSERT_TRUE(waitCycles(2));
    tab->stopread();
    ASSERT_TRUE(waitEnded());
    settle();
    const auto cycle = expected_cycle(channel);
    const auto log = sim.log();
    ASSERT_GE(log.size(), 2 * cycle.size());
    // A stop never cuts a cycle short, so the request count is a multiple of the cycle length.
    ASSERT_EQ(log.size() % cycle.size(), 0u) << log.size() << " requests";
    for (std::size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(std::make_pair(int{log[i].function}, log[i].reference), cycle[i % cycle.size()]) << "request " << i;
    // After a stop that ended a running cycle, the stop flag has been reset to 0 by the time the
    // reading ends.
    EXPECT_EQ(config::flag_stopread_channels, 0);
    expectIdleButtons();
    EXPECT_TRUE(boxes.boxes().empty());
    for (int status : statuses) EXPECT_EQ(status, 1);
}

// Channel 0 covers the cycle without flow; channels 1 and 6 cover the full one. numbered names the
// instances.
INSTANTIATE_TEST_SUITE_P(Channels, ChannelsCycle, ::testing::Values(0, 1, 6), tamris::test::numbered("Channel"));

// One shown-value case: the register setter runs before the reading starts, and then the label
// `field` must read `shown`.
struct ValueRow {
    const char* name;
    int channel;
    std::function<void(tamris::sim::DeviceModel&)> set;
    const char* field;
    const char* shown;
};
// Lets gtest print a row by its name in failure messages instead of dumping its bytes.
void PrintTo(const ValueRow& row, std::ostream* out) { *out << row.name; }

class ChannelsValue : public ChannelsTab, public ::testing::WithParamInterface<ValueRow> {};

// The value is set before readOneCycle, so the very first cycle reads it.
TEST_P(ChannelsValue, IsShownAsTheTabConvertsIt) {
    GetParam().set(sim.model());
    readOneCycle(GetParam().channel);
    EXPECT_EQ(value(GetParam().field), QString::fromUtf8(GetParam().shown));
}

// Worked conversions: flow 1.0 is multiplied by 3.6 to give "3.600", enthalpy 2500000 is divided
// by 1000 to give "2500.000", and temperature 4.9996 is rounded to three decimals as "5.000". Mass
// is the whole register plus the fraction register, so 1234 and 0.5678 give "1234.5678".
INSTANTIATE_TEST_SUITE_P(
    Rows, ChannelsValue,
    ::testing::Values(
        ValueRow{"FlowInTonnesPerHour", 2, [](auto& m) { m.setFloat(channels::consamption_2_reg, 1.0f); }, "flow",
                 "3.600"},
        // Taken from its three-decimal text: 2.7778 is 2.778 before the scaling, so 10.001 and not 10.000.
        ValueRow{"FlowFromThreeDecimals", 5, [](auto& m) { m.setFloat(channels::consamption_5_reg, 2.7778f); }, "flow",
                 "10.001"},
        ValueRow{"EnthalpyInKilojoules", 1, [](auto& m) { m.setFloat(channels::enthalpy_1_reg, 2500000.0f); },
                 "enthalpy", "2500.000"},
        ValueRow{"TemperatureAsRead", 0, [](auto& m) { m.setFloat(channels::temp_0_reg, 4.9996f); }, "temp", "5.000"},
        ValueRow{"PressureAsRead", 3, [](auto& m) { m.setFloat(channels::pressure_3_reg, 0.59996f); }, "pressure",
                 "0.600"},
        ValueRow{"DensityAsRead", 4, [](auto& m) { m.setFloat(channels::density_4_reg, 977.75f); }, "density",
                 "977.750"},
        ValueRow{"MassWholeAndFraction", 3,
                 [](auto& m) {
                     // The whole and fractional parts of the mass sit in two registers, both read
                     // as holding registers.
                     m.setFloat(channels::full_watrer_3_reg, 1234.0f);
                     m.setFloat(channels::full_watrer_float_3_reg, 0.5678f);
                 },
                 "mass", "1234.5678"},
        ValueRow{"MassOfChannelZero", 0,
                 [](auto& m) {
                     // 100000 and 0.25 are exact in a float, so the sum shows with no rounding
                     // noise.
                     m.setFloat(channels::full_watrer_0_reg, 100000.0f);
                     m.setFloat(channels::full_watrer_float_0_reg, 0.25f);
                 },
                 "mass", "100000.25"},
        ValueRow{"MassWithoutFractionKeepsOneDecimal", 6,
                 [](auto& m) {
                     // A zero fraction still leaves one decimal: "12.0", not "12" or "12.0000".
                     m.setFloat(channels::full_watrer_6_reg, 12.0f);
                     m.setFloat(channels::full_watrer_float_6_reg, 0.0f);
                 },
                 "mass", "12.0"},
        // Each part is taken with four decimals: 0.1 + 0.2 is the double 0.30000000000000004.
        ValueRow{"MassSumAsTheDoubleItIs", 1,
                 [](auto& m) {
                     // The registers hold the floats nearest 0.1 and 0.2. Only by passing through
                     // four-decimal text do they become the doubles 0.1 and 0.2 whose sum is
                     // shown.
                     m.setFloat(channels::full_watrer_1_reg, 0.1f);
                     m.setFloat(channels::full_watrer_float_1_reg, 0.2f);
                 },
                 "mass", "0.30000000000000004"}),
    [](const auto& info) { return std::string(info.param.name); });

// Within one reading, each state value lights exactly the lamps of its bits 0 to 7.
TEST_F(ChannelsTab, StateValueLightsExactlyTheLampsOfItsBits) {
    // Only the low byte drives the lamps. 0x0105 lights bits 0 and 2 and ignores bit 8, and 0xFF00
    // lights nothing.
    const std::pair<std::uint16_t, const char*> rows[] = {
        {0x0001, "10000000"}, {0x0002, "01000000"}, {0x0004, "00100000"}, {0x0008, "00010000"},
        {0x0010, "00001000"}, {0x0020, "00000100"}, {0x0040, "00000010"}, {0x0080, "00000001"},
        {0x0105, "10100000"}, {0xFF00, "00000000"}, {0x00FF, "11111111"}, {0x0000, "00000000"},
    };
    // A single reading runs across all rows; only the state register changes between them.
    select(5);
    tab->startread(5);
    for (const auto& [state, lit] : rows) {
        const QString shown = QString::fromLatin1(lit);
        // Changed while the reading runs, so a later cycle picks up the new value.
        sim.model().set(channels::state_channel_5_reg, state);
        // Reports of cycles that read the old value may still be on their way to the window under load: the lamps
        // are awaited, and must then stay as they are over two more whole cycles.
        EXPECT_TRUE(tamris::test::wait_until([&] { return lamps() == shown; }))
            << "state 0x" << std::hex << state << " shows " << lamps().toStdString();
        ASSERT_TRUE(waitCycles(2));
        EXPECT_EQ(lamps(), shown) << "state 0x" << std::hex << state;
    }
    tab->stopread();
    ASSERT_TRUE(waitEnded());
}

struct SwitchRow {
    const char* name;
    std::vector<int> channels;  // selected one after another while channel 1's cycle is under way
};
void PrintTo(const SwitchRow& row, std::ostream* out) { *out << row.name; }

class ChannelsSwitch : public ChannelsTab, public ::testing::WithParamInterface<SwitchRow> {};

// Channel 1's cycle is held at its pressure read when another sub-tab is chosen; everything that cycle still
// reads afterwards belongs to a view that is gone, even when channel 1 is chosen again.
TEST_P(ChannelsSwitch, LateUpdatesOfTheOldViewAreDropped) {
    // Holds channel 1's pressure read, so the sub-tab changes happen while that cycle is still
    // running.
    ASSERT_NO_FATAL_FAILURE(delayOnce(2'000'000, read_input, channels::pressure_1_reg, 400));
    auto& m = sim.model();
    // Values that would show as non-default if a late update leaked: flow "3.600", every lamp lit
    // and enthalpy "2500.000". expectDefaults catches any of them.
    m.setFloat(channels::consamption_1_reg, 1.0f);
    m.set(channels::state_channel_1_reg, 0x00FF);
    m.setFloat(channels::enthalpy_1_reg, 2500000.0f);
    select(1);
    tab->startread(1);
    // Sub-tabs change only once the held pressure request has reached the device, so the cycle is
    // surely under way.
    ASSERT_TRUE(waitForRequest(read_input, channels::pressure_1_reg));
    for (int channel : GetParam().channels) select(channel);
    // The typed text must survive the old reading's end, which shows that ending does not reset
    // the entries.
    type("contract_flow", QStringLiteral("5"));  // typed before the old reading has ended
    ASSERT_TRUE(waitEnded());
    settle();
    EXPECT_EQ(entry("contract_flow")->text(), QStringLiteral("5"));
    // Put back to its default text, so expectDefaults can check every other field.
    entry("contract_flow")->setText(QStringLiteral("0.000"));
    expectDefaults();
    expectIdleButtons();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(config::flag_stopread_channels, 1);  // as after "Останов", until the next start
    for (int status : statuses) EXPECT_EQ(status, 1);
    // The old cycle was finished and no other begun: nothing read for the new view.
    const std::size_t requests = sim.log().size();
    // Exactly one cycle of channel 1, 8 requests. Changing sub-tab stopped the reading after its
    // current cycle, and choosing channel 1 again did not restart it.
    EXPECT_EQ(requests, expected_cycle(1).size());
    // Destroying the tab joins the worker; an unchanged log afterwards shows nothing was still in
    // flight.
    tab.reset();
    EXPECT_EQ(sim.log().size(), requests);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelsSwitch,
                         ::testing::Values(SwitchRow{"ToChannel3", {3}}, SwitchRow{"ToChannel3AndBack", {3, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelsTab, LeavingTheTabStopsTheReadingAndKeepsTheValues) {
    sim.model().setFloat(channels::temp_4_reg, 41.25f);
    sim.model().set(channels::state_channel_4_reg, 0x0004);
    select(4);
    tab->startread(4);
    ASSERT_TRUE(waitCycles(1));
    // Another tab number becomes current, which ends the reading after its cycle.
    config::tab_num = 3;
    ASSERT_TRUE(waitEnded());
    settle();
    // Counted after the end, so the check after reset covers both the way back and the teardown.
    const std::size_t requests = sim.log().size();
    // Returning to the tab does not restart the reading; the buttons stay idle.
    config::tab_num = 2;
    settle();
    expectIdleButtons();
    // 41.25 shows as "41.250", and state 0x0004 lights lamp 2 only.
    EXPECT_EQ(value("temp"), QStringLiteral("41.250"));
    EXPECT_EQ(lamps(), QStringLiteral("00100000"));
    // Leaving the tab leaves the stop flag set, unlike a stop that ended a running cycle.
    EXPECT_EQ(config::flag_stopread_channels, 1);
    for (int status : statuses) EXPECT_EQ(status, 1);
    EXPECT_TRUE(boxes.boxes().empty());
    tab.reset();  // joins the worker: it read nothing after its end, nor on the way back
    EXPECT_EQ(sim.log().size(), requests);
}

TEST_F(ChannelsTab, StopWithNothingRunningThenAStartRunsNormally) {
    // A stop with no reading running only sets the stop flag; there is no worker to end.
    tab->stopread();
    settle();
    expectIdleButtons();
    EXPECT_TRUE(statuses.empty());  // the stop button reports nothing
    EXPECT_EQ(config::flag_stopread_channels, 1);
    tab->startread(0);
    // Starting clears the stop flag before startread returns.
    EXPECT_EQ(config::flag_stopread_channels, 0);
    ASSERT_TRUE(waitCycles(2));
    tab->stopread();
    ASSERT_TRUE(waitEnded());
}

// "Останов" while channel 2's temperature read is under way: the rest of the cycle is still read and shown, and a
// failure in it brings no box.
TEST_F(ChannelsTab, StopInMidCycleFinishesTheCycleQuietly) {
    // Holds the temperature read, so the stop arrives mid-cycle.
    ASSERT_NO_FATAL_FAILURE(delayOnce(2'000'000, read_input, channels::temp_2_reg, 300));
    // The state register is the last read of the cycle, so the failure comes after the stop and
    // tests that a stopped cycle reports quietly.
    sim.addFault(
        FaultRule{.kind = FaultKind::Exception, .function = read_input, .reference = channels::state_channel_2_reg});
    // 167480 shows as "167.480" only if the enthalpy read after the stop was still shown.
    sim.model().setFloat(channels::enthalpy_2_reg, 167480.0f);
    select(2);
    tab->startread(2);
    ASSERT_TRUE(waitForRequest(read_input, channels::temp_2_reg));
    tab->stopread();
    expectIdleButtons();
    ASSERT_TRUE(waitEnded());
    settle();
    EXPECT_EQ(value("enthalpy"), QStringLiteral("167.480"));
    EXPECT_TRUE(boxes.boxes().empty());
    // Neither the stop nor the failed end of the cycle reported a status.
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(config::flag_stopread_channels, 0);
    expectIdleButtons();
}

// One failing case: the fault injected, the channel read, and the label texts expected once the
// reading has ended.
struct FailureRow {
    const char* name;
    int channel;
    FaultRule fault;
    std::vector<std::pair<const char*, const char*>> shown;  // fields and their texts afterwards
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class ChannelsFailure : public ChannelsTab, public ::testing::WithParamInterface<FailureRow> {};

// A value that must be a number ends the reading with one box and "Команда не выполнена"; what was shown stays.
TEST_P(ChannelsFailure, EndsTheReadingWithOneBox) {
    // Added before the start, so the first cycle meets the fault.
    sim.addFault(GetParam().fault);
    auto& m = sim.model();
    // Temperature 12.5 shows as "12.500" and enthalpy 50000 as "50.000". These tell fields read
    // before the failure from fields never reached, which keep "0.000".
    m.setFloat(channel_registers[GetParam().channel].temp, 12.5f);
    m.setFloat(channel_registers[GetParam().channel].enthalpy, 50000.0f);
    select(GetParam().channel);
    tab->startread(GetParam().channel);
    // The reading ends by itself; no stop is sent.
    ASSERT_TRUE(waitEnded());
    settle();
    ASSERT_NO_FATAL_FAILURE(tamris::test::expect_one_error_box(
        boxes, QStringLiteral("Во время чтения возникли ошибки. Периодическое чтение остановлено.")));
    EXPECT_EQ(statuses, std::vector<int>{0});  // "Команда не выполнена"
    EXPECT_EQ(config::flag_stopread_channels, 0);
    expectIdleButtons();
    for (const auto& [field, text] : GetParam().shown) EXPECT_EQ(value(field), QString::fromLatin1(text)) << field;
}

// Temperature, pressure and density failures show "error" and the cycle goes on. Flow, enthalpy,
// mass fraction and state failures end the reading. SilentFlow fails on the first read of channel
// 2, so temp stays "0.000". MassFraction leaves mass at "0.000" even though the whole part was
// read.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChannelsFailure,
    ::testing::Values(
        FailureRow{"SilentFlow",
                   2,
                   {.kind = FaultKind::NoReply, .function = read_input, .reference = channels::consamption_2_reg},
                   {{"flow", "0.000"}, {"temp", "0.000"}}},
        // The whole device silent on channel 0: three fields say so, then the enthalpy read ends the reading.
        FailureRow{"SilentDeviceOnChannelZero",
                   0,
                   {.kind = FaultKind::NoReply},
                   {{"temp", "error"}, {"pressure", "error"}, {"density", "error"}, {"enthalpy", "0.000"}}},
        FailureRow{
            "MassFraction",
            4,
            {.kind = FaultKind::Exception, .function = read_holding, .reference = channels::full_watrer_float_4_reg},
            {{"temp", "12.500"}, {"enthalpy", "50.000"}, {"mass", "0.000"}}},
        FailureRow{"StateRegister",
                   6,
                   {.kind = FaultKind::NoReply, .function = read_input, .reference = channels::state_channel_6_reg},
                   {{"temp", "12.500"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelsTab, SilentTemperatureShowsErrorWhileTheReadingGoesOn) {
    // Only channel 4's temperature is silent; every other register answers.
    sim.addFault(FaultRule{.kind = FaultKind::NoReply, .function = read_input, .reference = channels::temp_4_reg});
    sim.model().setFloat(channels::pressure_4_reg, 0.5f);
    select(4);
    tab->startread(4);
    ASSERT_TRUE(waitCycles(1));
    // The field shows "error" while the reading carries on.
    EXPECT_EQ(value("temp"), QStringLiteral("error"));
    EXPECT_EQ(value("pressure"), QStringLiteral("0.500"));
    // Changed mid-reading, so a later cycle has to show it; this proves cycles keep running after
    // the failing read.
    sim.model().setFloat(channels::pressure_4_reg, 0.625f);
    ASSERT_TRUE(wait_until([&] { return value("pressure") == QStringLiteral("0.625"); }));
    ASSERT_TRUE(waitCycles(1));
    // After the failures the reading is still running, and no status 0 or box has appeared.
    EXPECT_EQ(config::flag_read_channels, 1);
    EXPECT_EQ(value("temp"), QStringLiteral("error"));
    for (int status : statuses) EXPECT_EQ(status, 1);
    EXPECT_TRUE(boxes.boxes().empty());
    tab->stopread();
    ASSERT_TRUE(waitEnded());
}

// ---- parameters ---------------------------------------------------------------------------------------------

TEST_F(ChannelsTab, ReadParamsReadsTheBlockInOrderThenThePointSources) {
    auto& m = sim.model();
    // 0x0041 gives temp_source "1" and pressure_source "4": the low hex digit feeds temperature
    // and the next one feeds pressure.
    m.set(channels::temp_pressure_3_reg, 0x0041);
    m.setFloat(channels::koe_hour_3_reg, 0.5f);
    m.setFloat(channels::temp_contract_3_reg, 70.0f);
    m.setFloat(channels::consamption_contract_3_reg, 9.0125f);
    select(3);
    const auto started = std::chrono::steady_clock::now();
    // readparams is synchronous: its whole log and its shown texts are checked as soon as it
    // returns, with no waiting.
    tab->readparams(3);
    std::vector<int> read;
    for (const auto& entry : sim.log()) {
        EXPECT_EQ(entry.function, read_holding);
        read.push_back(entry.reference);
    }
    // The twelve parameter reads come in param_names order, not address order: the second read has
    // a higher address than the fourth. The point-source register is read last.
    EXPECT_EQ(read, (std::vector<int>{449309, 449315, 449323, 449317, 449319, 449321, 449325, 449327, 449329, 449331,
                                      449333, 449335, 400150}));
    ASSERT_FALSE(sim.log().empty());
    EXPECT_GE(sim.log().front().time - started, 800ms);  // both pauses come before the bus
    EXPECT_EQ(value("temp_source"), QStringLiteral("1"));
    EXPECT_EQ(value("pressure_source"), QStringLiteral("4"));
    // A read koe value shows six decimals, although the default text has seven.
    EXPECT_EQ(entry("koe_hour")->text(), QStringLiteral("0.500000"));
    EXPECT_EQ(entry("contract_temp")->text(), QStringLiteral("70.00"));
    EXPECT_EQ(entry("contract_flow")->text(), QStringLiteral("9.012"));  // the single nearest 9.0125 is below it
    // A 0 is recorded when a command starts and a 1 when it succeeds. A failed command leaves only
    // the 0.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    EXPECT_EQ(config::flag_stopread_channels, 0);
    // Reading parameters writes nothing back.
    EXPECT_TRUE(writes().empty());
}

// One param-read fault: the register that fails, the entry texts afterwards and the temp_source
// text afterwards.
struct ParamReadFailureRow {
    const char* name;
    int reference;
    std::vector<std::pair<const char*, const char*>> entries;  // entry texts afterwards
    const char* temp_source;
};
void PrintTo(const ParamReadFailureRow& row, std::ostream* out) { *out << row.name; }

class ChannelsParamReadFailure : public ChannelsTab, public ::testing::WithParamInterface<ParamReadFailureRow> {};

// Done only when all thirteen reads succeeded.
TEST_P(ChannelsParamReadFailure, IsNotDone) {
    // Only the named read fails; the other twelve answer.
    sim.addFault(FaultRule{.kind = FaultKind::Exception, .function = read_holding, .reference = GetParam().reference});
    // koe_month is read last of the twelve, so "0.250000" shows the reads after a failed one still
    // happen.
    sim.model().setFloat(channels::koe_month_1_reg, 0.25f);
    select(1);
    tab->readparams(1);
    for (const auto& [name, text] : GetParam().entries)
        EXPECT_EQ(entry(name)->text(), QString::fromLatin1(text)) << name;
    EXPECT_EQ(value("temp_source"), QString::fromLatin1(GetParam().temp_source));
    // Only the starting 0 is recorded; the command is not done.
    EXPECT_EQ(statuses, std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelsParamReadFailure,
                         ::testing::Values(ParamReadFailureRow{"OneValueShowsErrorAndTheRestIsRead",
                                                               channels::pressure_day_1_reg,
                                                               {{"pressure_day", "error"}, {"koe_month", "0.250000"}},
                                                               "1"},
                                           ParamReadFailureRow{"PointSourcesKeepTheirText",
                                                               channels::temp_pressure_1_reg,
                                                               {{"pressure_day", "0.60"}, {"koe_month", "0.250000"}},
                                                               ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default texts all parse to zero, so each of the twelve registers receives 0.0f.
TEST_F(ChannelsTab, WriteParamsWithDefaultsWritesZeroToTheTwelveRegistersInOrder) {
    select(6);
    tab->writeparams(6);
    const auto written = writes();
    ASSERT_EQ(written.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        // Writes go in params order, one request per parameter.
        EXPECT_EQ(written[i].reference, channel_registers[6].params[i]) << i;
        EXPECT_EQ(sim.model().getFloat(channel_registers[6].params[i]), 0.0f) << i;
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
}

// 0.555 is shown "0.56" and 0.8333333 "0.833333": untouched, they go back as the cells they were read from; an
// edited field is written as typed.
TEST_F(ChannelsTab, ReadThenWriteLeavesEveryCellAsItWas) {
    select(2);
    // Captured before the read, so the check covers the full read-then-write round trip.
    const auto before = cells(2);
    tab->readparams(2);
    // 0.555 is shown as "0.56". Parsing that text back would change the cell, so an equal result
    // proves untouched entries write back their original words.
    ASSERT_EQ(entry("contract_pressure")->text(), QStringLiteral("0.56"));
    tab->writeparams(2);
    EXPECT_EQ(writes().size(), 12u);
    EXPECT_EQ(cells(2), before);
    // Two commands, each reporting 0 at its start and 1 at its end.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));

    // Only koe_day is edited; the other eleven entries are still untouched.
    type("koe_day", QStringLiteral("0.75"));
    tab->writeparams(2);
    EXPECT_EQ(sim.model().getFloat(channels::koe_day_2_reg), 0.75f);
    auto expected = before;
    // 0.75 as an IEEE-754 single is 0x3F400000. The high word sits in the lower register, so only
    // these two cells differ from before.
    expected[channels::koe_day_2_reg - channels::channel_block(2)] = 0x3F40;
    expected[channels::koe_day_2_reg - channels::channel_block(2) + 1] = 0x0000;
    EXPECT_EQ(cells(2), expected);
}

struct BadEntryRow {
    const char* name;
    const char* field;
    const char* text;
    // Equals the bad field's index in param_names: a bad text stops the command before its own
    // write.
    std::size_t written;  // writes made before the command ended
};
void PrintTo(const BadEntryRow& row, std::ostream* out) { *out << row.name; }

class ChannelsBadEntry : public ChannelsTab, public ::testing::WithParamInterface<BadEntryRow> {};

TEST_P(ChannelsBadEntry, EndsTheWriteThere) {
    select(1);
    type(GetParam().field, QString::fromLatin1(GetParam().text));
    tab->writeparams(1);
    const auto written = writes();
    // temp_hour is index 3, so writes 0 to 2 are made. contract_flow is index 0, so none are made.
    // An empty koe_month, index 11, stops after 11 writes.
    ASSERT_EQ(written.size(), GetParam().written);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i].reference, channel_registers[1].params[i]);
    // A bad entry fails the command with a status of 0 but opens no box.
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelsBadEntry,
                         ::testing::Values(BadEntryRow{"DecimalComma", "temp_hour", "1,5", 3},
                                           BadEntryRow{"ErrorText", "contract_flow", "error", 0},
                                           BadEntryRow{"Empty", "koe_month", "", 11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelsTab, FailedWriteStillMakesTheOtherWrites) {
    // Rejects only the write of temp_day, index 4 of the twelve.
    sim.addFault(
        FaultRule{.kind = FaultKind::Exception, .function = write_multiple, .reference = channels::temp_day_5_reg});
    select(5);
    tab->writeparams(5);
    // The writes after the failed one are still sent, all twelve in total, but the command is
    // reported as not done.
    EXPECT_EQ(writes().size(), 12u);
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_TRUE(tamris::error_file_holds_error());
}

// The command asks the reading to stop while a cycle is held in a slow read; its own reads wait for that cycle's
// end instead of interleaving with it, and the reading stays stopped.
TEST_F(ChannelsTab, ParamCommandDuringTheReadingWaitsForItsEnd) {
    // Holds channel 1's flow read, its first request, so the parameter command arrives while the
    // cycle is running.
    ASSERT_NO_FATAL_FAILURE(delayOnce(3'000'000, read_input, channels::consamption_1_reg, 1200));
    // Replies that differ from their predecessor: the link confirms an equal one by silence, at the pace of the
    // slowest exchange it has seen, and the held read is slow on purpose.
    for (int i = 0; i < channels::param_count; ++i)
        sim.model().setFloat(channel_registers[1].params[i], 1.0f + static_cast<float>(i));
    select(1);
    tab->startread(1);
    // The command is issued only once the held request has reached the device.
    ASSERT_TRUE(waitForRequest(read_input, channels::consamption_1_reg));
    // Returns only after the held cycle has ended and its own thirteen reads are done.
    tab->readparams(1);
    EXPECT_EQ(statuses.back(), 1);
    EXPECT_EQ(config::flag_stopread_channels, 0);
    // The command stopped the reading and did not restart it, and the stop flag was reset.
    EXPECT_EQ(config::flag_read_channels, 0);
    expectIdleButtons();
    const auto log = sim.log();
    const auto cycle = expected_cycle(1);
    // One whole cycle of 8 requests, then the 13 parameter reads, with no interleaving.
    ASSERT_EQ(log.size(), cycle.size() + 13);
    for (std::size_t i = 0; i < cycle.size(); ++i)
        EXPECT_EQ(std::make_pair(int{log[i].function}, log[i].reference), cycle[i]) << "request " << i;
    // The first request after the cycle is the first parameter, the flow contract.
    EXPECT_EQ(log[cycle.size()].reference, channels::consamption_contract_1_reg);
    // koe_month is parameter 11 and holds 1 + 11 = 12.0, shown with six decimals.
    EXPECT_EQ(entry("koe_month")->text(), QStringLiteral("12.000000"));
    settle();
    tab.reset();
    // After the tab and its worker are gone, no further request has been sent.
    EXPECT_EQ(sim.log().size(), log.size());
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace channels_test
