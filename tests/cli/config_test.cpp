// tamris-cli config as an engineer runs it: the program as a child process, the real device library, the virtual
// meter on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"

namespace tamris::test {
namespace config_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Path of the program under test, under the build directory the compiler is given; every test
// starts this binary as a child process.
const std::string cli = std::string(TAMRIS_BUILD_DIR) + "/tamris-cli";

// Reads the whole file as raw bytes; a missing file leaves the stream failed, so both iterators
// meet at once and the result is empty.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Overwrites the file in binary mode, so the JSON reaches the program byte for byte with no
// newline translation.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Empty lines are dropped, so a trailing newline or a blank line never counts as one more
// differing field when diff's lines are counted.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Raw bits of a single, used to build expected cell pairs: the high 16 bits are the first cell and
// the low 16 the second. For example, 1.0f is 0x3F800000, which gives cells [16256, 0].
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Each test gets a simulated meter on a pseudo-terminal from SimTest. It sets registers through
// sim.model(), clears the exchange log, runs the program, and then checks the log and the
// registers.
class ConfigCli : public SimTest {
protected:
    void SetUp() override {
        // Every command line below puts this path after --port, so a fixture without a terminal
        // stops the test before any process starts.
        ASSERT_FALSE(sim.path().empty());
        sim.model().setLive(false);
    }
    // Bus address 1 is the simulated meter's; the no-answer test uses address 9 to reach nothing.
    std::vector<std::string> link() const { return {"--port", sim.path(), "--address", "1"}; }
    // argv is the program, "config", the row's arguments, and then the link options. Argument rows
    // pass with_link false when they give their own --port and --address, or when they test that
    // these are missing. Each run may take up to 60 seconds.
    ProcessResult run(std::vector<std::string> args, bool with_link = true) {
        std::vector<std::string> argv{cli, "config"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (with_link) {
            const auto l = link();
            argv.insert(argv.end(), l.begin(), l.end());
        }
        return runProcess(argv, 60s);
    }
    // A dump into `path` (standard output alone), its status.
    int dump(const std::string& path) {
        // The command goes through sh so that only standard output is redirected into path, while
        // the ProcessResult still collects the rest. "$0" is the program and "$@" its arguments,
        // and exec replaces the shell, so the status is the program's own. The path is spliced in
        // unquoted, so only plain file names belong here.
        const ProcessResult result = runProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + path, cli, "config", "dump",
                                                 "--port", sim.path(), "--address", "1"},
                                                60s);
        EXPECT_EQ(result.output, "") << "a dump says nothing on standard error when it works";
        return result.exitCode;
    }
    // Keeps only log entries with function 6 or 16, so the reads made by dump, diff or a load's
    // read-back never count as writes.
    std::vector<sim::LogEntry> writes() const {
        std::vector<sim::LogEntry> out;
        for (const sim::LogEntry& entry : sim.log())
            if (entry.function == 6 || entry.function == 16) out.push_back(entry);
        return out;
    }
    // A settings file of this meter's model with only the given field lines.
    static std::string small_file(const std::vector<std::string>& entries) {
        // The header names the model the simulated meter reports, so the model check passes; the
        // other_model row differs only here.
        std::string out = R"({"format": "tamris-config", "version": 1, "model": "TAMRIS OKFL-310", "fields": {)";
        // Entries are joined with a comma and a newline, and the first has no comma. With no
        // entries the result is "fields": {} with only a newline inside, which is what the
        // empty-file test relies on.
        for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ",\n    " : "\n    ") + entries[i];
        return out + "\n  }\n}\n";
    }
};

TEST_F(ConfigCli, DumpChangeDiffLoadRestoresTheExactCells) {
    // A value whose four-decimal text would not write back the same single.
    const float odd = 0.123456789f;
    sim.model().setFloat(449443, odd);  // point 1's current correction, in amperes
    // A register pair no number text can carry: a quiet NaN with a payload, kept only by its cells.
    constexpr std::uint32_t nan_bits = 0x7FC01234;
    sim.model().setU32(449247, nan_bits);  // channel 0's hourly weight
    // The file name is relative, so it lands in the test's working directory, and later commands
    // name it the same way.
    ASSERT_EQ(dump("meter.json"), 0);
    const std::string dumped = slurp("meter.json");
    EXPECT_NE(dumped.find("\"model\": \"TAMRIS OKFL-310\""), std::string::npos) << dumped.substr(0, 300);
    EXPECT_NE(dumped.find("\"identification\": \"TAMRIS OKFL-310 V1\""), std::string::npos);
    // The value is printed to eight significant digits, 0.12345679, and that text alone would not
    // restore the same single. The cells carry the high and low halves of the bits, and the load
    // writes them.
    EXPECT_NE(dumped.find("\"points.1.add_i\": {\"register\": 449443, \"value\": 0.12345679, \"cells\": [" +
                          std::to_string(bits(odd) >> 16) + ", " + std::to_string(bits(odd) & 0xFFFF) + "]}"),
              std::string::npos);
    EXPECT_NE(dumped.find("\"situations.3.2.reaction_constant\": {\"register\": 449219"), std::string::npos);
    // A NaN has no JSON number, so the value is null. The cells are the halves of nan_bits: 0x7FC0
    // = 32704 and 0x1234 = 4660.
    EXPECT_NE(
        dumped.find("\"channels.0.weight_hourly\": {\"register\": 449247, \"value\": null, \"cells\": [32704, 4660]}"),
        std::string::npos);
    EXPECT_EQ(dumped.find("400001"), std::string::npos) << "the bus address is no setting to copy";

    // The engineer changes settings on the meter: a channel parameter, a heat formula and an abnormal situation.
    const auto contract_before = sim.model().getFloat(449309);  // channel 3's contract flow
    const int formula_before = *sim.model().get(400061);        // heat system 2, W1 formula
    const int flags_before = *sim.model().get(400224);
    sim.model().setFloat(449309, 12.5f);
    sim.model().set(400061, formula_before == 4 ? 5 : 4);
    sim.model().set(400224, flags_before == 17 ? 16 : 17);
    // The log is cleared so that only diff's and load's exchanges are checked below.
    sim.clearLog();

    const ProcessResult diff = run({"diff", "meter.json"});
    // Status 1 means differences were found; the dry-run test shows status 0 with no output once
    // meter and file agree.
    EXPECT_EQ(diff.exitCode, 1) << diff.output;
    const std::vector<std::string> differing = lines_of(diff.output);
    // Exactly three lines appear. The NaN cells and the odd single are as dumped, so they are not
    // reported.
    ASSERT_EQ(differing.size(), 3u) << diff.output;
    // rfind(..., 0) == 0 tests for a prefix only, because the file side depends on the simulator's
    // starting contract flow. 12.5f is 0x41480000, printed as the pair 0x4148 0x0000.
    EXPECT_EQ(differing[0].rfind("channels.3.contract_flow (register 449309): meter 12.5 [0x4148 0x0000], file ", 0),
              0u)
        << differing[0];
    EXPECT_EQ(differing[1], "heat_systems.2.w1_formula (register 400061): meter " +
                                std::to_string(formula_before == 4 ? 5 : 4) + ", file " +
                                std::to_string(formula_before));
    EXPECT_EQ(differing[2], "situations.1.enable_flags (register 400224): meter " +
                                std::to_string(flags_before == 17 ? 16 : 17) + ", file " +
                                std::to_string(flags_before));
    EXPECT_TRUE(writes().empty()) << "diff writes nothing";

    const ProcessResult load = run({"load", "meter.json"});
    EXPECT_EQ(load.exitCode, 0) << load.output;
    // The summary counts the written fields and the failed writes, and the line checked below
    // counts the fields whose read-back disagreed.
    EXPECT_NE(load.output.find("3 field(s) written, 0 failed"), std::string::npos) << load.output;
    EXPECT_NE(load.output.find("0 did not take"), std::string::npos) << load.output;
    // Only the differing fields were written, each once, with the dump's cells; the NaN the meter holds, the same
    // in the file, is no difference and stays.
    const auto written = writes();
    // The three writes come in the same order diff listed the fields.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].reference, 449309);
    // The cells are the halves of the old single; the cast to 16 bits keeps the low half.
    EXPECT_EQ(written[0].values, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(bits(*contract_before) >> 16),
                                                             static_cast<std::uint16_t>(bits(*contract_before))}));
    EXPECT_EQ(written[1].reference, 400061);
    EXPECT_EQ(written[2].reference, 400224);
    // NaN is compared by bits because NaN never equals itself, and the payload 0x1234 must survive
    // too.
    EXPECT_EQ(bits(*sim.model().getFloat(449247)), nan_bits);
    // getFloat returns an optional; comparing the two optionals checks the restored value against
    // the saved one.
    EXPECT_EQ(sim.model().getFloat(449309), contract_before);
    EXPECT_EQ(bits(*sim.model().getFloat(449443)), bits(odd));

    // The load read every field back and found the dump: a second dump would say the same.
}

// A file-size limit (ulimit -f) met by a command that saves its one file whole (config dump -o through the atomic
// save) is a full disk: the reason and status 2, neither a piece of the file nor its temporary left, rather than the
// end by SIGXFSZ (status 153, no word) with the temporary beside where the file would be.
TEST_F(ConfigCli, DumpUnderAFileSizeLimitWritesNothingAndSaysWhy) {
    // The directory starts empty, so finding it empty afterwards proves that neither the file nor
    // a temporary was left.
    fs::create_directories("limited");
    // The shell sets the limit and then execs the program, which inherits it. The limit is small
    // enough that a full dump cannot fit, and the expected status 2 relies on that.
    const ProcessResult result = runProcess({"/bin/sh", "-c", "ulimit -f 2; exec \"$0\" \"$@\"", cli, "config", "dump",
                                             "--port", sim.path(), "--address", "1", "-o", "limited/meter.json"},
                                            60s);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    // "File too large" is the usual message for EFBIG, which a write past the limit returns when
    // SIGXFSZ does not end the process.
    EXPECT_NE(result.output.find("File too large"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::is_empty("limited")) << "no piece of the file and no temporary";
}

TEST_F(ConfigCli, DryRunListsTheWritesAndSendsNone) {
    // One field gives its register and cells, and the other gives only a value; both forms are
    // accepted.
    spit("meter.json", small_file({R"("filter.flow2_inversion": {"register": 400220, "value": 0, "cells": [0]})",
                                   R"("device.ns0_coefficient": {"value": 1.5})"}));
    // Both registers are set to values the file does not hold, so both fields would be written.
    sim.model().set(400220, 2);  // flow 2 inversion
    sim.model().setFloat(449485, 1.75f);
    sim.clearLog();
    const ProcessResult dry = run({"load", "meter.json", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.output;
    EXPECT_NE(dry.output.find("would write filter.flow2_inversion (register 400220): meter 2, file 0"),
              std::string::npos)
        << dry.output;
    // 1.75f is 0x3FE00000 and 1.5f is 0x3FC00000; diff and dry-run show the cells in hex next to
    // the value.
    EXPECT_NE(dry.output.find("would write device.ns0_coefficient (register 449485): meter 1.75 [0x3FE0 0x0000], file "
                              "1.5 [0x3FC0 0x0000]"),
              std::string::npos);
    EXPECT_NE(dry.output.find("2 field(s) would be written; nothing was written"), std::string::npos);
    EXPECT_TRUE(writes().empty());
    // A dry run sends no write, so the register keeps the 2 set above.
    EXPECT_EQ(sim.model().get(400220), 2);

    // Without --dry-run the typed value goes out as the nearest single.
    const ProcessResult load = run({"load", "meter.json"});
    EXPECT_EQ(load.exitCode, 0) << load.output;
    // 1.5 is exact as a single, so exact equality holds.
    EXPECT_EQ(sim.model().getFloat(449485), 1.5f);
    EXPECT_EQ(sim.model().get(400220), 0);
    // Status 0 with no output: after the load, every field in the file matches the meter.
    const ProcessResult diff = run({"diff", "meter.json"});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    EXPECT_EQ(diff.output, "");
}

TEST_F(ConfigCli, HeatFormulaChannelsGoInTheOrderTheFormulaWrites) {
    // Heat system 3: W1 formula 3 over M1 = 2, H1 = 5, H2 = 6; the tab writes the selector, then M1, H1, H2.
    spit("formula.json",
         small_file({R"("heat_systems.3.w1_h2": {"value": 6})", R"("heat_systems.3.w1_h1": {"value": 5})",
                     R"("heat_systems.3.w1_m1": {"value": 2})", R"("heat_systems.3.w1_formula": {"value": 3})"}));
    // Each of the four registers starts at 1, which differs from every file value, so all four
    // fields are written.
    for (int reference : {400102, 400094, 400098, 400099}) sim.model().set(reference, 1);
    sim.clearLog();
    const ProcessResult load = run({"load", "formula.json"});
    EXPECT_EQ(load.exitCode, 0) << load.output;
    std::vector<int> order;
    for (const auto& entry : writes()) order.push_back(entry.reference);
    // The file lists the fields in reverse, yet the writes come as 400102, 400094, 400098, 400099,
    // matching the selector-then-M1, H1, H2 order stated above. The order comes from the fields,
    // not from the file.
    EXPECT_EQ(order, (std::vector<int>{400102, 400094, 400098, 400099}));
}

TEST_F(ConfigCli, HeatSystemThreesEnableFlagsFollowItsFirstSituation) {
    // The file lists situation 3.2's condition, then the enable flags, then situation 3.1's
    // reaction kind.
    spit("situations.json", small_file({R"("situations.3.2.condition_number": {"value": 4})",
                                        R"("situations.3.enable_flags": {"value": 17})",
                                        R"("situations.3.1.reaction_kind": {"value": 2})"}));
    // All three start at 0 against nonzero file values, so each one is written.
    for (int reference : {400116, 400226, 400110}) sim.model().set(reference, 0);
    sim.clearLog();
    const ProcessResult load = run({"load", "situations.json"});
    EXPECT_EQ(load.exitCode, 0) << load.output;
    std::vector<int> order;
    for (const auto& entry : writes()) order.push_back(entry.reference);
    // The written order is 400110, 400226, 400116, which is not the file's order.
    EXPECT_EQ(order, (std::vector<int>{400110, 400226, 400116}));
}

TEST_F(ConfigCli, AFieldTheMeterRefusesIsReported) {
    spit("meter.json", small_file({R"("filter.resistance": {"value": 4})"}));
    sim.model().set(400218, 9);
    // The simulator answers function 6 on 400218 with an exception, so the single-register write
    // is refused and the register keeps 9.
    sim.addFault({.kind = sim::FaultKind::Exception, .function = 6, .reference = 400218});
    // Any earlier error.txt is removed so that the check below sees only this run.
    std::remove("error.txt");
    const ProcessResult load = run({"load", "meter.json"});
    // Status 1: the run finished, but a field failed.
    EXPECT_EQ(load.exitCode, 1) << load.output;
    EXPECT_FALSE(std::ifstream("error.txt").is_open()) << "the window's error file in the directory it ran from";
    EXPECT_NE(load.output.find("the write of filter.resistance (register 400218) failed"), std::string::npos)
        << load.output;
    // The read-back after the failed write still finds 9, so the field is also reported as not
    // taken.
    EXPECT_NE(load.output.find("filter.resistance did not take: meter 9, file 4"), std::string::npos);
}

struct RefusedFile {
    const char* name;
    // When entries is empty, text is written as the whole file, so a row can break the header or
    // the JSON itself.
    std::vector<std::string> entries;  // field lines of the file; empty: the whole text below
    const char* text = "";             // the file, when no entries
    const char* says;
};
// gtest prints the row's name instead of dumping the struct's bytes.
void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }

class ConfigCliRefusedFile : public ConfigCli, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(ConfigCliRefusedFile, WritesNothingAndSaysWhy) {
    const RefusedFile& row = GetParam();
    spit("bad.json", row.entries.empty() ? std::string(row.text) : small_file(row.entries));
    sim.model().set(400102, 1);
    sim.model().set(400201, 1);
    sim.clearLog();
    const ProcessResult load = run({"load", "bad.json"});
    // Status 2: the file is refused before anything is written.
    EXPECT_EQ(load.exitCode, 2) << load.output;
    EXPECT_NE(load.output.find(row.says), std::string::npos) << load.output;
    // No raw ESC byte may reach the output; the escape rows expect the sequence shown as \x1b.
    EXPECT_EQ(load.output.find('\x1b'), std::string::npos) << "names from the file are shown escaped";
    EXPECT_TRUE(writes().empty()) << load.output;
}

// Each row is named after its name field. In unknown_field, the first field is valid but the file
// is still refused whole. too_large_single uses 1e39, which is beyond the largest single (about
// 3.4e38). In the cells_disagree row, cells [16256, 0] are 1.0f while the value is 2. In
// huge_negative_pulse_weight, a value far beyond any integer range is still reported as outside
// the range and not cut to fit.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigCliRefusedFile,
    ::testing::Values(
        RefusedFile{.name = "unknown_field",
                    .entries = {R"("filter.resistance": {"value": 3})", R"("points.7.mult_r": {"value": 1})"},
                    .says = "unknown field \"points.7.mult_r\""},
        RefusedFile{.name = "unknown_field_with_an_escape_sequence",
                    .entries = {R"("points.\u001b[2J": {"value": 1})"},
                    .says = "unknown field \"points.\\x1b[2J\""},
        RefusedFile{.name = "model_with_an_escape_sequence",
                    .text = R"({"format": "tamris-config", "version": 1, "model": "OKFL\u001b[2J",
                        "fields": {"filter.current": {"value": 1}}})",
                    .says = "is for a meter model \"OKFL\\x1b[2J\""},
        RefusedFile{.name = "text_value",
                    .entries = {R"("filter.current": {"value": "3"})"},
                    .says = "value must be a whole number"},
        RefusedFile{.name = "fraction",
                    .entries = {R"("filter.current": {"value": 2.5})"},
                    .says = "value must be a whole number"},
        RefusedFile{.name = "number_of_text",
                    .entries = {R"("points.2.add_r": {"value": "1,5"})"},
                    .says = "value must be a number"},
        RefusedFile{
            .name = "too_large_single", .entries = {R"("points.2.add_r": {"value": 1e39})"}, .says = "too large"},
        RefusedFile{.name = "cells_disagree",
                    .entries = {R"("channels.0.contract_flow": {"value": 2, "cells": [16256, 0]})"},
                    .says = "does not match its cells"},
        RefusedFile{.name = "wrong_register",
                    .entries = {R"("filter.current": {"register": 400218, "value": 1})"},
                    .says = "register must"},
        RefusedFile{.name = "formula_beyond_five",
                    .entries = {R"("filter.current": {"value": 1})", R"("heat_systems.3.w1_formula": {"value": 9})"},
                    .says = "heat_systems.3.w1_formula: 9 is no value a tab writes (0 to 5)"},
        RefusedFile{.name = "nan_cells_over_a_number",
                    .entries = {R"("channels.0.weight_hourly": {"value": null, "cells": [32704, 4660]})"},
                    .says = "channels.0.weight_hourly: null is no value a tab writes (a finite number"},
        RefusedFile{.name = "negative_pulse_weight",
                    .entries = {R"("point_configuration.2.pulse_weight_x1000": {"value": -5})"},
                    .says = "point_configuration.2.pulse_weight_x1000: -5 is no value a tab writes (above 0)"},
        RefusedFile{.name = "huge_negative_pulse_weight",
                    .entries = {R"("point_configuration.2.pulse_weight_x1000": {"value": -1e30})"},
                    .says = "(above 0)"},
        RefusedFile{.name = "bits_outside_the_layout",
                    .entries = {R"("point_configuration.1.connected": {"value": 2})"},
                    .says = "2 is no value a tab writes (pressure 0-1 | temperature 0-1 << 2 | flow 0-1 << 4)"},
        RefusedFile{.name = "parameter_code_four",
                    .entries = {R"("discrete_output.parameter": {"value": 4})"},
                    .says = "one of 1, 2, 3, 5, 6, 7"},
        RefusedFile{.name = "other_model",
                    .text = R"({"format": "tamris-config", "version": 1, "model": "TAMRIS OKFL-320",
                        "fields": {"filter.current": {"value": 1}}})",
                    .says = "is for a meter model \"TAMRIS OKFL-320\", but meter 1 is \"TAMRIS OKFL-310\"; refused"},
        RefusedFile{.name = "field_twice",
                    .entries = {R"("filter.current": {"value": 1})", R"("filter.current": {"value": 2})"},
                    .says = "names \"filter.current\" twice in one object"},
        RefusedFile{.name = "not_json", .text = "{\"format\": ", .says = "is not valid JSON"},
        RefusedFile{
            .name = "other_format", .text = R"({"format": "csv", "fields": {}})", .says = "is not a settings file"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
    // False when the row gives its own --port and --address, or tests that one is missing.
    bool with_link;
    const char* says;
};
void PrintTo(const BadArguments& row, std::ostream* out) { *out << row.name; }

class ConfigCliArguments : public ConfigCli, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(ConfigCliArguments, RefuseWithAClearMessage) {
    const BadArguments& row = GetParam();
    std::vector<std::string> args = row.args;
    // The rows are built before any fixture exists, so the placeholder PORT becomes the
    // simulator's terminal here.
    for (std::string& arg : args)
        if (arg == "PORT") arg = sim.path();
    sim.clearLog();
    const ProcessResult result = run(args, row.with_link);
    // Every argument error ends with status 2 and no write.
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find(row.says), std::string::npos) << result.output;
    EXPECT_TRUE(writes().empty());
}

// missing_value ends on --port with nothing after it. dry_run_for_diff shows --dry-run is accepted
// only by load. directory_as_file passes the working directory.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigCliArguments,
    ::testing::Values(
        BadArguments{"no_action", {}, false, "usage:"},
        BadArguments{"unknown_action", {"restore"}, false, "unknown action \"restore\""},
        BadArguments{"no_port", {"dump", "--address", "1"}, false, "--port is required"},
        BadArguments{"no_address", {"dump", "--port", "PORT"}, false, "--address is required"},
        BadArguments{"address_list", {"dump", "--port", "PORT", "--address", "1,2"}, false, "--address must be one"},
        BadArguments{"bad_baud", {"dump", "--baud", "12345"}, true, "--baud must be one of"},
        BadArguments{"bad_timeout", {"dump", "--reply-timeout", "0"}, true, "--reply-timeout must be"},
        BadArguments{"bad_repeats", {"dump", "--repeats", "x"}, true, "--repeats must be"},
        BadArguments{"unknown_option", {"diff", "meter.json", "--force"}, true, "unknown option --force"},
        BadArguments{"missing_value", {"dump", "--port"}, false, "option --port needs a value"},
        BadArguments{"dry_run_for_diff", {"diff", "meter.json", "--dry-run"}, true, "unknown option --dry-run"},
        BadArguments{"no_file", {"load"}, true, "load takes one settings file"},
        BadArguments{
            "unreadable_file", {"diff", "/nonexistent/meter.json"}, true, "cannot read /nonexistent/meter.json"},
        BadArguments{"directory_as_file", {"load", "."}, true, "cannot read ."},
        BadArguments{"no_such_port",
                     {"dump", "--port", "/dev/no-such-tty", "--address", "1"},
                     false,
                     "no such port /dev/no-such-tty"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply sent twice, the copy arriving after the next request, on a line that has run clean for longer than a new
// connection doubts: the copy equals byte for byte what the next register's answer may be. A settings read listens
// for it, so nothing of the copy is dumped, compared or read back as the next register's value (points.6.mult_r,
// 1.0, came back as 0 from the copy of 449475's reply).
struct DoubledRow {
    const char* name;
    std::vector<std::string> args;  // "meter.json" is the meter's own dump, made before the fault
    // A value of 0 puts the copy into the first read of 449475. For load, the read-back is the
    // second read of it, so the value is 1.
    int after;                      // reads of 449475 served normally first: 1 puts the copy into load's read-back
    const char* says;               // on standard output
};
void PrintTo(const DoubledRow& row, std::ostream* out) { *out << row.name; }

class ConfigCliDoubledReply : public ConfigCli, public ::testing::WithParamInterface<DoubledRow> {};

TEST_P(ConfigCliDoubledReply, IsNeverTakenForTheNextRegister) {
    // Each single takes two registers, so the next field's pair starts two references higher.
    constexpr int doubled = 449475, next = 449477;  // points.5.add_i's pair, then points.6.mult_r's
    // The doubled register must hold something other than 1.0, so a copy taken for 449477 would
    // change points.6.mult_r in the output.
    ASSERT_EQ(sim.model().getFloat(next), 1.0f);
    ASSERT_NE(sim.model().getFloat(doubled), 1.0f);
    ASSERT_EQ(dump("meter.json"), 0);
    const std::string clean = slurp("meter.json");
    // The clean dump shows points.6.mult_r as 1 with cells [16256, 0].
    ASSERT_NE(clean.find("\"points.6.mult_r\": {\"register\": 449477, \"value\": 1, \"cells\": [16256, 0]}"),
              std::string::npos);
    sim.clearLog();
    // One copy of the function-3 reply for 449475 is sent 30 ms late, after the row's count of
    // normal reads, so it arrives while the next request is being answered.
    sim.addFault({.kind = sim::FaultKind::Duplicate,
                  .function = 3,
                  .reference = doubled,
                  .count = 1,
                  .delayMs = 30,
                  .after = GetParam().after});

    int status = 0;
    std::string said;
    // Dump rows compare the whole new file with the clean one. The other rows run through run(),
    // with the link options added.
    if (GetParam().args.front() == "dump") {
        status = dump("again.json");
        EXPECT_EQ(slurp("again.json"), clean) << "the dump with a doubled reply is the meter's own";
    } else {
        const ProcessResult result = run(GetParam().args);
        status = result.exitCode;
        said = result.output;
    }
    EXPECT_EQ(status, 0) << said;
    // For dump and diff, says is empty, and find("") always returns 0, so only load's summary is
    // really checked.
    EXPECT_NE(said.find(GetParam().says), std::string::npos) << said;
    // The copy came where a trusted line would have taken it.
    const std::vector<sim::LogEntry> log = sim.log();
    // seen++ compares the count before it rises, so after = 0 stops at the first exchange on
    // 449475 and after = 1 at the second. If no exchange matches, at equals log.size() and the
    // assertion below fails.
    std::size_t at = 0, seen = 0;
    for (; at < log.size(); ++at)
        if (log[at].reference == doubled && seen++ == static_cast<std::size_t>(GetParam().after)) break;
    ASSERT_LT(at + 1, log.size());
    // The matched exchange got the duplicate reply, and the very next exchange was for 449477, so
    // the copy overlapped that read.
    EXPECT_EQ(log[at].reply, sim::ReplyKind::Duplicate);
    EXPECT_EQ(log[at + 1].reference, next);
    EXPECT_GT(at, 16u) << "past the exchanges a new connection doubts anyway";
}

// diff ends with 0 because the meter still matches the dump it made. The load finds nothing to
// write, so only its read-back meets the copy.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigCliDoubledReply,
    ::testing::Values(DoubledRow{"dump", {"dump"}, 0, ""}, DoubledRow{"diff", {"diff", "meter.json"}, 0, ""},
                      DoubledRow{"load_read_back", {"load", "meter.json"}, 1, "0 field(s) written, 0 failed; "}),
    [](const auto& info) { return std::string(info.param.name); });

// A file with no fields would load nothing whatever the meter holds (a dump cut short, a template): refused before the
// line is opened, a dry run too, rather than ending as a load that was done.
TEST_F(ConfigCli, LoadOfAFileWithNoFieldsIsRefusedBeforeTheLineIsOpened) {
    // An empty entry list makes "fields": {}.
    spit("empty.json", small_file({}));
    // Both a plain load and a dry run are refused the same way. The log is cleared before each,
    // and an empty log after each means not even a read reached the meter.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"load", "empty.json"},
                                                 std::vector<std::string>{"load", "empty.json", "--dry-run"}}) {
        sim.clearLog();
        const ProcessResult load = run(args);
        EXPECT_EQ(load.exitCode, 2) << load.output;
        EXPECT_NE(load.output.find("empty.json has no fields to load (its \"fields\" object is empty): nothing was "
                                   "written"),
                  std::string::npos)
            << load.output;
        EXPECT_TRUE(sim.log().empty()) << load.output;
    }
}

TEST_F(ConfigCli, AMeterThatDoesNotAnswerIsNamed) {
    // No meter answers at address 9, and the 0.2 second reply timeout keeps the wait short.
    const ProcessResult result =
        runProcess({cli, "config", "dump", "--port", sim.path(), "--address", "9", "--reply-timeout", "0.2"}, 60s);
    EXPECT_EQ(result.exitCode, 1) << result.output;  // met on the way, as a record not read is
    // The message names both the address and the port that were tried.
    EXPECT_NE(result.output.find("meter 9 on " + sim.path() + " does not answer"), std::string::npos) << result.output;
}

}  // namespace config_test
}  // namespace tamris::test
