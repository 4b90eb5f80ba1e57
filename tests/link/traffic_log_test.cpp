// The frame log of c_files/main.so (TAMRIS_TRAFFIC=FILE): every request and reply as hex with its outcome, and
// nothing at all when the variable is unset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "link/device_library.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace traffic_log_test {

using sim::FaultKind;

// Returns no lines when the file cannot be opened, so the UnsetWritesNothing check leans on
// exists() instead.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class TrafficLog : public test::SimTest {
protected:
    void SetUp() override {
        const std::string error = test::load_main_library();
        ASSERT_TRUE(error.empty()) << error;
        // The process id in the name keeps parallel test runs apart, and removing any earlier file
        // means the test reads only this run's lines.
        path_ = std::filesystem::temp_directory_path() / ("tamris-traffic-" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(path_);
    }
    void TearDown() override {
        test::close_link();
        ::unsetenv("TAMRIS_TRAFFIC");
        std::filesystem::remove(path_);
    }
    std::filesystem::path path_;
};

TEST_F(TrafficLog, EachExchangeIsOneRequestLineAndItsOutcome) {
    ::setenv("TAMRIS_TRAFFIC", path_.c_str(), 1);
    ASSERT_EQ(test::open_link(sim.path()), 0);
    // Reference 223 in the reads below reaches this register, so every successful reply carries
    // 0x0102.
    sim.model().set(400224, 0x0102);
    const DeviceLibrary l = device_library();
    std::uint16_t cells[2] = {};
    ASSERT_EQ(l.read_discrete_output_type(cells, 223), 0);
    // Count 1 spoils only the next request, so each fault hits exactly one of the three failing
    // reads.
    sim.addFault({.kind = FaultKind::NoReply, .count = 1});
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), -1);
    sim.addFault({.kind = FaultKind::BadCrc, .count = 1});
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), -1);
    sim.addFault({.kind = FaultKind::Exception, .count = 1, .exceptionCode = 2});
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), -1);
    test::close_link();

    const std::vector<std::string> lines = lines_of(path_);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [<>!] .*)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    std::vector<std::string> tails;
    // The stamp takes 27 characters, date 10, space 1, time 8, fraction 7 and space 1, so each
    // tail starts at the direction marker.
    for (const std::string& line : lines) tails.push_back(line.substr(27));
    // Request 01 03 00DF 0001 with its CRC; the reply 01 03 02 0102 with its own.
    const std::string request = "> 01 03 00 DF 00 01 B5 F0 request";
    // Four exchanges give at least a request line and an outcome line each.
    ASSERT_GE(tails.size(), 8u);
    EXPECT_EQ(tails[0], request);
    EXPECT_EQ(tails[1], "< 01 03 02 01 02 38 15 reply");
    EXPECT_EQ(tails[2], request);
    EXPECT_EQ(tails[3], "! time-out");
    // After a silent call a late answer may still come: whatever is found before the next request is said too.
    std::size_t next = 4;
    while (next < tails.size() && tails[next] != request) ++next;
    ASSERT_LT(next + 1, tails.size());
    EXPECT_TRUE(tails[next + 1].find("CRC error") != std::string::npos) << tails[next + 1];
    // Function code 0x83 is function 3 with the high bit set, the Modbus exception form, carrying
    // exception code 02.
    EXPECT_EQ(tails.back(), "< 01 83 02 C0 F1 exception");
}

TEST_F(TrafficLog, UnsetWritesNothing) {
    ::unsetenv("TAMRIS_TRAFFIC");
    ASSERT_EQ(test::open_link(sim.path()), 0);
    std::uint16_t cells[2] = {};
    ASSERT_EQ(device_library().read_discrete_output_type(cells, 223), 0);
    test::close_link();
    // With the variable unset the library must not even create the file, and SetUp removed any
    // older one.
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace traffic_log_test
}  // namespace tamris
