/*
 * Runs the archive command of tamris-cli. parse checks the arguments, plan checks every output
 * file before the line is opened, and read_meter reads one meter's range into its CSV file record
 * by record through archive::read_archive_range. With one --port, run_archive opens the line once
 * and reads the planned meters in turn, skipping the rest after a lost port or an interrupt. With
 * several, read_lines plans every line's files and then hands each line to a child process running
 * this same command with that line's options. Each meter's outcome goes to the --json summary and
 * to the exit status.
 */
#include "cli/archive_command.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/reader.h"
#include "archive/request.h"
#include "cli/archive_file.h"
#include "cli/interrupts.h"
#include "cli/line_workers.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/shown.h"
#include "cli/summary.h"
#include "link/dates.h"
#include "link/network_port.h"
#include "link/session.h"

namespace tamris::cli {

namespace {

using archive::ArchiveRange;
using archive::ReadEnd;
using archive::ReadResult;

// help_head and help_tail go before and after the option list that command_help prints.
constexpr char help_head[] =
    "usage: tamris-cli archive -p P [-p P ...] -a A[,A...] [-a A[,A...] ...] --archive hourly|daily|monthly\n"
    "                          --from D --to D -o DIR|- [--resume | --overwrite] [options]\n"
    "\n"
    "Reads one archive of each meter on the line in turn into DIR/<address>-<archive>.csv (e.g. DIR/2-hourly.csv),\n"
    "in the format of the program's \"Сохранить архив\": Windows-1251, \";\", CR LF, the same headings and numbers.\n"
    "One record per period from --from up to, not including, --to (at least one), as the archives tab reads them;\n"
    "records the meter has lost are left out. Each record is in the file as soon as it is read, so Ctrl-C (after\n"
    "the record being read) leaves a whole file; --resume then goes on after its last record. With -o - the file of\n"
    "one meter on one line goes to standard output instead, as it is read.\n"
    "\n"
    "Several lines (--port given more than once, each line once) are read at the same time, each by a process of\n"
    "its own, the meters of one line in turn; each line's files go into a directory of DIR named after its port\n"
    "(DIR/dev-ttyUSB0/2-hourly.csv, DIR/tcp-10.0.0.5-4001/2-hourly.csv), and what it says is shown after its port\n"
    "in brackets. --address given once names the meters of every line; given once per --port, those of each line\n"
    "in the same order.\n"
    "\n";

constexpr char help_tail[] =
    "\n"
    "Progress is shown on standard error. A meter that does not answer is reported with what the line met and the\n"
    "next one read. A full disk or a file-size limit ends a file with whole lines and the reason.\n"
    "Exit status: 0 every meter read completely; 1 some meter not (no answer, a record not read, a file not\n"
    "written, the port gone: the files hold what was read, --resume continues them); 2 nothing read (bad arguments,\n"
    "files that cannot be read or written, a port that cannot be opened); 130 stopped by Ctrl-C, 143 by SIGTERM.\n"
    "Of several lines, the worst of theirs (2 before 1 before 0; 130 or 143 when stopped). tamris-cli --help\n"
    "lists the statuses of every command.\n";

// The line's options (a --port for each line), then the archive's own; every option but the ones that name a
// line's meters and files goes to each line's own process as it was given.
const Options& options() {
    // Built once, on first use; --port is made repeatable so that a run can name several lines.
    static const Options rows = [] {
        Options line = line_options();
        for (Option& o : line)
            if (std::string_view(o.name) == "--port") o.repeatable = true;
        return line +
               Options{
                   {"--address", 'a', "A[,A...]", "bus addresses of the meters, 1..247, read in this order (required)",
                    true},
                   {"--archive", 0, "hourly|daily|monthly", "the archive (required)"},
                   {"--from", 0, "D",
                    "the first period (required), the meter's own time: DD/MM/YY HH:MM:SS,\n"
                    "or YYYY-MM-DD HH:MM:SS; a day alone (YYYY-MM-DD) is its midnight"},
                   {"--to", 0, "D", "the end of the range, not included (required), in the same forms"},
                   {"--out", 'o', "DIR",
                    "directory for the files, made if missing (required); - writes the file of one\n"
                    "meter on one line to standard output"},
                   {"--resume", 0, nullptr,
                    "go on after the last record of each file already there (a file not there is\n"
                    "read whole); --from must be a period's start, not before the file's first record"},
                   {"--overwrite", 0, nullptr,
                    "read anew into files that are already there (without it, or --resume, they\n"
                    "are refused)"},
               } +
               json_option() + common_options();
    }();
    return rows;
}

// The options that name one line's port, meters and files: each line's process gets its own.
bool line_own(const char* name) {
    // Each child process gets its own --port, --address and --out from read_lines instead; --help
    // is listed so that it is never passed on.
    for (const char* own : {"--port", "--address", "--out", "--help"})
        if (std::string_view(name) == own) return true;
    return false;
}

// Indexed by archive - 1: parse sets archive to 1, 2 or 3 in this order.
const char* const archive_names[] = {"hourly", "daily", "monthly"};

struct Line {
    QString port;  // as the device library takes it
    std::vector<int> addresses;
    QString directory;  // its files' sub-directory of --out, when there are several lines
};

// Filled by parse; read_lines copies it once per line with that line's addresses and directory.
struct Arguments {
    LinkOptions line;  // of the first line, and the options all share
    std::vector<int> addresses;
    std::vector<Line> lines;
    QStringList shared;      // the options every line's own process is given, as they were typed
    bool to_stdout = false;  // -o -: the one meter's file on standard output
    int archive = 0;
    // Device seconds, as date_option returns them.
    long long from = 0;
    long long to = 0;
    QString out;
    bool resume = false;
    bool overwrite = false;
};

// What is done for one meter, worked out before the line is opened.
struct Plan {
    int address = 0;
    QString path;
    std::optional<ArchiveFileState> kept;  // --resume of a file that is there
    // --overwrite of a file that is there: the new read goes beside it and replaces it only once whole, so a full
    // disk, a gone port or a Ctrl-C leaves the old file as it was.
    bool replace = false;
    // The index, within the range, of the first record to read; it stays 0 unless --resume skips
    // records the file already holds.
    int first = 0;
    // With --resume, numbering carries on from the kept file's next row number.
    long long first_row_number = 1;
};

int refuse(const QString& text) { return command_refused("archive", text); }

// Any part bus_address rejects, or an address given twice, rejects the whole list: "2,5,2" gives
// none.
std::optional<std::vector<int>> parse_addresses(const QString& text) {
    std::vector<int> out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const auto address = bus_address(part.trimmed());
        if (!address) return std::nullopt;
        for (int a : out)
            if (a == *address) return std::nullopt;
        out.push_back(*address);
    }
    return out;
}

// A line's sub-directory of --out: the port as a name, never a path. Each run of characters other than ASCII
// letters, digits, '.', '_' and '-' becomes one '-', and none leads with a dot: "/dev/ttyUSB0" is dev-ttyUSB0,
// "tcp://10.0.0.5:4001" tcp-10.0.0.5-4001.
QString line_directory(const QString& port) {
    QString out;
    // Characters outside ASCII count as "other" through the unicode() check, whatever toLatin1
    // turns them into.
    for (const QChar c : port) {
        const char latin = c.toLatin1();
        const bool kept = c.unicode() < 128 && (std::isalnum(static_cast<unsigned char>(latin)) || latin == '.' ||
                                                latin == '_' || latin == '-');
        if (kept)
            out += c;
        else if (!out.endsWith(QLatin1Char('-')))
            out += QLatin1Char('-');
    }
    while (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
    while (out.endsWith(QLatin1Char('-'))) out.chop(1);
    // Within what any file system takes for a name.
    out.truncate(200);
    // A port made only of other characters would leave nothing, and gets "line" instead.
    return out.isEmpty() ? QStringLiteral("line") : out;
}

// Parses the arguments; the exit status when they do not make a read (the help included), none otherwise.
std::optional<int> parse(const QStringList& args, Arguments& a) {
    const QString see = QStringLiteral(" (see tamris-cli archive --help)");
    QString error;
    const QStringList required = {QStringLiteral("--address"), QStringLiteral("--archive"), QStringLiteral("--from"),
                                  QStringLiteral("--to"), QStringLiteral("--out")};
    // command_args reports unknown options, missing values and missing required options through
    // `error`.
    const auto command = command_args(args, options(), required, &error);
    if (!command) return refuse(error + see);
    // Help prints and ends the run with the status of a complete read.
    if (command->help) {
        std::fputs(command_help(help_head, options(), help_tail).c_str(), stdout);
        return exit_complete;
    }
    const ParsedArgs* parsed = &command->parsed;
    a.line = command->line;
    const QString archive = parsed->values[QStringLiteral("--archive")];
    const QString from = parsed->values[QStringLiteral("--from")];
    const QString to = parsed->values[QStringLiteral("--to")];
    a.out = parsed->values[QStringLiteral("--out")];
    a.resume = parsed->has(QStringLiteral("--resume"));
    a.overwrite = parsed->has(QStringLiteral("--overwrite"));
    // Every option given, except the ones each line gets on its own, is passed on with its value,
    // in the order of the option table.
    for (const Option& option : options()) {
        const QString name = QLatin1String(option.name);
        if (line_own(option.name) || !parsed->has(name)) continue;
        a.shared << name;
        if (option.value != nullptr) a.shared << parsed->values[name];
    }

    const QStringList ports = parsed->repeated[QStringLiteral("--port")];
    const QStringList address_lists = parsed->repeated[QStringLiteral("--address")];
    // One list serves every line; otherwise there must be exactly one per port. Three ports with
    // two lists are refused.
    if (address_lists.size() != 1 && address_lists.size() != ports.size())
        return refuse(QStringLiteral("--address is given %1 times for %2 --port: give it once for every line, or "
                                     "once for each --port in their order")
                          .arg(address_lists.size())
                          .arg(ports.size()));
    for (qsizetype i = 0; i < ports.size(); ++i) {
        Line line;
        const auto port = port_option(ports[i], &error);
        if (!port) return refuse(error);
        line.port = *port;
        // With a single list, every line reads index 0.
        const QString addresses = address_lists[address_lists.size() == 1 ? 0 : i];
        const auto list = parse_addresses(addresses);
        if (!list)
            return refuse(
                QStringLiteral("--address wants bus addresses 1..247 separated by commas, each once, got \"%1\"")
                    .arg(addresses));
        line.addresses = *list;
        line.directory = line_directory(line.port);
        // Each new line is checked against the earlier ones. Ports whose names differ only in
        // characters that map to '-', such as "a:b" and "a/b", both give "a-b" and are refused.
        for (const Line& before : a.lines) {
            if (same_line(before.port, line.port))
                return refuse(QStringLiteral("--port %1 and --port %2 name the same line").arg(before.port, line.port));
            if (before.directory == line.directory)
                return refuse(QStringLiteral("--port %1 and --port %2 would put their files into one directory %3")
                                  .arg(before.port, line.port, QDir(a.out).filePath(line.directory)));
        }
        a.lines.push_back(line);
    }
    // The first line's meters stand for the run's meters when it reads a single line in this
    // process.
    a.addresses = a.lines.front().addresses;
    // hourly gives 1, daily 2 and monthly 3; anything else leaves 0 and is refused.
    for (int k = 0; k < 3; ++k)
        if (archive == QLatin1String(archive_names[k])) a.archive = k + 1;
    if (a.archive == 0)
        return refuse(QStringLiteral("--archive wants hourly, daily or monthly, got \"%1\"").arg(archive));
    // The lambda reports its own refusal and returns false, so the caller returns exit_refused
    // without a second message.
    const auto date = [](const char* name, const QString& text, long long& seconds) {
        const auto s = date_option(text);
        if (!s) {
            refuse(QStringLiteral("%1 \"%2\" is not a date: %3").arg(QLatin1String(name), text, date_forms()));
            return false;
        }
        seconds = *s;
        return true;
    };
    if (!date("--from", from, a.from) || !date("--to", to, a.to)) return exit_refused;
    if (a.to < a.from) return refuse(QStringLiteral("--to %1 is earlier than --from %2").arg(to, from));
    if (a.out.isEmpty()) return refuse(QStringLiteral("--out needs a directory"));
    if (a.resume && a.overwrite) return refuse(QStringLiteral("--resume and --overwrite exclude each other"));
    // "-" as --out means standard output, which then allows only one port and one address, neither
    // --resume nor --overwrite, and no --json.
    a.to_stdout = a.out == QLatin1String("-");
    if (a.to_stdout) {
        if (a.lines.size() > 1 || a.addresses.size() > 1)
            return refuse(
                QStringLiteral("-o - writes the file of one meter to standard output: give one --port and "
                               "one --address, or a directory"));
        if (a.resume || a.overwrite)
            return refuse(
                QStringLiteral("--resume and --overwrite are for files in a directory; -o - writes to "
                               "standard output"));
        if (summary::wanted())
            return refuse(QStringLiteral("--json and -o - would both write to standard output: give a directory"));
    }
    return std::nullopt;
}

QString date_of(long long seconds) { return QString::fromStdString(seconds_to_date(seconds)); }

// Checks every file before the line is opened, so that a run either reads or says at once why it cannot.
std::optional<int> plan(const Arguments& a, const ArchiveRange& range, std::vector<Plan>& plans) {
    // Used only in the wording of the refusals below.
    const QString kind = QLatin1String(a.archive == archive::hourly  ? "an hourly"
                                       : a.archive == archive::daily ? "a daily"
                                                                     : "a monthly");
    // A meter files its records under their periods' starts; asked for another moment it sends the marker of a
    // period without a record, so a run from one would take every record for lost (--resume says more below).
    const long long from_start = period_start(a.archive, a.from);
    // Without --resume, --from must be a period's start; otherwise the message offers that
    // period's start instead.
    if (!a.resume && from_start != a.from)
        return refuse(QStringLiteral("--from %1 is not the start of %2 period: the meter keeps each record under its "
                                     "period's start, and every other moment reads as a lost record; give --from %3")
                          .arg(date_of(a.from), kind, date_of(from_start)));
    // Standard output needs no file checks and gets one plan, for the one address.
    if (a.to_stdout) {
        plans.push_back({.address = a.addresses.front(), .path = QStringLiteral("-")});
        return std::nullopt;
    }
    QDir dir(a.out);
    // mkpath makes missing parent directories as well.
    if (!QFileInfo(a.out).isDir() && !QDir().mkpath(a.out))
        return refuse(QStringLiteral("cannot make the directory %1").arg(a.out));
    // Checked again after making it, so that an existing plain file given as --out is refused
    // here.
    const QFileInfo info(a.out);
    if (!info.isDir()) return refuse(QStringLiteral("%1 is not a directory").arg(a.out));
    if (!info.isWritable()) return refuse(QStringLiteral("cannot write into %1").arg(a.out));
    for (int address : a.addresses) {
        Plan p;
        p.address = address;
        // Address 2 of the hourly archive gives DIR/2-hourly.csv.
        p.path =
            dir.filePath(QStringLiteral("%1-%2.csv").arg(address).arg(QLatin1String(archive_names[a.archive - 1])));
        const QFileInfo file(p.path);
        // isSymLink also catches a dangling link, which exists() reports as absent.
        if (file.exists() || file.isSymLink()) {
            if (file.isDir()) return refuse(QStringLiteral("%1 is a directory").arg(p.path));
            if (!a.resume && !a.overwrite)
                return refuse(QStringLiteral("%1 is already there: --resume goes on after its last record, "
                                             "--overwrite reads it anew")
                                  .arg(p.path));
            if (!file.isWritable()) return refuse(QStringLiteral("cannot write %1").arg(p.path));
            // Only --overwrite writes beside the old file and replaces it; --resume continues it
            // in place.
            p.replace = a.overwrite;
            if (a.resume) {
                ArchiveFileState state;
                QString error;
                if (!inspect_archive_file(p.path, state, error)) return refuse(error);
                p.kept = state;
                p.first_row_number = state.next_row_number;
                // A file holding no record leaves first at 0, so the range is read whole from
                // --from.
                if (state.has_record) {
                    // A file is continued at its end only: the records before its first one cannot be put in front
                    // of it, and the run would call it whole without them.
                    const long long first = period_start(a.archive, state.first_time);
                    // The period after the file's last record, offered in the message below when
                    // it is earlier than --from's own period start.
                    const long long after_last =
                        archive::record_date(a.archive, period_start(a.archive, state.last_time), 1);
                    // A --from before the file's first record is refused.
                    if (a.from < first)
                        return refuse(QStringLiteral("%1 begins at %2: --resume cannot put the records before it in "
                                                     "front of it; give --from %3, or --overwrite to read the range "
                                                     "anew")
                                          .arg(p.path, date_of(state.first_time), date_of(first)));
                    // When the file holds records, --resume still needs --from to be a period's
                    // start.
                    if (from_start != a.from)
                        return refuse(QStringLiteral("--from %1 is not the start of %2 period, which --resume goes on "
                                                     "from; give --from %3")
                                          .arg(date_of(a.from), kind, date_of(std::min(from_start, after_last))));
                    // Skips the records dated at or before the file's last one: for an hourly file
                    // ending at 10:00 and --from 08:00, records 08:00, 09:00 and 10:00 are
                    // skipped, first becomes 3, and reading resumes at 11:00.
                    while (p.first < range.count &&
                           archive::record_date(range.archive, range.from, p.first) <= state.last_time)
                        ++p.first;
                    // Going on must continue the file: a --from past the record after its last would leave the
                    // records between out of a file that then looks whole.
                    const long long next = archive::record_date(range.archive, state.last_time, 1);
                    // For a file ending at 10:00 with --from 13:00, first stays 0 and its date,
                    // 13:00, lies after next, 11:00, so the run is refused instead of leaving
                    // 11:00 and 12:00 out.
                    if (p.first < range.count && archive::record_date(range.archive, range.from, p.first) > next)
                        return refuse(QStringLiteral("%1 ends at %2: going on from %3 would leave the records "
                                                     "between out; give --from %4 or earlier, or --overwrite")
                                          .arg(p.path, QString::fromStdString(seconds_to_date(state.last_time)),
                                               QString::fromStdString(seconds_to_date(
                                                   archive::record_date(range.archive, range.from, p.first))),
                                               QString::fromStdString(seconds_to_date(next))));
                }
            }
        }
        plans.push_back(p);
    }
    // The same rule for --resume of a file that is not there, or holds no record, which skipped
    // the check above.
    if (a.resume && from_start != a.from)
        return refuse(QStringLiteral("--from %1 is not the start of %2 period, which --resume goes on from; give "
                                     "--from %3")
                          .arg(date_of(a.from), kind, date_of(from_start)));
    // What a run that could not clean up left beside these files (killed, or ended by a signal) goes now.
    for (const Plan& p : plans) {
        // Collects the temporaries that could not be removed, reported next.
        QStringList kept;
        for (const QString& stale : remove_stale_temporaries(p.path, &kept))
            say(QStringLiteral("address %1: removed %2, left by a run that ended before it could clean up")
                    .arg(p.address)
                    .arg(stale));
        for (const QString& stale : kept)
            say(QStringLiteral("address %1: cannot remove %2, left by an earlier run").arg(p.address).arg(stale));
    }
    return std::nullopt;
}

enum class Outcome { complete, incomplete, port_lost, interrupted };

// A lost port is reported as "incomplete", like any other read that did not finish.
const char* outcome_word(Outcome outcome) {
    return outcome == Outcome::complete ? "complete" : outcome == Outcome::interrupted ? "stopped" : "incomplete";
}

// A meter's part of the --json summary: what is in its file, and the periods from `next` on that are not.
QJsonObject meter_summary(const Plan& p, const ArchiveRange& range, Outcome outcome, int records, int absent,
                          int next) {
    // Every period from `next` to the end of the range, by its date.
    QJsonArray lacking;
    for (int k = next; k < range.count; ++k)
        lacking.append(summary::period(range.archive, archive::record_date(range.archive, range.from, k)));
    return {{QStringLiteral("address"), p.address},
            {QStringLiteral("archive"), QLatin1String(archive_names[range.archive - 1])},
            {QStringLiteral("file"), p.path},
            {QStringLiteral("status"), QLatin1String(outcome_word(outcome))},
            {QStringLiteral("records"), records},
            {QStringLiteral("absent"), absent},
            {QStringLiteral("lacking"), lacking},
            {QStringLiteral("message"), summary::last_told()}};
}

// Reads one planned meter into its file and fills `json` with its summary.
Outcome read_meter(const Plan& p, const ArchiveRange& range, const Arguments& a, QJsonObject& json) {
    const QString label = QStringLiteral("address %1").arg(p.address);
    const QString shown_path = a.to_stdout ? QStringLiteral("standard output") : p.path;
    // --resume of a file that already holds the whole range: nothing is read and no file is
    // opened.
    if (p.first >= range.count) {
        say(QStringLiteral("%1: %2 already holds every record up to %3")
                .arg(label, p.path,
                     QString::fromStdString(
                         seconds_to_date(archive::record_date(range.archive, range.from, range.count - 1)))));
        json = meter_summary(p, range, Outcome::complete, 0, 0, range.count);
        return Outcome::complete;
    }
    say(QStringLiteral("%1: %2 records of the %3 archive from %4 into %5%6")
            .arg(label)
            .arg(range.count - p.first)
            .arg(QLatin1String(archive_names[range.archive - 1]),
                 QString::fromStdString(seconds_to_date(archive::record_date(range.archive, range.from, p.first))),
                 shown_path,
                 p.first > 0 ? QStringLiteral(" (going on after record %1 of %2)").arg(p.first).arg(range.count)
                             : QString()));

    ArchiveFileWriter writer;
    QString open_error;
    // --overwrite writes beside the old file under a temporary name; a continued file is opened in
    // place at p.path.
    const QString written_path = p.replace ? temporary_path(p.path) : p.path;
    // The file is made when the meter first answers, so one that never does leaves a file that was there alone.
    const auto ensure_open = [&] {
        if (writer.is_open() || !open_error.isEmpty()) return writer.is_open();
        const bool ok =
            p.kept ? writer.open_to_continue(p.path, *p.kept, open_error) : writer.create(written_path, open_error);
        return ok;
    };
    ProgressBar bar(stderr, label, p.first, range.count, isatty(STDERR_FILENO) == 1);
    archive::RowCallbacks callbacks;
    callbacks.row = [&](const archive::Row& row, QString& error) {
        if (!ensure_open()) {
            error = open_error;
            return false;
        }
        return writer.append(std::span(&row, 1), error);
    };
    callbacks.progress = [&](const archive::ReadProgress& progress) {
        if (!ensure_open()) return;
        bar.update(progress.done);
    };
    // Also stops once the file could not be opened, so the meter is not asked for records that
    // cannot be written.
    callbacks.stop = [&] { return interrupts().arrived() || (!writer.is_open() && !open_error.isEmpty()); };
    archive::ReadSettings settings;
    settings.address = p.address;
    settings.attempts = a.line.repeats;
    settings.first = p.first;
    settings.first_row_number = p.first_row_number;
    const ReadResult result = archive::read_archive_range(range, settings, callbacks);
    bar.finish();
    QString close_error;
    // Taken before close, for the replace step below.
    const bool opened = writer.is_open();
    const bool closed = writer.close(close_error);
    const auto ended = [&](Outcome outcome, int next) {
        json = meter_summary(p, range, outcome, result.received, result.absent, next);
        return outcome;
    };
    // The new file replaces the old one only when the read was complete, the close succeeded and
    // std::rename moved it over the old name; otherwise the temporary is deleted.
    if (p.replace && opened) {
        const QByteArray from = QFile::encodeName(written_path), to = QFile::encodeName(p.path);
        if (result.end == ReadEnd::complete && closed && std::rename(from.constData(), to.constData()) == 0) {
            // Whole: in place of the old file, as the messages below say.
        } else {
            std::remove(from.constData());
            // The reason is chosen in this order: a refused write, then a failed close, then a
            // failed rename of a whole read, else a read that did not finish.
            const QString why = result.end == ReadEnd::refused    ? QStringLiteral("cannot write: ") + result.error
                                : !closed                         ? QStringLiteral("cannot write: ") + close_error
                                : result.end == ReadEnd::complete ? QStringLiteral("it could not be put in place")
                                                                  : QStringLiteral("the new read did not finish");
            warn(QStringLiteral("%1: %2 is left as it was (%3 of %4 records read anew, %5)")
                     .arg(label, p.path)
                     .arg(result.next - p.first)
                     .arg(range.count)
                     .arg(why));
            // The old file stands: none of the new read is in it.
            json = meter_summary(p, range,
                                 result.end == ReadEnd::stopped     ? Outcome::interrupted
                                 : result.end == ReadEnd::port_lost ? Outcome::port_lost
                                                                    : Outcome::incomplete,
                                 0, 0, p.first);
            // The summary above counts nothing read and every period from p.first as lacking,
            // since the old file holds none of the new read.
            return result.end == ReadEnd::stopped     ? Outcome::interrupted
                   : result.end == ReadEnd::port_lost ? Outcome::port_lost
                                                      : Outcome::incomplete;
        }
    }

    const QString absent =
        result.absent > 0 ? QStringLiteral(" (%1 lost by the meter, left out)").arg(result.absent) : QString();
    const QString took = QStringLiteral("%1 s").arg(bar.seconds(), 0, 'f', 1);
    // The file was never made or continued, so nothing of this meter's read is in it.
    if (!open_error.isEmpty()) {
        warn(QStringLiteral("%1: %2; not read further").arg(label, open_error));
        return ended(Outcome::incomplete, p.first);
    }
    // Nothing after p.first is counted as held, since the file may not be complete on the disk.
    if (!closed) {
        warn(QStringLiteral("%1: %2 may not be complete on the disk: %3").arg(label, p.path, close_error));
        return ended(Outcome::incomplete, p.first);
    }
    // The date of record result.next, the first one not read.
    const QString date =
        QString::fromStdString(seconds_to_date(archive::record_date(range.archive, range.from, result.next)));
    switch (result.end) {
    case ReadEnd::complete:
        say(QStringLiteral("%1: done, %2 records read%3 into %4, %5")
                .arg(label)
                .arg(result.received)
                .arg(absent, shown_path, took));
        return ended(Outcome::complete, result.next);
    case ReadEnd::stopped:
        // result.next counts from 0; the messages count records from 1.
        warn(QStringLiteral("%1: stopped before record %2 of %3 (%4); %5 holds the records read, --resume goes on")
                 .arg(label)
                 .arg(result.next + 1)
                 .arg(range.count)
                 .arg(date, shown_path));
        return ended(Outcome::interrupted, result.next);
    case ReadEnd::refused:
        warn(QStringLiteral("%1: cannot write %2: %3; not read further").arg(label, shown_path, result.error));
        return ended(Outcome::incomplete, result.next);
    case ReadEnd::port_lost: {
        const LinkFailure failure = last_link_failure();
        using Kind = LinkFailure::Kind;
        // These failure kinds get their own clause; otherwise the wording depends on whether the
        // port names a network address.
        const bool told = failure.kind == Kind::closed || failure.kind == Kind::reset || failure.kind == Kind::broken;
        const QString what = told ? failure_clause(a.line.port, failure)
                             : names_network(QFile::encodeName(a.line.port).toStdString())
                                 ? QStringLiteral("the connection to %1 was closed (gateway gone?)").arg(a.line.port)
                                 : QStringLiteral("the port %1 has gone (adapter unplugged?)").arg(a.line.port);
        warn(QStringLiteral("%1: %2 at record %3 of %4").arg(label, what).arg(result.next + 1).arg(range.count));
        return ended(Outcome::port_lost, result.next);
    }
    case ReadEnd::failed: {
        // What the line met, rather than "no answer" for a gateway that closed the connection or a garbled line.
        const LinkFailure failure = last_link_failure();
        // silent: the line met nothing, or only no answer.
        const bool silent = failure.kind == LinkFailure::Kind::none || failure.kind == LinkFailure::Kind::no_answer;
        const QString what = plain_no_answer(a.line.port, failure)
                                 ? QString()
                                 : QStringLiteral(": ") + failure_clause(a.line.port, failure);
        // Nothing read and the very first record failed with the line silent: the meter is taken
        // as unreachable.
        if (result.received == 0 && result.next == p.first && silent) {
            warn(QStringLiteral("%1: %2 (%3 request%4 for the record of %5): meter unreachable, next meter")
                     .arg(label, failure_clause(a.line.port, failure))
                     .arg(a.line.repeats)
                     .arg(QLatin1String(a.line.repeats == 1 ? "" : "s"), date));
        } else if (result.received == 0 && result.next == p.first) {
            warn(QStringLiteral("%1: the record of %2 not read after %3 request%4%5; next meter")
                     .arg(label, date)
                     .arg(a.line.repeats)
                     .arg(QLatin1String(a.line.repeats == 1 ? "" : "s"), what));
        } else {
            // The single-argument .arg calls fill %1 to %6 in turn; the last call then fills the
            // two lowest markers left, %7 with shown_path and %8 with what.
            warn(QStringLiteral("%1: record %2 of %3 (%4) not read after %5 request%6%8; %7 holds the records before "
                                "it, --resume goes on")
                     .arg(label)
                     .arg(result.next + 1)
                     .arg(range.count)
                     .arg(date)
                     .arg(a.line.repeats)
                     .arg(a.line.repeats == 1 ? "" : "s")
                     .arg(shown_path, what));
        }
        return ended(Outcome::incomplete, result.next);
    }
    }
    return ended(Outcome::incomplete, result.next);
}

// Each line by a process of its own (the device library holds one line per process), all at once: every line's
// files are checked first, so a run that cannot read one of them reads none.
int read_lines(const Arguments& a, const ArchiveRange& range) {
    std::vector<LineWorker> workers;
    for (const Line& line : a.lines) {
        // A copy per line, with its own directory under --out and its own addresses, planned with
        // the same range.
        Arguments one = a;
        one.out = QDir(a.out).filePath(line.directory);
        one.addresses = line.addresses;
        std::vector<Plan> plans;
        // Planning here also removes each line's stale temporaries before its child process
        // starts.
        if (const auto status = plan(one, range, plans)) return *status;
        QStringList addresses;
        for (int address : line.addresses) addresses << QString::number(address);
        // The child is given one --port, its address list and its own directory as --out, so it
        // takes the single-line path with the shared options as typed.
        workers.push_back({line.port, QStringList{QStringLiteral("archive"), QStringLiteral("--port"), line.port,
                                                  QStringLiteral("--address"), addresses.join(QLatin1Char(',')),
                                                  QStringLiteral("--out"), one.out} +
                                          a.shared});
    }
    const std::vector<WorkerEnd> ends = run_line_workers(workers, interrupts());

    QStringList names;
    for (const Line& line : a.lines) names << line.port;
    // Combines the children's ends into one verdict, naming each by its port.
    const LinesOutcome outcome =
        lines_outcome(ends, names, QStringLiteral("some meter not read completely"), QStringLiteral("nothing read"));
    return conclude_lines(outcome, a.lines.size(), "read");
}

}  // namespace

int run_archive(const QStringList& args) {
    Arguments a;
    if (const auto status = parse(args, a)) return *status;
    // The number of periods from --from up to --to, as record_count counts them.
    const ArchiveRange range{a.archive, a.from, archive::record_count(a.archive, a.from, a.to)};
    if (a.lines.size() > 1) return read_lines(a, range);
    std::vector<Plan> plans;
    if (const auto status = plan(a, range, plans)) return *status;

    QString error;
    // The device library is loaded only after the arguments and files have passed.
    if (!load_library(&error)) return refuse(error);
    // The line alone, without a probe of any one meter: each request names its own.
    const LineResult opened = open_line(line_settings(a.line, a.addresses.front()));
    if (opened != LineResult::opened) return refuse(line_error(a.line.port, opened));

    std::vector<int> incomplete;
    bool interrupted = false;
    bool lost = false;
    for (const Plan& p : plans) {
        // After a lost port or an interrupt, the remaining meters are only reported. interrupted
        // becomes true unless the port was lost, in which case it keeps its value.
        if (interrupted || lost || interrupts().arrived()) {
            incomplete.push_back(p.address);
            interrupted = interrupted || !lost;
            warn(QStringLiteral("address %1: not read (%2)")
                     .arg(p.address)
                     .arg(lost ? QStringLiteral("the port has gone") : QStringLiteral("stopped")));
            // Each meter that was not read still gets a summary entry, with every period from
            // p.first lacking.
            summary::meter(meter_summary(p, range, lost ? Outcome::incomplete : Outcome::interrupted, 0, 0, p.first));
            continue;
        }
        QJsonObject json;
        switch (read_meter(p, range, a, json)) {
        case Outcome::complete: break;
        case Outcome::incomplete: incomplete.push_back(p.address); break;
        case Outcome::port_lost:
            incomplete.push_back(p.address);
            lost = true;
            break;
        case Outcome::interrupted:
            incomplete.push_back(p.address);
            interrupted = true;
            break;
        }
        summary::meter(json);
    }
    // The line is closed before the final verdict is given.
    close_line();

    if (incomplete.empty()) {
        say(QStringLiteral("every meter read completely (%1)").arg(plans.size()));
        return exit_complete;
    }
    QStringList which;
    for (int address : incomplete) which << QString::number(address);
    warn(QStringLiteral("%1 of %2 meters not read completely: address %3")
             .arg(incomplete.size())
             .arg(plans.size())
             .arg(which.join(QStringLiteral(", "))));
    // A stop takes its status from interrupts(), which the help gives as 130 or 143; a lost port
    // or an unfinished meter gives exit_incomplete.
    return interrupted ? interrupts().status() : exit_incomplete;
}

}  // namespace tamris::cli
