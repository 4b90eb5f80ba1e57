// The session over the real c_files/main.so and the virtual device: opening a meter (its tries, the probe, the
// identification, the line closed again when it falls short), closing it, and the clock with its error marker.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "link/config.h"
#include "link/session.h"
#include "tests/support/error_file.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace session_test {

using sim::FaultKind;
using Outcome = Identification::Outcome;

// The text open_meter must report through identification_text() once a meter opens, compared by
// OpenMeterTest's open rows.
constexpr const char* identification = "TAMRIS OKFL-310 V1";  // the virtual device's 18 characters

class SessionTest : public test::SimTest {
protected:
    // Each test starts from a known state: the library loads, return_code -1 means no line is
    // open, retries are 1, and the error file holds "error" so a test can tell whether the code
    // under test cleared it or left it alone.
    void SetUp() override {
        ASSERT_EQ(test::load_main_library(), "");
        config::return_code = -1;
        config::number_of_retries = 1;
        test::set_error_file("error");
        sim.clearLog();
    }
    void TearDown() override {
        // Closes whatever the test left open so the next test's opening starts on a closed line,
        // then restores the retry count that open_meter overwrote.
        close_line();
        config::number_of_retries = 1;
    }
    LineSettings settings(int repeats = 1) const {
        LineSettings line;
        line.port = sim.path();
        // The "silent_through_every_try" row waits this long on each of its three probes, so a
        // short reply time keeps the suite quick.
        line.reply_seconds = 0.3;  // the silent rows need not wait long
        line.repeats = repeats;
        return line;
    }
    // Counts the simulator's logged requests with the given function code, 3 for the probe reads
    // and 17 for the identification.
    int requests(int function) const {
        int n = 0;
        for (const auto& request : sim.log()) n += request.function == function ? 1 : 0;
        return n;
    }
    // Nothing reaches the meter any more: a read fails without a request on the line.
    void expectLineClosed() {
        // The request count taken before and after the read must match: if it rose, the library
        // still reached the meter.
        const std::size_t asked = sim.server().requestCount();
        EXPECT_FALSE(read_discrete_connect(meter_probe_reg).ok());
        EXPECT_EQ(sim.server().requestCount(), asked);
    }
};

// --- opening a meter ------------------------------------------------------------------------------------------------

struct OpenRow {
    const char* name;
    std::optional<sim::FaultRule> fault;
    // Passed as the opening's repeats, and expected back afterwards as config::number_of_retries.
    int repeats;
    // Also expected in config::return_code as its integer value, so opened must equal the 0 that
    // an open line leaves there.
    LineResult line;
    int probes;                    // requests of function 3 (register 400001) that reached the meter
    bool answered;                 // the probe gave a value other than 0
    std::optional<Outcome> asked;  // the identification's outcome, when it was asked
    const char* port = nullptr;    // nullptr: the virtual device's
    // Sets the probe register to 0: the probe gets a reply, but the meter does not count as
    // answered.
    bool address_register_zero = false;
};
void PrintTo(const OpenRow& row, std::ostream* out) { *out << row.name; }

class OpenMeterTest : public SessionTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(OpenMeterTest, TriesProbesAndIdentifiesAsTheConnectionTabDoes) {
    const OpenRow& row = GetParam();
    if (row.fault) sim.addFault(*row.fault);
    if (row.address_register_zero) sim.model().set(meter_probe_reg, 0);
    LineSettings line = settings(row.repeats);
    if (row.port != nullptr) line.port = row.port;
    int answered_steps = 0;
    OpeningSteps steps;
    // Runs once the probe has a nonzero reply; finding no function-17 request yet proves the
    // identification is asked only after this step.
    steps.answered = [&] {
        ++answered_steps;
        EXPECT_EQ(requests(17), 0) << "the identification comes after the answered step";
    };

    const MeterOpening opening = open_meter(line, steps);

    EXPECT_EQ(opening.line, row.line);
    EXPECT_EQ(config::return_code, static_cast<int>(row.line));
    EXPECT_EQ(config::number_of_retries, row.repeats);
    EXPECT_EQ(requests(3), row.probes);
    for (const auto& request : sim.log())
        if (request.function == 3) EXPECT_EQ(request.reference, meter_probe_reg);
    EXPECT_EQ(opening.answered(), row.answered);
    EXPECT_EQ(answered_steps, row.asked ? 1 : 0);
    EXPECT_EQ(requests(17), row.asked ? 1 : 0);
    ASSERT_EQ(opening.identification.has_value(), row.asked.has_value());
    if (row.asked) EXPECT_EQ(opening.identification->outcome, *row.asked);

    // A meter is open only when the identification came back ok; every other row must leave the
    // line closed.
    const bool open = row.asked == Outcome::ok;
    EXPECT_EQ(opening.open(), open);
    if (open) {
        EXPECT_EQ(opening.identification_text(), identification);
        // A successful opening empties the error file that SetUp filled with "error".
        EXPECT_EQ(test::error_file(), "") << "a meter just opened starts without a failure";
        EXPECT_TRUE(read_discrete_connect(meter_probe_reg).ok()) << "the line stays open";
    } else {
        // A failed opening leaves the error file as SetUp wrote it and closes the line it had
        // opened.
        EXPECT_EQ(test::error_file(), "error") << "untouched";
        expectLineClosed();
    }
}

// Row traces: "second_try_answers" drops only the first probe (count 1), so with 3 repeats 2
// probes reach the meter; "silent_through_every_try" spends all 3; "address_register_zero" gets a
// 0 and stops after 1 probe despite 2 repeats; "no_such_port" sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Session, OpenMeterTest,
    ::testing::Values(
        OpenRow{"answers", std::nullopt, 1, LineResult::opened, 1, true, Outcome::ok},
        OpenRow{"second_try_answers", sim::FaultRule{.kind = FaultKind::NoReply, .function = 3, .count = 1}, 3,
                LineResult::opened, 2, true, Outcome::ok},
        OpenRow{"silent_through_every_try", sim::FaultRule{.kind = FaultKind::NoReply, .function = 3}, 3,
                LineResult::opened, 3, false, std::nullopt},
        OpenRow{"address_register_zero", std::nullopt, 2, LineResult::opened, 1, false, std::nullopt, nullptr, true},
        OpenRow{"no_such_port", std::nullopt, 2, LineResult::no_such_port, 0, false, std::nullopt,
                "/dev/tamris-no-such-port"},
        OpenRow{"identification_garbled", sim::FaultRule{.kind = FaultKind::BadCrc, .function = 17}, 1,
                LineResult::opened, 1, true, Outcome::bad_reply},
        OpenRow{"identification_silent", sim::FaultRule{.kind = FaultKind::NoReply, .function = 17}, 1,
                LineResult::opened, 1, true, Outcome::no_reply}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, StopBeforeTheFirstTryAsksNothingAndKeepsTheLastResult) {
    OpeningSteps steps;
    // Stop is asked before the first try and says yes, so no probe is sent and return_code keeps
    // SetUp's -1 instead of a new result.
    steps.stop = [] { return true; };
    const MeterOpening opening = open_meter(settings(3), steps);
    EXPECT_EQ(opening.line, LineResult::failed);
    EXPECT_EQ(config::return_code, -1);
    EXPECT_FALSE(opening.answered());
    EXPECT_FALSE(opening.identification.has_value());
    EXPECT_EQ(sim.server().requestCount(), 0u);
}

TEST_F(SessionTest, CloseLineEndsTheOpenState) {
    ASSERT_TRUE(open_meter(settings()).open());
    EXPECT_EQ(config::return_code, 0);
    close_line();
    // Closing sets return_code back to -1, the value that means no line is open.
    EXPECT_EQ(config::return_code, -1);
    expectLineClosed();
}

TEST_F(SessionTest, OpenLineAloneProbesNoMeter) {
    // open_line only opens the line and stores the repeats (4 here); no request goes out until the
    // read below, which then succeeds.
    EXPECT_EQ(open_line(settings(4)), LineResult::opened);
    EXPECT_EQ(config::return_code, 0);
    EXPECT_EQ(config::number_of_retries, 4);
    EXPECT_EQ(sim.server().requestCount(), 0u);
    EXPECT_TRUE(read_discrete_connect(meter_probe_reg).ok());
}

// --- the clock ------------------------------------------------------------------------------------------------------

struct ReadClockRow {
    const char* name;
    bool linked;  // config::return_code 0 (a line open), else -1
    std::optional<sim::FaultRule> fault;
    std::uint32_t clock;
    ClockReading::Outcome outcome;
    long long seconds;
    const char* error_file;  // after, from ""
};
void PrintTo(const ReadClockRow& row, std::ostream* out) { *out << row.name; }

class ReadClockTest : public SessionTest, public ::testing::WithParamInterface<ReadClockRow> {};

TEST_P(ReadClockTest, ReadsOrSaysWhyNot) {
    const ReadClockRow& row = GetParam();
    // The line is really opened first; "no_link" rows then force return_code to -1, so read_clock
    // must judge the link by that value alone.
    ASSERT_EQ(open_line(settings()), LineResult::opened);
    if (!row.linked) config::return_code = -1;
    if (row.fault) sim.addFault(*row.fault);
    sim.model().setClock(row.clock);
    test::set_error_file("");

    const ClockReading reading = read_clock();

    EXPECT_EQ(reading.outcome, row.outcome);
    if (row.outcome == ClockReading::Outcome::ok) EXPECT_EQ(reading.seconds, row.seconds);
    EXPECT_EQ(test::error_file(), row.error_file);
    // Exactly one request when linked, even for a silent meter; with no link, read_clock refuses
    // before sending anything.
    EXPECT_EQ(sim.server().requestCount(), row.linked ? 1u : 0u);
}

// Only no_link and failed write "error"; "high_bit_set" gets a reply but reports invalid and
// leaves the error file empty, and seconds are compared only for ok rows.
INSTANTIATE_TEST_SUITE_P(
    Session, ReadClockTest,
    ::testing::Values(ReadClockRow{"reads", true, std::nullopt, 1709474709, ClockReading::Outcome::ok, 1709474709, ""},
                      ReadClockRow{"epoch", true, std::nullopt, 0, ClockReading::Outcome::ok, 0, ""},
                      ReadClockRow{"no_link", false, std::nullopt, 1000, ClockReading::Outcome::no_link, 0, "error"},
                      ReadClockRow{"no_answer", true, sim::FaultRule{.kind = FaultKind::NoReply}, 1000,
                                   ClockReading::Outcome::failed, 0, "error"},
                      ReadClockRow{"high_bit_set", true, std::nullopt, 0x80000000u, ClockReading::Outcome::invalid, 0,
                                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteClockRow {
    const char* name;
    const char* text;
    std::optional<sim::FaultRule> fault;
    WriteResult result;
    std::uint32_t clock;     // after, from 1000
    const char* error_file;  // after, from ""
    std::size_t requests;
};
void PrintTo(const WriteClockRow& row, std::ostream* out) { *out << row.name; }

class WriteClockTest : public SessionTest, public ::testing::WithParamInterface<WriteClockRow> {};

TEST_P(WriteClockTest, SendsOnlyAMomentTheClockHolds) {
    const WriteClockRow& row = GetParam();
    ASSERT_EQ(open_line(settings()), LineResult::opened);
    if (row.fault) sim.addFault(*row.fault);
    // Starting at 1000 makes a rejected write visible: the clock still reads 1000 afterwards.
    sim.model().setClock(1000);
    test::set_error_file("");

    EXPECT_EQ(write_clock(row.text, 1), row.result);

    EXPECT_EQ(sim.model().clock(), row.clock);
    EXPECT_EQ(test::error_file(), row.error_file);
    EXPECT_EQ(sim.server().requestCount(), row.requests);
}

// "last_second" stores 0x7FFFFFFF, the largest signed 32-bit value; one second later is refused
// with error before any request; "no_date" names a day February lacks, so it is invalid with no
// request and no error file.
INSTANTIATE_TEST_SUITE_P(
    Session, WriteClockTest,
    ::testing::Values(WriteClockRow{"typed", "03/03/24 14:05:09", std::nullopt, WriteResult::ok, 1709474709, "", 1},
                      WriteClockRow{"last_second", "19/01/38 03:14:07", std::nullopt, WriteResult::ok, 0x7FFFFFFF, "",
                                    1},
                      WriteClockRow{"beyond_the_last_second", "19/01/38 03:14:08", std::nullopt, WriteResult::error,
                                    1000, "error", 0},
                      WriteClockRow{"no_date", "31/02/24 00:00:00", std::nullopt, WriteResult::invalid, 1000, "", 0},
                      WriteClockRow{"no_answer", "03/03/24 14:05:09", sim::FaultRule{.kind = FaultKind::NoReply},
                                    WriteResult::error, 1000, "error", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace session_test
}  // namespace tamris
