// c_files/main.so against an RTU server nobody here wrote: Debian's pymodbus over a socat pty pair.
#include <gtest/gtest.h>

#include "link/device_library.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_process.h"

namespace tamris {
namespace link_pymodbus_test {

using namespace std::chrono_literals;

class PymodbusServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(test::load_main_library(), "");
        ASSERT_TRUE(socat_.started());
        // socat -d -d names each end: "... N PTY is /dev/pts/7"
        const auto first = socat_.waitForLine("PTY is ", 10s);
        const auto second = socat_.waitForLine("PTY is ", 10s);
        ASSERT_TRUE(first && second) << socat_.output();
        const std::string ours = first->substr(first->find("PTY is ") + 7);
        const std::string theirs = second->substr(second->find("PTY is ") + 7);

        server_ = std::make_unique<test::RunningProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(TAMRIS_SOURCE_DIR) + "/tests/peer/link_pymodbus_server.py", theirs});
        ASSERT_TRUE(server_->waitForLine("ready", 20s)) << server_->output();
        ASSERT_EQ(test::open_link(ours, 1, 19200, 1000000, 100000), 0);
        lib_ = device_library();
    }
    void TearDown() override { test::close_link(); }

    test::RunningProcess socat_{{"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"}};
    std::unique_ptr<test::RunningProcess> server_;
    DeviceLibrary lib_;
};

TEST_F(PymodbusServer, ReadsHoldingAndInputRegisters) {
    std::uint16_t cells[4] = {};
    ASSERT_EQ(lib_.read_reg_entry(cells, 0), 0) << server_->output();  // function 3
    EXPECT_EQ(cells[0], 0x3F80);
    EXPECT_EQ(cells[1], 0x0000);
    ASSERT_EQ(lib_.read_discrete_input32(cells, 0), 0);  // function 4
    EXPECT_EQ(cells[0], 0x0001);
    EXPECT_EQ(cells[1], 0x0002);
    ASSERT_EQ(lib_.read_discrete_input(cells, 2), 0);
    EXPECT_EQ(cells[0], 0x0123);
}

TEST_F(PymodbusServer, WritesAreReadBack) {
    std::uint16_t one[1] = {0xBEEF};
    ASSERT_EQ(lib_.write_discrete_output_type(one, 4), 0) << server_->output();  // function 6
    std::uint16_t pair[2] = {0x1234, 0x5678};
    ASSERT_EQ(lib_.write_reg_entry(pair, 6), 0);  // function 16
    std::uint32_t wide[2] = {0xCAFEF00D, 0};
    ASSERT_EQ(lib_.write_discrete_output_type32(wide, 8), 0);

    std::uint16_t cells[2] = {};
    ASSERT_EQ(lib_.read_discrete_output_type(cells, 4), 0);
    EXPECT_EQ(cells[0], 0xBEEF);
    ASSERT_EQ(lib_.read_discrete_output_type32(cells, 6), 0);
    EXPECT_EQ(cells[0], 0x1234);
    EXPECT_EQ(cells[1], 0x5678);
    ASSERT_EQ(lib_.read_reg_entry(cells, 8), 0);
    EXPECT_EQ(cells[0], 0xCAFE);
    EXPECT_EQ(cells[1], 0xF00D);
}

TEST_F(PymodbusServer, ExceptionReplyIsAFailureAndTheLineGoesOn) {
    std::uint16_t cells[2] = {};
    EXPECT_EQ(lib_.read_reg_entry(cells, 9), -1) << "registers 9 and 10: 10 is beyond the server's block";
    ASSERT_EQ(lib_.read_discrete_output_type(cells, 3), 0);
    EXPECT_EQ(cells[0], 8);
}

}  // namespace link_pymodbus_test
}  // namespace tamris
