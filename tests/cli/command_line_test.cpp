// The command line of tamris-cli and tamris-sim: the one reading of options (in-process, a table of words), and as
// people use it over the real programs: every form of an option giving the same file, "-" for standard output, -q,
// the --json summary, ISO dates, --version, and the bash completion that reads the programs' own help.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/command_line.h"
#include "link/dates.h"
#include "tests/support/archive_files.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace command_line_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Paths to the two built programs; the tests below start them as separate processes through
// runProcess, so both must already be built in TAMRIS_BUILD_DIR.
const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";
const std::string simProgram = std::string(TAMRIS_BUILD_DIR) + "/tamris-sim";

// ---- the reading of options, in-process ---------------------------------------------------------------------------

const Options table = {
    {"--port", 'p', "P", "the line", true}, {"--out", 'o', "FILE", "the file"}, {"--quiet", 'q', nullptr, "quiet"},
    {"--help", 'h', nullptr, "help"},       {"--json", 0, nullptr, "json"},
};

// One row of the option table test: the words handed to parse_options and the one-line text that
// shown() must make of the result; name also becomes the test's name.
struct ParseRow {
    const char* name;
    std::vector<const char*> args;
    const char* read;  // what came of them, as shown(); or the refusal
};
// Lets gtest print a row by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

// The options read, in one line: "--port=a,b --out=x flags=--quiet words=w1,w2"; or the refusal.
std::string shown(const std::optional<ParsedArgs>& parsed, const QString& error) {
    // On refusal only the error text is compared, so a row pins the exact wording of each refusal.
    if (!parsed) return "refused: " + error.toStdString();
    QStringList parts;
    // A repeatable option shows every value in the order given, joined by commas. For example,
    // "--port a -pb --port=c" shows as "--port=a,b,c". Any other option shows its single value.
    for (auto it = parsed->values.begin(); it != parsed->values.end(); ++it)
        parts << it.key() + QLatin1Char('=') +
                     (parsed->repeated.contains(it.key()) ? parsed->repeated[it.key()].join(QLatin1Char(','))
                                                          : it.value());
    QStringList flags = parsed->flags.values();
    // Sorting makes the text independent of the order in which the flags container yields them, so
    // "-qh" always reads "flags=--help,--quiet".
    flags.sort();
    if (!flags.isEmpty()) parts << QStringLiteral("flags=") + flags.join(QLatin1Char(','));
    // Words keep the order they were given in, and "-" and anything after "--" count among them.
    if (!parsed->words.isEmpty()) parts << QStringLiteral("words=") + parsed->words.join(QLatin1Char(','));
    // Parts are separated by one blank; a parse that found nothing gives the empty string.
    return parts.join(QLatin1Char(' ')).toStdString();
}

// Parameterised over ParseRow so every form of the same option is checked against the single
// option table above.
class ParseOptions : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseOptions, ReadsEveryFormTheSameWay) {
    QStringList args;
    // The words are converted from UTF-8 as a program's own arguments would be; no program name
    // comes first.
    for (const char* a : GetParam().args) args << QString::fromUtf8(a);
    QString error;
    // The error is read only when parsed is empty; shown() ignores it otherwise.
    const auto parsed = parse_options(args, table, &error);
    EXPECT_EQ(shown(parsed, error), GetParam().read);
}

// A value may come as the next word, after '=', or joined to a letter. Letters may be bunched, and
// the last one may take the following word. A word after an option that needs a value is that
// value even when it starts with a dash, as in "--out -q". Only --port, whose fifth field is true,
// may repeat; a second --out or --quiet is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseOptions,
    ::testing::Values(
        ParseRow{"value_as_next_word", {"--out", "x"}, "--out=x"},
        ParseRow{"value_after_equals", {"--out=x"}, "--out=x"},
        ParseRow{"empty_value_after_equals", {"--out="}, "--out="},
        ParseRow{"value_holding_equals", {"--out=a=b"}, "--out=a=b"},
        ParseRow{"letter_and_next_word", {"-o", "x"}, "--out=x"},
        ParseRow{"letter_and_value_joined", {"-ox"}, "--out=x"}, ParseRow{"letter_equals_value", {"-o=x"}, "--out=x"},
        ParseRow{"dash_is_a_value", {"-o", "-"}, "--out=-"},
        ParseRow{"value_starting_with_a_dash", {"--out", "-q"}, "--out=-q"},
        ParseRow{"flags_together", {"-qh"}, "flags=--help,--quiet"},
        ParseRow{"flags_then_a_value", {"-qo", "-"}, "--out=- flags=--quiet"},
        ParseRow{"repeatable_in_order", {"--port", "a", "-pb", "--port=c"}, "--port=a,b,c"},
        ParseRow{"words_among_options", {"w1", "--json", "w2"}, "flags=--json words=w1,w2"},
        ParseRow{"a_dash_alone_is_a_word", {"-"}, "words=-"},
        ParseRow{"double_dash_ends_the_options", {"--json", "--", "--out", "-q"}, "flags=--json words=--out,-q"},
        ParseRow{"unknown_option", {"--fast"}, "refused: unknown option --fast"},
        ParseRow{"unknown_option_with_value", {"--fast=1"}, "refused: unknown option --fast"},
        ParseRow{"unknown_letter", {"-qx"}, "refused: unknown option -x"},
        ParseRow{"missing_value", {"--out"}, "refused: option --out needs a value"},
        ParseRow{"missing_value_of_a_letter", {"-qo"}, "refused: option --out needs a value"},
        ParseRow{"value_to_a_flag", {"--quiet=yes"}, "refused: option --quiet takes no value"},
        ParseRow{"given_twice", {"--out", "a", "-o", "b"}, "refused: option --out is given twice"},
        ParseRow{"flag_twice", {"-q", "--quiet"}, "refused: option --quiet is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// mentions() matches the option alone or followed by "=value", ignores everything after "--", and
// does not match a longer word that merely begins with the name.
TEST(ParseOptions, MentionsSeesAnOptionBeforeTheEndOfOptionsOnly) {
    EXPECT_TRUE(mentions({"--fast", "--json"}, "--json"));
    EXPECT_TRUE(mentions({"--json=1"}, "--json"));
    EXPECT_FALSE(mentions({"--", "--json"}, "--json"));
    EXPECT_FALSE(mentions({"--jsonx"}, "--json"));
}

// With these rows the descriptions start at column 25. "--reply-timeout S" is 23 characters, which
// leaves the two blanks it needs. "--address A[,A...]" reaches 24 characters, so its text moves to
// the next line. A description's later lines are indented to the same column. The row whose sixth
// field is true is absent from the output.
TEST(OptionHelp, PutsEachOptionInAColumnWithItsLinesUnderIt) {
    const Options rows = {
        {"--port", 'p', "P", "the line\nsecond line"},
        {"--reply-timeout", 0, "S", "seconds"},
        {"--address", 'a', "A[,A...]", "addresses"},
        {"--hidden", 0, nullptr, "", false, true},
    };
    EXPECT_EQ(option_help(rows),
              "  -p, --port P           the line\n"
              "                         second line\n"
              "      --reply-timeout S  seconds\n"
              "  -a, --address A[,A...]\n"
              "                         addresses\n");
}

// ---- the programs -------------------------------------------------------------------------------------------------

TEST(Version, IsTheProjectsForBothPrograms) {
    // Both programs must answer both the long and the short form with exit code 0.
    for (const std::string& program : {cli, simProgram})
        for (const char* option : {"--version", "-V"}) {
            const ProcessResult run = runProcess({program, option}, 60s);
            EXPECT_EQ(run.exitCode, 0) << run.output;
            // The line names the program by its file name alone, not its full path. The version
            // comes from the TAMRIS_VERSION literal joined at compile time.
            EXPECT_EQ(run.output, fs::path(program).filename().string() + " " TAMRIS_VERSION "\n");
        }
}

// Three meters on one line, their clock in April 2024.
class CommandLine : public ::testing::Test {
protected:
    // An empty path means the virtual line did not start. Every meter's clock is then set to the
    // same instant, so archive reads give the same records on every run; date_to_seconds is
    // dereferenced because this date is known to parse.
    void SetUp() override {
        ASSERT_FALSE(sim.path().empty());
        for (int a : sim.server().addresses())
            sim.server().modelAt(a)->setClock(static_cast<std::uint32_t>(*date_to_seconds("10/04/24 12:00:00")));
    }
    // The CLI path is put first. Standard output and standard error are read separately, as output
    // and errors, which the byte-for-byte comparisons need.
    ProcessResult run(std::vector<std::string> args, bool split = true) {
        args.insert(args.begin(), cli);
        return runProcess(args, 60s, {.split = split});
    }
    // Writes fleet.ini into the fresh working directory: one line on the virtual port, the given
    // addresses, and daily archives from 01/03/24.
    void fleet(const std::string& addresses) {
        std::ofstream("fleet.ini") << "[line]\nport = " << sim.path() << "\naddresses = " << addresses
                                   << "\narchives = daily\nfrom = 01/03/24\n";
    }
    // Declared before sim, so the directory is created before the virtual line starts and is
    // removed only after it stops.
    FreshDirectory directory;
    SimDevice sim{three_meters()};
};

// One way of writing the reference archive read; the placeholders PORT and OUT are filled in by
// the test.
struct FormRow {
    const char* name;
    std::vector<std::string> args;  // PORT stands for the line; each run writes into its own OUT
};
void PrintTo(const FormRow& row, std::ostream* out) { *out << row.name; }

// Combines the three-meter fixture with the parameter, so each form runs against the same clocked
// meters.
class ArchiveForms : public CommandLine, public ::testing::WithParamInterface<FormRow> {};

// Every way of writing the same read gives the file of the meter's own form, byte for byte.
TEST_P(ArchiveForms, GiveTheSameFile) {
    // Reference run with long options, each value as its own word. The file plain/2-daily.csv it
    // writes is what every form must reproduce.
    const ProcessResult plain = run({"archive", "--port", sim.path(), "--address", "2", "--archive", "daily", "--from",
                                     "01/03/24 00:00:00", "--to", "06/03/24 00:00:00", "--out", "plain"});
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    const std::string wanted = fileBytes("plain/2-daily.csv");
    // An empty reference file would make the comparison below prove nothing.
    ASSERT_FALSE(wanted.empty());
    std::vector<std::string> args = GetParam().args;
    bool to_stdout = false;
    // Only the first PORT or OUT in each word is replaced, so "-pPORT" becomes -p joined to the
    // path and "--out=OUT" becomes "--out=form". Output goes to standard output when a word is "-"
    // or "-o-".
    for (std::string& a : args) {
        for (const auto& [mark, value] : {std::pair{"PORT", sim.path()}, std::pair{"OUT", std::string("form")}})
            if (const auto at = a.find(mark); at != std::string::npos) a.replace(at, std::string(mark).size(), value);
        to_stdout = to_stdout || a == "-" || a == "-o-";
    }
    const ProcessResult form = run(args);
    ASSERT_EQ(form.exitCode, 0) << form.errors;
    // When the form writes to standard output, the CSV bytes are taken from the program's output
    // instead of from form/2-daily.csv.
    EXPECT_EQ(to_stdout ? form.output : fileBytes("form/2-daily.csv"), wanted);
}

// The forms vary the spelling of options and dates. A bare ISO date "2024-03-01" must mean
// midnight, just like "01/03/24 00:00:00". A trailing "--" with nothing after it must change
// nothing.
INSTANTIATE_TEST_SUITE_P(Rows, ArchiveForms,
                         ::testing::Values(FormRow{"values_after_equals",
                                                   {"archive", "--port=PORT", "--address=2", "--archive=daily",
                                                    "--from=01/03/24 00:00:00", "--to=06/03/24 00:00:00", "--out=OUT"}},
                                           FormRow{"short_options",
                                                   {"archive", "-pPORT", "-a", "2", "--archive", "daily", "--from",
                                                    "01/03/24 00:00:00", "--to", "06/03/24 00:00:00", "-o", "OUT"}},
                                           FormRow{"iso_dates",
                                                   {"archive", "-p", "PORT", "-a2", "--archive", "daily", "--from",
                                                    "2024-03-01", "--to", "2024-03-06 00:00:00", "-oOUT"}},
                                           FormRow{"iso_dates_with_t",
                                                   {"archive", "-p", "PORT", "-a2", "--archive", "daily", "--from",
                                                    "2024-03-01T00:00:00", "--to", "2024-03-06", "-oOUT"}},
                                           FormRow{"options_ended",
                                                   {"archive", "-p", "PORT", "-a2", "--archive", "daily", "--from",
                                                    "2024-03-01", "--to", "2024-03-06", "-o", "OUT", "--"}},
                                           FormRow{"standard_output",
                                                   {"archive", "-qp", "PORT", "-a2", "--archive", "daily", "--from",
                                                    "2024-03-01", "--to", "2024-03-06", "-o", "-"}},
                                           FormRow{"standard_output_joined",
                                                   {"archive", "-p", "PORT", "-a2", "--archive", "daily", "--from",
                                                    "2024-03-01", "--to", "2024-03-06", "-o-"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// "-" is standard output wherever a command writes one file: the same bytes as the file.
TEST_F(CommandLine, DashIsStandardOutputWhereverOneFileIsWritten) {
    // Meter 1 is collected into a store first, so that export has something to write.
    fleet("1");
    ASSERT_EQ(run({"collect", "fleet.ini", "--db", "store.sqlite"}).exitCode, 0);
    const std::vector<std::string> range{"--archive", "daily", "--from", "2024-03-01", "--to", "2024-03-20"};
    const auto exported = [&](const char* out) {
        std::vector<std::string> args{"export", "--db", "store.sqlite", "--serial", "310001", "-o", out};
        args.insert(args.end(), range.begin(), range.end());
        return run(args);
    };
    const ProcessResult file = exported("march.csv");
    ASSERT_EQ(file.exitCode, 0) << file.errors;
    const ProcessResult out = exported("-");
    ASSERT_EQ(out.exitCode, 0) << out.errors;
    EXPECT_EQ(out.output, fileBytes("march.csv"));
    // "-" must never create a file of that name in the working directory.
    EXPECT_FALSE(fs::exists("-"));

    // This dump to a file is the reference for the two runs below. Both "-o -" and no -o at all
    // must write the same JSON to standard output.
    const ProcessResult dumped = run({"config", "dump", "-p", sim.path(), "-a", "1", "-o", "meter.json"});
    ASSERT_EQ(dumped.exitCode, 0) << dumped.errors;
    for (const std::vector<std::string>& to_stdout :
         {std::vector<std::string>{"-o", "-"}, std::vector<std::string>{}}) {
        std::vector<std::string> args{"config", "dump", "-p", sim.path(), "-a", "1"};
        args.insert(args.end(), to_stdout.begin(), to_stdout.end());
        const ProcessResult dump = run(args);
        ASSERT_EQ(dump.exitCode, 0) << dump.errors;
        EXPECT_EQ(dump.output, fileBytes("meter.json"));
    }

    // Each report format is written to standard output and recognised by its leading bytes:
    // "%PDF-" for PDF and "PK" for the zip container of XLSX. rfind(start, 0) == 0 tests "starts
    // with".
    for (const auto& [option, start] : {std::pair{"--pdf", "%PDF-"}, std::pair{"--xlsx", "PK"}}) {
        const ProcessResult ledger =
            run({"report", "-p", sim.path(), "-a", "1", "--heat-system", "1", "--month", "2024-03", option, "-"});
        ASSERT_EQ(ledger.exitCode, 0) << ledger.errors;
        EXPECT_EQ(ledger.output.rfind(start, 0), 0u) << option;
        // The status line goes to standard error, so standard output holds only the document.
        EXPECT_NE(ledger.errors.find("written standard output"), std::string::npos) << ledger.errors;
    }
}

// -q: a run with nothing to say says nothing; a run with trouble says the trouble alone.
TEST_F(CommandLine, QuietKeepsWarningsAndErrorsAlone) {
    // Two meters. The first quiet collect must print nothing on either stream, and the second has
    // no new records to report.
    fleet("1,2");
    const ProcessResult first = run({"collect", "fleet.ini", "--db", "store.sqlite", "-q"});
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_EQ(first.output + first.errors, "");
    const ProcessResult again = run({"collect", "fleet.ini", "--db", "store.sqlite", "--quiet"});
    ASSERT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_EQ(again.output + again.errors, "") << "nothing new, nothing said";
    // Without -q the same run ends with a summary line on standard error that counts both meters.
    const ProcessResult loud = run({"collect", "fleet.ini", "--db", "store.sqlite"});
    EXPECT_NE(loud.errors.find("every meter collected completely (2)"), std::string::npos) << loud.errors;

    // Address 9 never answers, and the short --reply-timeout keeps the wait brief. Even with -q,
    // the per-meter warning and the closing line remain, and the exit code 1 marks a partial read.
    const ProcessResult trouble = run({"archive", "-q", "-p", sim.path(), "-a", "1,9", "--archive", "daily", "--from",
                                       "2024-03-01", "--to", "2024-03-06", "-o", "out", "--reply-timeout", "0.2"});
    EXPECT_EQ(trouble.exitCode, 1) << trouble.errors;
    EXPECT_EQ(trouble.errors,
              "address 9: no answer (1 request for the record of 01/03/24 00:00:00): meter unreachable, next meter\n"
              "1 of 2 meters not read completely: address 9\n");
}

// Parses the whole standard output as a single JSON document and checks that its only newline is
// the last character. A parse failure is recorded, but the object is still returned, so later
// checks fail instead of the test crashing.
QJsonObject json_of(const ProcessResult& run) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.output), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    return document.object();
}

// Turns each entry of a "lacking" array into "archive period", for example "daily 2024-03-01
// 00:00:00". A value that is not an array yields an empty list.
std::vector<std::string> periods_of(const QJsonValue& lacking) {
    std::vector<std::string> out;
    for (const QJsonValue& one : lacking.toArray())
        out.push_back(one[QLatin1String("archive")].toString().toStdString() + " " +
                      one[QLatin1String("period")].toString().toStdString());
    return out;
}

// --json: one object on standard output, the prose still on standard error; per meter its status, records, the
// periods not written and its message.
TEST_F(CommandLine, JsonSummarisesEachMeter) {
    // The end date is not included: 01/03 to 04/03 asks for the daily records of 01, 02 and 03
    // March, hence 3 records for address 5 and three lacking periods for address 9.
    const ProcessResult read =
        run({"archive", "-p", sim.path(), "-a", "5,9", "--archive", "daily", "--from", "2024-03-01", "--to",
             "2024-03-04", "-o", "out", "--reply-timeout", "0.2", "--json"});
    EXPECT_EQ(read.exitCode, 1) << read.errors;
    EXPECT_NE(read.errors.find("address 9: no answer"), std::string::npos) << read.errors;
    const QJsonObject summary = json_of(read);
    EXPECT_EQ(summary[QLatin1String("command")].toString(), QLatin1String("archive"));
    EXPECT_EQ(summary[QLatin1String("status")].toInt(), 1);
    EXPECT_EQ(summary[QLatin1String("outcome")].toString(), QLatin1String("in part"));
    EXPECT_EQ(summary[QLatin1String("message")].toString(),
              QLatin1String("1 of 2 meters not read completely: address 9"));
    const QJsonArray meters = summary[QLatin1String("meters")].toArray();
    ASSERT_EQ(meters.size(), 2);
    EXPECT_EQ(meters[0][QLatin1String("address")].toInt(), 5);
    EXPECT_EQ(meters[0][QLatin1String("status")].toString(), QLatin1String("complete"));
    EXPECT_EQ(meters[0][QLatin1String("records")].toInt(), 3);
    EXPECT_EQ(meters[0][QLatin1String("file")].toString(), QLatin1String("out/5-daily.csv"));
    EXPECT_TRUE(periods_of(meters[0][QLatin1String("lacking")]).empty());
    EXPECT_EQ(meters[1][QLatin1String("status")].toString(), QLatin1String("incomplete"));
    EXPECT_EQ(meters[1][QLatin1String("records")].toInt(), 0);
    EXPECT_EQ(periods_of(meters[1][QLatin1String("lacking")]),
              (std::vector<std::string>{"daily 2024-03-01 00:00:00", "daily 2024-03-02 00:00:00",
                                        "daily 2024-03-03 00:00:00"}));
    // The meter's own message begins with the same warning that was printed on standard error.
    EXPECT_EQ(meters[1][QLatin1String("message")].toString().toStdString().rfind("address 9: no answer", 0), 0u);

    // The store lacks what was never collected: export names those periods.
    fleet("1");
    // Collecting from 01/03/24 up to the 10/04/24 12:00 clock gives 31 March days plus 9 April
    // days.
    const ProcessResult collected = run({"collect", "fleet.ini", "--db", "store.sqlite", "--json"});
    ASSERT_EQ(collected.exitCode, 0) << collected.errors;
    const QJsonArray kept = json_of(collected)[QLatin1String("meters")].toArray();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0][QLatin1String("serial")].toInteger(), 310001);
    EXPECT_EQ(kept[0][QLatin1String("records")].toInt(), 40);  // 01/03 to 09/04
    EXPECT_TRUE(periods_of(kept[0][QLatin1String("lacking")]).empty());
    // Only 08 and 09 April are in the store. 10 and 11 April were never collected, because the
    // clock stood at midday on the 10th. So the export writes 2 records, names the two missing
    // days, and exits with 1.
    const ProcessResult exported = run({"export", "--db", "store.sqlite", "--serial", "310001", "--archive", "daily",
                                        "--from", "2024-04-08", "--to", "2024-04-12", "-o", "april.csv", "--json"});
    EXPECT_EQ(exported.exitCode, 1) << exported.errors;
    const QJsonObject april = json_of(exported)[QLatin1String("meters")].toArray()[0].toObject();
    EXPECT_EQ(april[QLatin1String("records")].toInt(), 2);
    EXPECT_EQ(periods_of(april[QLatin1String("lacking")]),
              (std::vector<std::string>{"daily 2024-04-10 00:00:00", "daily 2024-04-11 00:00:00"}));

    // A refusal is a summary too.
    const ProcessResult refused = run({"export", "--json", "--serial", "x"});
    EXPECT_EQ(refused.exitCode, 2);
    const QJsonObject why = json_of(refused);
    EXPECT_EQ(why[QLatin1String("outcome")].toString(), QLatin1String("refused"));
    EXPECT_TRUE(why[QLatin1String("meters")].toArray().isEmpty());
    EXPECT_NE(why[QLatin1String("message")].toString().indexOf(QLatin1String("is required")), -1);
}

TEST_F(CommandLine, JsonOfAConfigDiffListsTheFieldsThatDiffer) {
    // The dump taken before the change is the reference for the diff that follows.
    ASSERT_EQ(run({"config", "dump", "-p", sim.path(), "-a", "1", "-o", "meter.json"}).exitCode, 0);
    sim.model().setFloat(449309, 12.5f);  // channel 3's contract flow
    // A difference from the dump makes the exit code 1; exactly one field must be listed.
    const ProcessResult diff = run({"config", "diff", "meter.json", "-p", sim.path(), "-a", "1", "--json"});
    EXPECT_EQ(diff.exitCode, 1) << diff.errors;
    const QJsonObject summary = json_of(diff);
    EXPECT_EQ(summary[QLatin1String("command")].toString(), QLatin1String("config diff"));
    const QJsonObject meter = summary[QLatin1String("meters")].toArray()[0].toObject();
    EXPECT_EQ(meter[QLatin1String("status")].toString(), QLatin1String("differs"));
    const QJsonArray fields = meter[QLatin1String("differences")].toArray();
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0][QLatin1String("field")].toString(), QLatin1String("channels.3.contract_flow"));
    EXPECT_EQ(fields[0][QLatin1String("register")].toInt(), 449309);
    // The meter's value is shown with its two register words: 12.5 as a 32-bit IEEE float is
    // 0x41480000, split into 0x4148 and 0x0000.
    EXPECT_EQ(fields[0][QLatin1String("meter")].toString(), QLatin1String("12.5 [0x4148 0x0000]"));
}

// Several lines: each line's meters under its name, in one summary of the run.
TEST_F(CommandLine, JsonOfSeveralLinesIsOneSummary) {
    // A second virtual line; only its meter 1 gets the same clock, since only address 1 is read.
    SimDevice other{three_meters(7)};
    other.server().modelAt(1)->setClock(static_cast<std::uint32_t>(*date_to_seconds("10/04/24 12:00:00")));
    // Two -p options read the same address on each line. 01/03 to 03/03 gives 2 daily records per
    // line.
    const ProcessResult read = run({"archive", "-p", sim.path(), "-p", other.path(), "-a", "1", "--archive", "daily",
                                    "--from", "2024-03-01", "--to", "2024-03-03", "-o", "out", "--json"});
    ASSERT_EQ(read.exitCode, 0) << read.errors;
    const QJsonObject summary = json_of(read);
    EXPECT_EQ(summary[QLatin1String("message")].toString(), QLatin1String("every line read completely (2)"));
    const QJsonArray meters = summary[QLatin1String("meters")].toArray();
    ASSERT_EQ(meters.size(), 2);
    // The order of meters across lines is not fixed, so the line names are sorted before being
    // compared with the sorted port paths.
    QStringList lines;
    for (const QJsonValue& meter : meters) {
        lines << meter[QLatin1String("line")].toString();
        EXPECT_EQ(meter[QLatin1String("records")].toInt(), 2);
    }
    lines.sort();
    QStringList ports{QString::fromStdString(sim.path()), QString::fromStdString(other.path())};
    ports.sort();
    EXPECT_EQ(lines, ports);
}

// The virtual meter takes a date where it takes one, ISO's too: the record it is told it lost is lost.
TEST(SimDates, IsoDatesMarkTheRecordsTheyName) {
    // Starts tamris-sim itself. One absent record is given as an ISO date and the other in the
    // dd/mm/yy form after '='.
    FreshDirectory directory;
    RunningProcess sim({simProgram, "--static", "--clock=2024-04-10 12:00:00", "--absent", "daily:2024-03-03",
                        "--absent=daily:02/03/24 00:00:00"});
    // The simulator's first line is "PORT <path>"; substr(5) drops that prefix to get the port the
    // CLI reads from.
    const std::string first = sim.readLine(5000ms);
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << sim.output();
    const ProcessResult read = runProcess({cli, "archive", "-p", first.substr(5), "-a", "1", "--archive", "daily",
                                           "--from", "2024-03-01", "--to", "2024-03-05", "--json", "-o", "out"},
                                          60s, {.split = true});
    ASSERT_EQ(read.exitCode, 0) << read.errors;
    const QJsonObject meter = json_of(read)[QLatin1String("meters")].toArray()[0].toObject();
    // Four days are asked for, and the two named as absent are counted apart. The file keeps 01/03
    // but holds no row for 02/03 or 03/03.
    EXPECT_EQ(meter[QLatin1String("records")].toInt(), 4);
    EXPECT_EQ(meter[QLatin1String("absent")].toInt(), 2);
    const std::string file = fileBytes("out/1-daily.csv");
    EXPECT_NE(file.find("01/03/24 00:00:00"), std::string::npos);
    EXPECT_EQ(file.find("02/03/24 00:00:00"), std::string::npos);
    EXPECT_EQ(file.find("03/03/24 00:00:00"), std::string::npos);
}

// ---- bash completion, over the programs' own help ---------------------------------------------------------------

struct CompletionRow {
    // A completion case: the typed line, words that must be offered, and words that must not be.
    const char* name;
    std::string line;                 // as typed, up to the cursor; PROGRAM and SIM stand for the programs
    std::vector<std::string> wanted;  // among the words offered
    std::vector<std::string> unwanted = {};
};
// Names the row in gtest's failure output.
void PrintTo(const CompletionRow& row, std::ostream* out) { *out << row.name; }

class Completion : public ::testing::TestWithParam<CompletionRow> {};

// Each case runs in a fresh directory holding an "archives" directory and an empty fleet.ini, so
// file and directory completion have known entries to offer.
TEST_P(Completion, OffersWhatTheHelpNames) {
    FreshDirectory directory;
    fs::create_directory("archives");
    std::ofstream("fleet.ini") << "";
    std::string line = GetParam().line;
    // Replaces the first PROGRAM or SIM in the line with the real program path, because the
    // completion runs the programs' help.
    for (const auto& [mark, value] : {std::pair{"PROGRAM", cli}, std::pair{"SIM", simProgram}})
        if (const auto at = line.find(mark); at != std::string::npos) line.replace(at, std::string(mark).size(), value);
    // bash splits the line as it does for completion (COMP_WORDBREAKS); an empty last word when the line ends in a
    // blank.
    const std::string script = "source '" TAMRIS_SOURCE_DIR
                               "/packaging/bash-completion/tamris'\n"
                               "line=$1\n"
                               "read -r -a COMP_WORDS <<< \"${line//=/ = }\"\n"
                               "[[ $line == *' ' ]] && COMP_WORDS+=('')\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_tamris\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The script sources the completion file, turns '=' into a word of its own, and adds an empty
    // last word after a trailing blank. It then calls _tamris and prints COMPREPLY one word per
    // line. "complete" becomes $0 and the line becomes $1.
    const ProcessResult run = runProcess({"bash", "-c", script, "complete", line}, 60s);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> offered;
    std::istringstream in(run.output);
    for (std::string word; std::getline(in, word);) offered.push_back(word);
    // Only presence is checked: offered words not listed in wanted or unwanted are ignored.
    for (const std::string& word : GetParam().wanted)
        EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end()) << word << "\n" << run.output;
    for (const std::string& word : GetParam().unwanted)
        EXPECT_EQ(std::find(offered.begin(), offered.end(), word), offered.end()) << word << "\n" << run.output;
}

// Options of one command must not leak into another's list: archive offers no --serial or
// --dry-run. A value after '=' is completed on its own, so "--archive=m" offers monthly but not
// daily.
INSTANTIATE_TEST_SUITE_P(
    Rows, Completion,
    ::testing::Values(
        CompletionRow{"commands", "PROGRAM ", {"archive", "collect", "config", "export", "report", "--version"}},
        CompletionRow{"options_of_a_command",
                      "PROGRAM archive --",
                      {"--port", "--address", "--archive", "--from", "--out", "--resume", "--json", "--quiet"},
                      {"--serial", "--dry-run"}},
        CompletionRow{"options_begun", "PROGRAM export --s", {"--serial", "--show-absent"}, {"--difference"}},
        CompletionRow{"archive_names", "PROGRAM archive --archive ", {"hourly", "daily", "monthly"}},
        CompletionRow{"archive_names_after_equals", "PROGRAM export --archive=m", {"monthly"}, {"daily"}},
        CompletionRow{"directory_of_a_letter", "PROGRAM archive -o arch", {"archives"}},
        CompletionRow{"fleet_file", "PROGRAM collect fl", {"fleet.ini"}},
        CompletionRow{"config_actions", "PROGRAM config ", {"dump", "diff", "load"}},
        CompletionRow{"config_options", "PROGRAM config diff --", {"--json", "--dry-run", "--port"}},
        CompletionRow{"sim_options", "SIM --", {"--tcp", "--absent", "--stamp", "--version"}},
        CompletionRow{"sim_stamp", "SIM --stamp ", {"asked", "last-second"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace command_line_test
}  // namespace tamris::test
