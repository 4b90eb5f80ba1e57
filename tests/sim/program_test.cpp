// The tamris-sim program as people run it: options, the port it names, faults from the command line, clean end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "link/network_port.h"
#include "tests/support/sim_process.h"
#include "tests/support/sim_raw_client.h"
#include "tests/support/sim_tcp_client.h"

namespace tamris::test {
namespace program_test {

// Each test here starts the built program from the build directory as a separate process and
// judges it only by its port, its output and its exit code.
const std::string program = std::string(TAMRIS_BUILD_DIR) + "/tamris-sim";

// One run covers the life of a serial meter: the first output line names the pseudo-terminal,
// --link makes a symbolic link to it, the --fault rule makes the read of 400218 fail once, and a
// terminate signal ends the process with code 0 and removes the link.
TEST(SimProgram, NamesItsPortServesAndEndsCleanlyOnTerm) {
    const std::string link = std::filesystem::current_path() / "meter";
    RunningProcess sim(
        {program, "--address", "7", "--link", link, "--fault", "exception:code=2:reference=400218:count=1"});
    ASSERT_TRUE(sim.started());
    // The port line must be the first line printed; the 5 s limit keeps a program that never
    // starts from hanging the test.
    const std::string first = sim.readLine(5000ms);
    // rfind at position 0 tests only the prefix; substr(5) below drops the five characters of
    // "PORT " and leaves the path.
    ASSERT_EQ(first.rfind("PORT /dev/pts/", 0), 0u) << first;
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    // The link must point at the very path the port line named, so a client may open either one.
    EXPECT_EQ(std::filesystem::read_symlink(link), first.substr(5));
    {
        // The client lives in its own scope, so it is closed before the signal and the program
        // ends with no one on the line.
        RawClient client(link);
        // Offset 217 is reference 400218, the one the fault rule names, so the reply is the
        // exception form: function 3 with its high bit set (0x83), then code 2, with no data.
        EXPECT_EQ(client.exchange(readRequest(7, 3, 217, 1)), withCrc({0x07, 0x83, 0x02}));
        // Offset 0 is reference 400001, outside the rule, and is answered normally; it holds the
        // bus address, so the value read is the 7 given to --address.
        EXPECT_EQ(client.exchange(readRequest(7, 3, 0, 1)), withCrc({0x07, 0x03, 0x02, 0x00, 0x07}));
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
    EXPECT_FALSE(std::filesystem::exists(link));
}

TEST(SimProgram, EndsCleanlyOnInterrupt) {
    RunningProcess sim({program, "--static"});
    // The port line is awaited first, so the interrupt reaches a program that is already serving;
    // SIGINT must end it with code 0, as SIGTERM does.
    ASSERT_EQ(sim.readLine(5000ms).rfind("PORT ", 0), 0u);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

// One refused command line: the arguments after the program name, and text the program's output
// must contain.
struct BadOptionRow {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

class SimProgramOptionTest : public ::testing::TestWithParam<BadOptionRow> {};

TEST_P(SimProgramOptionTest, RefusesWithAReason) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const ProcessResult run = runProcess(argv, 5000ms);
    // Code 2 marks a refused command line, apart from the code 1 that an unwritable log file gives
    // further down.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
}

// Addresses must be whole numbers 1..247, listed without 0, a trailing comma or a repeat. Setting
// 400001 is refused and points to --address, since that register holds the bus address, as the
// read above shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimProgramOptionTest,
    ::testing::Values(BadOptionRow{"address_0", {"--address", "0"}, "--address wants a whole number 1..247"},
                      BadOptionRow{"address_not_a_number", {"--address", "x1"}, "--address wants"},
                      BadOptionRow{"address_list_with_0", {"--address", "1,0"}, "--address wants a whole number"},
                      BadOptionRow{"address_list_trailing_comma", {"--address", "1,2,"}, "--address wants"},
                      BadOptionRow{"address_twice", {"--address", "1,2,1"}, "--address 1 is given twice"},
                      BadOptionRow{"missing_value", {"--seed"}, "--seed needs a value"},
                      BadOptionRow{"stamp_unknown", {"--stamp", "end"}, "--stamp wants asked or last-second"},
                      BadOptionRow{"stamp_without_value", {"--stamp"}, "--stamp needs a value"},
                      BadOptionRow{"bad_fault", {"--fault", "explode"}, "unknown kind"},
                      BadOptionRow{"unknown_option", {"--colour"}, "unknown option"},
                      BadOptionRow{"set_outside_the_map", {"--set", "400004=1"}, "not in the meter's map"},
                      BadOptionRow{"set_value_too_large", {"--set", "400218=70000"}, "0..65535"},
                      BadOptionRow{"set_bad_float", {"--set", "f32:449437=fast"}, "not a decimal number"},
                      BadOptionRow{"set_bus_address", {"--set", "400001=5"}, "--address"},
                      BadOptionRow{"set_without_value", {"--set"}, "--set needs a value"},
                      BadOptionRow{"log_without_value", {"--log"}, "--log needs a value"},
                      BadOptionRow{"fault_negative_after", {"--fault", "no-reply:after=-2"}, "after"},
                      BadOptionRow{"clock_beyond_32_bits", {"--clock", "4294967296"}, "--clock wants a whole number"},
                      BadOptionRow{"tcp_port_too_large", {"--tcp", "65536"}, "--tcp wants [ADDR:]PORT"},
                      BadOptionRow{"ipv6_without_brackets", {"--modbus-tcp", "::1:502"}, "--modbus-tcp wants"},
                      BadOptionRow{"tcp_without_value", {"--tcp"}, "--tcp needs a value"},
                      BadOptionRow{"both_transports", {"--tcp", "0", "--modbus-tcp", "0"}, "give one of"},
                      BadOptionRow{
                          "link_over_tcp", {"--tcp", "0", "--link", "meter"}, "--link names a pseudo-terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimProgram, HelpDescribesOptionsAndThePortLine) {
    const ProcessResult run = runProcess({program, "--help"}, 5000ms);
    EXPECT_EQ(run.exitCode, 0);
    // Each text must appear somewhere in the help, so the help keeps naming every option, the form
    // of the port line, the setting widths, the log fields, the fault kinds and the TCP examples.
    for (const char* text : {"--address", "--link",      "--baud",       "--line-speed", "--seed",
                             "--fault",   "PORT <path>", "--set",        "u32:",         "f32:",
                             "400003",    "--clock",     "--log",        "reply=ok",     "after=",
                             "duplicate", "--tcp",       "--modbus-tcp", "0.0.0.0:4001", "tcp://127.0.0.1:4001",
                             "drop",      "wrong-tid",   "--stamp",      "last-second"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text;
}

// A TCP transport: the option that picks it and the scheme its port line must begin with.
struct TcpRow {
    const char* name;
    const char* option;
    const char* scheme;
};

class SimProgramTcpTest : public ::testing::TestWithParam<TcpRow> {};

TEST_P(SimProgramTcpTest, NamesTheBoundPortServesOneClientAtATimeAndEnds) {
    RunningProcess sim({program, "--static", "--set", "400218=3", GetParam().option, "0"});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind(std::string("PORT ") + GetParam().scheme + "127.0.0.1:", 0), 0u) << sim.output();
    // network_port parses what follows "PORT "; a port above 0 proves the line names the port
    // taken, not the 0 asked for.
    const auto port = network_port(first.substr(5));
    ASSERT_TRUE(port) << first;
    EXPECT_GT(port->port, 0) << "the port taken, not 0";
    {
        TcpClient client(first.substr(5));
        const Bytes reply = client.exchange(readRequest(1, 3, 217, 1), 5000ms);
        const Bytes rtu = withCrc({1, 3, 2, 0, 3});
        // Register 400218 holds 3 from --set. Over plain TCP the reply is the RTU frame itself;
        // over Modbus TCP the expected reply is built from the same bytes by mbapMessage with the
        // client's last transaction id.
        EXPECT_EQ(reply, client.modbusTcp() ? mbapMessage(client.lastTransaction(), rtu) : rtu);
        // While the first client stays connected, a second one must be closed by the program, and
        // the program must print "turned away".
        TcpClient second(first.substr(5));
        EXPECT_TRUE(second.closedByPeer(5000ms));
        EXPECT_TRUE(sim.waitForLine("turned away", 5000ms)) << sim.output();
    }
    // Leaving the scope closes both clients; the program must see the first one go and print
    // "left" before the signal.
    EXPECT_TRUE(sim.waitForLine("left", 5000ms)) << sim.output();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
    // Bound to loopback, the program must not print the warning about listening beyond this
    // machine.
    EXPECT_EQ(sim.output().find("beyond this machine"), std::string::npos) << "loopback only";
}

INSTANTIATE_TEST_SUITE_P(Rows, SimProgramTcpTest,
                         ::testing::Values(TcpRow{"rtu_over_tcp", "--tcp", "tcp://"},
                                           TcpRow{"modbus_tcp", "--modbus-tcp", "modbus-tcp://"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Asked for: it listens on every address, and says so.
TEST(SimProgram, ListeningBeyondLoopbackIsSaid) {
    RunningProcess sim({program, "--static", "--modbus-tcp", "0.0.0.0:0"});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT modbus-tcp://0.0.0.0:", 0), 0u) << sim.output();
    EXPECT_TRUE(sim.waitForLine("beyond this machine", 5000ms)) << sim.output();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

// A --set text with a request and the reply that shows the value, read straight after start with
// no write on the line.
struct SetRow {
    const char* name;
    const char* set;
    Bytes request;
    Bytes reply;
};

class SimProgramSetTest : public ::testing::TestWithParam<SetRow> {};

TEST_P(SimProgramSetTest, ValueIsThereFromTheStart) {
    RunningProcess sim({program, "--static", "--set", GetParam().set});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    RawClient client(first.substr(5));
    EXPECT_EQ(client.exchange(GetParam().request, 5000ms), GetParam().reply);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

// Requests use offsets within a table: offset 217 of the holding table is 400218, 16384 is 416385,
// and input offset 7 (function 4) is 300008. The pair 123456 is 0x0001E240, sent as high word
// 0x0001, then 0xE240.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimProgramSetTest,
    ::testing::Values(
        SetRow{"one_register", "400218=3", readRequest(1, 3, 217, 1), withCrc({1, 3, 2, 0x00, 0x03})},
        SetRow{"pair", "u32:416385=123456", readRequest(1, 3, 16384, 2), withCrc({1, 3, 4, 0x00, 0x01, 0xE2, 0x40})},
        // 0.555f is 0x3F0E147B
        SetRow{"float", "f32:449437=0.555", readRequest(1, 3, 49436, 2), withCrc({1, 3, 4, 0x3F, 0x0E, 0x14, 0x7B})},
        SetRow{"input_register", "300008=1", readRequest(1, 4, 7, 1), withCrc({1, 4, 2, 0x00, 0x01})},
        SetRow{"channel_state", "316405=0x0105", readRequest(1, 4, 16404, 1), withCrc({1, 4, 2, 0x01, 0x05})},
        SetRow{"reply_delay", "400003=60", readRequest(1, 3, 2, 1), withCrc({1, 3, 2, 0x00, 60})}),
    [](const auto& info) { return std::string(info.param.name); });

// A meter that stamps its records at the period's last second, as people start it: the daily record of 14/03/24
// carries 14/03/24 23:59:59.
TEST(SimProgram, StampsRecordsAtTheLastSecondWhenAsked) {
    // --clock sets the meter's clock in seconds; --stamp last-second moves each record's stamp to
    // the last second of its period.
    RunningProcess sim({program, "--static", "--clock", "1710505800", "--stamp", "last-second"});  // 15/03/24 12:30
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    RawClient client(first.substr(5));
    const Bytes reply = client.exchange(archiveRequest(1, 2, 1710374400), 5000ms);  // 14/03/24 00:00:00
    ASSERT_EQ(reply.size(), 255u);
    // The record starts at byte 3 of the reply and opens with its stamp: 1710374400 + 86400 - 1 =
    // 1710460799, the last second of the asked day.
    EXPECT_EQ(be32(reply, 3), 1710460799u);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

// A clock with the high bit set is what a program must refuse as a negative date.
TEST(SimProgram, ClockGivenAtStartIsReadAsSet) {
    // 2147483648 is 2^31, the smallest value with bit 31 set.
    RunningProcess sim({program, "--static", "--clock", "2147483648"});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    RawClient client(first.substr(5));
    // Function 0x41 reads the clock back; the reply must carry 0x80000000, high byte first, not a
    // refusal.
    EXPECT_EQ(client.exchange(withCrc({1, 0x41}), 5000ms), withCrc({1, 0x41, 0x80, 0x00, 0x00, 0x00}));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

TEST(SimProgram, LogsEveryRequestToItsFileWhileServing) {
    const std::string log = std::filesystem::current_path() / "requests.log";
    // The fault lets one function-3 request through (after=1) and leaves the next one unanswered
    // (count=1); the function-6 write that follows is not touched by it.
    RunningProcess sim({program, "--static", "--log", log, "--fault", "no-reply:function=3:after=1:count=1"});
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    RawClient client(first.substr(5));
    const Bytes read = readRequest(1, 3, 217, 1);
    // Seven bytes: address, function, byte count, one two-byte register, then the two CRC bytes.
    EXPECT_EQ(client.exchange(read, 5000ms).size(), 7u);
    // Sent without reading a reply: the write that follows must still be answered, so the
    // unanswered read leaves nothing behind on the line.
    client.send(read);  // the second read goes unanswered
    const Bytes write = writeSingleRequest(1, 217, 5);
    // A single-register write is answered with an echo of the request.
    EXPECT_EQ(client.exchange(write, 5000ms), write);
    // Read while it still runs: each line is flushed as it is written, before the reply goes out.
    std::ifstream in(log);
    std::vector<std::string> tails;
    // Each line begins with a time stamp and a space; cutting at the first space leaves only
    // fields that do not depend on the clock.
    for (std::string line; std::getline(in, line);) tails.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "address=1 function=3 reference=400218 count=1 values=- reply=ok",
                         "address=1 function=3 reference=400218 count=1 values=- reply=no-reply",
                         "address=1 function=6 reference=400218 count=1 values=5 reply=ok",
                     }));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000ms), 0);
}

TEST(SimProgram, LogFileThatCannotBeWrittenEndsItWithAReason) {
    // The log's directory does not exist, so the file cannot be created.
    const std::string log = std::filesystem::current_path() / "no-such-directory" / "requests.log";
    const ProcessResult run = runProcess({program, "--log", log}, 5000ms);
    // Code 1 is a failed start, apart from the 2 of a refused option; the reason names the path,
    // and no port line appears, so the failure comes before any port is offered.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(log), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("PORT"), std::string::npos) << run.output;
}

}  // namespace program_test
}  // namespace tamris::test
