// c_files/main.so against meters behind a network gateway that nobody here wrote: Debian's pymodbus as a Modbus TCP
// server and as an RTU server over a TCP stream, on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "link/config.h"
#include "link/device_library.h"
#include "link/session.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_process.h"

namespace tamris {
namespace link_pymodbus_tcp_test {

using namespace std::chrono_literals;

struct Framing {
    const char* name;
    const char* framer;  // the server script's
    const char* scheme;  // the port the library takes
};

class PymodbusGateway : public ::testing::TestWithParam<Framing> {
protected:
    void SetUp() override {
        ASSERT_EQ(test::load_main_library(), "");
        server_ = std::make_unique<test::RunningProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(TAMRIS_SOURCE_DIR) + "/tests/peer/link_pymodbus_tcp_server.py",
            GetParam().framer});
        const auto ready = server_->waitForLine("ready ", 20s);
        ASSERT_TRUE(ready) << server_->output();
        port_ = std::string(GetParam().scheme) + "127.0.0.1:" + ready->substr(ready->find("ready ") + 6);
        lib_ = device_library();
    }
    void TearDown() override {
        close_line();
        config::number_of_retries = 1;
    }

    std::unique_ptr<test::RunningProcess> server_;
    std::string port_;
    DeviceLibrary lib_;
};

TEST_P(PymodbusGateway, ReadsWritesAndRefusalsAsOnASerialLine) {
    ASSERT_EQ(test::open_link(port_, 1, 19200, 1000000, 100000), 0) << port_;
    std::uint16_t cells[4] = {};
    ASSERT_EQ(lib_.read_reg_entry(cells, 0), 0) << server_->output();  // function 3
    EXPECT_EQ(cells[0], 0x3F80);
    EXPECT_EQ(cells[1], 0x0000);
    ASSERT_EQ(lib_.read_discrete_input32(cells, 0), 0);  // function 4
    EXPECT_EQ(cells[0], 0x0001);
    EXPECT_EQ(cells[1], 0x0002);

    std::uint16_t one[1] = {0xBEEF};
    ASSERT_EQ(lib_.write_discrete_output_type(one, 4), 0);  // function 6
    std::uint16_t pair[2] = {0x1234, 0x5678};
    ASSERT_EQ(lib_.write_reg_entry(pair, 6), 0);  // function 16
    ASSERT_EQ(lib_.read_discrete_output_type(cells, 4), 0);
    EXPECT_EQ(cells[0], 0xBEEF);
    ASSERT_EQ(lib_.read_discrete_output_type32(cells, 6), 0);
    EXPECT_EQ(cells[0], 0x1234);
    EXPECT_EQ(cells[1], 0x5678);

    EXPECT_EQ(lib_.read_reg_entry(cells, 9), -1) << "registers 9 and 10: 10 is beyond the server's block";
    ASSERT_EQ(lib_.read_discrete_output_type(cells, 3), 0) << "the refusal leaves the connection in step";
    EXPECT_EQ(cells[0], 8);
    EXPECT_EQ(lib_.port_lost(), 0);
}

// The window's and tamris-cli's way in: the probe of 400001 (0x3F80 here) and the identification, which over a
// gateway goes through the library's own connection.
TEST_P(PymodbusGateway, OpensTheMeterWithItsIdentification) {
    LineSettings settings;
    settings.port = port_;
    settings.reply_seconds = 1.0;
    const MeterOpening opening = open_meter(settings);
    EXPECT_EQ(opening.line, LineResult::opened);
    EXPECT_TRUE(opening.answered());
    ASSERT_TRUE(opening.open()) << server_->output();
    EXPECT_EQ(opening.identification_text(), "PYMODBUS TCP PEER ");
}

INSTANTIATE_TEST_SUITE_P(Framings, PymodbusGateway,
                         ::testing::Values(Framing{"modbus_tcp", "socket", "modbus-tcp://"},
                                           Framing{"rtu_over_tcp", "rtu", "tcp://"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace link_pymodbus_tcp_test
}  // namespace tamris
