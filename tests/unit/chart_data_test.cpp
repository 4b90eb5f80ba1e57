// What the charts draw, without widgets: the trend's ten-minute ring on a clock the test moves, its gaps at pauses
// and unread values, an archive column's runs however the table's rows arrive, and the marks of the device-time
// axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "archive/table_model.h"
#include "charts/archive_series.h"
#include "charts/time_ticks.h"
#include "charts/trend_buffer.h"
#include "link/dates.h"

namespace chart_data_test {

using tamris::charts::TrendBuffer;
using tamris::charts::TrendQuantity;
constexpr double none = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 second = 1000, minute = 60 * second;

std::array<double, 6> all(double value) { return {value, value, value, value, value, value}; }

struct FakeClock {
    qint64 now = 1'700'000'000'000;
    TrendBuffer::Clock clock() {
        return [this] { return now; };
    }
};

// x of every point of point 1's flow line, segment by segment.
std::vector<std::vector<qint64>> flowTimes(const TrendBuffer& buffer, int point = 1) {
    std::vector<std::vector<qint64>> result;
    for (const auto& segment : buffer.segments(point, TrendQuantity::flow)) {
        result.emplace_back();
        for (const QPointF& p : segment) result.back().push_back(static_cast<qint64>(p.x()));
    }
    return result;
}

TEST(TrendBuffer, KeepsTenMinutesAndDropsOlderSamplesAsTimeMoves) {
    FakeClock clock;
    const qint64 start = clock.now;
    TrendBuffer buffer(clock.clock());
    // One sample every 30 s for 15 minutes: 31 samples; the first 10 drop out, the one exactly 10 minutes old stays.
    for (int k = 0; k <= 30; ++k) {
        buffer.add(all(k), all(50 + k));
        if (k < 30) clock.now += 30 * second;
    }
    ASSERT_EQ(buffer.samples().size(), 21u);
    EXPECT_EQ(buffer.samples().front().at_ms, start + 5 * minute);
    EXPECT_EQ(buffer.samples().back().at_ms, start + 15 * minute);
    EXPECT_EQ(buffer.samples().front().flow[0], 10);
    EXPECT_EQ(buffer.newest() - buffer.samples().front().at_ms, tamris::charts::trend_span_ms);

    // While no sample comes (the reading stopped) nothing drops: the trend stands still.
    clock.now += 30 * minute;
    EXPECT_EQ(buffer.samples().size(), 21u);
    // The next sample, 30 minutes on, leaves only itself.
    buffer.add(all(99), all(99));
    ASSERT_EQ(buffer.samples().size(), 1u);
    EXPECT_EQ(buffer.samples().front().flow[0], 99);
}

TEST(TrendBuffer, RingIsBoundedWhateverTheCycleRate) {
    FakeClock clock;
    TrendBuffer buffer(clock.clock(), 100);
    for (int k = 0; k < 1000; ++k) {
        buffer.add(all(k), all(k));
        clock.now += 1;
    }
    ASSERT_EQ(buffer.samples().size(), 100u);
    // The newest hundred, oldest first, across the ring's wrap.
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(buffer.samples()[i].flow[0], 900 + static_cast<double>(i));
    // Ten minutes on, the next sample leaves only itself.
    clock.now += tamris::charts::trend_span_ms + 1;
    buffer.add(all(-1), all(-1));
    ASSERT_EQ(buffer.samples().size(), 1u);
    EXPECT_EQ(buffer.samples().back().flow[0], -1);
}

TEST(TrendBuffer, PauseAndUnreadValuesBreakTheLinesAsGaps) {
    FakeClock clock;
    TrendBuffer buffer(clock.clock());
    const qint64 t0 = clock.now;
    auto add = [&](double flow1, double temp1) {
        std::array<double, 6> flow = all(1), temp = all(20);
        flow[0] = flow1;
        temp[0] = temp1;
        buffer.add(flow, temp);
        clock.now += second;
    };
    add(1, 20);
    add(2, none);  // temperature of point 1 read as "error"
    add(3, 22);
    buffer.pause();
    clock.now += 5 * second;
    add(4, 23);
    add(5, 24);

    EXPECT_EQ(flowTimes(buffer),
              (std::vector<std::vector<qint64>>{{t0, t0 + 1000, t0 + 2000}, {t0 + 8000, t0 + 9000}}));
    const auto temp = buffer.segments(1, TrendQuantity::temperature);
    ASSERT_EQ(temp.size(), 3u);
    EXPECT_EQ(temp[0].size(), 1);
    EXPECT_EQ(temp[1], (QList<QPointF>{{double(t0 + 2000), 22}}));
    EXPECT_EQ(temp[2], (QList<QPointF>{{double(t0 + 8000), 23}, {double(t0 + 9000), 24}}));
    // The other points' temperatures were read every time: broken only by the pause.
    EXPECT_EQ(buffer.segments(2, TrendQuantity::temperature).size(), 2u);
    // Values stay as given (the fields' numbers).
    EXPECT_EQ(buffer.segments(1, TrendQuantity::flow)[1][1].y(), 5);
}

// A long run is drawn thinned: bounded by the slices, in time order, every slice's extremes kept, short runs whole.
TEST(ThinnedRun, KeepsTheShapeAtAFractionOfThePoints) {
    tamris::charts::Segment run;
    for (int k = 0; k < 20000; ++k) run.append(QPointF(k, std::sin(k / 500.0) + (k == 12345 ? 5.0 : 0.0)));
    const auto drawn = tamris::charts::thin(run, 0, 19999, 100);
    EXPECT_LE(drawn.size(), 400);
    EXPECT_GE(drawn.size(), 200);
    for (qsizetype i = 1; i < drawn.size(); ++i) ASSERT_LT(drawn[i - 1].x(), drawn[i].x());
    EXPECT_EQ(drawn.front(), run.front());
    EXPECT_EQ(drawn.back(), run.back());
    EXPECT_TRUE(drawn.contains(run[12345])) << "a one-point spike stays";
    // Zoomed to a part: that part in more detail, with one neighbour outside on each side.
    const auto part = tamris::charts::thin(run, 5000, 5999, 100);
    EXPECT_EQ(part.front(), run[4999]);
    EXPECT_EQ(part.back(), run[6000]);
    EXPECT_GE(part.size(), 200);
    // Short runs and empty ranges are drawn whole.
    EXPECT_EQ(tamris::charts::thin(run.mid(0, 400), 0, 399, 100), run.mid(0, 400));
    EXPECT_EQ(tamris::charts::thin(run, 7, 7, 100), run);
    // A line broken into short runs by gaps: each run thinned to what its own slices hold.
    const auto short_run = run.mid(1000, 97);  // x 1000..1096: within one slice of 200
    const auto drawn_short = tamris::charts::thin(short_run, 0, 19999, 100);
    EXPECT_LE(drawn_short.size(), 4);
    EXPECT_EQ(drawn_short.front(), short_run.front());
    EXPECT_EQ(drawn_short.back(), short_run.back());
}

struct SliceRow {
    const char* name;
    int slice;  // rows to an insertion
};
void PrintTo(const SliceRow& row, std::ostream* out) { *out << row.name; }
class ArchiveLineSlices : public ::testing::TestWithParam<SliceRow> {};

// Rows may come one insertion each or many to one: the same runs either way, with the gaps where they fall even
// at a slice's edge.
TEST_P(ArchiveLineSlices, SameRunsHoweverTheRowsCome) {
    namespace archive = tamris::archive;
    archive::TableModel model;
    const double t0 = 1'710'460'800;
    // Hours 0 to 3, an absent row, hours 5 to 7, hour 8 lost and left out, hours 9 and 10.
    for (int hour : {0, 1, 2, 3, -1, 5, 6, 7, 9, 10}) {
        archive::Row row;
        row.absent = hour < 0;
        row.values[1] = t0 + hour * 3600.0;
        row.values[2] = 100 + hour;
        model.append({row});
    }
    tamris::charts::ArchiveLine line(2);
    for (int first = 0; first < model.rowCount(); first += GetParam().slice)
        line.append(model, first, std::min(model.rowCount(), first + GetParam().slice) - 1, archive::hourly);
    std::vector<std::vector<double>> runs;
    for (const auto& segment : line.segments()) {
        runs.emplace_back();
        for (const QPointF& p : segment) {
            EXPECT_EQ(p.x(), t0 + (p.y() - 100) * 3600.0);
            runs.back().push_back(p.y() - 100);
        }
    }
    EXPECT_EQ(runs, (std::vector<std::vector<double>>{{0, 1, 2, 3}, {5, 6, 7}, {9, 10}}));
    EXPECT_EQ(line.minX(), t0);
    EXPECT_EQ(line.maxX(), t0 + 10 * 3600.0);
}

INSTANTIATE_TEST_SUITE_P(Insertions, ArchiveLineSlices,
                         ::testing::Values(SliceRow{"one_by_one", 1}, SliceRow{"in_threes", 3},
                                           SliceRow{"gap_at_the_edge", 4}, SliceRow{"all_at_once", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TickRow {
    const char* name;
    const char* from;
    const char* to;
    int most;
    std::vector<const char*> labels;
};
void PrintTo(const TickRow& row, std::ostream* out) { *out << row.name; }

class TimeTicks : public ::testing::TestWithParam<TickRow> {};

// Labels in device time (no zone), on round values, never more than asked for.
TEST_P(TimeTicks, RoundMarksInDeviceTime) {
    const TickRow& row = GetParam();
    const auto ticks = tamris::charts::time_ticks(static_cast<double>(*tamris::date_to_seconds(row.from)),
                                                  static_cast<double>(*tamris::date_to_seconds(row.to)), row.most);
    std::vector<std::string> labels;
    for (const auto& tick : ticks) {
        labels.push_back(tick.label.toStdString());
        EXPECT_EQ(tick.label.left(8).toStdString(),
                  tamris::seconds_to_date(static_cast<long long>(tick.at)).substr(0, 8));
    }
    EXPECT_EQ(labels, std::vector<std::string>(row.labels.begin(), row.labels.end()));
    EXPECT_LE(static_cast<int>(ticks.size()), row.most);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TimeTicks,
    ::testing::Values(
        TickRow{"hours",
                "15/03/24 00:30:00",
                "15/03/24 06:00:00",
                4,
                {"15/03/24 02:00", "15/03/24 04:00", "15/03/24 06:00"}},
        TickRow{"days", "28/02/24 12:00:00", "03/03/24 00:00:00", 5, {"29/02/24", "01/03/24", "02/03/24", "03/03/24"}},
        TickRow{"months", "15/11/23 00:00:00", "20/05/24 00:00:00", 4, {"01/01/24", "01/03/24", "01/05/24"}},
        TickRow{"month_start_included",
                "01/01/24 00:00:00",
                "01/04/24 00:00:00",
                4,
                {"01/01/24", "01/02/24", "01/03/24", "01/04/24"}},
        TickRow{"empty_range", "01/01/24 00:00:00", "01/01/24 00:00:00", 4, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace chart_data_test
