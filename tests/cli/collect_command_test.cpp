// tamris-cli collect and export as people run them: the program itself as a child process, over real
// pseudo-terminals to in-process virtual meters, into a real SQLite file; what it stored read back through the store,
// and its export against what the archives tab's export writes for the same records read from the meter.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringDecoder>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive/csv.h"
#include "archive/record.h"
#include "archive/request.h"
#include "link/dates.h"
#include "settings/heat_formulas.h"
#include "sim/archive.h"
#include "store/store.h"
#include "tests/support/archive_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/link_session.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace collect_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";
constexpr const char* clockText = "20/03/24 12:00:00";
constexpr int archiveFunction = 0x43;

long long seconds(const char* text) { return *date_to_seconds(text); }

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string replaced(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [name, value] : names)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

int archiveRequests(const SimDevice& sim, int address = 0) {
    int n = 0;
    for (const auto& entry : sim.log())
        if (entry.function == archiveFunction && (address == 0 || entry.address == address)) ++n;
    return n;
}

std::unique_ptr<store::Store> openStore(const QString& location) {
    QString error;
    auto opened = store::Store::open(location, &error);
    EXPECT_TRUE(opened) << error.toStdString();
    return opened;
}

// The stored records of one meter's archive over the whole device time.
std::vector<store::StoredRecord> stored(store::Store& store, std::int64_t serial, int archive) {
    QString error;
    const auto records = store.range(serial, archive, 0, 0xFFFFFFFFLL, &error);
    EXPECT_TRUE(records) << error.toStdString();
    return records ? *records : std::vector<store::StoredRecord>{};
}

std::vector<long long> periodsOf(const std::vector<store::StoredRecord>& records) {
    std::vector<long long> out;
    for (const auto& r : records) out.push_back(r.period);
    return out;
}

// Every period from `first` on, `count` of them.
std::vector<long long> expectedPeriods(int archive, const char* first, int count) {
    std::vector<long long> out;
    for (int k = 0; k < count; ++k) out.push_back(archive::record_date(archive, seconds(first), k));
    return out;
}

struct FleetRefusalRow {
    const char* name;
    // PORT and OTHER stand for two meters' lines; LINK for a symlink to PORT.
    const char* fleet;
    std::vector<std::string> more;  // after "collect fleet.ini --db store.sqlite"
    const char* says;
};
void PrintTo(const FleetRefusalRow& row, std::ostream* out) { *out << row.name; }

class CollectRefusalTest : public ::testing::TestWithParam<FleetRefusalRow> {
protected:
    FreshDirectory directory;
    SimDevice sim{three_meters()};
    SimDevice other{three_meters()};
};

// Refused before any line is opened, each with the file's line number, status 2, and no store made; what the file
// holds is quoted with its control characters escaped, never sent to the terminal as they are.
TEST_P(CollectRefusalTest, SaysWhereAndReadsNothing) {
    const FleetRefusalRow& row = GetParam();
    fs::create_symlink(sim.path(), "meter-link");
    std::ofstream("a-file") << "not a port";
    fs::create_directories("a-dir");
    writeFile("fleet.ini",
              replaced(row.fleet, {{"PORT", sim.path()}, {"OTHER", other.path()}, {"LINK", "meter-link"}}));
    std::vector<std::string> argv = {cli, "collect", "fleet.ini", "--db", "store.sqlite"};
    argv.insert(argv.end(), row.more.begin(), row.more.end());
    const ProcessResult run = runProcess(argv, 30s);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(replaced(row.says, {{"PORT", sim.path()}})), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find_first_of("\x1b\x07"), std::string::npos) << run.output;
    EXPECT_TRUE(sim.log().empty());
    EXPECT_TRUE(other.log().empty());
    EXPECT_FALSE(fs::exists("store.sqlite"));
}

constexpr const char* goodLine = "[a]\nport = PORT\naddresses = 1,2\narchives = hourly\nfrom = 19/03/24\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, CollectRefusalTest,
    ::testing::Values(
        FleetRefusalRow{"unknown_key",
                        "[a]\nport = PORT\naddresses = 1\nspeed = 9600\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:4: unknown key \"speed\""},
        FleetRefusalRow{"missing_key",
                        "# two meters\n\n[a]\nport = PORT\naddresses = 1\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: [a] has no \"archives\""},
        FleetRefusalRow{"key_twice",
                        "[a]\nport = PORT\naddresses = 1\naddresses = 2\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:4: \"addresses\" is given twice in [a] (also on line 3)"},
        FleetRefusalRow{"key_before_any_section",
                        "port = PORT\n[a]\n",
                        {},
                        "fleet.ini:1: \"port\" comes before any [NAME] section"},
        FleetRefusalRow{"neither_section_nor_key",
                        "[a]\nport PORT\n",
                        {},
                        "fleet.ini:2: \"port PORT\" is neither [NAME] nor KEY = VALUE"},
        FleetRefusalRow{"section_twice",
                        "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n[a]\nport = OTHER\n",
                        {},
                        "fleet.ini:6: [a] is there twice (also on line 1)"},
        FleetRefusalRow{"gateway_without_a_port",
                        "[a]\nport = tcp://gw\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:2: port \"tcp://gw\" is no serial port or network gateway"},
        FleetRefusalRow{"no_such_port",
                        "[a]\naddresses = 1\nport = /dev/tamris-none\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: no such port /dev/tamris-none"},
        FleetRefusalRow{"address_out_of_range",
                        "[a]\nport = PORT\naddresses = 1,248\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: \"248\" is no bus address 1..247"},
        FleetRefusalRow{"address_twice",
                        "[a]\nport = PORT\naddresses = 2,1,2\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: address 2 is given twice on the line [a]"},
        FleetRefusalRow{"archive_unknown",
                        "[a]\nport = PORT\naddresses = 1\narchives = hourly,weekly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:4: \"weekly\" is no archive (hourly, daily, monthly)"},
        FleetRefusalRow{"date_not_real",
                        "[a]\nport = PORT\naddresses = 1\narchives = daily\n\nfrom = 31/02/24\n",
                        {},
                        "fleet.ini:6: from \"31/02/24\" is not a date DD/MM/YY"},
        FleetRefusalRow{"date_with_time",
                        "[a]\nport = PORT\naddresses = 1\narchives = daily\nfrom = 19/03/24 00:00:00\n",
                        {},
                        "fleet.ini:5: from \"19/03/24 00:00:00\" is not a date DD/MM/YY"},
        FleetRefusalRow{"baud",
                        "[a]\nport = PORT\nbaud = 12345\naddresses = 1\narchives = daily\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: baud \"12345\" is not one of 1200"},
        FleetRefusalRow{"same_port_in_two_sections",
                        "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n\n[b]\naddresses = "
                        "5\nport = PORT\narchives = daily\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:9: port PORT is the line of [a] (line 1): a meter would be read twice"},
        FleetRefusalRow{"same_port_through_a_symlink",
                        "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n[b]\nport = "
                        "LINK\naddresses = 5\narchives = daily\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:7: port meter-link is the line of [a] (line 1)"},
        FleetRefusalRow{"no_section_at_all", "# nothing yet\n", {}, "fleet.ini:1: no line in the file"},
        FleetRefusalRow{"from_in_the_future",
                        "[a]\nport = PORT\naddresses = 1\narchives = daily\nfrom = 01/01/60\n",
                        {},
                        "fleet.ini:5: from \"01/01/60\" is 01.01.2060, in the future"},
        // Two-digit years 69 to 99 are the last century's.
        FleetRefusalRow{"from_in_1969",
                        "[a]\nport = PORT\naddresses = 1\narchives = daily\nfrom = 31/12/69\n",
                        {},
                        "fleet.ini:5: from \"31/12/69\" is 31.12.1969, before 2000"},
        FleetRefusalRow{"from_in_1999",
                        "[a]\nport = PORT\naddresses = 1\narchives = daily\nfrom = 01/01/99\n",
                        {},
                        "fleet.ini:5: from \"01/01/99\" is 01.01.1999, before 2000"},
        FleetRefusalRow{"signed_address",
                        "[a]\nport = PORT\naddresses = 1,+5\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: \"+5\" is no bus address 1..247 as plain digits, without a sign or a leading "
                        "zero"},
        FleetRefusalRow{"padded_address",
                        "[a]\nport = PORT\naddresses = 1, 05\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:3: \"05\" is no bus address 1..247 as plain digits"},
        FleetRefusalRow{"port_is_an_ordinary_file",
                        "[a]\nport = a-file\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:2: port a-file is an ordinary file, not a serial port"},
        FleetRefusalRow{"port_is_a_directory",
                        "[a]\nport = a-dir\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n",
                        {},
                        "fleet.ini:2: port a-dir is a directory, not a serial port"},
        FleetRefusalRow{"rts_neither_up_nor_down",
                        "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\nrts = left\n",
                        {},
                        "fleet.ini:6: rts \"left\" is neither up nor down"},
        FleetRefusalRow{"rts_delay_without_rts",
                        "[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\nrts-delay = 100\n",
                        {},
                        "fleet.ini:6: rts-delay needs rts = up or rts = down in [a]"},
        FleetRefusalRow{"section_name_with_an_escape_sequence",
                        "[a\x1b[31mred]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 19/03/24\n"
                        "[a\x1b[31mred]\nport = OTHER\n",
                        {},
                        "fleet.ini:6: [a\\x1b[31mred] is there twice (also on line 1)"},
        FleetRefusalRow{"key_with_a_bell",
                        "[a]\nport = PORT\nspe\x07"
                        "ed = 1\n",
                        {},
                        "fleet.ini:3: unknown key \"spe\\x07ed\""},
        FleetRefusalRow{"line_not_in_the_file", goodLine, {"--line", "b"}, "fleet.ini has no line [b]"},
        FleetRefusalRow{"baud_is_the_files", goodLine, {"--baud", "9600"}, "unknown option --baud"},
        FleetRefusalRow{"repeats", goodLine, {"--repeats", "0"}, "--repeats must be a whole number from 1 to 100"},
        FleetRefusalRow{"two_fleet_files", goodLine, {"other.ini"}, "unexpected \"other.ini\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectRefusal, FleetFileThatCannotBeReadAndStoreThatCannotBeOpened) {
    FreshDirectory directory;
    SimDevice sim{three_meters()};
    const ProcessResult none = runProcess({cli, "collect", "no-fleet.ini", "--db", "store.sqlite"}, 30s);
    EXPECT_EQ(none.exitCode, 2) << none.output;
    EXPECT_NE(none.output.find("cannot read the fleet file no-fleet.ini"), std::string::npos) << none.output;
    writeFile("fleet.ini", replaced(goodLine, {{"PORT", sim.path()}}));
    for (const char* db : {"/proc/self/archive.sqlite", "."}) {
        SCOPED_TRACE(db);
        const ProcessResult run = runProcess({cli, "collect", "fleet.ini", "--db", db}, 30s);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(std::string("tamris-cli collect: cannot open the store ") + db), std::string::npos)
            << run.output;
    }
    // A PostgreSQL server that is not there: named without the password, which is never shown.
    const ProcessResult pg =
        runProcess({cli, "collect", "fleet.ini", "--db", "postgresql://meter:s3cret-word@127.0.0.1:1/fleet"}, 30s);
    EXPECT_EQ(pg.exitCode, 2) << pg.output;
    EXPECT_NE(pg.output.find("cannot open the store postgresql://meter:***@127.0.0.1:1/fleet"), std::string::npos)
        << pg.output;
    EXPECT_EQ(pg.output.find("s3cret-word"), std::string::npos) << pg.output;
    EXPECT_TRUE(sim.log().empty());
}

// Two lines of three meters each, their clocks and serial numbers set by the test.
class CollectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(loaded, "");
        for (SimDevice* s : {&a, &b})
            for (int address : s->server().addresses()) {
                s->server().modelAt(address)->setClock(seconds(clockText));
                s->server().modelAt(address)->setU32(432769, serialOf(*s, address));
            }
        // A record each meter of line a has lost: kept as absent, never asked for again.
        for (int address : a.server().addresses())
            a.server().modelAt(address)->markAbsent(archive::hourly, seconds("19/03/24 05:00:00"), 0);
        writeFile("fleet.ini", replaced(fleet, {{"PORT_A", a.path()}, {"PORT_B", b.path()}}));
    }
    // Of `periods`, how many records the meter has lost.
    static int lostBy(SimDevice& s, int address, int archive, const std::vector<long long>& periods) {
        int n = 0;
        for (long long period : periods) {
            std::array<std::uint8_t, archive::response_size> response{};
            const sim::ArchiveRecord record =
                s.server().modelAt(address)->archiveRecord(archive, static_cast<std::uint32_t>(period));
            std::copy(record.begin(), record.end(), response.begin() + archive::record_offset);
            n += archive::is_absent_marker(archive, archive::record_time(response)) ? 1 : 0;
        }
        return n;
    }
    std::int64_t serialOf(const SimDevice& s, int address) const { return (&s == &a ? 410000 : 420000) + address; }
    void setReplyDelay(SimDevice& s, int ms) {
        for (int address : s.server().addresses())
            s.server().modelAt(address)->set(400003, static_cast<std::uint16_t>(ms));
    }
    // The boiler house collected with slow meters, handed back once `line` was said and `requests` more came.
    std::unique_ptr<RunningProcess> collectingSlowly(const std::string& line, std::size_t requests) {
        setReplyDelay(a, 20);
        auto run = std::make_unique<RunningProcess>(
            std::vector<std::string>{cli, "collect", "fleet.ini", "--db", "store.sqlite", "--line", "boiler-house"});
        EXPECT_TRUE(run->waitForLine(line, 60s)) << run->output();
        EXPECT_TRUE(a.server().waitForRequests(a.log().size() + requests, 30s)) << run->output();
        return run;
    }
    ProcessResult collect(std::vector<std::string> more = {}) {
        std::vector<std::string> argv = {cli, "collect", "fleet.ini", "--db", "store.sqlite"};
        argv.insert(argv.end(), more.begin(), more.end());
        return runProcess(argv, 120s);
    }
    // Line a: 19/03 00:00 up to the clock's 12:00, 36 hours and one day; line b: from 15/01, 65 days and January
    // and February (March is not over).
    void expectEverythingStoredOnce(const QString& location = QStringLiteral("store.sqlite")) {
        const auto store = openStore(location);
        ASSERT_TRUE(store);
        for (int address : {1, 2, 5}) {
            SCOPED_TRACE(address);
            const auto hourly = stored(*store, serialOf(a, address), archive::hourly);
            EXPECT_EQ(periodsOf(hourly), expectedPeriods(archive::hourly, "19/03/24 00:00:00", 36));
            int absent = 0;
            for (const auto& r : hourly) {
                EXPECT_EQ(r.response.size(), static_cast<qsizetype>(archive::response_size));
                absent += r.absent ? 1 : 0;
            }
            EXPECT_EQ(absent, lostBy(a, address, archive::hourly, periodsOf(hourly)));
            EXPECT_GE(absent, 1);
            EXPECT_EQ(periodsOf(stored(*store, serialOf(a, address), archive::daily)),
                      expectedPeriods(archive::daily, "19/03/24 00:00:00", 1));
            EXPECT_TRUE(stored(*store, serialOf(a, address), archive::monthly).empty());
            EXPECT_TRUE(stored(*store, serialOf(b, address), archive::hourly).empty());
            EXPECT_EQ(periodsOf(stored(*store, serialOf(b, address), archive::daily)),
                      expectedPeriods(archive::daily, "15/01/24 00:00:00", 65));
            EXPECT_EQ(periodsOf(stored(*store, serialOf(b, address), archive::monthly)),
                      expectedPeriods(archive::monthly, "01/01/24 00:00:00", 2));
            for (SimDevice* s : {&a, &b})
                for (int k = 1; k <= 3; ++k) {
                    QString error;
                    EXPECT_EQ(store->formulas(serialOf(*s, address), k, &error), formulasOf(*s, address, k))
                        << "heat system " << k << error.toStdString();
                }
        }
    }
    // A heat system's formulas as the meter holds them, the channels of the groups its formulas use.
    static config_system::HeatScheme formulasOf(SimDevice& s, int address, int k) {
        const auto value = [&](int reference) {
            return static_cast<int>(*s.server().modelAt(address)->get(reference));
        };
        config_system::HeatScheme scheme;
        scheme.w1 = value(config_system::selector_reg(k, 1));
        scheme.w2 = value(config_system::selector_reg(k, 2));
        scheme.w3 = value(config_system::selector_reg(k, 3));
        for (int w = 1; w <= 2; ++w)
            for (const auto group : config_system::written_groups(w == 1 ? scheme.w1 : scheme.w2))
                scheme.channel[static_cast<std::size_t>(w - 1)][group] = value(config_system::channel_reg(k, w, group));
        return scheme;
    }
    static int formulaReads(SimDevice& s) {
        int n = 0;
        for (const auto& entry : s.log())
            for (int k = 1; k <= 3; ++k)
                n += entry.function == 3 && entry.reference >= config_system::channel_reg(k, 1, config_system::M1) &&
                     entry.reference <= config_system::selector_reg(k, 3);
        return n;
    }
    // Before the fresh directory: the library is loaded from the build directory's c_files/, once per process.
    const std::string loaded = load_main_library();
    FreshDirectory directory;
    SimDevice a{three_meters(11)}, b{three_meters(12)};
    const char* fleet =
        "# the boiler house and the school\n"
        "[boiler-house]\n"
        "port = PORT_A\n"
        "addresses = 1,2,5\n"
        "archives = hourly,daily\n"
        "from = 19/03/24   ; the day before\n"
        "\n"
        "[school]\n"
        "port = PORT_B\n"
        "addresses = 5,2,1\n"
        "archives = daily,monthly\n"
        "from = 15/01/24\n";
};

// Everything once; a second run asks each meter only for its serial number and clock.
TEST_F(CollectTest, TwoLinesStoreEveryRecordOnceAndASecondRunAsksForNone) {
    const ProcessResult first = collect();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("every line collected completely (2)"), std::string::npos) << first.output;
    const int lost = lostBy(a, 2, archive::hourly, expectedPeriods(archive::hourly, "19/03/24 00:00:00", 36));
    EXPECT_NE(first.output.find("[boiler-house] address 2 (serial 410002): done, hourly 36 read (" +
                                std::to_string(lost) + " lost by the meter), daily"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("[school] every meter collected completely (3)"), std::string::npos) << first.output;
    EXPECT_EQ(archiveRequests(a), 3 * (36 + 1));
    EXPECT_EQ(archiveRequests(b), 3 * (65 + 2));
    expectEverythingStoredOnce();

    a.clearLog();
    b.clearLog();
    const ProcessResult second = collect();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("[boiler-house] address 1 (serial 410001): done, hourly up to date (36), daily up to "
                                 "date (1)"),
              std::string::npos)
        << second.output;
    EXPECT_EQ(archiveRequests(a), 0);
    EXPECT_EQ(archiveRequests(b), 0);
    EXPECT_FALSE(a.log().empty()) << "the serial numbers and clocks are read anew";
    EXPECT_EQ(formulaReads(a) + formulaReads(b), 0) << "the formulas are kept from the first run";
    expectEverythingStoredOnce();

    // An hour later one record more is due on line a: that one alone is asked for.
    for (int address : a.server().addresses()) a.server().modelAt(address)->setClock(seconds("20/03/24 13:00:00"));
    a.clearLog();
    b.clearLog();
    const ProcessResult third = collect({"--line", "boiler-house"});
    ASSERT_EQ(third.exitCode, 0) << third.output;
    EXPECT_EQ(archiveRequests(a), 3);
    EXPECT_TRUE(b.log().empty());
}

// The same collect into a PostgreSQL database of a throwaway cluster, through a URI with a password that no message
// shows.
TEST_F(CollectTest, TwoLinesIntoPostgreSQL) {
    std::string why;
    PgCluster* pg = PgCluster::get(&why);
    if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    const QString uri = pg->fresh_database(&why);
    ASSERT_FALSE(uri.isEmpty()) << why;
    ASSERT_TRUE(uri.contains(PgCluster::password()));
    const ProcessResult first = runProcess({cli, "collect", "fleet.ini", "--db", uri.toStdString()}, 120s);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("every line collected completely (2)"), std::string::npos) << first.output;
    EXPECT_EQ(archiveRequests(a), 3 * (36 + 1));
    EXPECT_EQ(archiveRequests(b), 3 * (65 + 2));
    expectEverythingStoredOnce(uri);

    a.clearLog();
    b.clearLog();
    const ProcessResult second = runProcess({cli, "collect", "fleet.ini", "--db", uri.toStdString()}, 120s);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(archiveRequests(a) + archiveRequests(b), 0);
    expectEverythingStoredOnce(uri);

    // A password the server refuses: status 2 before any meter is asked, and the password is not shown.
    QString wrong = uri;
    wrong.replace(PgCluster::password(), QStringLiteral("not-the-secret-91"));
    a.clearLog();
    const ProcessResult refused = runProcess({cli, "collect", "fleet.ini", "--db", wrong.toStdString()}, 60s);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("cannot open the store postgresql://"), std::string::npos) << refused.output;
    for (const ProcessResult* run : {&first, &second, &refused}) {
        EXPECT_EQ(run->output.find(PgCluster::password().toStdString()), std::string::npos) << run->output;
        EXPECT_EQ(run->output.find("not-the-secret-91"), std::string::npos) << run->output;
    }
    EXPECT_TRUE(a.log().empty());
}

// Two meters reporting one serial number, on two lines collected at once (a meter reset to a colleague's number): the
// one found second is named and nothing of it is stored, so each serial number's records are one meter's.
TEST_F(CollectTest, TwoMetersReportingOneSerialNumberInOneRunAreNamedAndNeverMerged) {
    SimDevice twin{three_meters(99)};
    for (int address : twin.server().addresses()) {
        twin.server().modelAt(address)->setClock(seconds(clockText));
        twin.server().modelAt(address)->setU32(432769, static_cast<std::uint32_t>(serialOf(a, address)));
    }
    writeFile("fleet.ini",
              replaced("[a]\nport = A\naddresses = 1,2,5\narchives = hourly,daily\nfrom = 19/03/24\n"
                       "[twin]\nport = TWIN\naddresses = 1,2,5\narchives = hourly,daily\nfrom = 19/03/24\n",
                       {{"TWIN", twin.path()}, {"A", a.path()}}));
    const ProcessResult run = collect();
    EXPECT_EQ(run.exitCode, 1) << run.output;
    std::size_t named = 0;
    for (std::size_t at = 0; (at = run.output.find("two meters report one serial number", at)) != std::string::npos;
         ++at)
        ++named;
    EXPECT_EQ(named, 3u) << run.output;
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    for (int address : {1, 2, 5}) {
        SCOPED_TRACE(address);
        // Each serial number's records asked of one meter alone, the other asked for none.
        const int from_a = archiveRequests(a, address), from_twin = archiveRequests(twin, address);
        EXPECT_EQ(std::min(from_a, from_twin), 0);
        EXPECT_EQ(std::max(from_a, from_twin), 36 + 1);
        EXPECT_EQ(periodsOf(stored(*store, serialOf(a, address), archive::hourly)),
                  expectedPeriods(archive::hourly, "19/03/24 00:00:00", 36));
    }
    // A run of its own later claims afresh: the line collected alone is complete again.
    EXPECT_EQ(collect({"--line", "a"}).exitCode, 0);
}

// Without --db, the program's own store: the one the window's archives tab keeps, in the per-user data directory.
TEST_F(CollectTest, WithoutDbIntoTheWindowsOwnStore) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const fs::path data = fs::current_path() / "data";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
    const ProcessResult run = runProcess({cli, "collect", "fleet.ini", "--line", "boiler-house"}, 120s);
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const fs::path file = data / "tamris-monitor" / "archive.sqlite";
    ASSERT_TRUE(fs::exists(file));
    const auto store = openStore(QString::fromStdString(file.string()));
    ASSERT_TRUE(store);
    EXPECT_EQ(stored(*store, serialOf(a, 5), archive::hourly).size(), 36u);
}

// A collector killed in the middle of a meter: every record it stored is whole and there, and the next run asks
// for exactly the rest.
TEST_F(CollectTest, KilledCollectorLosesNothingAndTheNextRunAsksOnlyForTheRest) {
    {
        const auto run = collectingSlowly("address 2: 36 of 36 hourly records to read", 10);
        run->signal(SIGKILL);
        EXPECT_EQ(run->wait(30s), -1);
    }
    std::set<long long> kept;
    {
        const auto store = openStore("store.sqlite");
        ASSERT_TRUE(store);
        EXPECT_EQ(stored(*store, serialOf(a, 1), archive::hourly).size(), 36u);
        const auto part = stored(*store, serialOf(a, 2), archive::hourly);
        EXPECT_GE(part.size(), 9u);
        EXPECT_LT(part.size(), 36u);
        for (const auto& r : part) {
            EXPECT_EQ(r.response.size(), static_cast<qsizetype>(archive::response_size));
            kept.insert(r.period);
        }
        EXPECT_EQ(kept.size(), part.size());
        EXPECT_TRUE(stored(*store, serialOf(a, 5), archive::hourly).empty());
    }
    setReplyDelay(a, 0);
    a.clearLog();
    const ProcessResult rest = collect({"--line", "boiler-house"});
    ASSERT_EQ(rest.exitCode, 0) << rest.output;
    EXPECT_EQ(archiveRequests(a, 1), 0);
    EXPECT_EQ(archiveRequests(a, 2), static_cast<int>(36 - kept.size()) + 1);
    EXPECT_EQ(archiveRequests(a, 5), 36 + 1);
    const ProcessResult school = collect({"--line", "school"});
    ASSERT_EQ(school.exitCode, 0) << school.output;
    expectEverythingStoredOnce();
}

// Ctrl-C: the record under way is stored, the run ends with 130 and names what it did not collect.
TEST_F(CollectTest, InterruptStopsAfterTheRecordUnderWay) {
    const auto run = collectingSlowly("address 1: 36 of 36 hourly records to read", 5);
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(30s), 130) << run->output();
    EXPECT_NE(run->output().find("address 1: stopped before the hourly record of"), std::string::npos) << run->output();
    EXPECT_NE(run->output().find("address 5: not collected (stopped)"), std::string::npos) << run->output();
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    EXPECT_EQ(static_cast<int>(stored(*store, serialOf(a, 1), archive::hourly).size()), archiveRequests(a, 1));
}

// A meter that never answers and a record that is not read: status 1, the others whole, the next run completes.
TEST_F(CollectTest, SilentMeterAndRecordNotReadLeaveTheRestForTheNextRun) {
    writeFile("fleet.ini", replaced("[a]\nport = PORT\naddresses = 1,3,2\narchives = hourly\nfrom = 19/03/24\n",
                                    {{"PORT", a.path()}}));
    // Meter 2's 13th archive request goes unanswered twice.
    const int meterOnes = 36;
    a.addFault({.kind = sim::FaultKind::NoReply, .function = archiveFunction, .count = 2, .after = meterOnes + 12});
    const ProcessResult first = collect({"--repeats", "2", "--reply-timeout", "0.2"});
    EXPECT_EQ(first.exitCode, 1) << first.output;
    EXPECT_NE(first.output.find("address 3: no answer"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("address 2: the hourly record of 19/03/24 12:00:00 not read after 2 requests (12 of "
                                "36 stored)"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("2 of 3 meters not collected completely: address 3, 2"), std::string::npos)
        << first.output;
    a.clearFaults();
    a.clearLog();
    const ProcessResult rest = collect({"--reply-timeout", "0.2"});
    EXPECT_EQ(rest.exitCode, 1) << rest.output;  // meter 3 is still not there
    EXPECT_EQ(archiveRequests(a, 1), 0);
    EXPECT_EQ(archiveRequests(a, 2), 36 - 12);
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    EXPECT_EQ(periodsOf(stored(*store, serialOf(a, 2), archive::hourly)),
              expectedPeriods(archive::hourly, "19/03/24 00:00:00", 36));
}

// A store that cannot take more (its disk full): the run ends at once with status 2 and the reason, every record
// stored before is whole, and a run with room completes the rest.
TEST_F(CollectTest, StoreThatCannotBeWrittenEndsTheRunAndKeepsWholeRecords) {
    writeFile("fleet.ini", replaced("[a]\nport = PORT\naddresses = 1,2,5\narchives = hourly\nfrom = 19/03/24\n",
                                    {{"PORT", a.path()}}));
    ASSERT_TRUE(openStore("store.sqlite"));
    std::uintmax_t made = 0;
    for (const auto& entry : fs::directory_iterator(".")) made = std::max(made, entry.file_size());
    ProcessResult full;
    {
        const FileSizeLimit room(made + 48 * 1024);  // some records, far from 108
        full = collect();
    }
    EXPECT_EQ(full.exitCode, 2) << full.output;
    EXPECT_NE(full.output.find("address 1: the store "), std::string::npos) << full.output;
    EXPECT_NE(full.output.find(" cannot be written: "), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("collecting stopped: the store cannot be written"), std::string::npos) << full.output;
    EXPECT_EQ(archiveRequests(a, 2) + archiveRequests(a, 5), 0) << "no meter asked after the store failed";
    std::size_t kept = 0;
    {
        const auto store = openStore("store.sqlite");
        ASSERT_TRUE(store);
        const auto part = stored(*store, serialOf(a, 1), archive::hourly);
        kept = part.size();
        EXPECT_LT(kept, 36u);
        for (const auto& r : part) EXPECT_EQ(r.response.size(), static_cast<qsizetype>(archive::response_size));
        // The record whose write failed is not there, so the next run asks for it.
        EXPECT_EQ(kept + 1, static_cast<std::size_t>(archiveRequests(a, 1)));
    }
    a.clearLog();
    const ProcessResult rest = collect();
    ASSERT_EQ(rest.exitCode, 0) << rest.output;
    EXPECT_EQ(archiveRequests(a, 1), static_cast<int>(36 - kept));
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    for (int address : {1, 2, 5})
        EXPECT_EQ(periodsOf(stored(*store, serialOf(a, address), archive::hourly)),
                  expectedPeriods(archive::hourly, "19/03/24 00:00:00", 36))
            << address;
}

// The same limit set by `ulimit -f` in a shell, where the signal that a write past it raises ends a program that does
// not handle it (status 153 and no word): the run ends as on a full disk, every record stored whole.
TEST_F(CollectTest, FileSizeLimitOfTheShellIsAFullDisk) {
    writeFile("fleet.ini", replaced("[a]\nport = PORT\naddresses = 1,2,5\narchives = hourly\nfrom = 19/03/24\n",
                                    {{"PORT", a.path()}}));
    ASSERT_TRUE(openStore("store.sqlite"));
    std::uintmax_t made = 0;
    for (const auto& entry : fs::directory_iterator(".")) made = std::max(made, entry.file_size());
    const std::string blocks = std::to_string((made + 48 * 1024) / 512);  // some records, far from 108
    const ProcessResult full = runProcess({"/bin/sh", "-c", "ulimit -f " + blocks + "; exec \"$0\" \"$@\"", cli,
                                           "collect", "fleet.ini", "--db", "store.sqlite"},
                                          120s);
    EXPECT_EQ(full.exitCode, 2) << full.output;
    EXPECT_NE(full.output.find(" cannot be written: "), std::string::npos) << full.output;
    EXPECT_NE(full.output.find("collecting stopped: the store cannot be written"), std::string::npos) << full.output;
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    const auto part = stored(*store, serialOf(a, 1), archive::hourly);
    EXPECT_LT(part.size(), 36u);
    for (const auto& r : part) EXPECT_EQ(r.response.size(), static_cast<qsizetype>(archive::response_size));
}

// A fleet file's day may be written as ISO writes it, as the command line takes it: the same periods are collected.
TEST_F(CollectTest, AnIsoDayInTheFleetFileIsTheSameDay) {
    writeFile("fleet.ini", replaced("[a]\nport = PORT\naddresses = 1\narchives = hourly\nfrom = 2024-03-19\n",
                                    {{"PORT", a.path()}}));
    const ProcessResult run = collect();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    EXPECT_EQ(periodsOf(stored(*store, serialOf(a, 1), archive::hourly)),
              expectedPeriods(archive::hourly, "19/03/24 00:00:00", 36));
}

// Section names are shown as the file holds them with their control characters escaped: a name can neither clear
// the terminal nor retitle it, and the escape still says what the file holds.
TEST_F(CollectTest, SectionNamesAreShownWithTheirControlCharactersEscaped) {
    writeFile("fleet.ini", replaced("[boiler\x1b[2J-house]\nport = PORT_A\naddresses = 1\narchives = daily\n"
                                    "from = 19/03/24\n\n[school\x1b]0;owned\x07]\nport = PORT_B\naddresses = 2\n"
                                    "archives = daily\nfrom = 19/03/24\n",
                                    {{"PORT_A", a.path()}, {"PORT_B", b.path()}}));
    const ProcessResult run = collect();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[boiler\\x1b[2J-house] address 1 (serial 410001): done"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("[school\\x1b]0;owned\\x07] every meter collected completely (1)"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find_first_of("\x1b\x07"), std::string::npos) << run.output;
}

struct ExportRow {
    const char* name;
    std::vector<std::string> flags;
    archive::Options options;
};
void PrintTo(const ExportRow& row, std::ostream* out) { *out << row.name; }

class ExportTest : public CollectTest, public ::testing::WithParamInterface<ExportRow> {};

// The stored range, exported, is byte for byte the tab's export of the same records read from the meter, in each
// of the tab's check-button settings.
TEST_P(ExportTest, EqualsTheTabsExportOfTheSameRecords) {
    const ExportRow& row = GetParam();
    // One meter's odd record, so the difference mode meets what a meter in trouble writes too.
    a.server().modelAt(2)->markOdd(archive::hourly, static_cast<std::uint32_t>(seconds("19/03/24 07:00:00")));
    const ProcessResult first = collect({"--line", "boiler-house"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    for (int address : {1, 2}) {
        SCOPED_TRACE(address);
        std::vector<std::string> argv = {
            cli,         "export", "--db",   "store.sqlite",      "--serial", std::to_string(serialOf(a, address)),
            "--archive", "hourly", "--from", "19/03/24 02:00:00", "--to",     "20/03/24 12:00:00",
            "--out",     "out.csv"};
        argv.insert(argv.end(), row.flags.begin(), row.flags.end());
        const ProcessResult run = runProcess(argv, 30s);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(fileBytes("out.csv"),
                  tabExport(a.path(), address, archive::hourly, "19/03/24 02:00:00", "20/03/24 12:00:00", row.options));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExportTest,
    ::testing::Values(ExportRow{"as_the_tab_starts", {}, {}},
                      ExportRow{"show_absent", {"--show-absent"}, {.show_absent = true}},
                      ExportRow{"difference", {"--difference"}, {.difference = true}},
                      ExportRow{"both", {"--difference", "--show-absent"}, {.show_absent = true, .difference = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Periods the store lacks are named, the file holds what is there, and the status says it is not whole.
TEST_F(CollectTest, ExportNamesThePeriodsTheStoreLacks) {
    const ProcessResult first = collect({"--line", "boiler-house"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const ProcessResult run =
        runProcess({cli, "export", "--db", "store.sqlite", "--serial", std::to_string(serialOf(a, 1)), "--archive",
                    "hourly", "--from", "20/03/24 10:00:00", "--to", "20/03/24 14:00:00", "--out", "out.csv"},
                   30s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("2 of 4 periods are not in the store "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("store.sqlite: 20/03/24 12:00:00, 20/03/24 13:00:00; out.csv holds the 2 stored"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(fileBytes("out.csv"),
              tabExport(a.path(), 1, archive::hourly, "20/03/24 10:00:00", "20/03/24 12:00:00", {}));
    const ProcessResult bad =
        runProcess({cli, "export", "--db", "store.sqlite", "--serial", "x", "--archive", "hourly", "--from",
                    "20/03/24 10:00:00", "--to", "20/03/24 14:00:00", "--out", "bad.csv"},
                   30s);
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
    EXPECT_NE(bad.output.find("--serial wants the meter's serial number"), std::string::npos) << bad.output;
    EXPECT_FALSE(fs::exists("bad.csv"));
}

// An absence the store kept from a request made before its hour was over, by the meter's own clock, is not held: the
// collector asks for it again and the meter's record replaces it.
TEST_F(CollectTest, AnAbsenceReportedBeforeItsPeriodWasOverIsAskedForAgain) {
    const long long hour = seconds("20/03/24 11:00:00");
    ASSERT_EQ(lostBy(a, 1, archive::hourly, {hour}), 0);
    {
        const auto store = openStore("store.sqlite");
        ASSERT_TRUE(store);
        store::StoredRecord early{.serial = static_cast<store::MeterSerial>(serialOf(a, 1)),
                                  .archive = archive::hourly,
                                  .period = hour,
                                  .absent = true,
                                  .response = QByteArray(static_cast<qsizetype>(archive::response_size), '\0'),
                                  .read_at = QDateTime::currentDateTimeUtc(),
                                  .meter_time = hour + 1800};
        QString error;
        ASSERT_TRUE(store->put(std::span(&early, 1), &error)) << error.toStdString();
    }
    const ProcessResult run = collect({"--line", "boiler-house"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(archiveRequests(a, 1), 36 + 1) << "the early absence asked again with the rest";
    const auto store = openStore("store.sqlite");
    ASSERT_TRUE(store);
    QString error;
    const auto kept =
        store->range(static_cast<store::MeterSerial>(serialOf(a, 1)), archive::hourly, hour, hour + 1, &error);
    ASSERT_TRUE(kept && kept->size() == 1) << error.toStdString();
    EXPECT_FALSE(kept->front().absent);
    EXPECT_TRUE(kept->front().meter_time.has_value());
}

// A meter that answers "no record" for the hour its clock has only just closed has not written it yet: the run says
// so and is not complete, and the next run, minutes later, asks for that hour again and is.
TEST_F(CollectTest, AnHourNotWrittenYetAtTheEndOfItsPeriodIsNotCompleteAndAskedAgain) {
    a.server().modelAt(1)->markAbsent(archive::hourly, seconds("20/03/24 11:00:00"), 0);
    const ProcessResult first = collect({"--line", "boiler-house"});
    EXPECT_EQ(first.exitCode, 1) << first.output;
    EXPECT_NE(first.output.find("address 1: 1 hourly record not written by the meter yet"), std::string::npos)
        << first.output;
    for (int address : a.server().addresses()) a.server().modelAt(address)->setClock(seconds("20/03/24 12:10:00"));
    a.clearLog();
    const ProcessResult second = collect({"--line", "boiler-house"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(archiveRequests(a, 1), 1) << "that hour asked again";
    EXPECT_EQ(archiveRequests(a, 2), 0);
}

// A period the store lacks is never silent in an export: with absent rows shown it has a row of its own that is not
// the meter's absence, and the first record after it shows no difference, which would span the lacking period.
TEST_F(CollectTest, ExportShowsALackingPeriodAndNoDifferenceAcrossIt) {
    ASSERT_EQ(collect({"--line", "boiler-house"}).exitCode, 0);
    // Four hours in a row the meter has; the second taken out of the store.
    long long first = seconds("19/03/24 02:00:00");
    while (lostBy(a, 1, archive::hourly, {first, first + 3600, first + 7200, first + 10800}) > 0) first += 3600;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gap"));
        db.setDatabaseName(QStringLiteral("store.sqlite"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM records WHERE serial = ? AND archive = 1 AND period = ?"));
        q.addBindValue(static_cast<qlonglong>(serialOf(a, 1)));
        q.addBindValue(first + 3600);
        ASSERT_TRUE(q.exec());
        ASSERT_EQ(q.numRowsAffected(), 1);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gap"));
    const std::string from = seconds_to_date(first), to = seconds_to_date(first + 4 * 3600);
    const ProcessResult run =
        runProcess({cli, "export", "--db", "store.sqlite", "--serial", std::to_string(serialOf(a, 1)), "--archive",
                    "hourly", "--from", from, "--to", to, "--out", "out.csv", "--show-absent", "--difference"},
                   30s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const QString text = QStringDecoder("windows-1251").decode(QByteArray::fromStdString(fileBytes("out.csv")));
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);  // the heading and four periods
    const QStringList lacking = lines[2].split(u';');
    ASSERT_EQ(lacking.size(), 61);
    for (const QString& field : lacking) EXPECT_EQ(field, QStringLiteral("Нет записи в хранилище"));
    // Heat 1 of heat system 1: the third column; the row number and the time stay the record's own.
    const QStringList after = lines[3].split(u';'), next = lines[4].split(u';');
    EXPECT_EQ(after[2], QStringLiteral("нет разности"));
    EXPECT_EQ(after[1], QString::fromStdString(seconds_to_date(first + 7200)));
    EXPECT_NE(next[2], QStringLiteral("нет разности")) << "the record after it has its difference again";
    EXPECT_FALSE(text.contains(QStringLiteral("Архивная запись отсутствует")));
    // Without absent rows the lacking period has no row, and still no difference spans it.
    const ProcessResult hidden =
        runProcess({cli, "export", "--db", "store.sqlite", "--serial", std::to_string(serialOf(a, 1)), "--archive",
                    "hourly", "--from", from, "--to", to, "--out", "hidden.csv", "--difference"},
                   30s);
    EXPECT_EQ(hidden.exitCode, 1) << hidden.output;
    const QString hidden_text =
        QStringDecoder("windows-1251").decode(QByteArray::fromStdString(fileBytes("hidden.csv")));
    const QStringList shown = hidden_text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[2].split(u';')[2], QStringLiteral("нет разности"));
}

// A meter that stamps each record at its period's last second (hh:59:59, 23:59:59, the month's last second) is
// collected like any other: its records kept under the periods asked, none asked twice, exported as the tab reads
// them from the meter, and its month's ledger from the store is the one read from the meter, the day before the month
// its starting reading.
TEST(CollectStamps, AMeterStampingAtThePeriodsLastSecondIsCollectedExportedAndReported) {
    ASSERT_EQ(load_main_library(), "");
    FreshDirectory directory;
    sim::ServerOptions options = three_meters(5);
    options.otherAddresses.clear();
    options.recordStamp = sim::RecordStamp::last_second;
    SimDevice meter{options};
    meter.model().setClock(static_cast<std::uint32_t>(seconds("10/04/24 12:00:00")));
    meter.model().setU32(432769, 510001);
    writeFile("fleet.ini", replaced("[m]\nport = P\naddresses = 1\narchives = hourly,daily,monthly\nfrom = 29/02/24\n",
                                    {{"P", meter.path()}}));
    const ProcessResult first = runProcess({cli, "collect", "fleet.ini", "--db", "store.sqlite"}, 120s);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    {
        const auto store = openStore("store.sqlite");
        ASSERT_TRUE(store);
        struct Kept {
            int archive;
            const char* first;
            int count;
        };
        for (const Kept& kept :
             {Kept{archive::hourly, "29/02/24 00:00:00", 41 * 24 + 12}, Kept{archive::daily, "29/02/24 00:00:00", 41},
              Kept{archive::monthly, "01/02/24 00:00:00", 2}}) {
            SCOPED_TRACE(kept.archive);
            const auto records = stored(*store, 510001, kept.archive);
            EXPECT_EQ(periodsOf(records), expectedPeriods(kept.archive, kept.first, kept.count));
            int present = 0;
            for (const auto& r : records) {
                ASSERT_EQ(r.response.size(), static_cast<qsizetype>(archive::response_size));
                if (r.absent) continue;  // a record the meter lost: its marker
                ++present;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.response.constData());
                EXPECT_EQ(archive::record_time(archive::Response(bytes, archive::response_size)),
                          archive::record_date(kept.archive, r.period, 1) - 1)
                    << "the meter's own stamp kept as it came";
            }
            EXPECT_GE(present, kept.count - kept.count / 10);
        }
    }
    meter.clearLog();
    const ProcessResult second = runProcess({cli, "collect", "fleet.ini", "--db", "store.sqlite"}, 120s);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(archiveRequests(meter), 0);

    struct Exported {
        const char* archive;
        int number;
        const char *from, *to;
    };
    for (const Exported& e : {Exported{"hourly", archive::hourly, "31/03/24 20:00:00", "01/04/24 04:00:00"},
                              Exported{"daily", archive::daily, "28/03/24 00:00:00", "03/04/24 00:00:00"},
                              Exported{"monthly", archive::monthly, "01/02/24 00:00:00", "01/04/24 00:00:00"}}) {
        SCOPED_TRACE(e.archive);
        const ProcessResult run =
            runProcess({cli, "export", "--db", "store.sqlite", "--serial", "510001", "--archive", e.archive, "--from",
                        e.from, "--to", e.to, "--out", "out.csv", "--difference"},
                       30s);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(fileBytes("out.csv"), tabExport(meter.path(), 1, e.number, e.from, e.to, {.difference = true}));
    }

    const auto summary = [](const ProcessResult& run) { return run.output.substr(0, run.output.find("; written")); };
    const ProcessResult from_meter = runProcess({cli, "report", "--port", meter.path(), "--address", "1",
                                                 "--heat-system", "1", "--month", "03/24", "--xlsx", "meter.xlsx"},
                                                60s);
    ASSERT_EQ(from_meter.exitCode, 0) << from_meter.output;
    EXPECT_NE(from_meter.output.find("31 days, "), std::string::npos) << from_meter.output;
    const ProcessResult from_store = runProcess({cli, "report", "--serial", "510001", "--db", "store.sqlite",
                                                 "--heat-system", "1", "--month", "03/24", "--xlsx", "store.xlsx"},
                                                60s);
    ASSERT_EQ(from_store.exitCode, 0) << from_store.output;
    EXPECT_EQ(summary(from_store), summary(from_meter));
}

TEST(CollectHelp, NamesTheCommandsAndTheirOptions) {
    const ProcessResult top = runProcess({cli, "--help"}, 10s);
    EXPECT_EQ(top.exitCode, 0);
    for (const char* text : {"collect", "export"}) EXPECT_NE(top.output.find(text), std::string::npos) << text;
    const ProcessResult collect = runProcess({cli, "collect", "--help"}, 10s);
    EXPECT_EQ(collect.exitCode, 0);
    for (const char* text : {"FLEET", "--db", "postgresql://", "--line", "--reply-timeout", "--repeats", "--rts",
                             "port =", "addresses =", "archives =", "from =", "baud =", "rts =", "Exit status"})
        EXPECT_NE(collect.output.find(text), std::string::npos) << text;
    const ProcessResult exported = runProcess({cli, "export", "--help"}, 10s);
    EXPECT_EQ(exported.exitCode, 0);
    for (const char* text :
         {"--serial", "--archive", "--from", "--to", "--out", "--db", "--show-absent", "--difference", "Exit status"})
        EXPECT_NE(exported.output.find(text), std::string::npos) << text;
}

}  // namespace collect_command_test
}  // namespace tamris::test
