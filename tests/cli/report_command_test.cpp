// tamris-cli report as people run it: the program itself as a child process, without a display, over a real
// pseudo-terminal to the tamris-sim program; its spreadsheet read back by openpyxl and its PDF by pdftotext against
// the ledger the meter's own records give. Refused arguments, formulas that cannot be read, and no widgets linked.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <filesystem>
#include <fstream>

#include "archive/record.h"
#include "ledger/ledger.h"
#include "link/dates.h"
#include "sim/archive.h"
#include "sim/device_model.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace report_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";
const std::string simProgram = std::string(TAMRIS_BUILD_DIR) + "/tamris-sim";

long long seconds(const char* text) { return *date_to_seconds(text); }

// The ledger of March 2024 the meter's own records give (the virtual meter's default seed, 10/03 lost as the
// program is told below), made here from its archive without the bus.
ledger::Ledger expected(int heat_system, std::vector<int> channels) {
    sim::DeviceModel model(1, false);
    model.setClock(static_cast<std::uint32_t>(seconds("10/04/24 12:00:00")));
    model.markAbsent(sim::Daily, static_cast<std::uint32_t>(seconds("10/03/24 00:00:00")), 831586304);
    archive::RecordDecoder decoder;
    decoder.reset();
    std::vector<ledger::Record> records;
    for (long long day = seconds("29/02/24 00:00:00"); day <= seconds("31/03/24 00:00:00"); day += 86400) {
        std::array<std::uint8_t, archive::response_size> response{1, 0x43, 250};
        const auto record = model.archiveRecord(sim::Daily, static_cast<std::uint32_t>(day));
        std::copy(record.begin(), record.end(), response.begin() + 3);
        decoder.add(archive::Response(response), archive::daily, {});
        const bool absent =
            archive::is_absent_marker(archive::daily, archive::record_time(archive::Response(response)));
        records.push_back({day, absent ? std::nullopt : decoder.last_valid()});
    }
    ledger::Identity id;
    id.heat_system = heat_system;
    return ledger::make_ledger(archive::daily, records, std::move(channels), id);
}

class CliReport : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::current_path() / "runs" / (std::string(test->test_suite_name()) + "." + test->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The virtual meter as a program, March 2024 over, 10/03 lost; `more` adds its options (faults).
    std::string startMeter(std::vector<std::string> more = {}) {
        std::vector<std::string> args{simProgram, "--static",
                                      "--clock",  std::to_string(seconds("10/04/24 12:00:00")),
                                      "--absent", "daily:10/03/24 00:00:00"};
        args.insert(args.end(), more.begin(), more.end());
        meter = std::make_unique<RunningProcess>(args);
        const std::string first = meter->readLine(5000ms);
        EXPECT_EQ(first.rfind("PORT ", 0), 0u);
        return first.size() > 5 ? first.substr(5) : std::string();
    }
    ProcessResult report(std::vector<std::string> args) {
        args.insert(args.begin(), {cli, "report"});
        return runProcess(args, 60s);
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    // March 2024 of one heat system of meter 1, into march.pdf and the XLSX named.
    ProcessResult marchReport(const std::string& port, const char* heat_system, const char* xlsx) {
        return report({"--port", port, "--address", "1", "--heat-system", heat_system, "--month", "03/24", "--pdf",
                       file("march.pdf"), "--xlsx", file(xlsx)});
    }

    fs::path dir;
    std::unique_ptr<RunningProcess> meter;
};

// The spreadsheet's ledger rows as `wanted` has them, read back by openpyxl.
void expectCells(const std::string& xlsx, const ledger::Ledger& wanted) {
    const auto read = runProcess({"/usr/bin/python3", TAMRIS_SOURCE_DIR "/tests/support/xlsx_cells.py", xlsx}, 60s);
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const QJsonObject cells =
        QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object()["cells"].toObject();
    const auto cols = ledger::columns(wanted);
    ASSERT_EQ(cols.size(), 18u);
    for (std::size_t r = 0; r < wanted.rows.size(); ++r) {
        const int sheet_row = 8 + static_cast<int>(r);
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const auto v = ledger::value(wanted, wanted.rows[r], static_cast<int>(c));
            const QJsonValue cell =
                cells.value(QStringLiteral("%1%2").arg(QChar('B' + static_cast<int>(c))).arg(sheet_row))
                    .toObject()
                    .value(QStringLiteral("value"));
            if (v)
                EXPECT_NEAR(cell.toDouble(-1e9), *v, 1e-9) << "row " << r << " column " << c;
            else
                EXPECT_FALSE(cell.isDouble()) << "row " << r << " column " << c;
        }
    }
}

TEST_F(CliReport, WritesTheMonthsLedgerOfTheHeatSystemAsTheMeterHoldsIt) {
    // A serial number with its top bit set is one unsigned number in the heading.
    const std::string port = startMeter({"--set", "u32:432769=4000000000"});
    ASSERT_FALSE(port.empty());
    const auto run = marchReport(port, "2", "march.xlsx");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ledger::Ledger wanted = expected(2, {3, 4});  // heat system 2 of the meter: channels 3 and 4
    ASSERT_GE(wanted.absent_count, 1);
    expectCells(file("march.xlsx"), wanted);

    const auto text = runProcess({"pdftotext", "-layout", file("march.pdf"), "-"}, 60s);
    ASSERT_EQ(text.exitCode, 0) << text.output;
    for (const std::string& part : std::vector<std::string>{
             "Теплосистема 2", "Период: с 01/03/24 по 31/03/24", "Адрес на шине: 1", "Прибор: TAMRIS OKFL-310",
             "Заводской номер: 4000000000", "Суток без данных: " + std::to_string(wanted.absent_count), "Итого",
             ledger::number(*ledger::total(wanted, 0), 3), ledger::number(*ledger::total(wanted, 13), 2),
             "Представитель теплоснабжающей организации:"})
        EXPECT_NE(text.output.find(part), std::string::npos) << part << "\n" << text.output;
}

// Collected once, the month's ledger comes from the store with the meter gone: the same rows, the channels of the
// formulas collect kept, the serial number in the heading and no bus address; a month the store does not hold and
// formulas it does not keep end it with status 1 and no file.
TEST_F(CliReport, FromTheStoreWithNoPortTheSameLedger) {
    const std::string port = startMeter();
    ASSERT_FALSE(port.empty());
    const std::string fleet = file("fleet.ini"), store = file("store.sqlite");
    {
        std::ofstream out(fleet);
        out << "[meter]\nport = " << port << "\naddresses = 1\narchives = daily\nfrom = 29/02/24\n";
    }
    const auto collected = runProcess({cli, "collect", fleet, "--db", store}, 120s);
    ASSERT_EQ(collected.exitCode, 0) << collected.output;
    const auto at = collected.output.find("(serial ");
    ASSERT_NE(at, std::string::npos) << collected.output;
    const std::string serial = collected.output.substr(at + 8, collected.output.find(')', at) - at - 8);
    meter.reset();  // no meter, no port

    const auto run = report({"--serial", serial, "--db", store, "--heat-system", "2", "--month", "03/24", "--pdf",
                             file("march.pdf"), "--xlsx", file("march.xlsx")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectCells(file("march.xlsx"), expected(2, {3, 4}));
    const auto text = runProcess({"pdftotext", "-layout", file("march.pdf"), "-"}, 60s);
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find("Заводской номер: " + serial), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("Адрес на шине"), std::string::npos) << text.output;

    const auto none = report(
        {"--serial", serial, "--db", store, "--heat-system", "2", "--month", "05/24", "--xlsx", file("may.xlsx")});
    EXPECT_EQ(none.exitCode, 1) << none.output;
    EXPECT_NE(none.output.find("holds no daily record of serial " + serial), std::string::npos) << none.output;
    const auto other = report(
        {"--serial", "12345", "--db", store, "--heat-system", "2", "--month", "03/24", "--xlsx", file("other.xlsx")});
    EXPECT_EQ(other.exitCode, 1) << other.output;
    const auto bad = report({"--serial", "x5", "--heat-system", "2", "--month", "03/24", "--xlsx", file("bad.xlsx")});
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
    EXPECT_NE(bad.output.find("--serial wants the meter's serial number"), std::string::npos) << bad.output;
    EXPECT_FALSE(fs::exists(file("may.xlsx")) || fs::exists(file("other.xlsx")) || fs::exists(file("bad.xlsx")));
    // A mistyped store is refused as a bad argument, and no store is made there.
    const auto mistyped = report({"--serial", serial, "--db", file("stroe.sqlite"), "--heat-system", "2", "--month",
                                  "03/24", "--xlsx", file("mistyped.xlsx")});
    EXPECT_EQ(mistyped.exitCode, 2) << mistyped.output;
    EXPECT_NE(mistyped.output.find("there is no store"), std::string::npos) << mistyped.output;
    EXPECT_FALSE(fs::exists(file("stroe.sqlite")) || fs::exists(file("mistyped.xlsx")));
    const auto exported =
        runProcess({cli, "export", "--db", file("stroe.sqlite"), "--serial", serial, "--archive", "daily", "--from",
                    "01/03/24 00:00:00", "--to", "01/04/24 00:00:00", "--out", file("mistyped.csv")},
                   60s);
    EXPECT_EQ(exported.exitCode, 2) << exported.output;
    EXPECT_FALSE(fs::exists(file("stroe.sqlite")) || fs::exists(file("mistyped.csv")));
}

// Formulas that cannot be read end the report unless the channels are named.
TEST_F(CliReport, FormulasNotReadFailUnlessChannelsAreNamed) {
    const std::string port = startMeter({"--fault", "no-reply:function=3:reference=400016"});
    ASSERT_FALSE(port.empty());
    const std::vector<std::string> common{"--port",          port,  "--address", "1",
                                          "--heat-system",   "1",   "--month",   "03/24",
                                          "--reply-timeout", "0.1", "--xlsx",    file("march.xlsx")};
    const auto failed = report(common);
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("--channels"), std::string::npos) << failed.output;
    EXPECT_FALSE(fs::exists(file("march.xlsx")));

    auto named = common;
    named.insert(named.end(), {"--channels", "1,6"});
    const auto done = report(named);
    ASSERT_EQ(done.exitCode, 0) << done.output;
    EXPECT_TRUE(fs::exists(file("march.xlsx")));
}

// A PDF written and an XLSX that cannot be: the message says which file is there and which is not.
TEST_F(CliReport, SaysWhichFilesWereWrittenWhenOneIsNot) {
    const std::string port = startMeter();
    ASSERT_FALSE(port.empty());
    const auto run = marchReport(port, "1", "missing/march.xlsx");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(file("missing/march.xlsx") + " not written: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("; written " + file("march.pdf")), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(file("march.pdf")));
}

struct RefusedRow {
    const char* name;
    std::vector<std::string> args;  // after --port P
    const char* says;
    int status = 2;  // refused before any meter was asked, a port that cannot be opened among them
};
void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

class CliReportRefuses : public CliReport, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(CliReportRefuses, BadArgumentsOrAPortThatIsNotThereWriteNothing) {
    auto args = GetParam().args;
    args.insert(args.begin(), {"--port", "/dev/null-no-such-port"});
    const auto run = report(args);
    EXPECT_EQ(run.exitCode, GetParam().status) << run.output;
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(dir));
}

const std::vector<std::string> month_args{"--address", "1", "--heat-system", "1", "--month", "03/24"};
std::vector<std::string> plus(std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliReportRefuses,
    ::testing::Values(
        RefusedRow{"no_file", month_args, "--pdf or --xlsx"},
        RefusedRow{"no_month", {"--address", "1", "--heat-system", "1", "--pdf", "x.pdf"}, "--month"},
        RefusedRow{"month_13", {"--address", "1", "--heat-system", "1", "--month", "13/24", "--pdf", "x.pdf"}, "MM/YY"},
        RefusedRow{"heat_system_4",
                   {"--address", "1", "--heat-system", "4", "--month", "03/24", "--pdf", "x.pdf"},
                   "1, 2 or 3"},
        RefusedRow{"channel_7", plus(month_args, {"--pdf", "x.pdf", "--channels", "1,7"}), "0..6"},
        RefusedRow{"same_file", plus(month_args, {"--pdf", "x", "--xlsx", "x"}), "same file"},
        RefusedRow{"port_cannot_open", plus(month_args, {"--pdf", "x.pdf"}), "/dev/null-no-such-port"},
        RefusedRow{"serial_with_a_port", plus(month_args, {"--pdf", "x.pdf", "--serial", "5"}), "no --port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliReportLinks, NoWidgets) {
    const auto libraries = runProcess({"ldd", cli}, 30s);
    ASSERT_EQ(libraries.exitCode, 0) << libraries.output;
    EXPECT_NE(libraries.output.find("libQt6Gui"), std::string::npos) << "fonts for the pages";
    EXPECT_EQ(libraries.output.find("libQt6Widgets"), std::string::npos) << libraries.output;
    EXPECT_EQ(libraries.output.find("libQt6PrintSupport"), std::string::npos) << libraries.output;
}

}  // namespace report_command_test
}  // namespace tamris::test
