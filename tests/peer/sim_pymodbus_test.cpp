// Debian's pymodbus, a client nobody here wrote, reads and writes the virtual device and sees its faults.
#include <gtest/gtest.h>

#include "link/network_port.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace sim_pymodbus_test {

// A serial path as it is; a gateway as its framing, host and port, which the script hands to ModbusTcpClient.
ProcessResult pymodbus(const std::string& port, const std::string& scenario) {
    // The arguments start with the interpreter and the client script from the source tree; what
    // follows depends on whether the port names a gateway, and the scenario always comes last.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(TAMRIS_SOURCE_DIR) + "/tests/peer/sim_pymodbus_client.py"};
    if (const auto gateway = network_port(port)) {
        // Only modbus_tcp framing is passed as "modbus-tcp"; any other gateway framing reaches the
        // script as plain "tcp".
        argv.push_back(gateway->framing == PortFraming::modbus_tcp ? "modbus-tcp" : "tcp");
        argv.push_back(gateway->host);
        argv.push_back(std::to_string(gateway->port));
    } else {
        argv.push_back(port);
    }
    argv.push_back(scenario);
    // The run is capped at 30 seconds, so a client that hangs still returns a result.
    return runProcess(argv, std::chrono::seconds(30));
}

struct PeerTransportRow {
    const char* name;
    sim::Transport transport;
};

class PymodbusRoundTripTest : public ::testing::TestWithParam<PeerTransportRow> {
protected:
    // It is static because it runs while the member sim is being initialised, before the test
    // body. GetParam is static in TestWithParam, so it can be called here.
    static sim::ServerOptions options() {
        sim::ServerOptions o;
        o.transport = GetParam().transport;
        o.live = false;
        return o;
    }
    // The simulator is built from options() at construction, so each parameter row gets a device
    // on its own transport.
    SimDevice sim{options()};
};

TEST_P(PymodbusRoundTripTest, ReadsWritesAndIdentifies) {
    // Three holding registers and a float across two input registers are seeded, so the script's
    // reads have known values.
    sim.model().set(400218, 10);
    sim.model().set(400219, 11);
    sim.model().set(400220, 2);
    sim.model().setFloat(349241, 70.0f);  // 0x428C, 0x0000
    const ProcessResult run = pymodbus(sim.path(), "roundtrip");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("read3=ok 10,11,2\n"), std::string::npos) << run.output;
    // 17036 is 0x428C in decimal, the high word of 70.0f, followed by its low word 0.
    EXPECT_NE(run.output.find("read4=ok 17036,0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("write6=ok\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("write16=ok\n"), std::string::npos) << run.output;
    // The readback after the writes gives 85, 5 and 6 for 400218 through 400220. The first and
    // last are confirmed below directly in the model.
    EXPECT_NE(run.output.find("readback=ok 85,5,6\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("id=ok TAMRIS OKFL-310 V1 run=True\n"), std::string::npos) << run.output;
    EXPECT_EQ(sim.model().get(400218), 85);
    EXPECT_EQ(sim.model().get(400220), 6);
    std::vector<int> functions;
    for (const sim::LogEntry& e : sim.log()) functions.push_back(e.function);
    // The log keeps the order in which requests were served: read holding, read input, write
    // single, write multiple, read holding again, then report server id.
    EXPECT_EQ(functions, (std::vector<int>{3, 4, 6, 16, 3, 17}));
}

// The name lambda turns each row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Transports, PymodbusRoundTripTest,
                         ::testing::Values(PeerTransportRow{"pty", sim::Transport::pty},
                                           PeerTransportRow{"rtu_over_tcp", sim::Transport::rtu_over_tcp},
                                           PeerTransportRow{"modbus_tcp", sim::Transport::modbus_tcp}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeerFaultRow {
    const char* name;
    sim::FaultRule rule;
    const char* seen;  // pymodbus's verdict
};

class PymodbusFaultTest : public SimTest, public ::testing::WithParamInterface<PeerFaultRow> {};

TEST_P(PymodbusFaultTest, SeesTheFaultAsWhatItIs) {
    // The rule is added before the client starts, so the client's requests meet it from the first
    // one.
    sim.addFault(GetParam().rule);
    const ProcessResult run = pymodbus(sim.path(), "read");
    // Faulted rows must also exit with code 0: the script reports the outcome in its output, and
    // only the result line tells the rows apart.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("result=") + GetParam().seen + "\n"), std::string::npos) << run.output;
}

// The rules that break replies target function 4, so the "read" scenario uses it. The last row
// puts NoReply on function 3 and expects "ok", showing that a rule on another function leaves the
// read untouched.
INSTANTIATE_TEST_SUITE_P(
    Rows, PymodbusFaultTest,
    ::testing::Values(PeerFaultRow{"no_reply_times_out", {sim::FaultKind::NoReply, 4}, "error ModbusIOException"},
                      PeerFaultRow{"exception_2", {sim::FaultKind::Exception, 4, 0, -1, 2}, "exception code=2"},
                      PeerFaultRow{"bad_crc_is_an_error", {sim::FaultKind::BadCrc, 4}, "error ModbusIOException"},
                      PeerFaultRow{"no_fault_reads", {sim::FaultKind::NoReply, 3}, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace sim_pymodbus_test
}  // namespace tamris::test
