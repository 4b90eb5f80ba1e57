// What tamris-cli says when the line fails, and RS-485 direction by RTS, as people run it: the program itself as a
// child process, over real pseudo-terminals and loopback gateways to the virtual meter (in-process, faults set by
// the test), and a gateway that resets its connections.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/dates.h"
#include "tests/support/archive_files.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace line_failure_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::FaultKind;

const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";

// A gateway that takes each connection, reads what comes and resets the connection (SO_LINGER 0), as a gateway whose
// own side has failed may.
class ResettingGateway {
public:
    ResettingGateway() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~ResettingGateway() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listener_);
        ::close(stop_);
    }
    std::string port() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    // Until the test ends: readable `fd`, or false.
    bool readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
        return ::poll(p, 2, -1) > 0 && (p[0].revents & POLLIN) && !(p[1].revents & POLLIN);
    }
    void serve() {
        while (readable(listener_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            char request[64];
            if (readable(fd)) ::recv(fd, request, sizeof request, 0);
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
    }
    int listener_ = -1;
    int port_ = 0;
    int stop_ = -1;
    std::thread thread_;
};

enum class Line { pty, rtu_over_tcp, modbus_tcp, resetting };

// The meter at address 1 on a line of the given kind, its clock past the records asked for.
struct Meter {
    explicit Meter(Line line) {
        if (line == Line::resetting) {
            resetting.emplace();
            return;
        }
        sim::ServerOptions options;
        options.live = false;
        options.transport = line == Line::pty            ? sim::Transport::pty
                            : line == Line::rtu_over_tcp ? sim::Transport::rtu_over_tcp
                                                         : sim::Transport::modbus_tcp;
        device.emplace(options);
        device->model().setClock(static_cast<std::uint32_t>(*date_to_seconds("20/03/24 12:00:00")));
    }
    std::string port() const { return device ? device->path() : resetting->port(); }
    // HOST:PORT of a gateway, as the messages name it.
    std::string gateway() const {
        const std::string p = port();
        return p.substr(p.find("://") + 3);
    }
    std::optional<SimDevice> device;
    std::optional<ResettingGateway> resetting;
};

std::string placed(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [name, value] : names)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

constexpr const char* fleet = "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n";

// A command of one meter with a short reply time-out; PORT stands for its port.
std::vector<std::string> command(const std::string& name) {
    if (name == "archive")
        return {cli,    "archive",           "--port", "PORT",   "--address",
                "1",    "--archive",         "hourly", "--from", "10/03/24 00:00:00",
                "--to", "10/03/24 02:00:00", "--out",  "out",    "--reply-timeout",
                "0.3"};
    if (name == "config") return {cli, "config", "dump", "--port", "PORT", "--address", "1", "--reply-timeout", "0.3"};
    return {cli, "collect", "fleet.ini", "--db", "store.sqlite", "--reply-timeout", "0.3"};
}

struct FailureRow {
    const char* name;
    Line line;
    std::optional<sim::FaultRule> fault;
    const char* command;  // archive, config (dump) or collect
    int status;
    const char* says;  // PORT: the port; GATEWAY: the gateway's HOST:PORT
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class CliLineFailure : public ::testing::TestWithParam<FailureRow> {
protected:
    FreshDirectory directory;
};

// Every command says what the line met, as the device library saw it, rather than "no answer" for a gateway that
// closed or reset the connection, a stream that is no Modbus, garbled frames or a refusal.
TEST_P(CliLineFailure, SaysWhatTheLineMet) {
    const FailureRow& row = GetParam();
    Meter meter(row.line);
    if (row.fault) meter.device->addFault(*row.fault);
    const std::map<std::string, std::string> names = {{"PORT", meter.port()}, {"GATEWAY", meter.gateway()}};
    std::ofstream("fleet.ini") << placed(fleet, names);
    std::vector<std::string> argv;
    for (const std::string& a : command(row.command)) argv.push_back(placed(a, names));
    const ProcessResult run = runProcess(argv, 60s);
    EXPECT_EQ(run.exitCode, row.status) << run.output;
    EXPECT_NE(run.output.find(placed(row.says, names)), std::string::npos) << run.output;
}

sim::FaultRule always(FaultKind kind, int function = 0, int exceptionCode = 4) {
    return {.kind = kind, .function = function, .exceptionCode = exceptionCode};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliLineFailure,
    ::testing::Values(
        FailureRow{"archive_no_answer_through_a_transparent_gateway", Line::rtu_over_tcp, always(FaultKind::NoReply),
                   "archive", 1,
                   "address 1: no answer through the gateway GATEWAY (1 request for the record of 10/03/24 "
                   "00:00:00): meter unreachable, next meter"},
        FailureRow{"config_no_answer_through_a_modbus_tcp_gateway", Line::modbus_tcp, always(FaultKind::NoReply),
                   "config", 1, "tamris-cli config: meter 1 on PORT: no answer through the gateway GATEWAY"},
        // Over Modbus TCP the virtual gateway's bad frame carries protocol id 1: no Modbus TCP at all.
        FailureRow{"archive_stream_that_is_no_modbus_tcp", Line::modbus_tcp, always(FaultKind::BadCrc), "archive", 1,
                   "address 1: the record of 10/03/24 00:00:00 not read after 1 request: the gateway GATEWAY sent "
                   "bytes that are no Modbus TCP reply"},
        FailureRow{"config_garbled_through_a_transparent_gateway", Line::rtu_over_tcp, always(FaultKind::BadCrc),
                   "config", 1, "meter 1 on PORT: garbled replies through the gateway GATEWAY"},
        FailureRow{"archive_gateway_closes_the_connection", Line::rtu_over_tcp, always(FaultKind::PortVanishes),
                   "archive", 1, "address 1: the gateway GATEWAY closed the connection at record 1 of 2"},
        FailureRow{"collect_gateway_closes_the_connection", Line::modbus_tcp, always(FaultKind::PortVanishes),
                   "collect", 1, "address 1: the gateway GATEWAY closed the connection"},
        FailureRow{"archive_gateway_resets_the_connection", Line::resetting, std::nullopt, "archive", 1,
                   "address 1: the gateway GATEWAY reset the connection at record 1 of 2"},
        FailureRow{"config_gateway_resets_the_connection", Line::resetting, std::nullopt, "config", 1,
                   "meter 1 on PORT: the gateway GATEWAY reset the connection"},
        FailureRow{"collect_gateway_says_the_meter_did_not_answer", Line::modbus_tcp,
                   always(FaultKind::Exception, 3, 11), "collect", 1,
                   "address 1: its serial number not read after 1 request: the gateway GATEWAY says the meter did not "
                   "answer (Modbus exception 11)"},
        FailureRow{"archive_garbled_serial_line", Line::pty, always(FaultKind::BadCrc), "archive", 1,
                   "address 1: the record of 10/03/24 00:00:00 not read after 1 request: garbled replies (a wrong CRC "
                   "or noise"},
        FailureRow{"config_meter_refuses", Line::pty, always(FaultKind::Exception, 3, 2), "config", 1,
                   "meter 1 on PORT: the meter refused the request (Modbus exception 2)"},
        // A silent meter on a serial line is told as before.
        FailureRow{"collect_silent_meter_on_a_serial_line", Line::pty, always(FaultKind::NoReply), "collect", 1,
                   "address 1: no answer (its serial number not read after 1 request): meter unreachable"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RtsRow {
    const char* name;
    std::vector<std::string> args;  // after the program; PORT and OTHER stand for two serial lines
    Line line;                      // of PORT
    const char* fleet;              // fleet.ini, PORT as above; none: no file
    int status;
    const char* says;
    bool tried = true;  // the library was asked to switch RTS on a serial port
};
void PrintTo(const RtsRow& row, std::ostream* out) { *out << row.name; }

class CliRts : public ::testing::TestWithParam<RtsRow> {
protected:
    FreshDirectory directory;
};

const std::vector<std::string> archiveOfOne = {"--address",         "1",    "--archive",         "hourly", "--from",
                                               "10/03/24 00:00:00", "--to", "10/03/24 02:00:00", "--out",  "out"};

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// --rts reaches the device library from every command that opens a line, through the line's own process too and
// from the fleet file: a pseudo-terminal cannot switch RTS, so the line is refused with the reason and nothing is
// sent (the frame log says it too); a gateway ignores it and reads as without it.
TEST_P(CliRts, ReachesTheLibraryFromEveryCommand) {
    const RtsRow& row = GetParam();
    Meter meter(row.line);
    SimDevice other;
    const std::map<std::string, std::string> names = {{"PORT", meter.port()}, {"OTHER", other.path()}};
    if (row.fleet != nullptr) std::ofstream("fleet.ini") << placed(row.fleet, names);
    std::vector<std::string> argv = {cli};
    for (const std::string& a : row.args) argv.push_back(placed(a, names));
    const ProcessResult run = runProcess(argv, 60s, {.dir = {}, .env = {"TAMRIS_TRAFFIC=traffic.log"}});
    EXPECT_EQ(run.exitCode, row.status) << run.output;
    EXPECT_NE(run.output.find(placed(row.says, names)), std::string::npos) << run.output;
    if (row.line != Line::pty) return;
    EXPECT_EQ(meter.device->server().requestCount(), 0u) << "nothing sent on a line whose RTS cannot be switched";
    EXPECT_EQ(other.server().requestCount(), 0u);
    const std::string logged = fileBytes("traffic.log");
    EXPECT_EQ(logged.find("RTS not switched: Inappropriate ioctl for device") != std::string::npos, row.tried)
        << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliRts,
    ::testing::Values(
        RtsRow{"archive_up", joined({"archive", "--port", "PORT", "--rts", "up"}, archiveOfOne), Line::pty, nullptr, 2,
               "tamris-cli archive: PORT cannot switch its RTS line for --rts (Inappropriate ioctl for device)"},
        // Each line's own process is given it.
        RtsRow{"archive_two_lines_down_with_a_delay",
               joined({"archive", "--port", "PORT", "--port", "OTHER", "--rts", "down", "--rts-delay", "300"},
                      archiveOfOne),
               Line::pty, nullptr, 2, "[OTHER] tamris-cli archive: OTHER cannot switch its RTS line for --rts"},
        RtsRow{"config_dump_up",
               {"config", "dump", "--port", "PORT", "--address", "1", "--rts", "up"},
               Line::pty,
               nullptr,
               2,
               "tamris-cli config: PORT cannot switch its RTS line for --rts (Inappropriate ioctl for device)"},
        RtsRow{"report_down",
               {"report", "--port", "PORT", "--address", "1", "--heat-system", "1", "--month", "03/24", "--pdf",
                "r.pdf", "--rts", "down", "--rts-delay", "0"},
               Line::pty,
               nullptr,
               2,
               "PORT cannot switch its RTS line for --rts"},
        RtsRow{"collect_from_the_command_line",
               {"collect", "fleet.ini", "--db", "store.sqlite", "--rts", "up"},
               Line::pty,
               fleet,
               2,
               "address 1: PORT cannot switch its RTS line for --rts"},
        RtsRow{"collect_from_the_fleet_file",
               {"collect", "fleet.ini", "--db", "store.sqlite"},
               Line::pty,
               "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\nrts = down\nrts-delay = 100\n",
               2,
               "address 1: PORT cannot switch its RTS line for --rts"},
        RtsRow{"gateway_ignores_it", joined({"archive", "--port", "PORT", "--rts", "up"}, archiveOfOne),
               Line::rtu_over_tcp, nullptr, 0, "every meter read completely (1)"},
        RtsRow{"neither_up_nor_down", joined({"archive", "--port", "PORT", "--rts", "sideways"}, archiveOfOne),
               Line::pty, nullptr, 2, "--rts wants up or down (RTS's level while a request is sent), got \"sideways\"",
               false},
        RtsRow{"delay_without_rts",
               {"config", "dump", "--port", "PORT", "--address", "1", "--rts-delay", "300"},
               Line::pty,
               nullptr,
               2,
               "--rts-delay needs --rts up or --rts down",
               false},
        RtsRow{"delay_beyond_a_second",
               {"collect", "fleet.ini", "--db", "store.sqlite", "--rts", "up", "--rts-delay", "1000001"},
               Line::pty,
               fleet,
               2,
               "--rts-delay must be a whole number of microseconds from 0 to 1000000",
               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliRtsHelp, EveryCommandThatOpensALineNamesIt) {
    FreshDirectory directory;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{cli, "archive", "--help"}, std::vector<std::string>{cli, "config", "--help"},
          std::vector<std::string>{cli, "report", "--help"}, std::vector<std::string>{cli, "collect", "--help"}}) {
        const ProcessResult help = runProcess(command, 10s);
        EXPECT_EQ(help.exitCode, 0) << help.output;
        for (const char* text : {"--rts up|down", "--rts-delay US"})
            EXPECT_NE(help.output.find(text), std::string::npos) << command[1] << ": " << text;
    }
}

}  // namespace line_failure_test
}  // namespace tamris::test
