// The program itself, started as a user starts it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace tamris::test {
namespace startup_test {

struct ProgramRun {
    int exit_code;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the built program in `dir` with `env` before it (offscreen unless `env` says otherwise) and `args` after it;
// output goes to files beside the test's working directory.
ProgramRun run_program(const std::filesystem::path& dir, const std::string& env, const std::string& args = "") {
    const auto here = std::filesystem::current_path();
    const std::string command = "cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen " + env + " timeout 20 '" +
                                TAMRIS_BUILD_DIR + "/tamris-monitor' " + args + " >'" + (here / "out.txt").string() +
                                "' 2>'" + (here / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(here / "out.txt"), slurp(here / "err.txt")};
}

TEST(Startup, RefusesToStartWithoutTheDeviceLibrary) {
    const auto empty = std::filesystem::current_path() / "empty";
    std::filesystem::create_directory(empty);
    const ProgramRun run = run_program(empty, "TAMRIS_EXIT_WHEN_SHOWN=1");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("./c_files/main.so"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("shown"), std::string::npos) << "no window before the library is there";
}

TEST(Startup, ShowsTheWindowBesideTheDeviceLibrary) {
    const ProgramRun run = run_program(std::filesystem::current_path(), "TAMRIS_EXIT_WHEN_SHOWN=1");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "shown\n");
}

// --help and --version answer before the device library is loaded and before a display is opened: run with the X11
// platform and no display, which ends the program if it opens one, both where there is no library (which ends it
// before that) and beside the library.
struct InfoOption {
    const char* name;
    const char* args;
    std::vector<std::string> wanted;  // in the output, each
};

void PrintTo(const InfoOption& option, std::ostream* out) { *out << option.args; }

class InfoOptions : public ::testing::TestWithParam<InfoOption> {};

TEST_P(InfoOptions, AnswerWithoutDisplayOrDeviceLibrary) {
    const auto empty = std::filesystem::current_path() / "empty";
    std::filesystem::create_directory(empty);
    for (const auto& dir : {empty, std::filesystem::current_path()}) {
        SCOPED_TRACE(dir.string());
        const ProgramRun run = run_program(dir, "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=xcb", GetParam().args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& text : GetParam().wanted) EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

const std::vector<std::string> help_texts = {
    "Usage: tamris-monitor", "--help", "--version", "Environment:", "TAMRIS_PORT=", "TAMRIS_AUTOCONNECT=1",
    "TAMRIS_TAB=N", "TAMRIS_TRAFFIC=FILE", "TAMRIS_EXIT_WHEN_SHOWN=1", "./c_files/main.so"};
const std::vector<std::string> version_texts = {"tamris-monitor " TAMRIS_PROJECT_VERSION "\n"};

INSTANTIATE_TEST_SUITE_P(
    Startup, InfoOptions,
    ::testing::Values(InfoOption{"help", "--help", help_texts}, InfoOption{"short_help", "-h", help_texts},
                      InfoOption{"help_after_qt_options", "-style fusion --help", help_texts},
                      InfoOption{"version", "--version", version_texts},
                      InfoOption{"short_version", "-V", version_texts}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, VersionIsTheWholeOutput) {
    const ProgramRun run = run_program(std::filesystem::current_path(), "", "--version");
    EXPECT_EQ(run.out, "tamris-monitor " TAMRIS_PROJECT_VERSION "\n");
}

// An option after "--" is not the program's: the window starts as without it.
TEST(Startup, HelpAfterDoubleDashStartsTheWindow) {
    const ProgramRun run = run_program(std::filesystem::current_path(), "TAMRIS_EXIT_WHEN_SHOWN=1", "-- --help");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "shown\n");
}

// A help that cannot be delivered (a full disk) is a failure, said on stderr.
TEST(Startup, HelpThatCannotBeWrittenFails) {
    const auto err = std::filesystem::current_path() / "err.txt";
    const std::string command = std::string("'") + TAMRIS_BUILD_DIR + "/tamris-monitor' --help >/dev/full 2>'" +
                                err.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(slurp(err).find("cannot write"), std::string::npos) << slurp(err);
}

}  // namespace startup_test
}  // namespace tamris::test
