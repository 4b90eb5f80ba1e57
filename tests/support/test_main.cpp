// Every test process runs in a private working directory holding a link to the built c_files/, so that the
// program's relative ./c_files/main.so and error.txt never collide between tests running in parallel. The user's
// settings and data (the local archive store) live there too, and the programs it starts inherit them, so that no
// test reads or changes the real ones.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class WorkDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/tamris-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        std::filesystem::create_directory_symlink(std::string(TAMRIS_BUILD_DIR) + "/c_files", dir_ / "c_files");
        std::filesystem::current_path(dir_);
        const std::filesystem::path settings = dir_ / "config";
        std::filesystem::create_directory(settings);
        ASSERT_EQ(setenv("XDG_CONFIG_HOME", settings.c_str(), 1), 0);
        const std::filesystem::path data = dir_ / "data";
        std::filesystem::create_directory(data);
        ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);
    return RUN_ALL_TESTS();
}
