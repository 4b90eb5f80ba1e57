#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "link/device_library.h"

namespace tamris {
namespace registers_blocking_test {

std::atomic<int> closes{0};

class BlockingRunner : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = device_library();
        DeviceLibrary counting;
        counting.close_connection = [] { return ++closes, 0; };
        set_device_library(counting);
        closes = 0;
    }
    void TearDown() override {
        set_blocking_runner(nullptr, {});
        set_pause_hook({});
        set_device_library(saved_);
    }
    static int close_once() {
        return with_library([](const DeviceLibrary& l) { return l.close_connection(); });
    }

private:
    DeviceLibrary saved_;
};

TEST_F(BlockingRunner, RunsCallsOfTheRegisteredThreadElsewhere) {
    std::thread::id ran_on;
    int runs = 0;
    set_blocking_runner(
        [&](const std::function<void()>& job) {
            ++runs;
            std::thread([&] {
                ran_on = std::this_thread::get_id();
                job();
            }).join();
        },
        std::this_thread::get_id());

    EXPECT_EQ(close_once(), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ran_on, std::this_thread::get_id());

    pause_seconds(0.001);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(closes, 1);
}

// A hook takes a command's pause over whole (no sleep, no runner); without it the pause goes through the runner again.
TEST_F(BlockingRunner, PauseHookTakesThePausesOver) {
    int runs = 0;
    set_blocking_runner([&](const std::function<void()>& job) { ++runs, job(); }, std::this_thread::get_id());
    std::vector<double> taken;
    set_pause_hook([&](double seconds) { taken.push_back(seconds); });
    pause_seconds(0.4);
    pause_seconds(0.25);
    EXPECT_EQ(taken, (std::vector<double>{0.4, 0.25}));
    EXPECT_EQ(runs, 0);
    set_pause_hook({});
    pause_seconds(0.001);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(taken.size(), 2u);
}

TEST_F(BlockingRunner, OtherThreadsCallDirectly) {
    int runs = 0;
    set_blocking_runner([&](const std::function<void()>& job) { ++runs, job(); }, std::this_thread::get_id());
    int result = -1;
    std::thread([&] { result = close_once(); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(closes, 1);
}

// The registered thread must not hold the library lock while it waits in its runner, or a worker's call that the
// runner waits for could never finish.
TEST_F(BlockingRunner, WorkerCallsProceedWhileTheRegisteredThreadWaits) {
    set_blocking_runner(
        [&](const std::function<void()>& job) {
            std::thread([] { close_once(); }).join();  // a worker's call while this thread waits
            job();
        },
        std::this_thread::get_id());
    EXPECT_EQ(close_once(), 0);
    EXPECT_EQ(closes, 2);
}

std::atomic<int> worker_calls{0};

TEST_F(BlockingRunner, ACommandWaitsForAtMostTheWorkerCallsAlreadyQueued) {
    DeviceLibrary busy;
    // The worker's call holds the line for a while, as a bus read does.
    busy.read_discrete_output_type = [](std::uint16_t*, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ++worker_calls, 0;
    };
    busy.close_connection = [] { return worker_calls.load(); };
    set_device_library(busy);

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) with_library([](const DeviceLibrary& l) { return l.read_discrete_output_type(nullptr, 0); });
    });
    while (worker_calls < 3) std::this_thread::yield();
    int worst = 0;
    for (int round = 0; round < 20; ++round) {
        const int before = worker_calls.load();
        const int seen = with_library([](const DeviceLibrary& l) { return l.close_connection(); });
        worst = std::max(worst, seen - before);
    }
    stop = true;
    worker.join();
    // The call in progress and at most one that took its turn first.
    EXPECT_LE(worst, 2) << "worst " << worst;
}

TEST(DeviceLibraryLoad, SaysWhichFileIsMissing) {
    std::string error;
    EXPECT_FALSE(load_device_library(&error, "./c_files/absent.so"));
    EXPECT_NE(error.find("./c_files/absent.so"), std::string::npos) << error;
}

TEST(DeviceLibraryLoad, SaysWhichOperationIsMissing) {
    std::string error;
    EXPECT_FALSE(load_device_library(&error, "libm.so.6"));
    EXPECT_NE(error.find("build_server"), std::string::npos) << error;
}

TEST(DeviceLibraryLoad, LoadsTheBuiltLibrary) {
    std::string error;
    EXPECT_TRUE(load_device_library(&error)) << error;
    EXPECT_TRUE(device_library_loaded());
    EXPECT_NE(device_library().read_archive, nullptr);
}

}  // namespace registers_blocking_test
}  // namespace tamris

namespace registers_blocking_test {

struct SplitRow {
    double seconds;
    std::uint32_t whole, micro;
};

// The time-outs build_server takes: a typed decimal must not lose a microsecond to its binary fraction.
TEST(SplitSeconds, KeepsTheTypedMicroseconds) {
    for (const SplitRow& row : {SplitRow{2.3, 2, 300000}, SplitRow{0.02, 0, 20000}, SplitRow{9.999999, 9, 999999},
                                SplitRow{0.1, 0, 100000}, SplitRow{1, 1, 0}}) {
        const tamris::SecondsSplit split = tamris::split_seconds(row.seconds);
        EXPECT_EQ(split.seconds, row.whole) << row.seconds;
        EXPECT_EQ(split.microseconds, row.micro) << row.seconds;
    }
}

}  // namespace registers_blocking_test
