// mbpoll, a client nobody here wrote, reads and writes the virtual device and sees its faults.
#include <gtest/gtest.h>

#include <csignal>

#include "link/network_port.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace sim_mbpoll_test {

// Reads when `values` is empty, writes them otherwise (mbpoll wants them after the port).
ProcessResult mbpoll(const std::string& port, std::vector<std::string> args, std::vector<std::string> values = {}) {
    // RTU to unit 1 at 19200 baud with no parity, one poll (-1), and a 0.3 s reply timeout (-o);
    // each test adds its own register options.
    std::vector<std::string> argv = {"mbpoll", "-m", "rtu", "-a", "1", "-b", "19200", "-P", "none", "-1", "-o", "0.3"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(port);
    argv.insert(argv.end(), values.begin(), values.end());
    // The 20 s limit ends a hung mbpoll instead of stalling the suite.
    return runProcess(argv, std::chrono::seconds(20));
}

bool has(const ProcessResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

TEST_F(SimTest, MbpollReadsHoldingAndInputRegisters) {
    // mbpoll's reference 1 with -t 4 is the model's holding register 400001, so the values appear
    // as [1] and [2].
    sim.model().set(400001, 1);
    sim.model().set(400002, 4);
    const ProcessResult holding = mbpoll(sim.path(), {"-t", "4", "-r", "1", "-c", "2"});
    ASSERT_EQ(holding.exitCode, 0) << holding.output;
    EXPECT_TRUE(has(holding, "[1]: \t1\n") && has(holding, "[2]: \t4\n")) << holding.output;

    // -t 3:float with -B reads the input register pair as a float in big-endian word order, and
    // the log shows it as one function-4 request after the holding read.
    sim.model().setFloat(349241, 70.25f);
    const ProcessResult input = mbpoll(sim.path(), {"-t", "3:float", "-B", "-r", "49241"});
    ASSERT_EQ(input.exitCode, 0) << input.output;
    EXPECT_TRUE(has(input, "[49241]: \t70.25\n")) << input.output;
    ASSERT_EQ(sim.log().size(), 2u);
    EXPECT_EQ(sim.log()[1].function, 4);
}

TEST_F(SimTest, MbpollWritesOneAndSeveralRegisters) {
    // One value makes mbpoll send function 6 and two values function 16, which the log entries
    // check; the read-back adds a third entry.
    const ProcessResult one = mbpoll(sim.path(), {"-t", "4", "-r", "218"}, {"12"});
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const ProcessResult two = mbpoll(sim.path(), {"-t", "4", "-r", "219"}, {"13", "2"});
    ASSERT_EQ(two.exitCode, 0) << two.output;
    EXPECT_EQ(sim.model().get(400218), 12);
    EXPECT_EQ(sim.model().get(400219), 13);
    EXPECT_EQ(sim.model().get(400220), 2);
    const ProcessResult back = mbpoll(sim.path(), {"-t", "4", "-r", "218", "-c", "3"});
    EXPECT_TRUE(has(back, "[218]: \t12\n") && has(back, "[219]: \t13\n") && has(back, "[220]: \t2\n")) << back.output;
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].function, 6);
    EXPECT_EQ(log[0].values, std::vector<std::uint16_t>{12});
    EXPECT_EQ(log[1].function, 16);
    EXPECT_EQ(log[1].values, (std::vector<std::uint16_t>{13, 2}));
}

TEST_F(SimTest, MbpollReadsTheIdentification) {
    const ProcessResult id = mbpoll(sim.path(), {"-u"});
    ASSERT_EQ(id.exitCode, 0) << id.output;
    // 19 bytes: the two characters mbpoll shows as id and status, the 16 printed here, and one
    // more byte shown as \FF.
    EXPECT_TRUE(has(id, "Length: 19\n")) << id.output;
    // mbpoll takes the first text byte as an id and the second as run status, then shows the rest.
    EXPECT_TRUE(has(id, "Id    : 0x54\n") && has(id, "MRIS OKFL-310 V1\\FF")) << id.output;
    ASSERT_EQ(sim.log().size(), 1u);
    EXPECT_EQ(sim.log()[0].function, 17);
}

struct MbpollFaultRow {
    const char* name;
    sim::FaultRule rule;
    const char* message;
};

class MbpollFaultTest : public SimTest, public ::testing::WithParamInterface<MbpollFaultRow> {};

// Each row must make mbpoll exit 1 and print its own message for that kind of fault.
TEST_P(MbpollFaultTest, SeesTheFaultAsWhatItIs) {
    sim.addFault(GetParam().rule);
    const ProcessResult run = mbpoll(sim.path(), {"-t", "4", "-r", "218"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(has(run, GetParam().message)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MbpollFaultTest,
    ::testing::Values(MbpollFaultRow{"no_reply", {sim::FaultKind::NoReply, 3}, "Connection timed out"},
                      MbpollFaultRow{"exception_2", {sim::FaultKind::Exception, 3, 0, -1, 2}, "Illegal data address"},
                      MbpollFaultRow{"bad_crc", {sim::FaultKind::BadCrc, 3}, "Invalid CRC"}),
    [](const auto& info) { return std::string(info.param.name); });

// The meter behind a Modbus TCP gateway, as people start it: the program, on any free loopback port.
class MbpollTcpTest : public ::testing::Test {
protected:
    // Port 0 lets tamris-sim pick a free port, which it announces on its first line as "PORT "
    // followed by an address that network_port must parse as Modbus TCP.
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        const std::string first = sim.readLine(std::chrono::seconds(5));
        ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
        const auto port = network_port(first.substr(5));
        ASSERT_TRUE(port && port->framing == PortFraming::modbus_tcp) << first;
        host = port->host;
        tcpPort = std::to_string(port->port);
    }
    void TearDown() override {
        // The simulator must stop on SIGTERM and exit with 0 within 5 s.
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.wait(std::chrono::seconds(5)), 0) << sim.output();
    }
    ProcessResult mbpoll(std::vector<std::string> args, std::vector<std::string> values = {}) {
        // The same single poll over TCP, with the host after the options and values after the
        // host.
        std::vector<std::string> argv = {"mbpoll", "-m", "tcp", "-p", tcpPort, "-a", "1", "-1", "-o", "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(host);
        argv.insert(argv.end(), values.begin(), values.end());
        return runProcess(argv, std::chrono::seconds(20));
    }

    // --set gives the values the read test expects: 21 at holding 218, 1 at input 8, and a float
    // 0.555 in the holding pair at 49437.
    RunningProcess sim{{std::string(TAMRIS_BUILD_DIR) + "/tamris-sim", "--static", "--modbus-tcp", "0", "--set",
                        "400218=21", "--set", "f32:449437=0.555", "--set", "300008=1"}};
    std::string host, tcpPort;
};

TEST_F(MbpollTcpTest, ReadsHoldingAndInputRegisters) {
    const ProcessResult address = mbpoll({"-t", "4", "-r", "1"});
    ASSERT_EQ(address.exitCode, 0) << address.output;
    // Register 400001 reads 1 without being set here.
    EXPECT_TRUE(has(address, "[1]: \t1\n")) << address.output;
    const ProcessResult holding = mbpoll({"-t", "4", "-r", "218"});
    ASSERT_EQ(holding.exitCode, 0) << holding.output;
    EXPECT_TRUE(has(holding, "[218]: \t21\n")) << holding.output;
    const ProcessResult input = mbpoll({"-t", "3", "-r", "8"});
    ASSERT_EQ(input.exitCode, 0) << input.output;
    EXPECT_TRUE(has(input, "[8]: \t1\n")) << input.output;
    const ProcessResult pair = mbpoll({"-t", "4:float", "-B", "-r", "49437"});
    ASSERT_EQ(pair.exitCode, 0) << pair.output;
    EXPECT_TRUE(has(pair, "[49437]: \t0.555")) << pair.output;
}

TEST_F(MbpollTcpTest, WritesOneAndSeveralRegisters) {
    const ProcessResult one = mbpoll({"-t", "4", "-r", "218"}, {"12"});
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const ProcessResult two = mbpoll({"-t", "4", "-r", "219"}, {"13", "2"});
    ASSERT_EQ(two.exitCode, 0) << two.output;
    const ProcessResult back = mbpoll({"-t", "4", "-r", "218", "-c", "3"});
    ASSERT_EQ(back.exitCode, 0) << back.output;
    EXPECT_TRUE(has(back, "[218]: \t12\n") && has(back, "[219]: \t13\n") && has(back, "[220]: \t2\n")) << back.output;
}

// First shows that unit 1 answers, so the timeout that follows can only come from unit 9 having no
// meter behind the gateway.
TEST_F(MbpollTcpTest, UnitIdNoMeterHasTimesOut) {
    std::vector<std::string> args = {"-t", "4", "-r", "218"};
    const ProcessResult run = mbpoll(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Unit 9 and a 0.3 s timeout, so the silent case fails quickly.
    std::vector<std::string> argv = {"mbpoll", "-m", "tcp", "-p", tcpPort, "-a", "9", "-1", "-o", "0.3"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(host);
    const ProcessResult silent = runProcess(argv, std::chrono::seconds(20));
    EXPECT_EQ(silent.exitCode, 1) << silent.output;
    EXPECT_TRUE(has(silent, "Connection timed out")) << silent.output;
}

}  // namespace sim_mbpoll_test
}  // namespace tamris::test
