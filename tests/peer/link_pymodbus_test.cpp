// c_files/main.so against a meter nobody here wrote: Debian's pymodbus as an RTU server on a serial line (a socat pty
// pair), and behind a network gateway as a Modbus TCP server and as an RTU server over a TCP stream, on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "link/config.h"
#include "link/device_library.h"
#include "link/session.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_process.h"

namespace tamris {
namespace link_pymodbus_test {

using namespace std::chrono_literals;

struct Transport {
    const char* name;
    const char* mode;    // the server script's: serial, socket (MBAP) or rtu (RTU over TCP)
    const char* scheme;  // of the port the library takes; none for the serial line
};

class Pymodbus : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        ASSERT_EQ(test::load_main_library(), "");
        const std::string script = std::string(TAMRIS_SOURCE_DIR) + "/tests/peer/link_pymodbus_server.py";
        if (std::string(GetParam().mode) == "serial") {
            socat_ = std::make_unique<test::RunningProcess>(
                std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"});
            // socat -d -d names each end: "... N PTY is /dev/pts/7"
            const auto first = socat_->waitForLine("PTY is ", 10s);
            const auto second = socat_->waitForLine("PTY is ", 10s);
            ASSERT_TRUE(first && second) << socat_->output();
            port_ = first->substr(first->find("PTY is ") + 7);
            server_ = std::make_unique<test::RunningProcess>(std::vector<std::string>{
                "/usr/bin/python3", script, "serial", second->substr(second->find("PTY is ") + 7)});
            ASSERT_TRUE(server_->waitForLine("ready", 20s)) << server_->output();
        } else {
            server_ = std::make_unique<test::RunningProcess>(
                std::vector<std::string>{"/usr/bin/python3", script, GetParam().mode});
            const auto ready = server_->waitForLine("ready ", 20s);
            ASSERT_TRUE(ready) << server_->output();
            port_ = std::string(GetParam().scheme) + "127.0.0.1:" + ready->substr(ready->find("ready ") + 6);
        }
        lib_ = device_library();
    }
    void TearDown() override {
        close_line();
        config::number_of_retries = 1;
    }

    std::unique_ptr<test::RunningProcess> socat_;
    std::unique_ptr<test::RunningProcess> server_;
    std::string port_;
    DeviceLibrary lib_;
};

TEST_P(Pymodbus, ReadsWritesAndRefusals) {
    ASSERT_EQ(test::open_link(port_, 1, 19200, 1000000, 100000), 0) << port_;
    std::uint16_t cells[4] = {};
    ASSERT_EQ(lib_.read_reg_entry(cells, 0), 0) << server_->output();  // function 3
    EXPECT_EQ(cells[0], 0x3F80);
    EXPECT_EQ(cells[1], 0x0000);
    ASSERT_EQ(lib_.read_discrete_input32(cells, 0), 0);  // function 4
    EXPECT_EQ(cells[0], 0x0001);
    EXPECT_EQ(cells[1], 0x0002);
    ASSERT_EQ(lib_.read_discrete_input(cells, 2), 0);
    EXPECT_EQ(cells[0], 0x0123);

    std::uint16_t one[1] = {0xBEEF};
    ASSERT_EQ(lib_.write_discrete_output_type(one, 4), 0);  // function 6
    std::uint16_t pair[2] = {0x1234, 0x5678};
    ASSERT_EQ(lib_.write_reg_entry(pair, 6), 0);  // function 16
    std::uint32_t wide[2] = {0xCAFEF00D, 0};
    ASSERT_EQ(lib_.write_discrete_output_type32(wide, 8), 0);
    ASSERT_EQ(lib_.read_discrete_output_type(cells, 4), 0);
    EXPECT_EQ(cells[0], 0xBEEF);
    ASSERT_EQ(lib_.read_discrete_output_type32(cells, 6), 0);
    EXPECT_EQ(cells[0], 0x1234);
    EXPECT_EQ(cells[1], 0x5678);
    ASSERT_EQ(lib_.read_reg_entry(cells, 8), 0);
    EXPECT_EQ(cells[0], 0xCAFE);
    EXPECT_EQ(cells[1], 0xF00D);

    // An exception reply is a failure and the line goes on, in step.
    EXPECT_EQ(lib_.read_reg_entry(cells, 9), -1) << "registers 9 and 10: 10 is beyond the server's block";
    ASSERT_EQ(lib_.read_discrete_output_type(cells, 3), 0);
    EXPECT_EQ(cells[0], 8);
    EXPECT_EQ(lib_.port_lost(), 0);
}

// The window's and tamris-cli's way in: the probe of 400001 (0x3F80 here) and the identification, on a serial
// line over a second handle to the port, behind a gateway over the library's own connection.
TEST_P(Pymodbus, OpensTheMeterWithItsIdentification) {
    LineSettings settings;
    settings.port = port_;
    settings.reply_seconds = 1.0;
    const MeterOpening opening = open_meter(settings);
    EXPECT_EQ(opening.line, LineResult::opened);
    EXPECT_TRUE(opening.answered());
    ASSERT_TRUE(opening.open()) << server_->output();
    EXPECT_EQ(opening.identification_text(), "PYMODBUS PEER     ");
}

INSTANTIATE_TEST_SUITE_P(Transports, Pymodbus,
                         ::testing::Values(Transport{"serial", "serial", ""},
                                           Transport{"modbus_tcp", "socket", "modbus-tcp://"},
                                           Transport{"rtu_over_tcp", "rtu", "tcp://"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace link_pymodbus_test
}  // namespace tamris
