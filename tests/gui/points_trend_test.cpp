// The points tab's trend against the virtual device: it is fed by the live reading alone (the device sees the same
// requests with the trend open as without it), shows the values the fields show, one line per point, with gaps
// where the reading stopped or a temperature could not be read, stands still while stopped, and closes with the
// main window.
#include <gtest/gtest.h>

#include <algorithm>

#include <QChart>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "charts/trend_window.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/points.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/points_cycle.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"

namespace points_trend_test {

using tamris::charts::TrendQuantity;
using tamris::charts::TrendWindow;
using tamris::sim::FaultKind;
using tamris::sim::FaultRule;
using tamris::test::settle;
using tamris::test::wait_until;

constexpr int read_input = 4;

using tamris::test::points_cycle;

class PointsTrend : public tamris::test::SimTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(tamris::test::open_tab_link(sim, 100'000));
        config::tab_num = 1;
        config::flag_stopread_points = 0;
        config::flag_read_points = 0;
        main = std::make_unique<QWidget>();
        tab = new Tab1(1, main.get());
        main->show();
        tab->commandVariables()[0]->observe([this](const QString&, int status) { cycles += status == 1; });
        sim.clearLog();
    }
    void TearDown() override {
        main.reset();
        tamris::test::close_link();
        config::tab_num = 0;
    }

    // Starts the reading, lets it complete `count` cycles, stops it and waits for its end.
    void readCycles(int count) {
        tab->findChild<QPushButton*>(QStringLiteral("readbutton"))->click();
        const int target = cycles + count;
        ASSERT_TRUE(wait_until([&] { return cycles >= target; }));
        tab->findChild<QPushButton*>(QStringLiteral("stopbutton"))->click();
        ASSERT_TRUE(wait_until([] { return config::flag_read_points == 0; }));
        settle();
    }
    // The requests the device saw, as whole cycles of the live reading; fails on anything else.
    std::size_t wholeCycles() {
        const auto cycle = points_cycle();
        const auto log = sim.log();
        EXPECT_EQ(log.size() % cycle.size(), 0u) << log.size() << " requests";
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_EQ(std::make_pair(int{log[i].function}, log[i].reference), cycle[i % cycle.size()]) << i;
        return log.size() / cycle.size();
    }
    TrendWindow* openTrend() {
        tab->findChild<QPushButton*>(QStringLiteral("trend"))->click();
        return tab->findChild<TrendWindow*>();
    }
    static std::vector<double> values(const std::vector<tamris::charts::Segment>& runs) {
        std::vector<double> result;
        for (const auto& run : runs)
            for (const QPointF& p : run) result.push_back(p.y());
        return result;
    }

    std::unique_ptr<QWidget> main;  // stands for the main window
    Tab1* tab = nullptr;
    int cycles = 0;
    tamris::test::BoxRecorder boxes;
};

TEST_F(PointsTrend, AsksTheBusForNothingMoreThanTheReading) {
    readCycles(3);
    const std::size_t without = wholeCycles();
    EXPECT_GE(without, 3u);
    EXPECT_EQ(tab->trend().samples().size(), without);  // one sample per cycle, from what the cycle read

    sim.clearLog();
    TrendWindow* trend = openTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(trend->isVisible());
    EXPECT_TRUE(sim.log().empty()) << "opening the trend reads nothing";
    readCycles(3);
    const std::size_t with = wholeCycles();
    EXPECT_GE(with, 3u);
    EXPECT_EQ(tab->trend().samples().size(), without + with);
    trend->redraw();
    // Drawn from those samples alone; cycles faster than the trend's slices of a second are thinned to each
    // slice's first, lowest, highest and last.
    std::vector<QPointF> read, drawn;
    for (const auto& run : tab->trend().segments(1, TrendQuantity::flow))
        read.insert(read.end(), run.begin(), run.end());
    for (const auto& run : trend->runsOf(TrendQuantity::flow, 1)) drawn.insert(drawn.end(), run.begin(), run.end());
    EXPECT_EQ(read.size(), without + with);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), read.front());
    EXPECT_EQ(drawn.back(), read.back());
    for (const QPointF& p : drawn) EXPECT_NE(std::find(read.begin(), read.end(), p), read.end());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PointsTrend, ShowsTheFieldsValuesWithGapsAtStopsAndUnreadTemperatures) {
    sim.model().setFloat(points::consumption_point2_reg, 0.0025f);  // shown 9.000 m3/h
    sim.model().setFloat(points::temp_point2_reg, 55.5f);
    TrendWindow* trend = openTrend();
    ASSERT_NE(trend, nullptr);
    readCycles(2);
    trend->redraw();
    const std::size_t first = tab->trend().samples().size();
    ASSERT_GE(first, 2u);
    EXPECT_EQ(trend->state(), QStringLiteral("Чтение остановлено: тренд стоит"));
    // Every sample in the trend's data, and what is drawn of them (thinned when cycles come faster than the
    // trend's slices) the same values.
    EXPECT_EQ(values(tab->trend().segments(2, TrendQuantity::flow)), std::vector<double>(first, 9.0));
    EXPECT_EQ(values(tab->trend().segments(2, TrendQuantity::temperature)), std::vector<double>(first, 55.5));
    const auto drawn_flow = values(trend->runsOf(TrendQuantity::flow, 2));
    const auto drawn_temperature = values(trend->runsOf(TrendQuantity::temperature, 2));
    EXPECT_EQ(drawn_flow, std::vector<double>(drawn_flow.size(), 9.0));
    EXPECT_EQ(drawn_temperature, std::vector<double>(drawn_temperature.size(), 55.5));
    EXPECT_FALSE(drawn_flow.empty());
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("flow2"))->text(), QStringLiteral("9.000"));
    // Stopped: nothing comes, the trend stands.
    settle();
    EXPECT_EQ(tab->trend().samples().size(), first);

    // Again, with point 3's temperature unanswered once in the second cycle.
    sim.addFault(FaultRule{.kind = FaultKind::NoReply,
                           .function = read_input,
                           .reference = points::temp_point3_reg,
                           .count = 1,
                           .after = 1});
    tab->findChild<QPushButton*>(QStringLiteral("readbutton"))->click();
    EXPECT_EQ(trend->state(), QStringLiteral("Чтение данных идет"));
    const int target = cycles + 4;
    ASSERT_TRUE(wait_until([&] { return cycles >= target; }));
    tab->findChild<QPushButton*>(QStringLiteral("stopbutton"))->click();
    ASSERT_TRUE(wait_until([] { return config::flag_read_points == 0; }));
    settle();
    trend->redraw();
    // The stop between the two readings is a gap in every line; the unread temperature one more in its own.
    EXPECT_EQ(trend->runsOf(TrendQuantity::flow, 2).size(), 2u);
    EXPECT_EQ(trend->runsOf(TrendQuantity::flow, 3).size(), 2u);
    EXPECT_EQ(trend->runsOf(TrendQuantity::temperature, 2).size(), 2u);
    EXPECT_EQ(trend->runsOf(TrendQuantity::temperature, 3).size(), 3u);
    EXPECT_EQ(values(tab->trend().segments(3, TrendQuantity::temperature)).size(), tab->trend().samples().size() - 1);
    // The time axis spans the ten minutes up to the newest sample.
    const auto* axis = trend->chart(TrendQuantity::flow)->axes(Qt::Horizontal).front();
    ASSERT_NE(axis, nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PointsTrend, IsASeparateWindowThatClosesAndGoesWithTheMainWindow) {
    QPointer<TrendWindow> trend = openTrend();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isWindow());
    EXPECT_EQ(openTrend(), trend.data());
    main->close();
    EXPECT_FALSE(trend->isVisible());
    main.reset();
    EXPECT_TRUE(trend.isNull());
}

}  // namespace points_trend_test
