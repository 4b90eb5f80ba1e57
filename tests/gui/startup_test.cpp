// The program itself, started as a user starts it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// Runs the built program in `dir` with `env` before it; output goes to files beside the test's working directory.
ProgramRun run_program(const std::filesystem::path& dir, const std::string& env) {
    const auto here = std::filesystem::current_path();
    const std::string command = "cd '" + dir.string() + "' && " + env + " QT_QPA_PLATFORM=offscreen timeout 20 '" +
                                TAMRIS_BUILD_DIR + "/tamris-monitor' >'" + (here / "out.txt").string() + "' 2>'" +
                                (here / "err.txt").string() + "'";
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

}  // namespace startup_test
}  // namespace tamris::test
