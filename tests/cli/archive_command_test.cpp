// tamris-cli archive as people run it: the program itself as a child process, over a real pseudo-terminal to the
// virtual meter with three meters on its line; its files against what the archives tab's export writes for the same
// records, read through the same c_files/main.so.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive/csv.h"
#include "archive/record.h"
#include "archive/request.h"
#include "link/dates.h"
#include "link/device/archive_time.h"
#include "sim/archive.h"
#include "tests/support/archive_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace archive_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";
const std::string simProgram = std::string(TAMRIS_BUILD_DIR) + "/tamris-sim";
constexpr const char* clockText = "20/03/24 12:00:00";

long long seconds(const char* text) { return *date_to_seconds(text); }

int lineCount(const std::string& bytes) {
    int n = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++n;
    return n;
}

std::vector<std::string> archiveArgs(const std::string& port, const std::string& addresses, const char* archive,
                                     const char* from, const char* to, const fs::path& out) {
    return {cli,     "archive", "--port", port,   "--address", addresses, "--archive",
            archive, "--from",  from,     "--to", to,          "--out",   out.string()};
}

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

struct ExportRow {
    const char* name;
    const char* archive;
    int number;
    const char* from;
    const char* to;
    int records;
    const char* stamp = "asked";  // tamris-sim --stamp: where the meters stamp their records
};

// The record times of a file's data lines, as the file shows them.
std::vector<std::string> recordTimes(const std::string& bytes) {
    std::vector<std::string> times;
    std::size_t at = bytes.find("\r\n");  // past the heading
    while (at != std::string::npos && at + 2 < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at + 2);
        const std::string line = bytes.substr(at + 2, end - at - 2);
        const std::size_t first = line.find(';');
        times.push_back(line.substr(first + 1, line.find(';', first + 1) - first - 1));
        at = end;
    }
    return times;
}

class CliArchiveExportTest : public ::testing::TestWithParam<ExportRow> {};

// Three meters on the tamris-sim program's line, one record of each lost: every file is byte for byte the tab's
// export of the same records, and the three differ. Each record shows the time its meter stamped it with, at the
// period's start or at its last second.
TEST_P(CliArchiveExportTest, EachMetersFileIsTheTabsExportOfTheSameRecords) {
    const ExportRow& row = GetParam();
    ASSERT_EQ(load_main_library(), "");  // from the working directory, where c_files/ is
    FreshDirectory directory;
    const std::string lost = std::string(row.archive) + ":" + row.from;
    RunningProcess sim({simProgram, "--static", "--address", "1,2,5", "--clock", std::to_string(seconds(clockText)),
                        "--absent", lost, "--stamp", row.stamp});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    const std::string port = first.substr(5);
    const fs::path out = fs::path("export") / row.name;

    const ProcessResult run = runProcess(archiveArgs(port, "1,2,5", row.archive, row.from, row.to, out), 60s);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("every meter read completely (3)"), std::string::npos) << run.output;
    std::set<std::string> files;
    for (int address : {1, 2, 5}) {
        SCOPED_TRACE(address);
        const std::string written = fileBytes(out / (std::to_string(address) + "-" + row.archive + ".csv"));
        // The lost first record is left out, as the tab leaves it out.
        EXPECT_EQ(lineCount(written), 1 + row.records - 1);
        EXPECT_EQ(written, tabExport(port, address, row.number, row.from, row.to));
        std::vector<std::string> stamped;
        for (int k = 1; k < row.records; ++k) {
            const long long period = archive::record_date(row.number, seconds(row.from), k);
            stamped.push_back(seconds_to_date(
                std::string(row.stamp) == "asked" ? period : device::next_period_start(row.number, period) - 1));
        }
        EXPECT_EQ(recordTimes(written), stamped);
        files.insert(written);
    }
    EXPECT_EQ(files.size(), 3u);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliArchiveExportTest,
    ::testing::Values(ExportRow{"hourly", "hourly", 1, "10/03/24 00:00:00", "11/03/24 06:00:00", 30},
                      ExportRow{"daily", "daily", 2, "01/02/24 00:00:00", "11/02/24 00:00:00", 10},
                      ExportRow{"monthly", "monthly", 3, "01/11/23 00:00:00", "01/03/24 00:00:00", 4},
                      ExportRow{"hourly_stamped_at_the_last_second", "hourly", 1, "10/03/24 00:00:00",
                                "11/03/24 06:00:00", 30, "last-second"},
                      ExportRow{"daily_stamped_at_the_last_second", "daily", 2, "01/02/24 00:00:00",
                                "11/02/24 00:00:00", 10, "last-second"},
                      ExportRow{"monthly_stamped_at_the_last_second", "monthly", 3, "01/11/23 00:00:00",
                                "01/03/24 00:00:00", 4, "last-second"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three in-process meters on one line: the test holds their models and faults.
class CliArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int a : sim.server().addresses()) sim.server().modelAt(a)->setClock(seconds(clockText));
    }
    void setReplyDelay(int ms) {
        for (int a : sim.server().addresses()) sim.server().modelAt(a)->set(400003, static_cast<std::uint16_t>(ms));
    }
    std::vector<std::string> args(const std::string& addresses, const fs::path& out) {
        return archiveArgs(sim.path(), addresses, "hourly", from, to, out);
    }
    FreshDirectory directory;
    SimDevice sim{three_meters()};
    const char* from = "10/03/24 00:00:00";
    const char* to = "11/03/24 16:00:00";  // 40 records
};

TEST_F(CliArchiveTest, InterruptedAndResumedFilesEqualUninterruptedOnes) {
    const ProcessResult whole = runProcess(args("1,2,5", "whole"), 60s);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;

    // Slow meters, so that Ctrl-C comes while the second one is being read.
    setReplyDelay(25);
    {
        RunningProcess run(args("1,2,5", "parts"));
        ASSERT_TRUE(run.waitForLine("address 2 [####", 30s)) << run.output();
        run.signal(SIGINT);
        EXPECT_EQ(run.wait(30s), 130) << run.output();
        const std::string said = run.output();
        EXPECT_NE(said.find("address 2: stopped before record"), std::string::npos) << said;
        EXPECT_NE(said.find("address 5: not read (stopped)"), std::string::npos) << said;
    }
    EXPECT_EQ(fileBytes("parts/1-hourly.csv"), fileBytes("whole/1-hourly.csv"));
    const std::string part = fileBytes("parts/2-hourly.csv");
    const std::string full = fileBytes("whole/2-hourly.csv");
    // A whole file of the records read so far: the full file's beginning, ending with a whole line.
    ASSERT_LT(part.size(), full.size());
    EXPECT_GT(lineCount(part), 4);
    EXPECT_EQ(full.substr(0, part.size()), part);
    EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
    EXPECT_FALSE(fs::exists("parts/5-hourly.csv"));
    // A kill in the middle of a line leaves a piece of one; going on drops it and asks for its record again.
    std::ofstream("parts/2-hourly.csv", std::ios::binary | std::ios::app) << full.substr(part.size(), 40);

    setReplyDelay(0);
    const ProcessResult rest = runProcess(with(args("1,2,5", "parts"), {"--resume"}), 60s);
    ASSERT_EQ(rest.exitCode, 0) << rest.output;
    EXPECT_NE(rest.output.find("address 1: parts/1-hourly.csv already holds every record"), std::string::npos)
        << rest.output;
    for (const char* name : {"1-hourly.csv", "2-hourly.csv", "5-hourly.csv"})
        EXPECT_EQ(fileBytes(fs::path("parts") / name), fileBytes(fs::path("whole") / name)) << name;
}

// --resume with a --from past the record after the file's last: refused, rather than a file with a gap that
// says it is whole.
TEST_F(CliArchiveTest, ResumeThatWouldLeaveAGapIsRefused) {
    const ProcessResult first =
        runProcess(archiveArgs(sim.path(), "1", "hourly", from, "10/03/24 11:00:00", "out"), 60s);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string kept = fileBytes("out/1-hourly.csv");
    const ProcessResult gap =
        runProcess(with(archiveArgs(sim.path(), "1", "hourly", "11/03/24 06:00:00", to, "out"), {"--resume"}), 60s);
    EXPECT_EQ(gap.exitCode, 2) << gap.output;
    EXPECT_NE(gap.output.find("out/1-hourly.csv ends at 10/03/24 10:00:00: going on from 11/03/24 06:00:00 would "
                              "leave the records between out; give --from 10/03/24 11:00:00 or earlier"),
              std::string::npos)
        << gap.output;
    EXPECT_EQ(fileBytes("out/1-hourly.csv"), kept);
    // From the record after the last, or earlier, it goes on.
    const ProcessResult on =
        runProcess(with(archiveArgs(sim.path(), "1", "hourly", "10/03/24 11:00:00", to, "out"), {"--resume"}), 60s);
    EXPECT_EQ(on.exitCode, 0) << on.output;
    EXPECT_EQ(lineCount(fileBytes("out/1-hourly.csv")), 41);
}

struct ResumeRow {
    const char* name;
    const char* archive;
    const char* kept_from;  // the range already in the file, or none: no file
    const char* kept_to;
    sim::RecordStamp stamp;
    const char* from;   // of the --resume
    const char* says;   // FILE stands for the file's path
    const char* works;  // the --from that the refusal names, which then reads
};
void PrintTo(const ResumeRow& row, std::ostream* out) { *out << row.name; }

class CliArchiveResumeRefusalTest : public CliArchiveTest, public ::testing::WithParamInterface<ResumeRow> {};

// --resume only continues a file at its end, period by period: a --from before the file's first record (the
// records before it would never come) or off a period's start (every record asked for would be a lost one) is
// refused with status 2, nothing asked and the file as it was, naming the --from that works, which then reads.
TEST_P(CliArchiveResumeRefusalTest, RefusesAFromItCannotGoOnFromAndNamesTheOneThatWorks) {
    const ResumeRow& row = GetParam();
    for (int a : sim.server().addresses()) sim.server().modelAt(a)->setRecordStamp(row.stamp);
    const std::string path = std::string("out/1-") + row.archive + ".csv";
    if (row.kept_from != nullptr) {
        const ProcessResult first =
            runProcess(archiveArgs(sim.path(), "1", row.archive, row.kept_from, row.kept_to, "out"), 60s);
        ASSERT_EQ(first.exitCode, 0) << first.output;
    }
    const std::string kept = row.kept_from != nullptr ? fileBytes(path) : std::string();
    sim.clearLog();
    const ProcessResult refused =
        runProcess(with(archiveArgs(sim.path(), "1", row.archive, row.from, to, "out"), {"--resume"}), 60s);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    std::string says = row.says;
    if (const auto at = says.find("FILE"); at != std::string::npos) says.replace(at, 4, path);
    EXPECT_NE(refused.output.find(says), std::string::npos) << refused.output;
    EXPECT_TRUE(sim.log().empty()) << "nothing is asked of a meter before the refusal";
    if (row.kept_from != nullptr)
        EXPECT_EQ(fileBytes(path), kept);
    else
        EXPECT_FALSE(fs::exists(path));

    const ProcessResult works =
        runProcess(with(archiveArgs(sim.path(), "1", row.archive, row.works, to, "out"), {"--resume"}), 60s);
    EXPECT_EQ(works.exitCode, 0) << works.output;
    const ProcessResult whole = runProcess(
        archiveArgs(sim.path(), "1", row.archive, row.kept_from != nullptr ? row.kept_from : row.works, to, "whole"),
        60s);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(fileBytes(path), fileBytes(std::string("whole/1-") + row.archive + ".csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliArchiveResumeRefusalTest,
    ::testing::Values(
        ResumeRow{"from_before_the_files_first_record", "hourly", "10/03/24 05:00:00", "10/03/24 11:00:00",
                  sim::RecordStamp::asked, "10/03/24 00:00:00",
                  "FILE begins at 10/03/24 05:00:00: --resume cannot put the records before it in front of it; give "
                  "--from 10/03/24 05:00:00, or --overwrite",
                  "10/03/24 05:00:00"},
        // The file shows the meter's stamps; the --from is the period's start all the same.
        ResumeRow{"from_before_the_first_record_stamped_at_its_last_second", "hourly", "10/03/24 05:00:00",
                  "10/03/24 11:00:00", sim::RecordStamp::last_second, "09/03/24 23:00:00",
                  "FILE begins at 10/03/24 05:59:59: --resume cannot put the records before it in front of it; give "
                  "--from 10/03/24 05:00:00",
                  "10/03/24 05:00:00"},
        ResumeRow{"from_off_the_hour", "hourly", "10/03/24 00:00:00", "10/03/24 11:00:00", sim::RecordStamp::asked,
                  "10/03/24 07:30:00",
                  "--from 10/03/24 07:30:00 is not the start of an hourly period, which --resume goes on from; give "
                  "--from 10/03/24 07:00:00",
                  "10/03/24 07:00:00"},
        ResumeRow{"daily_off_midnight_and_no_file_yet", "daily", nullptr, nullptr, sim::RecordStamp::asked,
                  "01/03/24 12:00:00",
                  "--from 01/03/24 12:00:00 is not the start of a daily period, which --resume goes on from; give "
                  "--from 01/03/24 00:00:00",
                  "01/03/24 00:00:00"},
        ResumeRow{"monthly_off_the_first", "monthly", nullptr, nullptr, sim::RecordStamp::asked, "15/11/23 00:00:00",
                  "--from 15/11/23 00:00:00 is not the start of a monthly period, which --resume goes on from; give "
                  "--from 01/11/23 00:00:00",
                  "01/11/23 00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run from a moment that is no period's start would read every record as lost (the meter keeps each under its
// period's start): it is refused before the meter is asked, naming the --from that works, which then reads.
TEST_F(CliArchiveTest, AFromOffAPeriodsStartIsRefusedAndTheStartNamed) {
    struct Row {
        const char* archive;
        const char* from;
        const char* works;
    };
    for (const Row& row : {Row{"hourly", "10/03/24 07:30:00", "10/03/24 07:00:00"},
                           Row{"daily", "01/03/24 12:00:00", "01/03/24 00:00:00"},
                           Row{"monthly", "15/11/23 00:00:00", "01/11/23 00:00:00"}}) {
        SCOPED_TRACE(row.archive);
        sim.clearLog();
        const ProcessResult refused =
            runProcess(archiveArgs(sim.path(), "1", row.archive, row.from, "10/03/24 12:00:00", "off"), 60s);
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_NE(refused.output.find(std::string("is not the start of a")), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find(std::string("give --from ") + row.works), std::string::npos) << refused.output;
        EXPECT_TRUE(sim.log().empty()) << "nothing is asked of the meter";
        const ProcessResult works =
            runProcess(archiveArgs(sim.path(), "1", row.archive, row.works, "10/03/24 12:00:00", "on"), 60s);
        EXPECT_EQ(works.exitCode, 0) << works.output;
    }
}

// `argv` under a file-size limit of `blocks` of 512 bytes, as `ulimit -f` sets it in a shell: the signal that a write
// past it raises keeps its default action, which ends the program unless it handles it.
std::vector<std::string> underSizeLimit(int blocks, const std::vector<std::string>& argv) {
    std::vector<std::string> out = {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\""};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// Temporaries beside an archive file, *.new-PID.
std::vector<std::string> temporaries(const fs::path& directory) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().find(".new-") != std::string::npos)
            out.push_back(entry.path().filename().string());
    return out;
}

struct SizeLimitRow {
    const char* name;
    bool overwrite;  // over a file already there; else into a new one
};
void PrintTo(const SizeLimitRow& row, std::ostream* out) { *out << row.name; }

class CliArchiveSizeLimitTest : public CliArchiveTest, public ::testing::WithParamInterface<SizeLimitRow> {};

// A file-size limit (ulimit -f) is a full disk: the run says why and ends with status 1 instead of being killed
// by SIGXFSZ, the file holds whole lines (or the old file stays as it was) and no temporary is left.
TEST_P(CliArchiveSizeLimitTest, IsAFullDiskNotTheEndOfTheProgram) {
    fs::create_directories("full");
    const std::string old = "the old archive, read last month\r\n";
    if (GetParam().overwrite) std::ofstream("full/1-hourly.csv", std::ios::binary) << old;
    std::vector<std::string> argv = args("1", "full");
    if (GetParam().overwrite) argv.push_back("--overwrite");
    const ProcessResult run = runProcess(underSizeLimit(8, argv), 60s);  // the heading and a few of the 40 records
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("File too large"), std::string::npos) << run.output;
    EXPECT_TRUE(temporaries("full").empty());
    const std::string kept = fileBytes("full/1-hourly.csv");
    if (GetParam().overwrite) {
        EXPECT_NE(run.output.find("address 1: full/1-hourly.csv is left as it was"), std::string::npos) << run.output;
        EXPECT_EQ(kept, old);
    } else {
        EXPECT_NE(run.output.find("address 1: cannot write full/1-hourly.csv: File too large"), std::string::npos)
            << run.output;
        EXPECT_GT(lineCount(kept), 1);
        EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CliArchiveSizeLimitTest,
                         ::testing::Values(SizeLimitRow{"new_file", false}, SizeLimitRow{"overwrite", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed while it read anew beside the old file leaves its temporary; the next run into the directory removes
// it, since its process is gone, and says so. A temporary whose process still runs, and another meter's, stay.
TEST_F(CliArchiveTest, ALaterRunRemovesATemporaryWhoseRunIsGone) {
    const ProcessResult first = runProcess(args("1", "out"), 60s);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    setReplyDelay(25);
    {
        RunningProcess killed(with(args("1", "out"), {"--overwrite"}));
        ASSERT_TRUE(killed.waitForLine("address 1 [####", 30s)) << killed.output();
        killed.signal(SIGKILL);
        killed.wait(30s);
    }
    const std::vector<std::string> left = temporaries("out");
    ASSERT_EQ(left.size(), 1u) << "a killed run cannot clean up";
    const std::string running = "1-hourly.csv.new-" + std::to_string(::getpid());  // this test is still running
    std::ofstream(fs::path("out") / running) << "being written";
    std::ofstream(fs::path("out") / ("2-hourly.csv.new-" + left.front().substr(left.front().rfind('-') + 1)))
        << "another meter's";
    setReplyDelay(0);
    const ProcessResult next = runProcess(with(args("1", "out"), {"--resume"}), 60s);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_NE(next.output.find("address 1: removed out/" + left.front() +
                               ", left by a run that ended before it could clean up"),
              std::string::npos)
        << next.output;
    std::vector<std::string> now = temporaries("out");
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<std::string>{running,
                                             "2-hourly.csv.new-" + left.front().substr(left.front().rfind('-') + 1)}));
}

// Ctrl-C while the meter stays silent through its repeats: seen before the next repeat, the read stops there.
TEST_F(CliArchiveTest, InterruptIsSeenBetweenRepeats) {
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 0x43, .count = 100, .after = 3});
    RunningProcess run(with(args("1", "out"), {"--repeats", "20", "--reply-timeout", "0.3"}));
    ASSERT_TRUE(sim.server().waitForRequests(3 + 2, 30s)) << run.output();  // the fourth record's second request
    run.signal(SIGINT);
    const std::size_t asked = sim.server().requestCount();
    EXPECT_EQ(run.wait(30s), 130) << run.output();
    EXPECT_NE(run.output().find("address 1: stopped before record 4 of 40"), std::string::npos) << run.output();
    EXPECT_LE(sim.server().requestCount(), asked + 1) << "the repeats went on after the stop";
    EXPECT_EQ(lineCount(fileBytes("out/1-hourly.csv")), 1 + 3);
}

// For meters that stamp their records at the time asked and at the period's last second alike: --resume goes on
// after the file's last record by its stamp, whichever it is.
class CliArchiveResumeTest : public CliArchiveTest, public ::testing::WithParamInterface<sim::RecordStamp> {};

TEST_P(CliArchiveResumeTest, RecordNotReadStopsThatMeterAndResumeCompletesIt) {
    for (int a : sim.server().addresses()) sim.server().modelAt(a)->setRecordStamp(GetParam());
    const ProcessResult whole = runProcess(args("2", "whole"), 60s);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    // The 13th request of meter 2 goes unanswered twice: with two repeats the record is lost.
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 0x43, .count = 2, .after = 12});
    const ProcessResult first =
        runProcess(with(args("2,5", "parts"), {"--repeats", "2", "--reply-timeout", "0.2"}), 60s);
    EXPECT_EQ(first.exitCode, 1) << first.output;
    EXPECT_NE(first.output.find("address 2: record 13 of 40 (10/03/24 12:00:00) not read after 2 requests"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("1 of 2 meters not read completely: address 2"), std::string::npos) << first.output;
    EXPECT_EQ(lineCount(fileBytes("parts/2-hourly.csv")), 1 + 12);
    EXPECT_EQ(lineCount(fileBytes("parts/5-hourly.csv")), 1 + 40);

    const ProcessResult rest = runProcess(with(args("2,5", "parts"), {"--resume"}), 60s);
    EXPECT_EQ(rest.exitCode, 0) << rest.output;
    EXPECT_EQ(fileBytes("parts/2-hourly.csv"), fileBytes("whole/2-hourly.csv"));
}

INSTANTIATE_TEST_SUITE_P(Rows, CliArchiveResumeTest,
                         ::testing::Values(sim::RecordStamp::asked, sim::RecordStamp::last_second),
                         [](const auto& info) {
                             return std::string(info.param == sim::RecordStamp::asked ? "stamped_at_the_time_asked"
                                                                                      : "stamped_at_the_last_second");
                         });

TEST_F(CliArchiveTest, UnreachableMeterIsReportedAndTheOthersAreRead) {
    const ProcessResult run = runProcess(with(args("1,3,5", "out"), {"--reply-timeout", "0.2"}), 60s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("address 3: no answer"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 of 3 meters not read completely: address 3"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists("out/3-hourly.csv"));
    for (const char* name : {"out/1-hourly.csv", "out/5-hourly.csv"}) EXPECT_EQ(lineCount(fileBytes(name)), 41) << name;
    // Nothing was asked of meter 2; each other one got one request per record, meter 3 its one.
    std::map<int, int> asked;
    for (const auto& entry : sim.log()) ++asked[entry.address];
    EXPECT_EQ(asked, (std::map<int, int>{{1, 40}, {5, 40}}));
}

// The adapter unplugged while meter 2 is read: no waiting out a time-out for each meter left, a whole file of what
// came, and the meters after it named as not read.
TEST_F(CliArchiveTest, PortThatGoesEndsTheRunWithWholeFiles) {
    sim.addFault({.kind = sim::FaultKind::PortVanishes, .function = 0x43, .count = 1, .after = 40 + 7});
    const ProcessResult run = runProcess(args("1,2,5", "out"), 60s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("address 2: the port " + sim.path() + " has gone (adapter unplugged?) at record 8 of 40"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("address 5: not read (the port has gone)"), std::string::npos) << run.output;
    EXPECT_EQ(lineCount(fileBytes("out/1-hourly.csv")), 41);
    const std::string part = fileBytes("out/2-hourly.csv");
    EXPECT_EQ(lineCount(part), 1 + 7);
    EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
    EXPECT_FALSE(fs::exists("out/5-hourly.csv"));
}

TEST_F(CliArchiveTest, FileThatCannotBeWrittenStopsThatMeterWithTheReason) {
    fs::create_directories("full");
    ProcessResult run;
    {
        const FileSizeLimit room(4096);  // the heading and a few records of the 40
        run = runProcess(args("1", "full"), 60s);
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("address 1: cannot write full/1-hourly.csv: File too large"), std::string::npos)
        << run.output;
    // What came, in whole lines: --resume goes on from there.
    const std::string part = fileBytes("full/1-hourly.csv");
    EXPECT_GT(lineCount(part), 1);
    EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
}

// --overwrite reads anew beside the old file and replaces it only once the new one is whole: a disk that fills
// midway leaves the old file byte for byte, and no piece of the new one.
TEST_F(CliArchiveTest, OverwriteOnAFullDiskLeavesTheOldFile) {
    fs::create_directories("full");
    const std::string old = "the old archive, read last month\r\n";
    std::ofstream("full/1-hourly.csv", std::ios::binary) << old;
    ProcessResult run;
    {
        const FileSizeLimit room(4096);  // the heading and a few records of the 40
        run = runProcess(with(args("1", "full"), {"--overwrite"}), 60s);
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("address 1: full/1-hourly.csv is left as it was"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("cannot write"), std::string::npos) << run.output;
    EXPECT_EQ(fileBytes("full/1-hourly.csv"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator("full"), fs::directory_iterator{}), 1) << "no piece left beside";
    // With room, the new read replaces the old file whole.
    const ProcessResult whole = runProcess(with(args("1", "full"), {"--overwrite"}), 60s);
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(lineCount(fileBytes("full/1-hourly.csv")), 41);
    EXPECT_EQ(std::distance(fs::directory_iterator("full"), fs::directory_iterator{}), 1);
}

struct BadRow {
    const char* name;
    std::vector<std::string> args;  // after "archive"; PORT stands for the meter's port
    const char* says;
};

class CliArchiveRefusalTest : public CliArchiveTest, public ::testing::WithParamInterface<BadRow> {};

// Refused before anything is asked of the line, with the reason and status 2.
TEST_P(CliArchiveRefusalTest, SaysWhyAndReadsNothing) {
    fs::create_directories("there");
    std::ofstream("there/1-hourly.csv") << "not an archive\r\n";
    fs::create_directories("there/5-hourly.csv");
    fs::create_directories("there/dev-tamris-none");
    std::ofstream("there/dev-tamris-none/1-hourly.csv") << "read before\r\n";
    fs::create_symlink(sim.path(), "meter-link");
    std::ofstream("a-file") << "x";
    std::vector<std::string> argv = {cli, "archive"};
    for (const std::string& a : GetParam().args) argv.push_back(a == "PORT" ? sim.path() : a);
    const ProcessResult run = runProcess(argv, 30s);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
    EXPECT_TRUE(sim.log().empty());
}

// A read of five records into "o", with options changed ("" leaves one out) and more arguments after them.
std::vector<std::string> readArgs(const std::map<std::string, std::string>& change,
                                  std::vector<std::string> more = {}) {
    std::map<std::string, std::string> values = {{"--port", "PORT"},
                                                 {"--address", "1"},
                                                 {"--archive", "hourly"},
                                                 {"--from", "10/03/24 00:00:00"},
                                                 {"--to", "10/03/24 05:00:00"},
                                                 {"--out", "o"}};
    for (const auto& [name, value] : change) values[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : values)
        if (!value.empty()) out.insert(out.end(), {name, value});
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliArchiveRefusalTest,
    ::testing::Values(
        BadRow{"no_port", readArgs({{"--port", ""}}), "--port is required"},
        BadRow{"no_out", readArgs({{"--out", ""}}), "--out is required"},
        BadRow{"value_missing", readArgs({{"--out", ""}}, {"--out"}), "option --out needs a value"},
        BadRow{"option_twice", readArgs({}, {"--archive", "daily"}), "option --archive is given twice"},
        BadRow{"address_twice_for_one_port", readArgs({}, {"--address", "2"}),
               "--address is given 2 times for 1 --port: give it once for every line, or once for each --port"},
        BadRow{"address_count_for_two_ports",
               readArgs({}, {"--port", "/dev/tamris-none", "--address", "2", "--address", "5"}),
               "--address is given 3 times for 2 --port"},
        BadRow{"port_twice", readArgs({}, {"--port", "PORT"}), "name the same line"},
        BadRow{"port_twice_through_a_symlink", readArgs({}, {"--port", "meter-link"}), "name the same line"},
        BadRow{"second_lines_file_already_there", readArgs({{"--out", "there"}}, {"--port", "/dev/tamris-none"}),
               "there/dev-tamris-none/1-hourly.csv is already there"},
        BadRow{"gateway_without_a_port", readArgs({{"--port", "tcp://gw"}}), "--port \"tcp://gw\" is no network port"},
        BadRow{"gateway_port_out_of_range", readArgs({{"--port", "modbus-tcp://gw:65536"}}), "is no network port"},
        BadRow{"address_0", readArgs({{"--address", "1,0"}}), "--address wants bus addresses 1..247"},
        BadRow{"address_twice", readArgs({{"--address", "2,1,2"}}), "each once, got \"2,1,2\""},
        BadRow{"archive_unknown", readArgs({{"--archive", "weekly"}}),
               "--archive wants hourly, daily or monthly, got \"weekly\""},
        BadRow{"from_not_a_date", readArgs({{"--from", "31/02/24 00:00:00"}}),
               "--from \"31/02/24 00:00:00\" is not a date: DD/MM/YY HH:MM:SS or YYYY-MM-DD HH:MM:SS"},
        BadRow{"to_before_from", readArgs({{"--to", "09/03/24 00:00:00"}}),
               "--to 09/03/24 00:00:00 is earlier than --from 10/03/24 00:00:00"},
        BadRow{"baud", readArgs({{"--baud", "12345"}}), "--baud must be one of"},
        BadRow{"repeats", readArgs({{"--repeats", "0"}}), "--repeats must be a whole number"},
        BadRow{"reply_timeout", readArgs({{"--reply-timeout", "10"}}), "--reply-timeout must be a number of seconds"},
        BadRow{"unknown_option", readArgs({}, {"--fast"}), "unknown option --fast"},
        BadRow{"stray_word", readArgs({}, {"hourly"}), "unexpected \"hourly\""},
        BadRow{"resume_and_overwrite", readArgs({}, {"--resume", "--overwrite"}), "exclude each other"},
        BadRow{"file_already_there", readArgs({{"--address", "2,1"}, {"--out", "there"}}),
               "there/1-hourly.csv is already there: --resume goes on after its last record, --overwrite"},
        BadRow{"resume_of_another_file", readArgs({{"--out", "there"}}, {"--resume"}),
               "there/1-hourly.csv is not an archive file"},
        BadRow{"file_is_a_directory", readArgs({{"--address", "5"}, {"--out", "there"}}, {"--overwrite"}),
               "there/5-hourly.csv is a directory"},
        BadRow{"out_is_a_file", readArgs({{"--out", "a-file"}}), "cannot make the directory a-file"},
        BadRow{"out_cannot_be_made", readArgs({{"--out", "/proc/self/archives"}}),
               "cannot make the directory /proc/self/archives"},
        BadRow{"no_such_port", readArgs({{"--port", "/dev/tamris-none"}}), "no such port /dev/tamris-none"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several lines at once: three in-process virtual lines of three meters each, every line's meters with values of
// their own, read by one tamris-cli archive.
class CliArchiveLinesTest : public ::testing::Test {
protected:
    static sim::ServerOptions line(std::uint32_t seed) {
        sim::ServerOptions options = three_meters();
        options.seed = seed;
        return options;
    }
    static void setClocks(SimDevice& s) {
        for (int address : s.server().addresses()) s.server().modelAt(address)->setClock(seconds(clockText));
    }
    void SetUp() override {
        for (SimDevice* s : {&a, &b, &c}) setClocks(*s);
    }
    // The line's sub-directory of --out, its port as a name: /dev/pts/3 is dev-pts-3, tcp://127.0.0.1:4001
    // tcp-127.0.0.1-4001.
    static fs::path lineDirectory(const SimDevice& s) {
        std::string name = s.path();
        for (const std::string separator : {"://", ":", "/"})
            for (auto at = name.find(separator); at != std::string::npos; at = name.find(separator))
                name.replace(at, separator.size(), "-");
        return name.front() == '-' ? name.substr(1) : name;
    }
    static std::string prefix(const SimDevice& s) { return "[" + s.path() + "] "; }
    // The line's files under `out` are those a read of that line alone makes, meters 1, 2 and 5, each in whole lines.
    void expectFilesOfAReadAlone(const SimDevice& s, const fs::path& out, std::initializer_list<const char*> names) {
        const fs::path alone = "alone" / lineDirectory(s);
        const ProcessResult one = runProcess(archiveArgs(s.path(), "1,2,5", "hourly", from, to, alone), 60s);
        ASSERT_EQ(one.exitCode, 0) << one.output;
        EXPECT_EQ(one.output.find(prefix(s)), std::string::npos) << "one line is read as before: " << one.output;
        for (const char* name : names) {
            const std::string written = fileBytes(out / lineDirectory(s) / name);
            EXPECT_GT(lineCount(written), 1 + 30) << name;
            EXPECT_EQ(written, fileBytes(alone / name)) << name;
        }
    }
    std::vector<std::string> args(const std::vector<const SimDevice*>& lines, const fs::path& out,
                                  std::initializer_list<std::string> more = {}) {
        std::vector<std::string> argv = {cli, "archive"};
        for (const SimDevice* s : lines) argv.insert(argv.end(), {"--port", s->path()});
        argv.insert(argv.end(), {"--archive", "hourly", "--from", from, "--to", to, "--out", out.string()});
        argv.insert(argv.end(), more);
        return argv;
    }
    FreshDirectory directory;
    SimDevice a{line(1)}, b{line(2)}, c{line(3)};
    const char* from = "10/03/24 00:00:00";
    const char* to = "11/03/24 16:00:00";  // 40 records
};

TEST_F(CliArchiveLinesTest, EachLinesFilesEqualAReadOfThatLineAlone) {
    const ProcessResult all = runProcess(args({&a, &b, &c}, "all", {"--address", "1,2,5"}), 120s);
    ASSERT_EQ(all.exitCode, 0) << all.output;
    EXPECT_NE(all.output.find("every line read completely (3)"), std::string::npos) << all.output;
    std::set<std::string> firstMeters;
    for (const SimDevice* s : {&a, &b, &c}) {
        SCOPED_TRACE(s->path());
        EXPECT_NE(all.output.find(prefix(*s) + "address 5: done, "), std::string::npos) << all.output;
        EXPECT_NE(all.output.find("into all/" + lineDirectory(*s).string() + "/5-hourly.csv"), std::string::npos)
            << all.output;
        EXPECT_NE(all.output.find(prefix(*s) + "every meter read completely (3)"), std::string::npos) << all.output;
        expectFilesOfAReadAlone(*s, "all", {"1-hourly.csv", "2-hourly.csv", "5-hourly.csv"});
        firstMeters.insert(fileBytes("all" / lineDirectory(*s) / "1-hourly.csv"));
    }
    EXPECT_EQ(firstMeters.size(), 3u) << "meter 1 of each line has a file of its own";
    EXPECT_EQ(std::distance(fs::directory_iterator("all"), fs::directory_iterator{}), 3);
}

// Lines behind gateways, RTU over TCP typed as a bare HOST:PORT and Modbus TCP, read beside a serial one: each into
// the directory named after its port, the same files as a read of that line alone.
TEST_F(CliArchiveLinesTest, GatewayLinesBesideASerialLine) {
    sim::ServerOptions transparent = line(4), modbus = line(5);
    transparent.transport = sim::Transport::rtu_over_tcp;
    modbus.transport = sim::Transport::modbus_tcp;
    SimDevice rtuGateway{transparent}, modbusGateway{modbus};
    setClocks(rtuGateway);
    setClocks(modbusGateway);
    ASSERT_EQ(rtuGateway.path().rfind("tcp://127.0.0.1:", 0), 0u) << rtuGateway.path();
    ASSERT_EQ(modbusGateway.path().rfind("modbus-tcp://127.0.0.1:", 0), 0u) << modbusGateway.path();
    const std::string typed = rtuGateway.path().substr(std::string("tcp://").size());
    std::vector<std::string> argv = args({&modbusGateway, &a}, "all", {"--port", typed, "--address", "1,2,5"});
    const ProcessResult all = runProcess(argv, 120s);
    ASSERT_EQ(all.exitCode, 0) << all.output;
    EXPECT_NE(all.output.find("every line read completely (3)"), std::string::npos) << all.output;
    EXPECT_EQ(lineDirectory(rtuGateway),
              fs::path("tcp-" + typed.substr(0, typed.find(':')) + "-" + typed.substr(typed.find(':') + 1)));
    for (const SimDevice* s : {&rtuGateway, &modbusGateway, &a}) {
        SCOPED_TRACE(s->path());
        EXPECT_NE(all.output.find(prefix(*s) + "every meter read completely (3)"), std::string::npos) << all.output;
        expectFilesOfAReadAlone(*s, "all", {"1-hourly.csv", "2-hourly.csv", "5-hourly.csv"});
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("all"), fs::directory_iterator{}), 3);
}

// --address once per --port pairs in order: each line is asked for its own meters only.
TEST_F(CliArchiveLinesTest, AddressesGivenPerPortPairInOrder) {
    const ProcessResult paired = runProcess(args({&a, &b}, "out", {"--address", "5", "--address", "2,1"}), 60s);
    ASSERT_EQ(paired.exitCode, 0) << paired.output;
    std::map<int, int> askedA, askedB;
    for (const auto& entry : a.log()) ++askedA[entry.address];
    for (const auto& entry : b.log()) ++askedB[entry.address];
    EXPECT_EQ(askedA, (std::map<int, int>{{5, 40}}));
    EXPECT_EQ(askedB, (std::map<int, int>{{1, 40}, {2, 40}}));
    EXPECT_TRUE(fs::exists("out" / lineDirectory(a) / "5-hourly.csv"));
    EXPECT_FALSE(fs::exists("out" / lineDirectory(a) / "1-hourly.csv"));
    EXPECT_TRUE(fs::exists("out" / lineDirectory(b) / "1-hourly.csv"));
}

// Ctrl-C reaches every line: the one still reading stops after its record under way, while the other, already
// through (which it could only be if the lines are read at the same time), keeps its whole files.
TEST_F(CliArchiveLinesTest, InterruptReachesEveryLine) {
    // Line a's fourth record never comes: each request goes unanswered, 100 repeats of 0.3 s before it gives up.
    a.addFault({.kind = sim::FaultKind::NoReply, .function = 0x43, .after = 3});
    RunningProcess run(args({&a, &b}, "out", {"--address", "1,2,5", "--repeats", "100", "--reply-timeout", "0.3"}));
    ASSERT_TRUE(run.waitForLine(prefix(b) + "every meter read completely (3)", 60s)) << run.output();
    ASSERT_TRUE(a.server().waitForRequests(3 + 2, 30s)) << run.output();
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(30s), 130) << run.output();
    const std::string said = run.output();
    EXPECT_NE(said.find(prefix(a) + "address 1: stopped before record 4 of 40"), std::string::npos) << said;
    EXPECT_NE(said.find(prefix(a) + "address 2: not read (stopped)"), std::string::npos) << said;
    EXPECT_NE(said.find("1 of 2 lines not read completely: " + a.path() + " (stopped)"), std::string::npos) << said;
    EXPECT_EQ(lineCount(fileBytes("out" / lineDirectory(a) / "1-hourly.csv")), 1 + 3);
    EXPECT_FALSE(fs::exists("out" / lineDirectory(a) / "2-hourly.csv"));
    expectFilesOfAReadAlone(b, "out", {"1-hourly.csv", "2-hourly.csv", "5-hourly.csv"});
}

struct WorstRow {
    const char* name;
    bool silent;  // the second line's meters never answer; else its port cannot be opened
    int status;
    const char* says;     // by the second line, after its prefix
    const char* summary;  // about the second line, after its port
};

class CliArchiveWorstLineTest : public CliArchiveLinesTest, public ::testing::WithParamInterface<WorstRow> {};

// The run's status is the worst line's, and a line that fails does not cost the others anything.
TEST_P(CliArchiveWorstLineTest, StatusIsTheWorstLinesAndTheOthersAreWhole) {
    const WorstRow& row = GetParam();
    SimDevice nobody(9);  // a line whose only meter is at an address not asked
    const std::string second = row.silent ? nobody.path() : "/dev/tamris-none";
    std::vector<std::string> argv =
        args({&a}, "out", {"--port", second, "--address", "1,2,5", "--reply-timeout", "0.2"});
    const ProcessResult run = runProcess(argv, 60s);
    EXPECT_EQ(run.exitCode, row.status) << run.output;
    EXPECT_NE(run.output.find("[" + second + "] " + row.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 of 2 lines not read completely: " + second + " (" + row.summary + ")"),
              std::string::npos)
        << run.output;
    expectFilesOfAReadAlone(a, "out", {"1-hourly.csv", "2-hourly.csv", "5-hourly.csv"});
}

INSTANTIATE_TEST_SUITE_P(Rows, CliArchiveWorstLineTest,
                         ::testing::Values(WorstRow{.name = "silent_line",
                                                    .silent = true,
                                                    .status = 1,
                                                    .says = "address 1: no answer",
                                                    .summary = "some meter not read completely"},
                                           WorstRow{.name = "port_that_cannot_be_opened",
                                                    .silent = false,
                                                    .status = 2,
                                                    .says = "tamris-cli archive: no such port /dev/tamris-none",
                                                    .summary = "nothing read"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loopback port where nothing serves: connecting is refused while the socket holds it, so nobody else takes it.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        for (int fd : fillers_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Listening with its queue full: a connection's first packet goes unanswered, as to a gateway that is off.
    void fillQueue() {
        ASSERT_EQ(listen(fd_, 0), 0);
        for (int k = 0; k < 2; ++k) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

struct GatewayRow {
    const char* name;
    std::vector<std::string> args;  // HOSTPORT stands for 127.0.0.1:<the closed port>
    bool unreachable;               // the port listens with its queue full, else nothing listens
    int status;
    const char* says;  // HOSTPORT as above
};

class CliGatewayTest : public ::testing::TestWithParam<GatewayRow> {};

// A gateway typed as HOST:PORT (or with its scheme) that refuses the connection or does not answer it: every
// command says which, about the host and port typed.
TEST_P(CliGatewayTest, SaysTheGatewayRefusedOrDidNotAnswer) {
    const GatewayRow& row = GetParam();
    FreshDirectory directory;
    ClosedPort closed;
    if (row.unreachable) closed.fillQueue();
    const std::string hostPort = "127.0.0.1:" + std::to_string(closed.port());
    const auto placed = [&](std::string text) {
        if (const auto at = text.find("HOSTPORT"); at != std::string::npos) text.replace(at, 8, hostPort);
        return text;
    };
    std::vector<std::string> argv = {cli};
    for (const std::string& a : row.args) argv.push_back(placed(a));
    const ProcessResult run = runProcess(argv, 60s);
    EXPECT_EQ(run.exitCode, row.status) << run.output;
    EXPECT_NE(run.output.find(placed(row.says)), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists("out/1-hourly.csv") || fs::exists("out/r.pdf")) << "nothing read, nothing written";
}

const std::vector<std::string> archiveOfOne = {"--address",         "1",    "--archive",         "hourly", "--from",
                                               "10/03/24 00:00:00", "--to", "10/03/24 05:00:00", "--out",  "out"};

std::vector<std::string> command(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliGatewayTest,
    ::testing::Values(
        GatewayRow{"archive_host_and_port_refused", command({"archive", "--port", "HOSTPORT"}, archiveOfOne), false, 2,
                   "HOSTPORT refused the connection"},
        GatewayRow{"archive_modbus_tcp_refused", command({"archive", "--port", "modbus-tcp://HOSTPORT"}, archiveOfOne),
                   false, 2, "HOSTPORT refused the connection"},
        GatewayRow{"archive_rtu_over_tcp_refused", command({"archive", "--port", "tcp://HOSTPORT"}, archiveOfOne),
                   false, 2, "HOSTPORT refused the connection"},
        GatewayRow{"config_refused",
                   {"config", "dump", "--port", "HOSTPORT", "--address", "1"},
                   false,
                   2,
                   "HOSTPORT refused the connection"},
        GatewayRow{"report_refused",
                   {"report", "--port", "HOSTPORT", "--address", "1", "--heat-system", "1", "--month", "03/24", "--pdf",
                    "out/r.pdf"},
                   false,
                   2,
                   "HOSTPORT refused the connection"},
        GatewayRow{"archive_unreachable",
                   command({"archive", "--port", "HOSTPORT", "--reply-timeout", "0.5"}, archiveOfOne), true, 2,
                   "HOSTPORT did not answer the connection within the reply time-out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliHelp, NamesTheCommandAndItsOptions) {
    FreshDirectory directory;
    const ProcessResult top = runProcess({cli, "--help"}, 10s);
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.output.find("archive"), std::string::npos) << top.output;
    const ProcessResult help = runProcess({cli, "archive", "--help"}, 10s);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--port", "--address", "--archive", "--from", "--to", "--out", "--baud", "--reply-timeout",
                             "--repeats", "--resume", "--overwrite", "Exit status", "tcp://HOST:PORT",
                             "modbus-tcp://HOST:PORT", "--baud means nothing for a network port", "Several lines"})
        EXPECT_NE(help.output.find(text), std::string::npos) << text;
    // Every command that takes --port says what a port may be.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{cli, "config", "--help"}, std::vector<std::string>{cli, "report", "--help"}}) {
        const ProcessResult other = runProcess(command, 10s);
        EXPECT_EQ(other.exitCode, 0) << other.output;
        for (const char* text :
             {"/dev/ttyUSB0", "tcp://HOST:PORT", "modbus-tcp://HOST:PORT", "--baud means nothing for a network port"})
            EXPECT_NE(other.output.find(text), std::string::npos) << command[1] << ": " << text;
    }
    const ProcessResult none = runProcess({cli}, 10s);
    EXPECT_EQ(none.exitCode, 2);
    const ProcessResult unknown = runProcess({cli, "archives"}, 10s);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.output.find("unknown command 'archives'"), std::string::npos) << unknown.output;
}

}  // namespace archive_command_test
}  // namespace tamris::test
