// Opening and closing the line of c_files/main.so: result codes, descriptors, callers without a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

#include "link/device_library.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_connect_test {

// Wraps build_server with the session's reply and byte time-outs and defaults of address 1, 19200
// baud, no parity, so each row states only the argument it spoils.
int build(const DeviceLibrary& l, const std::string& path, int address = 1, int baud = 19200, char parity = 'N',
          std::uint32_t reply_usec = test::link_reply_usec) {
    return l.build_server(address, path.c_str(), baud, parity, 0, reply_usec, 0, test::link_byte_usec);
}

// Counts the entries of /proc/self/fd. Any descriptor the iteration itself opens is counted alike
// in both measurements.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

struct BadInput {
    const char* name;
    std::function<int(const DeviceLibrary&, const std::string& device)> open;
    int expected;  // a build_server_result
};
void PrintTo(const BadInput& row, std::ostream* out) { *out << row.name; }

class BuildServerRefuses : public test::LinkTest, public ::testing::WithParamInterface<BadInput> {};

// A refused build_server must leave no link behind: the read that follows fails, and the simulator
// sees no request at all.
TEST_P(BuildServerRefuses, WithTheRightCode) {
    const DeviceLibrary l = device_library();
    EXPECT_EQ(GetParam().open(l, sim.path()), GetParam().expected);
    // The link that was open before is closed, not left half open.
    std::uint16_t cell[2] = {};
    EXPECT_EQ(l.read_discrete_output_type(cell, 0), -1);
    EXPECT_EQ(sim.server().requestCount(), 0u);
}

// Paths that do not exist give no_such_port, and existing paths that are not terminals give
// not_a_serial_line. With the real device's path, an unknown rate, parity, an address of 248 or a
// zero reply time-out give bad_argument.
INSTANTIATE_TEST_SUITE_P(
    Link, BuildServerRefuses,
    ::testing::Values(
        BadInput{"empty_path", [](auto& l, auto&) { return build(l, ""); }, build_server_no_such_port},
        BadInput{"missing_path", [](auto& l, auto&) { return build(l, "/dev/ttyUSB-tamris-absent"); },
                 build_server_no_such_port},
        BadInput{"missing_directory", [](auto& l, auto&) { return build(l, "/absent-dir/ttyUSB0"); },
                 build_server_no_such_port},
        BadInput{"directory", [](auto& l, auto&) { return build(l, "/dev"); }, build_server_not_a_serial_line},
        BadInput{"not_a_terminal", [](auto& l, auto&) { return build(l, "/dev/null"); },
                 build_server_not_a_serial_line},
        BadInput{"regular_file",
                 [](auto& l, auto&) {
                     // Written to the working directory, so the relative path names a regular file
                     // that exists.
                     std::ofstream("plain.txt") << "x";
                     return build(l, "plain.txt");
                 },
                 build_server_not_a_serial_line},
        BadInput{"unknown_rate", [](auto& l, auto& device) { return build(l, device, 1, 12345); },
                 build_server_bad_argument},
        BadInput{"unknown_parity", [](auto& l, auto& device) { return build(l, device, 1, 19200, 'X'); },
                 build_server_bad_argument},
        BadInput{"address_beyond_247", [](auto& l, auto& device) { return build(l, device, 248); },
                 build_server_bad_argument},
        BadInput{"no_reply_timeout", [](auto& l, auto& device) { return build(l, device, 1, 19200, 'N', 0); },
                 build_server_bad_argument}),
    [](const auto& info) { return std::string(info.param.name); });

using LinkOpen = test::LinkTest;

TEST_F(LinkOpen, PortWithoutPermissionIsNoAccess) {
    const DeviceLibrary l = device_library();
    const std::string path = sim.path();
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // With mode 0 no one but root may open the port.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // root opens anything: the attempt is made by an unprivileged child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit so that none of the test framework's exit handling runs twice.
    // Exit code 100 means it could not drop to an unprivileged id.
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        _exit(build(l, path) == build_server_no_access ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The mode is restored before any assertion can end the test, so later tests find the port
    // usable again.
    chmod(path.c_str(), before.st_mode & 07777);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "build_server did not report no access";
}

TEST_F(LinkOpen, ThousandOpenAndCloseCyclesKeepTheDescriptorCount) {
    const DeviceLibrary l = device_library();
    // Closed first so the baseline does not count the fixture's own link.
    l.close_connection();
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(build(l, sim.path()), 0);
        l.close_connection();
    }
    // A hundred builds on a line that is already open, then one close. The count can only match
    // the baseline if each reopen gives up the descriptor it replaces.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(build(l, sim.path()), 0);  // opened again while open
    l.close_connection();
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LinkOpen, ReopeningWhileOpenKeepsOneWorkingLine) {
    const DeviceLibrary l = device_library();
    // The fixture's link is already open here. Index 223 reads model register 400224.
    ASSERT_EQ(build(l, sim.path()), 0);
    sim.model().set(400224, 12);
    std::uint16_t cell[2] = {};
    EXPECT_EQ(l.read_discrete_output_type(cell, 223), 0);
    EXPECT_EQ(cell[0], 12);
}

TEST_F(LinkOpen, CallsWithoutALinkFail) {
    const DeviceLibrary l = device_library();
    // A second close on a closed link is tolerated. Every kind of call afterwards fails, and none
    // sends a request.
    l.close_connection();
    l.close_connection();
    std::uint16_t cells[4] = {};
    std::uint32_t wide[2] = {1, 0};
    const std::uint8_t archive[2] = {0, 1}, count[2] = {0, 1}, time[6] = {0, 0, 0, 1, 1, 24};
    std::uint8_t response[253];
    EXPECT_EQ(l.read_discrete_output_type(cells, 0), -1);
    EXPECT_EQ(l.read_reg_entry_input(cells, 0), -1);
    EXPECT_EQ(l.write_discrete_output_type32(wide, 0), -1);
    EXPECT_EQ(l.read_date(cells, 0), -1);
    EXPECT_EQ(l.write_date(cells, 0), -1);
    EXPECT_EQ(l.read_archive(archive, count, time, 1, response, 1), -1);
    EXPECT_EQ(sim.server().requestCount(), 0u);
}

// The port itself goes (its pseudo-terminal closes, as an unplugged adapter's device does): the library says so, fails
// every later call at once instead of waiting out a time-out, forgets it on close, and opens the port once it is back.
TEST_F(LinkOpen, VanishedPortIsReportedUntilClosedAndOpensAgainWhenBack) {
    // The process id keeps the path apart from any other run's.
    const std::string link =
        (std::filesystem::temp_directory_path() / ("tamris-vanishing-" + std::to_string(getpid()))).string();
    const DeviceLibrary l = device_library();
    std::uint16_t cell[2] = {};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim::ServerOptions options;
        options.linkPath = link;
        options.live = false;
        test::SimDevice meter(options);
        meter.model().set(400224, 12);
        // Each round opens a fresh device at the same path, so the second round shows that a
        // closed, lost port opens again once it is back.
        ASSERT_EQ(build(l, link), 0);
        ASSERT_EQ(l.read_discrete_output_type(cell, 223), 0);
        EXPECT_EQ(l.port_lost(), 0);
        // Stopping the server closes its terminal, and the next call meets a port that has gone.
        meter.server().stop();
        EXPECT_EQ(l.read_discrete_output_type(cell, 223), -1);
        EXPECT_EQ(l.port_lost(), 1);
        EXPECT_EQ(l.read_discrete_output_type(cell, 223), -1);
        EXPECT_EQ(l.port_lost(), 1) << "a lost port stays lost until the link is closed";
        l.close_connection();
        EXPECT_EQ(l.port_lost(), 0);
    }
    // A device that is merely silent is no lost port.
    ASSERT_EQ(build(l, sim.path()), 0);
    // The read fails for lack of an answer, but port_lost stays 0.
    sim.addFault({.kind = sim::FaultKind::NoReply});
    EXPECT_EQ(l.read_discrete_output_type(cell, 223), -1);
    EXPECT_EQ(l.port_lost(), 0);
}

// Callers that bypass the layer's lock, and a line closed and opened under them, must not break the library.
TEST_F(LinkOpen, UnserialisedCallersAndReconnectsDoNotBreakTheLine) {
    const DeviceLibrary l = device_library();
    sim.model().set(400224, 33);
    std::atomic<bool> wrong_value{false};
    std::vector<std::thread> callers;
    // Three readers make 150 calls each while a fourth thread closes and reopens the link 30
    // times. Reads may fail while the link is down, so only a successful read with a wrong value
    // counts.
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                std::uint16_t cells[2] = {};
                if (l.read_discrete_output_type(cells, 223) == 0 && cells[0] != 33) wrong_value = true;
            }
        });
    callers.emplace_back([&] {
        for (int i = 0; i < 30; ++i) {
            l.close_connection();
            // The result is ignored because the reopen races the readers.
            build(l, sim.path());
        }
    });
    for (auto& c : callers) c.join();
    EXPECT_FALSE(wrong_value);
    // After the churn the line must still open and answer correctly.
    ASSERT_EQ(build(l, sim.path()), 0);
    std::uint16_t cells[2] = {};
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), 0);
    EXPECT_EQ(cells[0], 33);
}

// Callers through the layer's lock from several threads: one at a time inside the library (a plain counter, so
// that ThreadSanitizer sees a lock that does not order them), each call answered with its own register.
TEST_F(LinkOpen, CallersThroughTheLayerTakeTurns) {
    constexpr int threads = 4, calls = 100;
    // Thread t reads index 223 + t and expects 100 + t from register 400224 + t, so a reply handed
    // to the wrong caller shows up.
    for (int t = 0; t < threads; ++t) sim.model().set(400224 + t, static_cast<std::uint16_t>(100 + t));
    int inside = 0, most_inside = 0;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                std::uint16_t cells[2] = {};
                const int rc = with_library([&](const DeviceLibrary& l) {
                    // inside and most_inside are plain ints, touched only inside with_library. A
                    // maximum of 1 shows the calls never overlapped.
                    most_inside = std::max(most_inside, ++inside);
                    const int r = l.read_discrete_output_type(cells, 223 + t);
                    --inside;
                    return r;
                });
                if (rc != 0 || cells[0] != 100 + t) ++wrong;
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(most_inside, 1);
    EXPECT_EQ(wrong, 0);
    // 4 threads times 100 calls is 400 requests: every call sent exactly one.
    EXPECT_EQ(sim.server().requestCount(), static_cast<std::size_t>(threads * calls));
}

}  // namespace link_connect_test
}  // namespace tamris
