// The request log: the ring the tests read, and the file people and scripts read while the meter serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "sim/request_log.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace request_log_test {

using sim::FaultKind;
using sim::FaultRule;

// Reads every line of a file; a file that cannot be opened yields an empty list, so the size
// checks below fail plainly.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// What follows the time stamp.
std::string afterTime(const std::string& line) {
    // A line with no space is returned whole, so a line of another form still shows in the
    // comparison.
    const std::size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

// With room for three entries and six requests sent, the ring must keep only the last three while
// the count still says six.
TEST(RequestLogRing, KeepsTheNewestEntriesAndCountsThemAll) {
    sim::ServerOptions options;
    options.live = false;
    options.logCapacity = 3;
    SimDevice sim(options);
    RawClient client(sim.path());
    // Offsets 217 to 221 are references 400218 to 400222; each reply is awaited, so the requests
    // reach the log in order.
    for (std::uint16_t i = 0; i < 5; ++i) ASSERT_FALSE(client.exchange(readRequest(1, 3, 217 + i, 1)).empty());
    // The sixth request is the clock read, function 0x41, which carries no reference.
    client.exchange(withCrc({0x01, 0x41}));
    EXPECT_EQ(sim.server().requestCount(), 6u);
    // The count already stands at six, so a wait of no time must succeed at once.
    EXPECT_TRUE(sim.server().waitForRequests(6, 0ms));
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 3u);
    // The oldest kept entry is the fourth request, offset 220, which is 400221; the first three
    // were pushed out.
    EXPECT_EQ(log[0].reference, 400221);  // the fourth request
    EXPECT_EQ(log[1].reference, 400222);
    EXPECT_EQ(log[2].function, 0x41);
    // Clearing empties the ring and also sets the request count back to zero, so counting starts
    // again with the next request.
    sim.clearLog();
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(sim.server().requestCount(), 0u);
    client.exchange(readRequest(1, 3, 217, 1));
    EXPECT_EQ(sim.server().requestCount(), 1u);
    EXPECT_EQ(sim.log().size(), 1u);
}

TEST(RequestLogLine, StartsWithTheLocalTimeToTheMillisecond) {
    sim::LogEntry entry;
    entry.address = 1;
    entry.function = 3;
    entry.reference = 400218;
    entry.quantity = 1;
    // 1700000000 s plus 347 ms; the stamp is written in local time, so only its form and the
    // milliseconds are checked, never the hour.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + 347ms);
    const std::string line = sim::logLine(entry, when);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.347 .*)"))) << line;
    // An entry with no reply set logs reply=ok, and a read has no values, written as -.
    EXPECT_EQ(afterTime(line), "address=1 function=3 reference=400218 count=1 values=- reply=ok");
}

// A request, an optional fault to act on it, and the text the file line must hold after the time
// stamp.
struct LogFileRow {
    const char* name;
    std::optional<FaultRule> fault;
    Bytes request;
    const char* line;  // after the time stamp
};

class LogFileTest : public SimTest, public ::testing::WithParamInterface<LogFileRow> {};

TEST_P(LogFileTest, OneLineForTheRequestWithHowItWasAnswered) {
    const LogFileRow& row = GetParam();
    // Each row writes its own file, named after the row, so rows never read one another's lines.
    const std::string path = std::filesystem::current_path() / (std::string("requests-") + row.name + ".log");
    // A line already in the file must be gone after start: the server empties the file rather than
    // appending to it.
    std::ofstream(path) << "a line from before\n";
    sim::ServerOptions options;
    options.live = false;
    options.logPath = path;
    SimDevice sim(options);
    if (row.fault) sim.addFault(*row.fault);
    RawClient client(sim.path());
    client.send(row.request);
    // The line is written before the request is counted.
    ASSERT_TRUE(sim.server().waitForRequests(1, 5s));
    const std::vector<std::string> written = lines(path);
    ASSERT_EQ(written.size(), 1u) << "the file was emptied at start";
    const std::string tail = afterTime(written[0]);
    EXPECT_EQ(tail, row.line);
    // The last field of the file line must match the reply text of the ring's first entry, so both
    // logs describe the same answer.
    EXPECT_EQ("reply=" + sim::replyText(sim.log().at(0)), tail.substr(tail.rfind(' ') + 1)) << "the ring agrees";
}

// Offset 49484 of the holding table is 449485, and 0x3F80, 0x0000 are logged in decimal as
// 16256,0. Offset 3 is 400004, a gap in the map, answered with exception 2. Each fault names its
// reply in a word of its own.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogFileTest,
    ::testing::Values(
        LogFileRow{"read", std::nullopt, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=ok"},
        LogFileRow{"read_input", std::nullopt, readRequest(1, 4, 49240, 2),
                   "address=1 function=4 reference=349241 count=2 values=- reply=ok"},
        LogFileRow{"write_single", std::nullopt, writeSingleRequest(1, 218, 7),
                   "address=1 function=6 reference=400219 count=1 values=7 reply=ok"},
        LogFileRow{"write_multiple", std::nullopt, writeMultipleRequest(1, 49484, {0x3F80, 0x0000}),
                   "address=1 function=16 reference=449485 count=2 values=16256,0 reply=ok"},
        LogFileRow{"outside_the_map", std::nullopt, readRequest(1, 3, 3, 1),
                   "address=1 function=3 reference=400004 count=1 values=- reply=exception-2"},
        LogFileRow{"read_clock", std::nullopt, withCrc({0x01, 0x41}),
                   "address=1 function=65 reference=- count=- values=- reply=ok"},
        LogFileRow{"fault_no_reply", FaultRule{FaultKind::NoReply}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=no-reply"},
        LogFileRow{"fault_bad_crc", FaultRule{FaultKind::BadCrc}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=bad-crc"},
        LogFileRow{"fault_other_address", FaultRule{FaultKind::OtherAddress}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=other-address"},
        LogFileRow{"fault_exception", FaultRule{FaultKind::Exception, 0, 0, -1, 6}, writeSingleRequest(1, 217, 1),
                   "address=1 function=6 reference=400218 count=1 values=1 reply=exception-6"},
        LogFileRow{"fault_delay", FaultRule{FaultKind::Delay, 0, 0, -1, 4, 10}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=delay"},
        LogFileRow{"fault_split", FaultRule{FaultKind::SplitFrame, 0, 0, -1, 4, 5}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=split"},
        LogFileRow{"fault_duplicate", FaultRule{FaultKind::Duplicate, 0, 0, -1, 4, 5}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=duplicate"},
        LogFileRow{"fault_vanish", FaultRule{FaultKind::PortVanishes}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=vanish"},
        LogFileRow{"fault_drop", FaultRule{FaultKind::Drop}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=drop"},
        // A pty has no transaction id to get wrong: the client sees a correct reply, and so does the log.
        LogFileRow{"fault_wrong_tid_on_a_pty", FaultRule{FaultKind::WrongTransaction}, readRequest(1, 3, 217, 1),
                   "address=1 function=3 reference=400218 count=1 values=- reply=ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the log path unwritable, start must return false, with the path in the reason, before any
// port is made.
TEST(RequestLogFile, PathThatCannotBeWrittenStopsTheStartWithAReason) {
    sim::ServerOptions options;
    options.logPath = (std::filesystem::current_path() / "no-such-directory" / "requests.log").string();
    sim::Server server(options);
    std::string error;
    EXPECT_FALSE(server.start(&error));
    EXPECT_NE(error.find("no-such-directory/requests.log"), std::string::npos) << error;
    EXPECT_TRUE(server.path().empty()) << "no port is made";
}

}  // namespace request_log_test
}  // namespace tamris::test
