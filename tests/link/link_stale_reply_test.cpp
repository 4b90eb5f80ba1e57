// A reply that comes late, or twice, must never be taken for the answer to a later request: every read below asks
// for a different register with a different value, so an answer shifted by one request shows as a wrong value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/dates.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_stale_reply_test {

using sim::FaultKind;
using sim::FaultRule;

constexpr int turnaround_reg = 400003;  // milliseconds the virtual device waits before every reply
constexpr int first_holding_pair = 449153;
constexpr int first_input_pair = 349153;
constexpr int written_reg = 400224;
// The time-outs the connection tab starts with.
constexpr std::uint32_t tab_reply_usec = 2000000, tab_byte_usec = 20000;

struct StaleRow {
    const char* name;
    int turnaroundMs = 0;
    // The first call is the one a rule for function 4 or 6 hits: a read of input registers or a write of one
    // holding register. Every other call reads a holding register pair of its own.
    std::vector<FaultRule> faults;
    int reads = 20;
    int failures = 0;  // calls that fail: the one whose reply comes after the reply time-out
    std::uint32_t replyUsec = test::link_reply_usec;
    std::uint32_t byteUsec = test::link_byte_usec;
    int each = 1;  // calls running for the same register
};
void PrintTo(const StaleRow& row, std::ostream* out) { *out << row.name; }

// Delays beyond the reply time-out: the reply comes while the next request is already on its way.
constexpr FaultRule late_once{.kind = FaultKind::Delay, .count = 1, .delayMs = 400};
constexpr FaultRule late_once_input{.kind = FaultKind::Delay, .function = 4, .count = 1, .delayMs = 400};
constexpr FaultRule late_once_write{.kind = FaultKind::Delay, .function = 6, .count = 1, .delayMs = 400};
constexpr FaultRule late_once_at_tab_defaults{.kind = FaultKind::Delay, .count = 1, .delayMs = 2300};
constexpr FaultRule every_reply_twice{.kind = FaultKind::Duplicate, .delayMs = 30};
constexpr FaultRule one_reply_twice{.kind = FaultKind::Duplicate, .count = 1, .delayMs = 30, .after = 5};

const StaleRow rows[] = {
    {.name = "late_once_then_turnaround_10ms", .turnaroundMs = 10, .faults = {late_once}, .reads = 50, .failures = 1},
    {.name = "late_once_then_turnaround_30ms", .turnaroundMs = 30, .faults = {late_once}, .reads = 50, .failures = 1},
    {.name = "late_once_then_turnaround_60ms", .turnaroundMs = 60, .faults = {late_once}, .reads = 50, .failures = 1},
    {.name = "late_once_then_turnaround_100ms", .turnaroundMs = 100, .faults = {late_once}, .reads = 50, .failures = 1},
    {.name = "late_input_reply_then_holding_reads", .turnaroundMs = 60, .faults = {late_once_input}, .failures = 1},
    {.name = "late_write_echo_then_holding_reads", .turnaroundMs = 60, .faults = {late_once_write}, .failures = 1},
    {.name = "late_once_at_the_connection_tab_defaults_turnaround_50ms",
     .turnaroundMs = 50,
     .faults = {late_once_at_tab_defaults},
     .failures = 1,
     .replyUsec = tab_reply_usec,
     .byteUsec = tab_byte_usec},
    {.name = "every_reply_twice", .faults = {every_reply_twice}},
    {.name = "every_reply_twice_turnaround_60ms", .turnaroundMs = 60, .faults = {every_reply_twice}},
    {.name = "late_once_then_every_reply_twice",
     .turnaroundMs = 30,
     .faults = {late_once, every_reply_twice},
     .failures = 1},
    {.name = "sixth_reply_twice", .faults = {one_reply_twice}},
    {.name = "every_reply_twice_each_register_read_twice_running", .faults = {every_reply_twice}, .each = 2},
    // Past the exchanges a new connection doubts and the window a symptom opens: never trusted, since every
    // double is a new symptom.
    {.name = "every_reply_twice_is_never_trusted", .faults = {every_reply_twice}, .reads = 100},
    {.name = "sixth_reply_twice_at_the_connection_tab_defaults_turnaround_50ms",
     .turnaroundMs = 50,
     .faults = {one_reply_twice},
     .replyUsec = tab_reply_usec,
     .byteUsec = tab_byte_usec},
};

class LinkStaleReply : public test::LinkTest, public ::testing::WithParamInterface<StaleRow> {};

std::uint32_t pair(const std::uint16_t* cells) { return std::uint32_t{cells[0]} << 16 | cells[1]; }

int index_of(int reference) { return reference % 100000 - 1; }

TEST_P(LinkStaleReply, NoAnswerIsShiftedToAnotherRequest) {
    const StaleRow& row = GetParam();
    const DeviceLibrary l = device_library();
    ASSERT_EQ(test::open_link(sim.path(), 1, 19200, row.replyUsec, row.byteUsec), 0);
    ASSERT_TRUE(sim.model().set(turnaround_reg, static_cast<std::uint16_t>(row.turnaroundMs)));
    const int first_function = row.faults.front().function;
    const auto reference_of = [&](int i) {
        return i == 0 && first_function == 4 ? first_input_pair : first_holding_pair + 2 * (i / row.each);
    };
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < row.reads; ++i) {
        const auto n = static_cast<std::uint32_t>(i / row.each);
        expected.push_back(0x10000u * (n + 1) + 0x0A00u + n);
        ASSERT_TRUE(sim.model().setU32(reference_of(i), expected.back()));
    }
    for (const FaultRule& fault : row.faults) sim.addFault(fault);

    int wrong = 0, failed = 0;
    for (int i = 0; i < row.reads; ++i) {
        std::uint16_t cells[4] = {0x5A5A, 0};
        int rc = 0;
        if (i == 0 && first_function == 6) {
            rc = l.write_discrete_output_type(cells, index_of(written_reg));
            failed += rc != 0;
            continue;
        }
        if (i == 0 && first_function == 4)
            rc = l.read_reg_entry_input(cells, index_of(reference_of(i)));
        else
            rc = l.read_reg_entry(cells, index_of(reference_of(i)));
        if (rc != 0) {
            ++failed;
        } else if (pair(cells) != expected[static_cast<std::size_t>(i)]) {
            ++wrong;
            ADD_FAILURE() << "read " << i << " returned 0 with " << std::hex << pair(cells) << " instead of "
                          << expected[static_cast<std::size_t>(i)];
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, row.failures);
    // One request a call: a suspicious answer is settled by listening, never by asking again.
    EXPECT_EQ(sim.server().requestCount(), static_cast<std::size_t>(row.reads));
}

INSTANTIATE_TEST_SUITE_P(Link, LinkStaleReply, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

using LinkRepeatedRead = test::LinkTest;

// A register read twice running from a device that sends every reply twice: the second read takes the echo of the
// first reply (it answers the same question), while its own answer is still on its way. That answer must not pass
// for the next register's, even when the register changed in between, so that it differs from the echo.
TEST_F(LinkRepeatedRead, AnswerStillComingToARepeatIsNotTakenForTheNextRegister) {
    const DeviceLibrary l = device_library();
    ASSERT_TRUE(sim.model().set(turnaround_reg, 20));  // the repeat's own answer comes after the next request
    sim.addFault(every_reply_twice);
    int wrong = 0;
    for (std::uint32_t n = 0; n < 5; ++n) {
        const int x = first_holding_pair + 4 * static_cast<int>(n), y = x + 2;
        const std::uint32_t before = 0x1100 + n, after = 0x2200 + n, other = 0x3300 + n;
        ASSERT_TRUE(sim.model().setU32(x, before));
        ASSERT_TRUE(sim.model().setU32(y, other));
        std::uint16_t cells[2] = {};
        ASSERT_EQ(l.read_reg_entry(cells, index_of(x)), 0);
        EXPECT_EQ(pair(cells), before);
        ASSERT_TRUE(sim.model().setU32(x, after));
        ASSERT_EQ(l.read_reg_entry(cells, index_of(x)), 0);
        EXPECT_TRUE(pair(cells) == before || pair(cells) == after) << std::hex << pair(cells);
        ASSERT_EQ(l.read_reg_entry(cells, index_of(y)), 0);
        if (pair(cells) != other) {
            ++wrong;
            ADD_FAILURE() << "round " << n << ": " << std::hex << pair(cells) << " instead of " << other;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(sim.server().requestCount(), 15u);
}

}  // namespace link_stale_reply_test
}  // namespace tamris

namespace tamris {
namespace link_stale_reply_test {

using LinkEqualReplies = test::LinkTest;

// Neighbours with the same content (unwired sensors read 0; a register written twice answers with the same echo)
// give byte-equal frames. The doubt that raises is settled at the device's own pace, not by a reply time-out of
// silence for every read: 2 s each here would add 40 s.
TEST_F(LinkEqualReplies, AreSettledAtTheDevicesPaceNotByTheReplyTimeout) {
    test::close_link();
    ASSERT_EQ(test::open_link(sim.path(), 1, 19200, tab_reply_usec, tab_byte_usec), 0);
    const DeviceLibrary l = device_library();
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(sim.model().setU32(first_holding_pair + 2 * n, 0));
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 10; ++n) {
        std::uint16_t cells[2] = {0xFFFF, 0xFFFF};
        ASSERT_EQ(l.read_reg_entry(cells, index_of(first_holding_pair + 2 * n)), 0);
        EXPECT_EQ(pair(cells), 0u);
    }
    for (int n = 0; n < 10; ++n) {
        std::uint16_t value[2] = {0x4000, static_cast<std::uint16_t>(n)};
        ASSERT_EQ(l.write_reg_entry(value, index_of(written_reg)), 0);  // the same echo every time
        EXPECT_EQ(*sim.model().get(written_reg + 1), n);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sim.server().requestCount(), 20u);
    EXPECT_LT(took, std::chrono::seconds(10)) << "about a reply time-out a call: every equal frame waited it out";
}

// Meters 1 and 3 share the line. Meter 3 answers late (past the time-out, or twice): its reply reaches the line while
// meter 1's request waits. It carries meter 3's address, so it is set aside, and meter 1's own answer, which follows
// it, is taken: a healthy meter never loses its answer, or its place, to another's stray frame.
struct StrayRow {
    const char* name;
    sim::FaultRule fault;
    int meter3Failures;
};
void PrintTo(const StrayRow& row, std::ostream* out) { *out << row.name; }

class LinkStrayFrame : public ::testing::TestWithParam<StrayRow> {};

TEST_P(LinkStrayFrame, AnotherMetersFrameIsSetAsideAndTheAnswerTaken) {
    ASSERT_EQ(test::load_main_library(), "");
    sim::ServerOptions options;
    options.otherAddresses = {3};
    options.live = false;
    test::SimDevice meters(options);
    for (int a : {1, 3})
        meters.server().modelAt(a)->setClock(static_cast<std::uint32_t>(*date_to_seconds("20/03/24 12:30:00")));
    ASSERT_EQ(test::open_link(meters.path()), 0);
    const DeviceLibrary l = device_library();
    const std::uint8_t archive[2] = {0, 2}, count[2] = {0, 1};
    const auto read = [&](int address, int day, std::uint8_t* response) {
        const std::uint8_t time[6] = {0, 0, 0, static_cast<std::uint8_t>(day), 3, 24};
        return l.read_archive(archive, count, time, 1, response, address);
    };
    // What each meter holds for the days asked, read on a clean line.
    std::uint8_t own1[2][253], own3[253];
    ASSERT_EQ(read(1, 10, own1[0]), 0);
    ASSERT_EQ(read(1, 11, own1[1]), 0);
    ASSERT_EQ(read(3, 10, own3), 0);
    ASSERT_NE(std::memcmp(own1[0] + 3, own3 + 3, 250), 0) << "the meters must hold different records";

    meters.addFault(GetParam().fault);
    std::uint8_t response[253] = {};
    EXPECT_EQ(read(3, 10, response) != 0, GetParam().meter3Failures == 1);
    for (int day : {10, 11}) {
        std::memset(response, 0, sizeof response);
        ASSERT_EQ(read(1, day, response), 0) << "day " << day;
        EXPECT_EQ(std::memcmp(response, own1[day - 10], 253), 0) << "day " << day << ": not meter 1's record";
    }
    test::close_link();
}

INSTANTIATE_TEST_SUITE_P(Link, LinkStrayFrame,
                         ::testing::Values(StrayRow{.name = "late_past_the_time_out",
                                                    .fault = {.kind = FaultKind::Delay, .count = 1, .delayMs = 400},
                                                    .meter3Failures = 1},
                                           StrayRow{.name = "sent_twice",
                                                    .fault = {.kind = FaultKind::Duplicate, .count = 1, .delayMs = 30},
                                                    .meter3Failures = 0}),
                         [](const auto& info) { return std::string(info.param.name); });

using LinkOutOfOrder = test::LinkTest;

// A device that answers out of order: the reply to the 05:00 request comes right after the answer to the 06:00 one.
// The 05:00 call ends by its time-out; the 06:00 call sees its answer and then the 05:00 record, which names another
// hour and is not its answer: it may fail, but it never returns the 05:00 record as the 06:00 one.
TEST_F(LinkOutOfOrder, AnArchiveRecordOfAnotherHourIsNotTheAnswer) {
    sim.model().setClock(static_cast<std::uint32_t>(*date_to_seconds("20/03/24 12:30:00")));
    const DeviceLibrary l = device_library();
    const std::uint8_t archive[2] = {0, 1}, count[2] = {0, 1};
    const auto read = [&](int hour, std::uint8_t* response) {
        const std::uint8_t time[6] = {0, 0, static_cast<std::uint8_t>(hour), 20, 3, 24};
        return l.read_archive(archive, count, time, 1, response, 1);
    };
    std::uint8_t own[3][253];
    for (int hour : {5, 6, 7}) ASSERT_EQ(read(hour, own[hour - 5]), 0);
    ASSERT_NE(std::memcmp(own[0] + 3, own[1] + 3, 250), 0);

    sim.addFault({.kind = FaultKind::Reorder, .function = 0x43, .count = 1});
    std::uint8_t response[253];
    EXPECT_EQ(read(5, response), -1);
    for (int hour : {6, 7}) {
        std::memset(response, 0, sizeof response);
        if (read(hour, response) == 0)
            EXPECT_EQ(std::memcmp(response, own[hour - 5], 253), 0) << hour << ":00 returned another hour's record";
    }
    // The line is sound again: the next hour is read as it is.
    ASSERT_EQ(read(7, response), 0);
    EXPECT_EQ(std::memcmp(response, own[2], 253), 0);
}

using LinkTrust = test::LinkTest;

// Equal replies to different requests are doubted, at the cost of a wait, only where the evidence says so: the first
// exchanges of a connection, then none for a thousand healthy exchanges, then the window one late reply opens, and
// none again once it has passed. The frame log names each exchange that listens for a double.
TEST_F(LinkTrust, EqualRepliesAreDoubtedOnlyInsideTheWindowsTheEvidenceOpens) {
    const auto log = std::filesystem::temp_directory_path() / ("tamris-trust-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    test::close_link();
    ::setenv("TAMRIS_TRAFFIC", log.c_str(), 1);
    ASSERT_EQ(test::open_link(sim.path()), 0);
    ::unsetenv("TAMRIS_TRAFFIC");
    const DeviceLibrary l = device_library();
    // Two registers holding zero, read in turn: each reply equals the one before, each request differs from it.
    ASSERT_TRUE(sim.model().setU32(first_holding_pair, 0));
    ASSERT_TRUE(sim.model().setU32(first_holding_pair + 2, 0));
    const int a = index_of(first_holding_pair), b = index_of(first_holding_pair + 2);
    constexpr int first = 16, healthy = 1000, window = 64, after = 200;
    const int late = first + healthy + 1;  // the exchange whose reply comes after the time-out
    sim.addFault({.kind = FaultKind::Delay, .count = 1, .delayMs = 400, .after = late - 1});
    int failed = 0;
    const int total = late + 1 + window + after;
    for (int i = 1; i <= total; ++i) {
        std::uint16_t cells[2] = {0xFFFF, 0xFFFF};
        const int rc = l.read_reg_entry(cells, i % 2 == 0 ? a : b);
        failed += rc != 0;
        if (rc == 0) EXPECT_EQ(pair(cells), 0u) << "exchange " << i;
    }
    test::close_link();
    EXPECT_EQ(failed, 1);

    std::vector<int> listened;
    std::ifstream in(log);
    int exchange = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" > ") != std::string::npos) ++exchange;
        if (line.find("equal to the frame before: listening") != std::string::npos) listened.push_back(exchange);
    }
    in.close();
    std::filesystem::remove(log);
    // The first exchange has no frame before it; the one after the late reply listens for it anyway (a time-out
    // came before), and finds it: the window starts again from there.
    std::vector<int> expected;
    for (int i = 2; i <= first; ++i) expected.push_back(i);
    for (int i = late + 2; i <= late + 1 + window; ++i) expected.push_back(i);
    EXPECT_EQ(listened, expected);
}

// Reads whose values may be written back (a command's, tamris-cli config's) confirm every reply equal to the frame
// before, however long the line has run clean; a live cycle, reading on its own thread, keeps the trust the line
// has earned even while a command holds its scope on another thread.
enum class ScopeAt { none, this_thread, another_thread };
struct ScopeRow {
    const char* name;
    ScopeAt scope;
    bool listens;
};
void PrintTo(const ScopeRow& row, std::ostream* out) { *out << row.name; }

class LinkSettingsReads : public test::LinkTest, public ::testing::WithParamInterface<ScopeRow> {};

TEST_P(LinkSettingsReads, ListenForADoubleOnlyInsideTheirScope) {
    const auto log = std::filesystem::temp_directory_path() / ("tamris-scope-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    test::close_link();
    ::setenv("TAMRIS_TRAFFIC", log.c_str(), 1);
    ASSERT_EQ(test::open_link(sim.path()), 0);
    ::unsetenv("TAMRIS_TRAFFIC");
    ASSERT_TRUE(sim.model().setU32(first_holding_pair, 0));
    ASSERT_TRUE(sim.model().setU32(first_holding_pair + 2, 0));
    // Past the exchanges a new connection doubts: equal replies are trusted from here on, save in the scope.
    constexpr int trusted_after = 16, reads = 10;
    const auto read_in_turn = [](int count) {
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            const TextReading reading = read_entry(first_holding_pair + 2 * (i % 2), format_float1);
            wrong += !reading.ok() || reading.value() != "0.0";
        }
        return wrong;
    };
    EXPECT_EQ(read_in_turn(trusted_after), 0);
    int wrong = 0;
    switch (GetParam().scope) {
    case ScopeAt::none: wrong = read_in_turn(reads); break;
    case ScopeAt::this_thread: {
        const SettingsReads scope;
        wrong = read_in_turn(reads);
        break;
    }
    case ScopeAt::another_thread: {
        const SettingsReads scope;  // a command's, while a live reader reads on its worker
        std::thread live([&] { wrong = read_in_turn(reads); });
        live.join();
        break;
    }
    }
    // Writes are no reads: a scope does not make their equal echoes (one pair, two values) wait.
    {
        const SettingsReads scope;
        for (int n = 0; n < 2; ++n) EXPECT_EQ(write_entry(1.5 + n, written_reg), WriteResult::ok);
    }
    test::close_link();
    EXPECT_EQ(wrong, 0);

    int exchange = 0, listened = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" > ") != std::string::npos) ++exchange;
        if (line.find("equal to the frame before: listening") != std::string::npos && exchange > trusted_after)
            ++listened;
    }
    in.close();
    std::filesystem::remove(log);
    EXPECT_EQ(exchange, trusted_after + reads + 2);
    EXPECT_EQ(listened, GetParam().listens ? reads : 0);
}

INSTANTIATE_TEST_SUITE_P(Link, LinkSettingsReads,
                         ::testing::Values(ScopeRow{"live_read_no_scope", ScopeAt::none, false},
                                           ScopeRow{"settings_read_in_scope", ScopeAt::this_thread, true},
                                           ScopeRow{"live_read_while_another_thread_holds_a_scope",
                                                    ScopeAt::another_thread, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace link_stale_reply_test
}  // namespace tamris
