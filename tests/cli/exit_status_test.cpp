// One cause, one exit status, whatever the command: every command of tamris-cli as people run it (the program as a
// child process, in-process virtual meters on a real pseudo-terminal, a real SQLite store), given each cause that
// applies to it. The statuses expected are those tamris-cli --help prints.
#include <gtest/gtest.h>

#include <pthread.h>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "link/dates.h"
#include "tests/support/archive_files.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace exit_status_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";

enum class Command { archive, collect, export_, report, report_serial, config_dump, config_diff, config_load };
enum class Cause {
    done,
    meter_silent,       // the meter asked for does not answer
    store_lacks,        // periods the store does not hold
    bad_usage,          // an option no command has
    missing_port,       // a port that is not there
    store_cannot_open,  // a store in a directory that is not there
    output_unwritable,  // the file or directory written into cannot be
    ctrl_c,
    sigterm,
};

// The statuses of tamris-cli --help's table, by cause.
int expected(Cause cause) {
    switch (cause) {
    case Cause::done: return 0;
    case Cause::meter_silent:
    case Cause::store_lacks: return 1;
    case Cause::bad_usage:
    case Cause::missing_port:
    case Cause::store_cannot_open:
    case Cause::output_unwritable: return 2;
    case Cause::ctrl_c: return 130;
    case Cause::sigterm: return 143;
    }
    return -1;
}

const std::map<Command, const char*> command_names = {
    {Command::archive, "archive"},
    {Command::collect, "collect"},
    {Command::export_, "export"},
    {Command::report, "report"},
    {Command::report_serial, "report_serial"},
    {Command::config_dump, "config_dump"},
    {Command::config_diff, "config_diff"},
    {Command::config_load, "config_load"},
};
const std::map<Cause, const char*> cause_names = {
    {Cause::done, "done"},
    {Cause::meter_silent, "meter_silent"},
    {Cause::store_lacks, "store_lacks"},
    {Cause::bad_usage, "bad_usage"},
    {Cause::missing_port, "missing_port"},
    {Cause::store_cannot_open, "store_cannot_open"},
    {Cause::output_unwritable, "output_unwritable"},
    {Cause::ctrl_c, "ctrl_c"},
    {Cause::sigterm, "sigterm"},
};

bool on_a_meter(Command c) { return c != Command::export_ && c != Command::report_serial; }
bool from_the_store(Command c) { return c == Command::collect || c == Command::export_ || c == Command::report_serial; }

// The causes a command can meet.
bool applies(Command command, Cause cause) {
    switch (cause) {
    case Cause::meter_silent:
    case Cause::missing_port: return on_a_meter(command);
    case Cause::store_lacks: return !on_a_meter(command);
    case Cause::store_cannot_open: return from_the_store(command);
    case Cause::output_unwritable:
        return command != Command::collect && command != Command::config_diff && command != Command::config_load;
    default: return true;
    }
}

struct Row {
    Command command;
    Cause cause;
};
void PrintTo(const Row& row, std::ostream* out) {
    *out << command_names.at(row.command) << " × " << cause_names.at(row.cause);
}

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const auto& [command, name] : command_names)
        for (const auto& [cause, cause_name] : cause_names)
            if (applies(command, cause)) out.push_back({command, cause});
    return out;
}

class ExitStatus : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_FALSE(sim.path().empty());
        // March is closed by the meter's clock; April up to its 9th.
        for (int a : sim.server().addresses())
            sim.server().modelAt(a)->setClock(static_cast<std::uint32_t>(*date_to_seconds("10/04/24 12:00:00")));
        std::ofstream("a-file") << "not a directory";
    }

    // The store collected from the meter at address 1 (its daily archive from 29/02/24, the starting reading of
    // March's ledger), and its serial number.
    std::string collected() {
        writeFleet("fleet.ini", sim.path(), 1);
        const ProcessResult run = runProcess({cli, "collect", "fleet.ini", "--db", "store.sqlite"}, 60s);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto at = run.output.find("(serial ");
        return at == std::string::npos ? "" : run.output.substr(at + 8, run.output.find(')', at) - at - 8);
    }
    static void writeFleet(const char* path, const std::string& port, int address) {
        std::ofstream(path) << "[line]\nport = " << port << "\naddresses = " << address
                            << "\narchives = daily\nfrom = 29/02/24\n";
    }

    // The command line of `row`, its preparation done (a store collected, a settings file dumped).
    std::vector<std::string> command_line(const Row& row) {
        const Cause cause = row.cause;
        const std::string port = cause == Cause::missing_port ? "/dev/tamris-none" : sim.path();
        const std::string address = cause == Cause::meter_silent ? "9" : "1";
        const std::string db = cause == Cause::store_cannot_open ? "nowhere/store.sqlite" : "store.sqlite";
        const bool unwritable = cause == Cause::output_unwritable;
        std::vector<std::string> args{cli};
        const std::vector<std::string> line{"-p", port, "-a", address, "--reply-timeout", "0.2"};
        const auto with_line = [&](std::initializer_list<std::string> words) {
            args.insert(args.end(), words);
            args.insert(args.end(), line.begin(), line.end());
        };
        switch (row.command) {
        case Command::archive:
            with_line({"archive", "--archive", "daily", "--from", "2024-03-01", "--to", "2024-03-05", "-o",
                       unwritable ? "a-file/out" : "out"});
            break;
        case Command::collect:
            writeFleet("run.ini", port, cause == Cause::meter_silent ? 9 : 1);
            args.insert(args.end(), {"collect", "run.ini", "--db", db, "--reply-timeout", "0.2"});
            break;
        case Command::export_: {
            const std::string serial = collected();
            args.insert(args.end(), {"export", "--db", db, "--serial", serial, "--archive", "daily", "--from",
                                     "2024-03-01", "--to", cause == Cause::store_lacks ? "2024-05-01" : "2024-03-05",
                                     "-o", unwritable ? "nowhere/out.csv" : "out.csv"});
            break;
        }
        case Command::report:
            with_line({"report", "--heat-system", "1", "--month", "2024-03", "--xlsx",
                       unwritable ? "nowhere/out.xlsx" : "out.xlsx"});
            break;
        case Command::report_serial: {
            const std::string serial = collected();
            args.insert(args.end(), {"report", "--serial", serial, "--db", db, "--heat-system", "1", "--month",
                                     cause == Cause::store_lacks ? "04/24" : "03/24", "--xlsx",
                                     unwritable ? "nowhere/out.xlsx" : "out.xlsx"});
            break;
        }
        case Command::config_dump:
            with_line({"config", "dump", "-o", unwritable ? "nowhere/dump.json" : "dump.json"});
            break;
        case Command::config_diff:
        case Command::config_load: {
            const ProcessResult dumped =
                runProcess({cli, "config", "dump", "-p", sim.path(), "-a", "1", "-o", "meter.json"}, 60s);
            EXPECT_EQ(dumped.exitCode, 0) << dumped.output;
            with_line({"config", row.command == Command::config_diff ? "diff" : "load", "meter.json"});
            break;
        }
        }
        if (cause == Cause::bad_usage) args.push_back("--bogus");
        return args;
    }

    // A signal that is there when the command starts, so that it is seen at the command's first chance, wherever that
    // is: the child is started with the signal blocked, as the program itself blocks it, and the signal waits.
    int signalled(const std::vector<std::string>& argv, int number, std::string& output) {
        sigset_t set, before;
        sigemptyset(&set);
        sigaddset(&set, number);
        pthread_sigmask(SIG_BLOCK, &set, &before);
        RunningProcess run(argv);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        run.signal(number);
        const int status = run.wait(60s);
        output = run.output();
        return status;
    }

    FreshDirectory directory;
    SimDevice sim{three_meters()};
};

TEST_P(ExitStatus, IsTheCausesInEveryCommand) {
    const Row& row = GetParam();
    const std::vector<std::string> argv = command_line(row);
    std::string output;
    int status = -1;
    if (row.cause == Cause::ctrl_c || row.cause == Cause::sigterm) {
        status = signalled(argv, row.cause == Cause::ctrl_c ? SIGINT : SIGTERM, output);
        EXPECT_NE(output.find("stopped"), std::string::npos) << output;
    } else {
        const ProcessResult run = runProcess(argv, 60s);
        status = run.exitCode;
        output = run.output;
    }
    EXPECT_EQ(status, expected(row.cause)) << output;
    // Nothing done is nothing written.
    if (expected(row.cause) == 2)
        for (const char* file : {"out/1-daily.csv", "out.csv", "out.xlsx", "dump.json"})
            EXPECT_FALSE(fs::exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatus, ::testing::ValuesIn(rows()), [](const auto& info) {
    return std::string(command_names.at(info.param.command)) + "_" + cause_names.at(info.param.cause);
});

// The statuses this table expects are the ones the help prints, each with its meaning.
TEST(ExitStatusHelp, ListsEveryStatusOfTheTable) {
    const ProcessResult help = runProcess({cli, "--help"}, 60s);
    ASSERT_EQ(help.exitCode, 0) << help.output;
    const auto table = help.output.find("exit status, the same for every command:");
    ASSERT_NE(table, std::string::npos) << help.output;
    for (const auto& [cause, name] : cause_names) {
        const std::string line = "\n  " + std::to_string(expected(cause)) + " ";
        EXPECT_NE(help.output.find(line, table), std::string::npos) << name << "\n" << help.output;
    }
    EXPECT_NE(help.output.find("SuccessExitStatus=143"), std::string::npos) << help.output;
}

// The README's table says what the help says, word for word.
TEST(ExitStatusHelp, IsTheReadmesTable) {
    const ProcessResult help = runProcess({cli, "--help"}, 60s);
    ASSERT_EQ(help.exitCode, 0) << help.output;
    std::map<int, std::string> said;  // status: its meaning, its lines joined
    std::istringstream lines(help.output.substr(help.output.find("exit status, the same for every command:")));
    int status = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("       ", 0) == 0 && status >= 0) {
            said[status] += " " + line.substr(7);
        } else if (line.size() > 7 && line.rfind("  ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[2]))) {
            status = std::stoi(line.substr(2));
            said[status] = line.substr(7);
        } else {
            status = -1;
        }
    }
    ASSERT_EQ(said.size(), 5u) << help.output;
    std::map<int, std::string> readme;
    std::ifstream file(TAMRIS_SOURCE_DIR "/README.md");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("| ", 0) != 0 || line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
        const auto bar = line.find(" | ", 2);
        std::string meaning = line.substr(bar + 3, line.rfind(" |") - bar - 3);
        std::erase(meaning, '`');
        readme[std::stoi(line.substr(2))] = meaning;
    }
    EXPECT_EQ(readme, said);
}

}  // namespace exit_status_test
}  // namespace tamris::test
