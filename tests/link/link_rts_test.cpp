// RS-485 direction by RTS (set_rts_mode) through the real c_files/main.so: a serial port that cannot switch RTS (a
// pseudo-terminal has no modem lines, as an adapter whose driver has none) is refused at the open, with the errno of
// the switch for the message and a line in the frame log, instead of sending requests no meter hears; a network port
// ignores the mode; without a mode every port opens as before. The switching itself (TIOCMBIS/TIOCMBIC around each
// request) needs a port with an RTS line, which no test machine has: README says how to check it on an adapter.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "link/config.h"
#include "link/device_library.h"
#include "link/identification.h"
#include "link/session.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_rts_test {

struct Row {
    const char* name;
    int mode;
    int delay_usec;
    sim::Transport transport;
    int result;   // of build_server
    int failure;  // link_failure after it
    int detail;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LinkRts : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_EQ(test::load_main_library(), "");
        log_ = std::filesystem::temp_directory_path() / ("tamris-rts-" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(log_);
    }
    void TearDown() override {
        test::close_link();
        device_library().set_rts_mode(0, -1);  // the mode outlives a connection: none again for whatever follows
        ::unsetenv("TAMRIS_TRAFFIC");
        std::filesystem::remove(log_);
    }
    std::string logged() const {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path log_;
};

TEST_P(LinkRts, APortThatCannotSwitchRtsIsRefusedAtTheOpenAndAGatewayIgnoresIt) {
    const Row& row = GetParam();
    sim::ServerOptions options;
    options.live = false;
    options.transport = row.transport;
    test::SimDevice meter(options);
    meter.model().set(400224, 0x0102);
    ::setenv("TAMRIS_TRAFFIC", log_.c_str(), 1);
    const DeviceLibrary l = device_library();
    ASSERT_EQ(l.set_rts_mode(row.mode, row.delay_usec), 0);
    EXPECT_EQ(test::open_link(meter.path()), row.result);
    int detail = -1;
    EXPECT_EQ(l.link_failure(&detail), row.failure);
    EXPECT_EQ(detail, row.detail);
    std::uint16_t cells[1] = {};
    if (row.result == build_server_opened) {
        EXPECT_EQ(l.read_discrete_output_type(cells, 223), 0);
        EXPECT_EQ(cells[0], 0x0102);
        EXPECT_EQ(logged().find("RTS"), std::string::npos) << "nothing switched, nothing said: " << logged();
        return;
    }
    // Nothing went out: the line is not open.
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), -1);
    EXPECT_EQ(meter.server().requestCount(), 0u);
    EXPECT_NE(logged().find("RTS not switched: " + std::string(std::strerror(row.detail))), std::string::npos)
        << logged();
    // The mode holds until it is set again: the same open is refused again, and opens once it is none.
    EXPECT_EQ(test::open_link(meter.path()), row.result);
    ASSERT_EQ(l.set_rts_mode(0, -1), 0);
    EXPECT_EQ(test::open_link(meter.path()), build_server_opened);
    EXPECT_EQ(l.read_discrete_output_type(cells, 223), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkRts,
    ::testing::Values(Row{"none_on_a_pty", 0, -1, sim::Transport::pty, build_server_opened, link_failure_none, 0},
                      Row{"none_with_a_delay_on_a_pty", 0, 500, sim::Transport::pty, build_server_opened,
                          link_failure_none, 0},
                      Row{"up_on_a_pty", 1, -1, sim::Transport::pty, build_server_no_rts, link_failure_other, ENOTTY},
                      Row{"down_with_a_delay_on_a_pty", 2, 2000, sim::Transport::pty, build_server_no_rts,
                          link_failure_other, ENOTTY},
                      Row{"up_on_a_transparent_gateway", 1, -1, sim::Transport::rtu_over_tcp, build_server_opened,
                          link_failure_none, 0},
                      Row{"down_on_a_modbus_tcp_gateway", 2, 1000, sim::Transport::modbus_tcp, build_server_opened,
                          link_failure_none, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct Setting {
    const char* name;
    int mode;
    int delay_usec;
    int result;
};
void PrintTo(const Setting& row, std::ostream* out) { *out << row.name; }

class LinkRtsSetting : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override { ASSERT_EQ(test::load_main_library(), ""); }
    void TearDown() override {
        test::close_link();
        device_library().set_rts_mode(0, -1);
    }
};

// A mode or delay out of range is refused and changes nothing: the mode set before still holds.
TEST_P(LinkRtsSetting, OutOfRangeIsRefusedAndChangesNothing) {
    const Setting& row = GetParam();
    test::SimDevice meter;
    const DeviceLibrary l = device_library();
    ASSERT_EQ(l.set_rts_mode(1, -1), 0);
    EXPECT_EQ(l.set_rts_mode(row.mode, row.delay_usec), row.result);
    const bool up = row.result != 0 || row.mode == 1;
    EXPECT_EQ(test::open_link(meter.path()), up ? build_server_no_rts : build_server_opened);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkRtsSetting,
                         ::testing::Values(Setting{"mode_3", 3, -1, -1}, Setting{"mode_minus_1", -1, -1, -1},
                                           Setting{"delay_minus_2", 0, -2, -1},
                                           Setting{"delay_beyond_a_second", 0, 1000001, -1},
                                           Setting{"a_second", 0, 1000000, 0}, Setting{"up_again", 1, 0, 0},
                                           Setting{"none", 0, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class SessionRts : public test::SimTest {
protected:
    void SetUp() override {
        ASSERT_EQ(test::load_main_library(), "");
        config::number_of_retries = 1;
    }
    void TearDown() override {
        close_line();
        device_library().set_rts_mode(0, -1);
    }
};

// The session hands the mode to the library with every open, none included, so nothing of an earlier open lingers;
// what stopped the open is the meter opening's, for the message.
TEST_F(SessionRts, OpenMeterSetsTheModeForEachOpenAndSaysWhyItFailed) {
    LineSettings line;
    line.port = sim.path();
    line.reply_seconds = 0.3;
    line.rts = RtsMode::up;
    const MeterOpening refused = open_meter(line);
    EXPECT_EQ(refused.line, LineResult::no_rts);
    EXPECT_EQ(refused.failure.kind, LinkFailure::Kind::other);
    EXPECT_EQ(refused.failure.detail, ENOTTY);
    EXPECT_EQ(sim.server().requestCount(), 0u);
    line.rts = RtsMode::none;
    const MeterOpening opened = open_meter(line);
    EXPECT_TRUE(opened.open());
    EXPECT_EQ(opened.failure.kind, LinkFailure::Kind::none);
}

// The identification's second handle switches RTS as the library does; a port that cannot is an I/O failure, and
// no request is written.
TEST_F(SessionRts, IdentificationOnAPortThatCannotSwitchRtsFailsAndSendsNothing) {
    const Identification id = exchange_identification(sim.path(), 19200, 1, 0.3, 1, -1);
    EXPECT_EQ(id.outcome, Identification::Outcome::io_failed);
    EXPECT_EQ(sim.server().requestCount(), 0u);
    EXPECT_EQ(exchange_identification(sim.path(), 19200, 1, 0.3).outcome, Identification::Outcome::ok);
}

}  // namespace link_rts_test
}  // namespace tamris
