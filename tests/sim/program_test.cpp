// The tamris-sim program as people run it: options, the port it names, faults from the command line, clean end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/sim_process.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace {

const std::string program = std::string(TAMRIS_BUILD_DIR) + "/tamris-sim";

TEST(SimProgram, NamesItsPortServesAndEndsCleanlyOnTerm) {
    const std::string link = std::filesystem::current_path() / "meter";
    RunningProcess sim(
        {program, "--address", "7", "--link", link, "--fault", "exception:code=2:reference=400218:count=1"});
    ASSERT_TRUE(sim.started());
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT /dev/pts/", 0), 0u) << first;
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), first.substr(5));
    {
        RawClient client(link);
        EXPECT_EQ(client.exchange(readRequest(7, 3, 217, 1)), withCrc({0x07, 0x83, 0x02}));
        EXPECT_EQ(client.exchange(readRequest(7, 3, 0, 1)), withCrc({0x07, 0x03, 0x02, 0x00, 0x07}));
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
    EXPECT_FALSE(std::filesystem::exists(link));
}

TEST(SimProgram, EndsCleanlyOnInterrupt) {
    RunningProcess sim({program, "--static"});
    ASSERT_EQ(sim.readLine(5000ms).rfind("PORT ", 0), 0u);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

struct BadOptionRow {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class SimProgramOptionTest : public ::testing::TestWithParam<BadOptionRow> {};

TEST_P(SimProgramOptionTest, RefusesWithAReason) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const ProcessResult run = runProcess(argv, 5000ms);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimProgramOptionTest,
    ::testing::Values(BadOptionRow{"address_0", {"--address", "0"}, "--address wants a whole number 1..247"},
                      BadOptionRow{"address_not_a_number", {"--address", "x1"}, "--address wants"},
                      BadOptionRow{"missing_value", {"--seed"}, "--seed needs a value"},
                      BadOptionRow{"bad_fault", {"--fault", "explode"}, "unknown kind"},
                      BadOptionRow{"unknown_option", {"--colour"}, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimProgram, HelpDescribesOptionsAndThePortLine) {
    const ProcessResult run = runProcess({program, "--help"}, 5000ms);
    EXPECT_EQ(run.exitCode, 0);
    for (const char* text : {"--address", "--link", "--baud", "--line-speed", "--seed", "--fault", "PORT <path>"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace tamris::test
