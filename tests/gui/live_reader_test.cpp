// The worker skeleton of the live readers, driven by a stand-in cycle that the test can hold in its middle.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "link/config.h"
#include "tests/support/gui_support.h"
#include "ui/live_reader.h"
#include "ui/text_variable.h"

namespace tamris::ui {
namespace live_reader_test {

using namespace std::chrono_literals;
using test::settle;
using test::wait_until;

constexpr int reader_tab = 5;

// Lets the cycle run, or holds every cycle at its middle until opened.
class Gate {
public:
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard guard(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock guard(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
        --held_;
    }
    // Blocks the test (GUI) thread: fine here, the workers never wait on it.
    bool waitHeld(int count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 5s, [&] { return held_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int held_ = 0;
};

// Counts worker threads that have ended, through a thread_local whose destructor runs at thread exit.
struct Exits {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    bool waitFor(int n) {
        std::unique_lock guard(mutex);
        return ended.wait_for(guard, 5s, [&] { return count >= n; });
    }
};
struct ExitNotice {
    Exits* exits = nullptr;
    ~ExitNotice() {
        if (!exits) return;
        {
            std::lock_guard guard(exits->mutex);
            ++exits->count;
        }
        exits->ended.notify_all();
    }
};

std::atomic<int> next_tag{0};

class LiveReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::gui_app();
        config::tab_num = reader_tab;
        status.observe([this](const QString&, int value) { reports.push_back(value); });
        boxes = std::make_unique<test::BoxRecorder>();
        LiveReaderSetup setup;
        setup.context = &context;
        setup.tab_index = reader_tab;
        setup.stop_request = &stop_request;
        setup.running = &running;
        setup.status_variable = &status;
        setup.error_text = QStringLiteral("reading failed");
        setup.view_current = [this](int view) { return view == selected_view.load(); };
        setup.show_reading = [this](bool reading) { shown_reading.push_back(reading); };
        setup.on_exit = [this](LiveExit why) { exits_seen.push_back(why); };
        setup.cycle = [this](LiveCycle& cycle) { return runCycle(cycle); };
        reader = std::make_unique<LiveReader>(std::move(setup));
    }
    void TearDown() override {
        gate.open();
        reader.reset();
        config::tab_num = 0;
    }

    bool runCycle(LiveCycle& cycle) {
        thread_local ExitNotice notice{&thread_exits};
        thread_local int tag = ++next_tag;
        last_view = cycle.view();
        const int inside = ++in_cycle;
        int seen = max_in_cycle.load();
        while (inside > seen && !max_in_cycle.compare_exchange_weak(seen, inside)) {}
        {
            std::lock_guard guard(tags_mutex);
            cycle_tags.push_back(tag);
        }
        for (int i = 0; i < posts_per_cycle; ++i) {
            const int n = posted++;  // one worker at a time, so the numbers run in order
            cycle.post([this, n] { received.push_back(n); });
        }
        if (bus_time.count() > 0) std::this_thread::sleep_for(bus_time);  // stands in for the bus calls
        gate.pass();
        --in_cycle;
        ++cycles;
        return !fail.load();
    }

    std::vector<int> tags() {
        std::lock_guard guard(tags_mutex);
        return cycle_tags;
    }

    // The thread tags of the cycles in order: each worker's cycles form one unbroken run, and once a newer
    // worker has begun, no older one reads again.
    static bool eachWorkerOneRun(const std::vector<int>& tags) {
        for (std::size_t i = 1; i < tags.size(); ++i)
            if (tags[i] < tags[i - 1]) return false;
        return true;
    }

    QObject context;
    TextVariable status{QStringLiteral("Старт")};
    std::atomic<int> stop_request{0};
    std::atomic<int> running{0};
    std::atomic<int> selected_view{0};
    std::atomic<bool> fail{false};
    std::chrono::microseconds bus_time{0};
    int posts_per_cycle = 1;

    Gate gate;
    Exits thread_exits;
    std::atomic<int> in_cycle{0};
    std::atomic<int> max_in_cycle{0};
    std::atomic<int> cycles{0};
    std::atomic<int> last_view{-1};
    std::atomic<int> posted{0};
    std::mutex tags_mutex;
    std::vector<int> cycle_tags;

    std::vector<int> reports;  // statuses of the status variable's writes
    std::vector<int> received;
    std::vector<bool> shown_reading;
    std::vector<LiveExit> exits_seen;
    std::unique_ptr<test::BoxRecorder> boxes;
    std::unique_ptr<LiveReader> reader;
};

TEST_F(LiveReaderTest, ReportsDoneAfterEveryCycleAndStopsAtTheTopOfTheNext) {
    selected_view = 4;
    reader->start(4);
    EXPECT_EQ(running, 1);
    ASSERT_EQ(shown_reading, std::vector<bool>{true});
    ASSERT_TRUE(wait_until([&] { return reports.size() >= 3; }));
    EXPECT_EQ(last_view, 4);
    gate.close();
    ASSERT_TRUE(gate.waitHeld(1));
    reader->requestStop();
    EXPECT_EQ(stop_request, 1);
    gate.open();
    ASSERT_TRUE(wait_until([&] { return !reader->reading(); }));
    settle();
    EXPECT_EQ(running, 0);
    EXPECT_EQ(stop_request, 0);
    EXPECT_EQ(exits_seen, std::vector<LiveExit>{LiveExit::stopped});
    EXPECT_EQ(shown_reading.back(), false);
    // The cycle under way when the stop came still finished and reported.
    EXPECT_EQ(static_cast<int>(reports.size()), cycles.load());
    for (int status : reports) EXPECT_EQ(status, 1);
    EXPECT_TRUE(boxes->boxes().empty());
}

// A restart while the old worker is inside its cycle: the new worker waits for that cycle, the old one ends
// without touching anything, and the new one owns flags and buttons.
TEST_F(LiveReaderTest, RestartDuringAFinishingCycleLeavesOneWorker) {
    gate.close();
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    reader->requestStop();
    reader->start();
    EXPECT_EQ(stop_request, 0);
    gate.open();
    ASSERT_TRUE(thread_exits.waitFor(1));  // the replaced worker is gone
    ASSERT_TRUE(wait_until([&] { return cycles >= 4; }));
    settle();
    EXPECT_EQ(max_in_cycle, 1);
    const auto seen = tags();
    EXPECT_TRUE(eachWorkerOneRun(seen));
    EXPECT_GE(seen.back(), seen.front() + 1);
    EXPECT_TRUE(reader->reading());
    EXPECT_EQ(running, 1);
    EXPECT_EQ(shown_reading.back(), true);
    EXPECT_TRUE(exits_seen.empty());
}

// The end of a run that arrives after a newer start must not undo the newer run's state.
TEST_F(LiveReaderTest, EndOfAReplacedRunIsDropped) {
    gate.close();
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    reader->requestStop();
    gate.open();
    ASSERT_TRUE(thread_exits.waitFor(1));  // its end is posted, not yet applied
    reader->start();
    settle();
    EXPECT_TRUE(reader->reading());
    EXPECT_EQ(running, 1);
    EXPECT_EQ(shown_reading.back(), true);
    EXPECT_TRUE(exits_seen.empty());
}

// A settings command asks for a stop and clears the request again before the worker is back at the top.
TEST_F(LiveReaderTest, StopAskedByACommandHoldsAfterTheCommandClearsTheRequest) {
    gate.close();
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    reader->requestStop();
    stop_request = 0;
    gate.open();
    ASSERT_TRUE(thread_exits.waitFor(1));
    settle();
    EXPECT_EQ(cycles, 1);
    EXPECT_FALSE(reader->reading());
    EXPECT_EQ(running, 0);
    EXPECT_EQ(exits_seen, std::vector<LiveExit>{LiveExit::stopped});
}

// A command that must not take its texts while a cycle may still overwrite them waits for the run's end; the wait
// serves the GUI thread's events (here the very event that lets the cycle finish) and returns only once the end is
// applied, after the cycle's changes.
TEST_F(LiveReaderTest, WaitForEndServesEventsUntilTheEndIsApplied) {
    gate.close();
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    reader->stopForCommand();
    QTimer::singleShot(0, &context, [this] { gate.open(); });
    reader->waitForEnd();
    EXPECT_FALSE(reader->reading());
    EXPECT_EQ(running, 0);
    EXPECT_EQ(received, std::vector<int>{0});
    EXPECT_EQ(exits_seen, std::vector<LiveExit>{LiveExit::stopped});
    EXPECT_EQ(shown_reading, (std::vector<bool>{true, false}));
    EXPECT_TRUE(reports.empty());  // a command's stop: the cycle under way reports nothing
    reader->waitForEnd();          // nothing runs: returns at once
}

TEST_F(LiveReaderTest, RapidRestartsNeverRunTwoCyclesAtOnce) {
    bus_time = 200us;
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        reader->start();
        if (random() % 4 == 0) {
            const int before = cycles;
            ASSERT_TRUE(wait_until([&] { return cycles > before; }));
        }
        if (random() % 2 == 0) settle();
        reader->requestStop();
    }
    reader->start();
    const int before = cycles;
    ASSERT_TRUE(wait_until([&] { return cycles > before + 2; }));
    reader->requestStop();
    ASSERT_TRUE(wait_until([&] { return !reader->reading(); }));
    settle();
    EXPECT_EQ(max_in_cycle, 1);
    EXPECT_TRUE(eachWorkerOneRun(tags()));
    EXPECT_EQ(running, 0);
    EXPECT_EQ(shown_reading.back(), false);
    // Only the last run's end took effect; every replaced run ended silently.
    EXPECT_LE(exits_seen.size(), 1u);
}

// A settings command waits for the stopped reading's end with the window running: the held cycle is let go by a
// timer, which fires only because the wait keeps the event loop turning; the run's end is applied by its return.
TEST_F(LiveReaderTest, WaitForEndReturnsOnceTheWorkerHasEndedWithTheEventLoopRunning) {
    gate.close();
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    reader->stopForCommand();
    QTimer::singleShot(20, &context, [this] { gate.open(); });
    reader->waitForEnd();
    EXPECT_EQ(cycles, 1);
    EXPECT_FALSE(reader->reading());
    EXPECT_EQ(running, 0);
    EXPECT_EQ(exits_seen, std::vector<LiveExit>{LiveExit::stopped});
    EXPECT_TRUE(reports.empty());  // the stopped run's last cycle reports nothing
    reader->waitForEnd();          // nothing runs: returns at once
}

struct FailureRow {
    const char* name;
    bool stop_first;
    bool box;
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class LiveReaderFailure : public LiveReaderTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(LiveReaderFailure, EndsTheReadingWithABoxUnlessAStopWasAskedFor) {
    gate.close();
    fail = true;
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    if (GetParam().stop_first) reader->requestStop();
    gate.open();
    ASSERT_TRUE(wait_until([&] { return !reader->reading(); }));
    settle();
    EXPECT_EQ(exits_seen, std::vector<LiveExit>{LiveExit::failed});
    EXPECT_EQ(running, 0);
    EXPECT_EQ(stop_request, 0);
    EXPECT_EQ(shown_reading.back(), false);
    if (GetParam().box) {
        ASSERT_EQ(boxes->boxes().size(), 1u);
        EXPECT_EQ(boxes->boxes()[0].kind, BoxKind::error);
        EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Ошибка"));
        EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("reading failed"));
        EXPECT_EQ(reports, std::vector<int>{0});
    } else {
        EXPECT_TRUE(boxes->boxes().empty());
        EXPECT_TRUE(reports.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LiveReaderFailure,
                         ::testing::Values(FailureRow{"NoStop", false, true}, FailureRow{"StopAsked", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LeaveRow {
    const char* name;
    bool leave_tab;  // else the sub-tab changes
    LiveExit exit;
};
void PrintTo(const LeaveRow& row, std::ostream* out) { *out << row.name; }

class LiveReaderLeave : public LiveReaderTest, public ::testing::WithParamInterface<LeaveRow> {};

TEST_P(LiveReaderLeave, LeavingEndsAtTheTopAndKeepsTheStopRequest) {
    gate.close();
    reader->start();
    ASSERT_TRUE(gate.waitHeld(1));
    if (GetParam().leave_tab)
        config::tab_num = reader_tab + 1;
    else
        selected_view = 2;
    gate.open();
    ASSERT_TRUE(wait_until([&] { return !reader->reading(); }));
    settle();
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(exits_seen, std::vector<LiveExit>{GetParam().exit});
    EXPECT_EQ(stop_request, 1);
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(boxes->boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LiveReaderLeave,
                         ::testing::Values(LeaveRow{"MainTab", true, LiveExit::tab_left},
                                           LeaveRow{"SubTab", false, LiveExit::view_changed}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes reach the GUI thread in the order posted, none lost, also when one of them runs an event loop of its
// own (as a modal box does) while the worker goes on posting.
TEST_F(LiveReaderTest, ChangesArriveInOrderAcrossNestedEventLoops) {
    posts_per_cycle = 500;
    bool nested = false;
    reader->post([&] {
        nested = true;
        wait_until([&] { return cycles >= 6; });
    });
    reader->start();
    ASSERT_TRUE(wait_until([&] { return cycles >= 8; }));
    reader->requestStop();
    ASSERT_TRUE(wait_until([&] { return !reader->reading(); }));
    settle();
    EXPECT_TRUE(nested);
    ASSERT_EQ(static_cast<int>(received.size()), posted.load());
    for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], static_cast<int>(i));
}

}  // namespace live_reader_test
}  // namespace tamris::ui
