/*
 * Implements the config subcommand: dump reads every settings field and some device facts from one
 * meter into a versioned JSON file, diff compares such a file with a meter, and load writes only
 * the differing fields and then reads every file field back. run_config keeps a SettingsReads
 * object alive for the whole action and dispatches on the action word. Each action starts with
 * prepare, which parses options, checks the address and the --out path, and for diff and load
 * calls read_file to turn the JSON into per-field target cells. diff and load then call compare,
 * which opens the link, refuses a different meter model and reads each field the file names into
 * Difference records. load validates every difference with settings::refusal before writing
 * anything, writes in settings::write_order, and checks interrupts between fields.
 */
#include "cli/config.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/atomic_save.h"
#include "cli/interrupts.h"
#include "cli/options.h"
#include "cli/shown.h"
#include "cli/summary.h"
#include "link/device_library.h"
#include "link/number_text.h"
#include "link/registers.h"
#include "settings/schema.h"

namespace tamris::cli {

namespace {

// Written into every dump and required exactly by read_file: a file with another format name or
// version number is refused.
constexpr const char* format_name = "tamris-config";
constexpr int format_version = 1;
// The exit statuses as this command names them.
enum Status { same = exit_complete, differs = exit_incomplete, refused = exit_refused };

// Printed before the option table by usage_text; the raw string keeps its line breaks and
// indentation as shown.
const char usage_head[] = R"(usage:
  tamris-cli config dump -p P -a A [-o FILE|-] [options]
  tamris-cli config diff meter.json -p P -a A [--json] [options]
  tamris-cli config load meter.json -p P -a A [--dry-run] [options]

dump  writes every setting the tabs can write as named fields (value and the exact register cells) with the
      meter's identification, as JSON on standard output, or whole into FILE with -o.
diff  lists each field of the file whose meter value differs; exit status 0 when none differs, 1 when some do.
load  writes only the differing fields, in the order the tabs write them, then reads every field back and reports
      any that did not take; --dry-run lists what would be written and writes nothing. A file of another meter
      model, and a file with unknown fields or values a tab could not write, are refused before anything is written.

)";

// Printed after the option table.
const char usage_tail[] = R"(
exit status: 0 done (no difference), 1 differences, a field that did not take, a failed exchange or a meter that
             does not answer, 2 bad arguments, an unreadable or refused file, a port that cannot be opened or a file
             that cannot be written, 130 stopped by Ctrl-C, 143 by SIGTERM (tamris-cli --help lists the statuses of
             every command).
)";

// Every action's options, as the help lists them: the line's and the meter's, then those of one action alone.
const Options& all_options() {
    // Built once on first use; the order (line options, these four, common options) is the order
    // the help prints, and action_options keeps that order.
    static const Options rows =
        line_options() +
        Options{
            {"--address", 'a', "A", "the meter's bus address, 1 to 247 (required)"},
            {"--out", 'o', "FILE", "dump: into FILE, written whole or not at all (default, and -: standard output)"},
            {"--json", 0, nullptr,
             "diff: for scripts, instead of lines, one JSON object on standard output: the exit\n"
             "status, and the meter's status (same, differs) with the fields that differ"},
            {"--dry-run", 0, nullptr, "load: list what would be written and write nothing"},
        } +
        common_options();
    return rows;
}

// The options `action` takes: every one but those of the other actions.
Options action_options(const QString& action) {
    // Each option in `only` belongs to the one action named beside it; an option not in the map is
    // kept for every action. For "diff", --out and --dry-run are dropped and --json kept, so
    // read_options refuses `-o` given to diff.
    const std::map<std::string_view, const char*> only = {{"--out", "dump"}, {"--json", "diff"}, {"--dry-run", "load"}};
    Options out;
    for (const Option& o : all_options())
        if (const auto it = only.find(o.name); it == only.end() || action == QLatin1String(it->second))
            out.push_back(o);
    return out;
}

// The full help: the head text, the table of every action's options, then the tail.
std::string usage_text() { return command_help(usage_head, all_options(), usage_tail); }

// What the command writes as its result (the differences, what a load wrote) goes to standard output; its messages
// to standard error.
void print(const QString& text) { std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData()); }
// Defaults to `refused` (2); the message goes to standard error through warn, prefixed with the
// command's name.
int fail(const QString& text, int status = refused) {
    warn(QStringLiteral("tamris-cli config: ") + text);
    return status;
}
// The exit status is whatever interrupts() records for the signal that arrived, not a fixed
// number.
int stopped(const char* what) {
    warn(QStringLiteral("tamris-cli config: stopped; %1").arg(QLatin1String(what)));
    return interrupts().status();
}

// words[0] is the high half and words[1] the low: {0x3F80, 0x0000} give the bits 0x3F800000, which
// is 1.0f. Meant for two-cell (single) fields.
float single_of(const RegisterCells& cells) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(cells.words[0]) << 16 | cells.words[1]);
}
// The inverse of single_of: 1.0f gives {0x3F80, 0x0000} with a count of 2.
RegisterCells cells_of(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {{static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)}, 2};
}
// Only the first word, as an unsigned 0 to 65535.
long long whole_of(const RegisterCells& cells) { return cells.words[0]; }

// The value as the file shows it: the register's number, or the single's shortest text (null when not finite).
std::string value_json(const settings::Field& field, const RegisterCells& cells) {
    // Byte and word fields are shown as the register's decimal number.
    if (field.kind != settings::Kind::single) return std::to_string(whole_of(cells));
    const float value = single_of(cells);
    // NaN and infinity have no JSON number form, so they become null; the exact bits still travel
    // in "cells".
    return std::isfinite(value) ? format_shortest(value) : std::string("null");
}
// Decimal words in a JSON list: one word for a one-cell field, two for a single.
std::string cells_json(const RegisterCells& cells) {
    std::string out = "[" + std::to_string(cells.words[0]);
    if (cells.count == 2) out += ", " + std::to_string(cells.words[1]);
    return out + "]";
}
// For a single, both words follow in four-digit hexadecimal, so 1.0 shows as "1 [0x3F80 0x0000]".
QString shown(const settings::Field& field, const RegisterCells& cells) {
    QString out = QString::fromStdString(value_json(field, cells));
    // toUpper applies only to the bracketed suffix, and the replace then restores the lower-case
    // "0x" prefix it upper-cased.
    if (field.kind == settings::Kind::single)
        out += QStringLiteral(" [0x%1 0x%2]")
                   .arg(cells.words[0], 4, 16, QLatin1Char('0'))
                   .arg(cells.words[1], 4, 16, QLatin1Char('0'))
                   .toUpper()
                   .replace(QLatin1String("0X"), QLatin1String("0x"));
    return out;
}
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// ---- the file ---------------------------------------------------------------------------------------------------

struct ConfigFile {
    // The model named in the file, compared exactly with model_of of the meter's identification.
    std::string model;
    // Validated target cells, keyed by the schema's field name; only fields that passed
    // field_target appear here.
    std::map<std::string, RegisterCells> targets;  // by field name
};

// Accepts only JSON numbers with no fractional part and a magnitude up to 9e15, inside the range
// where a double holds every whole number: 3.0 gives 3, while 3.5 and the string "3" give nothing.
std::optional<long long> json_whole(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (std::floor(number) != number || std::fabs(number) > 9e15) return std::nullopt;
    return static_cast<long long>(number);
}

// One field's target cells, or why the field is refused.
std::optional<RegisterCells> field_target(const settings::Field& field, const QJsonValue& entry, QString* why) {
    // Stores the reason and yields nullopt, so each check is a single return.
    const auto refuse = [why](const QString& text) -> std::optional<RegisterCells> {
        *why = text;
        return std::nullopt;
    };
    if (!entry.isObject())
        return refuse(QStringLiteral("must be an object with \"value\" (and optionally \"register\" and \"cells\")"));
    const QJsonObject object = entry.toObject();
    // Any key other than value, register or cells refuses the field.
    for (const QString& key : object.keys())
        if (key != QLatin1String("value") && key != QLatin1String("register") && key != QLatin1String("cells"))
            return refuse(QStringLiteral("unknown key \"%1\"").arg(key));
    // "register" is optional, but when present it must equal the field's reference; a non-whole
    // register also fails, since nullopt never equals a number.
    if (object.contains(QLatin1String("register")) && json_whole(object[QLatin1String("register")]) != field.reference)
        return refuse(QStringLiteral("register must be %1").arg(field.reference));
    std::optional<RegisterCells> cells;
    if (object.contains(QLatin1String("cells"))) {
        const QJsonValue list = object[QLatin1String("cells")];
        // The number of cells follows the field's kind: a single takes two, and the other kinds
        // take one.
        const int count = settings::cell_count(field.kind);
        if (!list.isArray() || list.toArray().size() != count)
            return refuse(QStringLiteral("\"cells\" must be a list of %1 register value(s)").arg(count));
        // Starts from zeros, so the unused second word of a one-cell field stays 0 when cells are
        // compared with == later.
        RegisterCells read{{0, 0}, count};
        for (int i = 0; i < count; ++i) {
            const auto word = json_whole(list.toArray()[i]);
            if (!word || *word < 0 || *word > 0xFFFF)
                return refuse(QStringLiteral("\"cells\" must hold whole numbers 0 to 65535"));
            read.words[i] = static_cast<std::uint16_t>(*word);
        }
        cells = read;
    }
    // "value" is required even when "cells" are given.
    if (!object.contains(QLatin1String("value"))) return refuse(QStringLiteral("has no \"value\""));
    const QJsonValue value = object[QLatin1String("value")];
    if (field.kind != settings::Kind::single) {
        const auto whole = json_whole(value);
        if (!whole) return refuse(QStringLiteral("value must be a whole number"));
        // A word field takes 0 to 65535; the other non-single kinds take 0 to 255.
        const long long high = field.kind == settings::Kind::word ? 0xFFFF : 0xFF;
        if (*whole < 0 || *whole > high) return refuse(QStringLiteral("value must be 0 to %1").arg(high));
        // When cells are given they must state the same number as the value.
        if (cells && whole_of(*cells) != *whole)
            return refuse(QStringLiteral("value %1 does not match its cells; correct or remove \"cells\"").arg(*whole));
        // One cell with the second word 0, the same shape field_target builds from "cells".
        return RegisterCells{{static_cast<std::uint16_t>(*whole), 0}, 1};
    }
    // A single: the cells are what a dump read, exact; a value without them is taken as typed, rounded to a single.
    // A meter may hold a NaN (a dump shows it as null with its cells): kept as long as it is not to be written.
    if (value.isNull() && cells && !std::isfinite(single_of(*cells))) return cells;
    if (!value.isDouble()) return refuse(QStringLiteral("value must be a number"));
    const double number = value.toDouble();
    // A double beyond the largest float cannot be converted to one, so it is refused: 1e39, for
    // example.
    const double limit = std::numeric_limits<float>::max();
    if (!std::isfinite(number) || std::fabs(number) > limit)
        return refuse(QStringLiteral("value is too large for the meter's single-precision number"));
    const auto rounded = static_cast<float>(number);
    // Without cells the value is rounded to the nearest float: 0.1 becomes the cells {0x3DCC,
    // 0xCCCD}.
    if (!cells) return cells_of(rounded);
    const float held = single_of(*cells);
    // The value as a dump prints it (shortest text) or as it rounds: both mean the cells' number.
    const auto printed = parse_number(format_shortest(held));
    // With cells holding 0.1f, a value of 0.1 matches if it is the text a dump prints for those
    // cells, and a value that rounds to the same float also matches; 0.2 matches neither and is
    // refused.
    if ((printed && *printed == number) || rounded == held) return cells;
    return refuse(QStringLiteral("value %1 does not match its cells; correct or remove \"cells\"")
                      .arg(QString::fromStdString(format_shortest(number))));
}

// The first key that an object of the (valid) JSON text holds twice, with its line: a parser keeps only the last, so
// a field written twice would load one of its values without a word.
std::optional<std::pair<QString, int>> duplicate_key(const QByteArray& text) {
    // One key set per object still open, innermost last.
    std::vector<std::set<QByteArray>> objects;  // the keys seen in each object open now
    std::vector<bool> in_object;                // per open container: an object (keys come) or an array
    // True right after `{` or after a comma inside an object, so the next string is a key; a
    // string after a colon is a value and is not checked.
    bool expect_key = false;
    int line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Valid JSON holds no raw line break inside a string, so skipping over strings below loses
        // no lines.
        if (c == '\n') ++line;
        if (c == '{') {
            objects.emplace_back();
            in_object.push_back(true);
            expect_key = true;
        } else if (c == '[') {
            in_object.push_back(false);
            expect_key = false;
        } else if (c == '}' || c == ']') {
            // A closing bracket drops a key set only if the container it closes was an object.
            if (!in_object.empty() && in_object.back()) objects.pop_back();
            if (!in_object.empty()) in_object.pop_back();
            expect_key = false;
        } else if (c == ',') {
            // After a comma in an array the next string is an element, not a key.
            expect_key = !in_object.empty() && in_object.back();
        } else if (c == '"') {
            QByteArray token;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash and the character after it are copied together, so an escaped quote
                // does not end the token.
                if (text[i] == '\\' && i + 1 < text.size()) token += text[i++];
                token += text[i];
            }
            // insert's second member is false when this object already holds the key; the key and
            // its line are returned.
            if (expect_key && !objects.empty() && !objects.back().insert(token).second)
                return std::pair{QString::fromUtf8(token), line};
            expect_key = false;
        }
    }
    return std::nullopt;
}

std::optional<ConfigFile> read_file(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Zero-initialised, so `error` reads as NoError unless fromJson sets it.
    QJsonParseError parse{};
    const QByteArray text = file.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    // A syntax error reports the parser's byte offset; valid JSON whose top level is an array or a
    // scalar is refused as not a settings file.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error =
            parse.error != QJsonParseError::NoError
                ? QStringLiteral("%1 is not valid JSON: %2 at byte %3").arg(path, parse.errorString()).arg(parse.offset)
                : QStringLiteral("%1 is not a settings file (no JSON object)").arg(path);
        return std::nullopt;
    }
    // Runs only after the parse succeeded, because duplicate_key assumes valid JSON.
    if (const auto twice = duplicate_key(text)) {
        *error = QStringLiteral("%1 names \"%2\" twice in one object (line %3): which to load is not clear")
                     .arg(path, escaped(twice->first))
                     .arg(twice->second);
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    // A missing or non-whole version gives nullopt, which never equals format_version, so the file
    // is refused.
    if (root[QLatin1String("format")].toString() != QLatin1String(format_name) ||
        json_whole(root[QLatin1String("version")]) != format_version) {
        *error = QStringLiteral("%1 is not a settings file of this program (format \"%2\", version %3 expected)")
                     .arg(path, QLatin1String(format_name))
                     .arg(format_version);
        return std::nullopt;
    }
    ConfigFile out;
    // An absent or non-string model reads as an empty string, which is refused just below.
    out.model = root[QLatin1String("model")].toString().toStdString();
    if (out.model.empty()) {
        *error = QStringLiteral("%1 names no meter model").arg(path);
        return std::nullopt;
    }
    if (!root[QLatin1String("fields")].isObject()) {
        *error = QStringLiteral("%1 has no \"fields\" object").arg(path);
        return std::nullopt;
    }
    const QJsonObject fields = root[QLatin1String("fields")].toObject();
    // Every bad field is gathered, so one refusal lists them all rather than only the first.
    QStringList problems;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Names are looked up in the settings schema; a name the schema lacks is refused.
        const settings::Field* field = settings::find(it.key().toStdString());
        if (field == nullptr) {
            problems << QStringLiteral("unknown field \"%1\"").arg(escaped(it.key()));
            continue;
        }
        QString why;
        const auto target = field_target(*field, it.value(), &why);
        if (target)
            out.targets[field->name] = *target;
        else
            problems << QStringLiteral("field %1: %2").arg(escaped(it.key()), why);
    }
    // Any problem refuses the whole file, so no partial set of targets is ever returned.
    if (!problems.isEmpty()) {
        *error =
            QStringLiteral("%1 is refused, nothing was written:\n  ").arg(path) + problems.join(QStringLiteral("\n  "));
        return std::nullopt;
    }
    return out;
}

// ---- the subcommands --------------------------------------------------------------------------------------------

struct Connected {
    MeterLink link;
    int address = 0;
};

// Options, the file (for diff and load) and the link; a status when any fails.
struct Invocation {
    // The parsed options; words holds the positional arguments.
    ParsedArgs args;
    // Set only for diff and load, which take a file.
    std::optional<ConfigFile> file;
    QString file_path;
    LinkOptions link;
    // A bus address from 1 to 247, as bus_address accepted it.
    int address = 0;
};

// Returns nullopt when the action should go on, otherwise the exit status: `same` after printing
// --help, and `refused` for any bad input. The checks run in a fixed order (options, help, file
// count, link, address, --out path, file), so the file is read only when everything before it
// passed.
std::optional<int> prepare(const QString& command, const QStringList& rest, bool takes_file, Invocation& out) {
    QString error;
    // The summary is named before any check can fail.
    summary::name(QStringLiteral("config ") + command);
    auto args = read_options(rest, action_options(command), &error);
    if (!args) return fail(error + QStringLiteral(" (see tamris-cli config --help)"));
    out.args = *args;
    if (out.args.flags.contains(QStringLiteral("--help"))) {
        std::fputs(usage_text().c_str(), stdout);
        return same;
    }
    // diff and load need exactly one positional file; dump takes none.
    if (out.args.words.size() != (takes_file ? 1 : 0))
        return fail(takes_file
                        ? QStringLiteral("%1 takes one settings file").arg(command)
                        : QStringLiteral("%1 takes no file: it writes to standard output, or to -o FILE").arg(command));
    const auto link = link_options(out.args, &error);
    if (!link) return fail(error);
    out.link = *link;
    const QString address = out.args.values.value(QStringLiteral("--address"));
    if (address.isEmpty()) return fail(QStringLiteral("--address is required (the meter's bus address, 1 to 247)"));
    const auto number = bus_address(address);
    if (!number) return fail(QStringLiteral("--address must be one bus address, 1 to 247, not \"%1\"").arg(address));
    out.address = *number;
    // A dump that could not be put down is refused before the meter is asked for it.
    const QString dump_to = out.args.values.value(QStringLiteral("--out"), QStringLiteral("-"));
    const QFileInfo directory(QFileInfo(dump_to).absolutePath());
    // Refused when the parent is not a writable directory, or when the path itself is a directory.
    if (dump_to != QLatin1String("-") && (!directory.isDir() || !directory.isWritable() || QFileInfo(dump_to).isDir()))
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(dump_to, QFileInfo(dump_to).isDir()
                                          ? QStringLiteral("it is a directory")
                                          : QStringLiteral("no directory %1 to write into").arg(directory.filePath())));
    if (takes_file) {
        out.file_path = out.args.words[0];
        out.file = read_file(out.file_path, &error);
        if (!out.file) return fail(error);
    }
    return std::nullopt;
}

// A field the meter did not answer for ends the command before anything is `done`.
int unanswered(int address, const settings::Field& field, const char* done) {
    // Returns `differs` (1): a meter that stops answering is an incomplete run, not a refused one.
    return fail(QStringLiteral("meter %1 did not answer the read of %2 (register %3); nothing was %4")
                    .arg(address)
                    .arg(QString::fromStdString(field.name))
                    .arg(field.reference)
                    .arg(QLatin1String(done)),
                differs);
}

// Every field is read and the whole text built before anything is saved, so an interrupt or an
// unanswered read leaves no partial dump.
int dump(const QStringList& rest) {
    Invocation run;
    if (auto status = prepare(QStringLiteral("dump"), rest, false, run)) return *status;
    MeterLink link;
    QString error;
    if (const int status = link.open(run.link, run.address, &error); status != same) return fail(error, status);

    std::string fields;
    for (const settings::Field& field : settings::fields()) {
        // Interrupts are checked before each field's read.
        if (interrupts().arrived()) return stopped("nothing was dumped");
        const auto cells = settings::read(field);
        if (!cells) return unanswered(run.address, field, "dumped");
        // Each entry holds its name, register, value and exact cells; the separator comes only
        // between entries.
        fields += std::string(fields.empty() ? "" : ",\n") + "    " + json_string(field.name) +
                  ": {\"register\": " + std::to_string(field.reference) + ", \"value\": " + value_json(field, *cells) +
                  ", \"cells\": " + cells_json(*cells) + "}";
    }
    // The meter's own facts beside its settings, null where a read failed.
    std::string facts;
    for (const settings::Fact& fact : settings::facts()) {
        // A signed pair is read as one 32-bit value over two registers; every other fact is read
        // as one 16-bit register.
        const IntReading reading =
            fact.kind == settings::Fact::Kind::signed_pair ? read_discrete32(fact.reference) : read_16(fact.reference);
        // A failed read stays null, so a fact never stops the dump.
        std::string text = "null";
        if (reading.ok())
            // A checksum as the device parameters tab shows it: "$" and upper-case hexadecimal.
            text = fact.kind == settings::Fact::Kind::hex_word
                       ? json_string("$" + QString::number(reading.value(), 16).toUpper().toStdString())
                       : std::to_string(reading.value());
        // Each fact starts with a comma because the facts follow "address" inside the "device"
        // object.
        facts += ",\n    " + json_string(fact.name) + ": " + text;
    }
    // The model comes from model_of, the same derivation compare uses, so a dump matches its own
    // meter on diff or load.
    std::string out = "{\n  \"format\": " + json_string(format_name) +
                      ",\n  \"version\": " + std::to_string(format_version) +
                      ",\n  \"model\": " + json_string(model_of(link.identification())) +
                      ",\n  \"device\": {\n    \"identification\": " + json_string(link.identification()) +
                      ",\n    \"address\": " + std::to_string(run.address) + facts + "\n  },\n  \"fields\": {\n" +
                      fields + "\n  }\n}\n";
    // Checked again after the fact reads, before anything is written.
    if (interrupts().arrived()) return stopped("nothing was dumped");
    const QString path = run.args.values.value(QStringLiteral("--out"), QStringLiteral("-"));
    // "-" is passed through as the path, which the --out option text documents as standard output.
    if (!save_atomically(path, QByteArray::fromStdString(out), &error))
        return fail(QStringLiteral("cannot write the dump to %1: %2")
                        .arg(path == QLatin1String("-") ? QStringLiteral("standard output") : path, error));
    return same;
}

// `field` points into settings::fields(); `meter` is what the meter holds and `file` what the file
// asks for.
struct Difference {
    const settings::Field* field;
    RegisterCells meter;
    RegisterCells file;
};

// Connects, checks the model, reads the file's fields from the meter. A status when any of it fails.
std::optional<int> compare(Invocation& run, MeterLink& link, std::map<std::string, RegisterCells>& meter,
                           std::vector<Difference>& differences) {
    QString error;
    // Any status other than `same` from opening the link is returned as it is.
    if (const int status = link.open(run.link, run.address, &error); status != same) return fail(error, status);
    const std::string model = model_of(link.identification());
    // The model is compared exactly and refused (2) before any field is read.
    if (model != run.file->model)
        return fail(QStringLiteral("%1 is for a meter model \"%2\", but meter %3 is \"%4\"; refused")
                        .arg(run.file_path, escaped(QString::fromStdString(run.file->model)))
                        .arg(run.address)
                        .arg(escaped(QString::fromStdString(model))));
    // Walks the schema order and reads only the fields the file names; `meter` gets every such
    // field, not only the differing ones, which load's `after` lookup uses.
    for (const settings::Field& field : settings::fields()) {
        const auto target = run.file->targets.find(field.name);
        if (target == run.file->targets.end()) continue;
        if (interrupts().arrived()) return stopped("nothing was written");
        const auto cells = settings::read(field);
        if (!cells) return unanswered(run.address, field, "written");
        meter[field.name] = *cells;
        // Compares whole cells, so for a single even a different NaN bit pattern counts as a
        // difference.
        if (!(*cells == target->second)) differences.push_back({&field, *cells, target->second});
    }
    return std::nullopt;
}

// `lead` is a prefix: "", "would write " or "writing ".
void print_difference(const char* lead, const Difference& d) {
    print(QStringLiteral("%1%2 (register %3): meter %4, file %5")
              .arg(QLatin1String(lead), QString::fromStdString(d.field->name))
              .arg(d.field->reference)
              .arg(shown(*d.field, d.meter), shown(*d.field, d.file)));
}

// The meter compared, as the --json summary shows it.
QJsonObject meter_summary(const Invocation& run, const char* status, const std::vector<Difference>& differences) {
    QJsonArray fields;
    for (const Difference& d : differences)
        fields.append(QJsonObject{{QStringLiteral("field"), QString::fromStdString(d.field->name)},
                                  {QStringLiteral("register"), d.field->reference},
                                  {QStringLiteral("meter"), shown(*d.field, d.meter)},
                                  {QStringLiteral("file"), shown(*d.field, d.file)}});
    // The message is summary::last_told(), so diff calls told before this to carry its count line.
    return {{QStringLiteral("port"), run.link.port}, {QStringLiteral("address"), run.address},
            {QStringLiteral("file"), run.file_path}, {QStringLiteral("status"), QLatin1String(status)},
            {QStringLiteral("differences"), fields}, {QStringLiteral("message"), summary::last_told()}};
}

int diff(const QStringList& rest) {
    Invocation run;
    if (auto status = prepare(QStringLiteral("diff"), rest, true, run)) return *status;
    MeterLink link;
    std::map<std::string, RegisterCells> meter;
    std::vector<Difference> differences;
    // A failed compare maps to a summary status: differs gives "incomplete", refused gives
    // "refused", any other gives "stopped"; no differences are listed.
    if (auto status = compare(run, link, meter, differences)) {
        summary::meter(meter_summary(run,
                                     *status == differs   ? "incomplete"
                                     : *status == refused ? "refused"
                                                          : "stopped",
                                     {}));
        return *status;
    }
    // For a script the differences are the summary's; for people, lines.
    if (!summary::wanted())
        for (const Difference& d : differences) print_difference("", d);
    // Given before the summary::meter call so the summary's message is this line.
    summary::told(differences.empty() ? QStringLiteral("no field differs")
                                      : QStringLiteral("%1 field(s) differ").arg(differences.size()));
    summary::meter(meter_summary(run, differences.empty() ? "same" : "differs", differences));
    // 0 when no field differs, 1 otherwise.
    return differences.empty() ? same : differs;
}

int load(const QStringList& rest) {
    Invocation run;
    if (auto status = prepare(QStringLiteral("load"), rest, true, run)) return *status;
    // A load that would write nothing whatever the meter holds is a wrong file (a dump cut short, a template), not a
    // done load: refused before the line is opened.
    if (run.file->targets.empty())
        return fail(QStringLiteral("%1 has no fields to load (its \"fields\" object is empty): nothing was written")
                        .arg(run.file_path));
    // Only load accepts --dry-run; action_options drops it for the other actions.
    const bool dry_run = run.args.flags.contains(QStringLiteral("--dry-run"));
    MeterLink link;
    std::map<std::string, RegisterCells> meter;
    std::vector<Difference> differences;
    // Model mismatch, an unanswered read or an interrupt ends the load here, before any write.
    if (auto status = compare(run, link, meter, differences)) return *status;

    // A field's value after the load: the file's where it has the field, else the meter's.
    const settings::Lookup after = [&](const std::string& name) -> std::optional<long long> {
        // The file's value comes first, since it is what the meter will hold.
        const auto target = run.file->targets.find(name);
        if (target != run.file->targets.end()) return whole_of(target->second);
        // Then the value compare already read for a field the file names.
        const auto held = meter.find(name);
        if (held != meter.end()) return whole_of(held->second);
        // For any other field the meter is read now; a name not in the schema, or a read that
        // fails, gives nothing.
        const settings::Field* field = settings::find(name);
        if (field == nullptr) return std::nullopt;
        const auto cells = settings::read(*field);
        return cells ? std::optional<long long>(whole_of(*cells)) : std::nullopt;
    };
    QStringList problems;
    // Every difference is checked before anything is written, so one bad value refuses the whole
    // load. A single is checked as the double of the file's float; any other field gets the
    // `after` lookup, so its check can depend on other fields' values after the load.
    for (const Difference& d : differences) {
        const bool single = d.field->kind == settings::Kind::single;
        const std::string why = single ? settings::refusal(*d.field, static_cast<double>(single_of(d.file)))
                                       : settings::refusal(*d.field, whole_of(d.file), after);
        if (!why.empty())
            problems << QStringLiteral("field %1: %2 is no value a tab writes (%3)")
                            .arg(QString::fromStdString(d.field->name),
                                 single ? QString::fromStdString(value_json(*d.field, d.file))
                                        : QString::number(whole_of(d.file)),
                                 QString::fromStdString(why));
    }
    if (!problems.isEmpty())
        return fail(QStringLiteral("%1 is refused, nothing was written:\n  ").arg(run.file_path) +
                    problems.join(QStringLiteral("\n  ")));

    // Keyed by the field pointer that compare stored, for lookup while walking write_order.
    std::map<const settings::Field*, const Difference*> differing;
    for (const Difference& d : differences) differing[d.field] = &d;
    // formula(k, w) is the w-th formula of heat system k after the load, or 0 when unknown:
    // formula(1, 2) looks up "heat_systems.1.w2_formula". write_order takes it to decide the
    // order.
    const auto formula = [&](int k, int w) {
        const auto value = after("heat_systems." + std::to_string(k) + ".w" + std::to_string(w) + "_formula");
        return value ? static_cast<int>(*value) : 0;
    };
    // A dry run prints the differences in write order and returns 0 even when some exist.
    if (dry_run) {
        for (const settings::Field* field : settings::write_order(formula))
            if (differing.count(field)) print_difference("would write ", *differing[field]);
        print(QStringLiteral("%1 field(s) would be written; nothing was written (--dry-run)").arg(differences.size()));
        return same;
    }

    // `written` counts attempts, failed writes included, for the stop message.
    int failed = 0, written = 0;
    for (const settings::Field* field : settings::write_order(formula)) {
        if (!differing.count(field)) continue;
        // A stop between writes leaves the meter with the fields written so far, as the tabs' own writes do.
        if (interrupts().arrived()) {
            // The count reports writes attempted so far against all differences.
            warn(QStringLiteral("tamris-cli config: %1 of %2 field(s) written; load again to write the rest")
                     .arg(written)
                     .arg(differences.size()));
            return stopped("not every field was written");
        }
        ++written;
        print_difference("writing ", *differing[field]);
        // A failed write is counted and the loop goes on to the remaining fields.
        if (settings::write(*field, differing[field]->file) != WriteResult::ok) {
            ++failed;
            warn(QStringLiteral("tamris-cli config: the write of %1 (register %2) failed")
                     .arg(QString::fromStdString(field->name))
                     .arg(field->reference));
        }
    }
    // Every field of the file read back: a meter may refuse a value or keep another without saying so.
    int not_taken = 0;
    // Reads back every field of the file, not only the written ones, so a field that already
    // matched is checked again.
    for (const settings::Field& field : settings::fields()) {
        const auto target = run.file->targets.find(field.name);
        if (target == run.file->targets.end()) continue;
        const auto cells = settings::read(field);
        // A field that cannot be read back counts as not taken.
        if (cells && *cells == target->second) continue;
        ++not_taken;
        warn(cells ? QStringLiteral("tamris-cli config: %1 did not take: meter %2, file %3")
                         .arg(QString::fromStdString(field.name), shown(field, *cells), shown(field, target->second))
                   : QStringLiteral("tamris-cli config: %1 could not be read back")
                         .arg(QString::fromStdString(field.name)));
    }
    // The first number is the count of differences, including those whose write failed.
    print(QStringLiteral("%1 field(s) written, %2 failed; %3 field(s) read back, %4 did not take")
              .arg(differences.size())
              .arg(failed)
              .arg(run.file->targets.size())
              .arg(not_taken));
    // 0 only if no write failed and every file field matched on read-back; otherwise 1.
    return failed == 0 && not_taken == 0 ? same : differs;
}

}  // namespace

// Strips trailing spaces and NULs, then drops the last word when it is a space, V or v, then a
// digit: "ABC 100 V1.4" followed by two NULs gives "ABC 100", while "ABC V" stays as it is.
std::string model_of(const std::string& identification) {
    std::string text = identification;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    const auto blank = text.rfind(' ');
    if (blank != std::string::npos && blank + 2 < text.size() && (text[blank + 1] == 'V' || text[blank + 1] == 'v') &&
        std::isdigit(static_cast<unsigned char>(text[blank + 2])))
        text.erase(blank);
    return text;
}

int run_config(const QStringList& args) {
    // With no arguments the help goes to standard error and the status is 2; --help or -h prints
    // it to standard output with status 0.
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        std::fputs(usage_text().c_str(), args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? refused : same;
    }
    // The arguments after the action word go to the action.
    const QStringList rest = args.mid(1);
    // Every value read here goes into a file that is loaded back, or is compared with one: an equal reply is
    // confirmed, never trusted, or a doubled reply would be dumped (and written) as the next register's value.
    const SettingsReads reads;
    // `reads` stays alive while the chosen action runs.
    if (args[0] == QLatin1String("dump")) return dump(rest);
    if (args[0] == QLatin1String("diff")) return diff(rest);
    if (args[0] == QLatin1String("load")) return load(rest);
    // An unknown action is refused (2), with the full help appended to the message.
    return fail(QStringLiteral("unknown action \"%1\": dump, diff or load\n\n").arg(args[0]) +
                QString::fromStdString(usage_text()));
}

}  // namespace tamris::cli
