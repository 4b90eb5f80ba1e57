/*
 * Makes the monthly heat ledger of one heat system from either of two sources and writes it as
 * PDF, XLSX or both. run_report parses the arguments into Arguments; with --serial it takes
 * report_from_store, which reads the month and the kept formulas from the archive store, and
 * otherwise it opens a MeterLink and takes report, which reads the formulas and the daily archive
 * from the meter. Both paths build one ledger::Record per day, starting with the day before the
 * month, and hand them to write_ledger, which makes the ledger once and writes the files in turn.
 * The interrupts are checked between the slow steps, so Ctrl-C or SIGTERM ends the run before any
 * file is written.
 */
#include "cli/report_command.h"

#include <QDateTime>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/reader.h"
#include "archive/request.h"
#include "cli/interrupts.h"
#include "cli/options.h"
#include "cli/store_option.h"
#include "ledger/device.h"
#include "ledger/ledger.h"
#include "ledger/pages.h"
#include "ledger/xlsx.h"
#include "link/dates.h"
#include "link/number_text.h"
#include "link/registers.h"
#include "store/store.h"

namespace tamris::cli {

namespace {

// The head and tail of the help; command_help puts the option table built by options() between
// them.
constexpr char help_head[] =
    "usage: tamris-cli report -p P -a A --heat-system K --month MM/YY [--pdf FILE] [--xlsx FILE]\n"
    "                         [--channels C[,C...]] [options]\n"
    "       tamris-cli report --serial N [--db FILE|postgresql://...] --heat-system K --month MM/YY\n"
    "                         [--pdf FILE] [--xlsx FILE] [--channels C[,C...]] [options]\n"
    "\n"
    "Reads the meter's daily archive of one month and writes the heat-consumption ledger of one heat system, as\n"
    "the archives tab's \"Отчет\" makes it: one row per day with its heat (GJ and Gcal), running, idle and\n"
    "abnormal-situation times, and the mass, temperature and pressure of the channels the heat system's formulas\n"
    "use (read from the meter), totals and averages, the days without data counted. The record of the day before\n"
    "the month is read too: it is the starting reading the first day is counted from.\n"
    "\n"
    "With --serial the month comes from the archive store instead (put there by tamris-cli collect or the archives\n"
    "tab), with no port: the meter of that serial number, the formulas kept with its records (collect and the\n"
    "window keep them), days the store lacks counted without data and named. The bus address is not shown.\n"
    "\n";

constexpr char help_tail[] =
    "\n"
    "Files are written whole or not at all: an existing file is replaced only by a complete one. One file of the\n"
    "two may be - (standard output).\n"
    "Exit status: 0 written; 1 written in part or not, for a cause met on the way (the meter did not answer, a\n"
    "record or the formulas not read, the port gone, one of two files not written; from the store: days it lacks,\n"
    "no record of the month stored, no formulas kept); 2 nothing done (bad arguments, a port or a store that\n"
    "cannot be opened or read, no file written); 130 stopped by Ctrl-C, 143 by SIGTERM. tamris-cli --help lists\n"
    "the statuses of every command.\n";

// The options of the ledger, whichever its source.
const Options& ledger_options() {
    // Built once, on the first call; parse and options() join these tables with + into the table
    // each use needs.
    static const Options rows = {
        {"--heat-system", 0, "K", "heat system 1, 2 or 3 (required)"},
        {"--month", 0, "MM/YY", "the month, e.g. 03/24 or 2024-03 (required)"},
        {"--pdf", 0, "FILE", "write the ledger as PDF (A4 landscape)"},
        {"--xlsx", 0, "FILE", "write the ledger as a spreadsheet; at least one of --pdf and --xlsx is required"},
        {"--channels", 0, "C,...", "the channels 0..6 to show instead of those the formulas use"},
    };
    return rows;
}

// The store's options, taken instead of the line's.
const Options& store_options() {
    static const Options rows = {
        {"--serial", 0, "N", "the meter's serial number: the ledger from the store (no --port, --address)"},
        {"--db", 0, "D", "the store: a SQLite file or a postgresql:// URI (default: the program's own store)"},
    };
    return rows;
}

// Only the meter path takes this table, and there --address is required.
const Options& meter_options() {
    static const Options rows = Options{{"--address", 'a', "A", "bus address of the meter, 1..247 (required)"}};
    return rows;
}

// Every option, as the help lists them.
const Options& options() {
    // The union is only for the help text. parse builds a narrower table for each source, so that
    // --port or --address given with --serial is refused as an unknown option.
    static const Options rows =
        line_options() + meter_options() + ledger_options() + store_options() + common_options();
    return rows;
}

// The parsed command; address stays 0 and serial is set only on the store path, and channels is
// unset unless --channels overrides the formulas' channels.
struct Arguments {
    LinkOptions line;
    int address = 0;
    std::optional<store::MeterSerial> serial;  // the ledger from the store, of this meter
    QString db;                                // --db: the store; empty, the program's own
    int heat_system = 0;
    // Seconds of the month's first day at 00:00, as date_option returns them; month_range steps
    // back one day from here.
    long long month = 0;  // its first day
    QString pdf, xlsx;
    std::optional<std::vector<int>> channels;
};

int refuse(const QString& text) { return command_refused("report", text); }

// For causes met after the arguments were accepted: the message goes to standard error with the
// command's prefix, and the status is exit_incomplete.
int fail(const QString& text) {
    warn(QStringLiteral("tamris-cli report: ") + text);
    return exit_incomplete;
}

// The status comes from interrupts(), so it tells which signal arrived; the help lists 130 for
// Ctrl-C and 143 for SIGTERM.
int stopped() {
    warn(QStringLiteral("tamris-cli report: stopped; no file written"));
    return interrupts().status();
}

// Trims the text, then bounds it on both ends: with 1..3, " 2 " gives 2, while "4" or "x" gives
// none.
std::optional<int> whole(const QString& text, int low, int high) {
    const auto n = parse_whole(text.trimmed().toStdString());
    if (!n || *n < low || *n > high) return std::nullopt;
    return static_cast<int>(*n);
}

// Parses the arguments; the exit status when they do not make a report (the help included), none otherwise.
std::optional<int> parse(const QStringList& args, Arguments& a) {
    const QString see = QStringLiteral(" (see tamris-cli report --help)");
    QString error;
    // From the store when --serial is given: then the line's options are no options of the command.
    const bool from_store = mentions(args, "--serial");
    const Options table = from_store ? ledger_options() + store_options() + common_options()
                                     : line_options() + meter_options() + ledger_options() + common_options();
    QStringList required = {QStringLiteral("--heat-system"), QStringLiteral("--month")};
    if (!from_store) required.prepend(QStringLiteral("--address"));
    auto command = command_args(args, table, required, &error);
    if (!command) {
        // The error text is matched, not an error code: a --port or --address refused as unknown
        // under --serial, or a --db refused without it, is reworded to name the option that is
        // missing or misplaced.
        if (from_store && (error.contains(QStringLiteral("--port")) || error.contains(QStringLiteral("--address"))))
            error = QStringLiteral("--serial makes the ledger from the store: no --port or --address with it");
        else if (!from_store && error.startsWith(QStringLiteral("unknown option --db")))
            error = QStringLiteral("--db is the store of --serial: give --serial N for a ledger from the store");
        return refuse(error + see);
    }
    const ParsedArgs* parsed = &command->parsed;
    // Assigned before the help check, which returns at once.
    a.line = command->line;
    if (command->help) {
        std::fputs(command_help(help_head, options(), help_tail).c_str(), stdout);
        return exit_complete;
    }
    if (from_store) {
        // serial_option fills error with its own refusal when the number is missing or out of
        // range.
        a.serial = serial_option(parsed->values[QStringLiteral("--serial")], &error);
        if (!a.serial) return refuse(error);
        a.db = parsed->values.value(QStringLiteral("--db"));
    }
    a.pdf = parsed->values.value(QStringLiteral("--pdf"));
    a.xlsx = parsed->values.value(QStringLiteral("--xlsx"));
    if (a.pdf.isEmpty() && a.xlsx.isEmpty()) return refuse(QStringLiteral("--pdf or --xlsx is required") + see);
    // Both empty was refused just above, so equality here means one non-empty name given twice,
    // including "-" for both, which would send two files to standard output.
    if (a.pdf == a.xlsx) return refuse(QStringLiteral("--pdf and --xlsx name the same file"));

    if (!from_store) {
        const QString address = parsed->values[QStringLiteral("--address")];
        const auto n = bus_address(address);
        if (!n) return refuse(QStringLiteral("--address wants a bus address 1..247, got \"%1\"").arg(address));
        a.address = *n;
    }
    const QString heat_system = parsed->values[QStringLiteral("--heat-system")];
    const auto k = whole(heat_system, 1, 3);
    if (!k) return refuse(QStringLiteral("--heat-system wants 1, 2 or 3, got \"%1\"").arg(heat_system));
    a.heat_system = *k;
    // MM/YY, or ISO's YYYY-MM: its first day as the command line reads dates.
    const QString month = parsed->values[QStringLiteral("--month")];
    // The length picks the form. "03/24" (5 characters) becomes "01/03/24 00:00:00", and "2024-03"
    // (7) becomes "2024-03-01"; any other length is refused without calling date_option.
    const auto first = month.size() == 5   ? date_option(QStringLiteral("01/%1 00:00:00").arg(month))
                       : month.size() == 7 ? date_option(month + QStringLiteral("-01"))
                                           : std::nullopt;
    if (!first)
        return refuse(QStringLiteral("--month wants MM/YY or YYYY-MM, e.g. 03/24 or 2024-03, got \"%1\"").arg(month));
    a.month = *first;
    if (parsed->values.contains(QStringLiteral("--channels"))) {
        const QString channels = parsed->values[QStringLiteral("--channels")];
        std::vector<int> list;
        // Each part is bounded to 0..6, so an empty part, as in "1,,2" or a trailing comma,
        // refuses the whole option.
        for (const QString& part : channels.split(QLatin1Char(','))) {
            const auto c = whole(part, 0, 6);
            if (!c)
                return refuse(
                    QStringLiteral("--channels wants channels 0..6 separated by commas, got \"%1\"").arg(channels));
            list.push_back(*c);
        }
        a.channels = list;
    }
    return std::nullopt;
}

// The workstation's wall clock as the ledger shows dates: its local time read as if it were UTC.
long long local_now() {
    // Adding the offset makes a time that, formatted as UTC, shows the local wall clock: 12:00 at
    // UTC+3 is 09:00 UTC, and 09:00 plus 10800 seconds reads as 12:00.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toSecsSinceEpoch() + now.offsetFromUtc();
}

// From the day before the month (the starting reading) to its last day.
archive::ArchiveRange month_range(const Arguments& a) {
    // Starting one day early puts the previous day's record first in the range, as the reading the
    // first day of the month is counted from; the count runs up to the first day of the next
    // month.
    const long long from = a.month - archive::day_seconds;
    return {archive::daily, from, archive::record_count(archive::daily, from, add_months(a.month, 1))};
}

// Declared ahead of its definition because both report paths end by calling it.
int write_ledger(const Arguments& a, const std::vector<ledger::Record>& records, const std::vector<int>& channels,
                 const ledger::Identity& identity, const QString& lacking);

int report(const Arguments& a, const MeterLink& link) {
    ledger::Identity identity;
    identity.address = a.address;
    identity.heat_system = a.heat_system;
    identity.made = local_now();
    // The identification goes through QString so that it can be trimmed of surrounding whitespace.
    identity.device = QString::fromStdString(link.identification()).trimmed().toStdString();
    if (const auto serial = store::read_meter_serial()) identity.serial = std::to_string(*serial);

    std::vector<int> channels;
    if (interrupts().arrived()) return stopped();
    // Given channels skip reading the formulas, so --channels still makes a ledger when the
    // formulas cannot be read, as the failure message below suggests.
    if (a.channels) {
        channels = *a.channels;
    } else {
        const auto scheme = ledger::read_heat_scheme(a.heat_system);
        if (!scheme) {
            // A port that vanished is told apart from formulas that the meter did not give.
            if (port_lost()) return fail(QStringLiteral("the port %1 has gone").arg(a.line.port));
            return fail(QStringLiteral("the formulas of heat system %1 could not be read; --channels names the "
                                       "channels to show")
                            .arg(a.heat_system));
        }
        channels = ledger::scheme_channels(*scheme);
    }

    const archive::ArchiveRange range = month_range(a);
    const long long from = range.from;
    archive::ReadSettings settings;
    settings.address = a.address;
    settings.attempts = a.line.repeats;
    settings.options.show_absent = true;  // one row per record: each period's own values or its absence
    std::vector<archive::Row> rows;
    archive::RowCallbacks callbacks;
    // Collects every row in the order the reader delivers it; the loop below indexes rows by that
    // order.
    callbacks.row = [&rows](const archive::Row& row, QString&) {
        rows.push_back(row);
        return true;
    };
    // Polled by the reader, so an interrupt ends the read with ReadEnd::stopped.
    callbacks.stop = [] { return interrupts().arrived(); };
    const archive::ReadResult result = archive::read_archive_range(range, settings, callbacks);
    switch (result.end) {
    case archive::ReadEnd::complete: break;
    case archive::ReadEnd::stopped: return stopped();
    case archive::ReadEnd::port_lost: return fail(QStringLiteral("the port %1 has gone").arg(a.line.port));
    // Any other end names the day of the record at result.next, the first one not read, using the
    // first eight characters of its date text.
    default:
        return fail(QStringLiteral("the daily record of %1 was not read")
                        .arg(QString::fromStdString(
                            seconds_to_date(archive::record_date(archive::daily, from, result.next)).substr(0, 8))));
    }
    // A complete read can still deliver fewer rows than the range holds, and rows[k] below relies
    // on exactly range.count of them.
    if (static_cast<int>(rows.size()) != range.count)
        return fail(QStringLiteral("%1 records read of %2").arg(rows.size()).arg(range.count));
    std::vector<ledger::Record> records;
    for (int k = 0; k < range.count; ++k) {
        const archive::Row& row = rows[static_cast<std::size_t>(k)];
        // The date comes from the index, not from the row; an absent row becomes an empty record,
        // which the ledger counts as a day without data.
        records.push_back(
            {archive::record_date(archive::daily, from, k), row.absent ? std::nullopt : std::optional(row)});
    }
    // Empty lacking: the meter path names no missing days, because any record it fails to read has
    // already ended the run.
    return write_ledger(a, records, channels, identity, {});
}

// The month as the store holds it, with no link: the formulas kept with the records, the days it lacks named.
int report_from_store(const Arguments& a) {
    QString error;
    // Read access only, so a mistyped --db does not create a store.
    const auto store = open_store(a.db, &error, store::Access::read);
    if (!store) return refuse(error);
    const QString shown = store->location();
    const archive::ArchiveRange range = month_range(a);
    const auto stored = store::read_stored_range(*store, *a.serial, range, {}, &error);
    // The read error may quote the URI given as --db, so its password is masked before the text is
    // shown.
    if (!stored)
        return refuse(without_password(QStringLiteral("the store %1 cannot be read: %2").arg(shown, error), a.db));
    // When every period is lacking there is nothing to write: the status is 1 and no file is made.
    if (stored->lacking == range.count)
        return fail(QStringLiteral("the store %1 holds no daily record of serial %2 from %3 to the end of the month")
                        .arg(shown)
                        .arg(*a.serial)
                        .arg(date_text(range.from).left(8)));
    std::vector<int> channels;
    if (a.channels) {
        channels = *a.channels;
    } else {
        const auto scheme = store->formulas(*a.serial, a.heat_system, &error);
        // An empty error means the store keeps no formulas of that heat system; a non-empty one is
        // a failed read and is shown with the password masked.
        if (!scheme)
            return fail(error.isEmpty() ? QStringLiteral("the store %1 keeps no formulas of heat system %2 of serial "
                                                         "%3; --channels names the channels to show")
                                              .arg(shown)
                                              .arg(a.heat_system)
                                              .arg(*a.serial)
                                        : without_password(error, a.db));
        channels = ledger::scheme_channels(*scheme);
    }
    ledger::Identity identity;
    identity.address = 0;  // the store keeps no bus address
    identity.heat_system = a.heat_system;
    identity.made = local_now();
    identity.serial = std::to_string(*a.serial);
    std::vector<ledger::Record> records;
    QStringList lacking;
    // Every period becomes a record, held or not; those the store does not hold are also named, by
    // the first eight characters of their date text, in the suffix added to the final line.
    for (const store::StoredRange::Period& period : stored->periods) {
        records.push_back({period.date, period.own});
        if (!period.held) lacking << date_text(period.date).left(8);
    }
    return write_ledger(
        a, records, channels, identity,
        lacking.isEmpty()
            ? QString()
            : QStringLiteral("; not in the store, without data: %1").arg(lacking.join(QStringLiteral(", "))));
}

int write_ledger(const Arguments& a, const std::vector<ledger::Record>& records, const std::vector<int>& channels,
                 const ledger::Identity& identity, const QString& lacking) {
    // The ledger is made once, so both files show the same rows; the interrupt check follows it
    // and comes before any file is touched.
    const ledger::Ledger made = ledger::make_ledger(archive::daily, records, channels, identity);
    if (interrupts().arrived()) return stopped();

    QStringList written;
    // The PDF is written first and then the XLSX; a path left empty is skipped.
    for (const auto& [path, write] : {std::pair{a.pdf, &ledger::save_pdf}, std::pair{a.xlsx, &ledger::save_xlsx}}) {
        if (path.isEmpty()) continue;
        QString error;
        const QString shown = path == QLatin1String("-") ? QStringLiteral("standard output") : path;
        // A file already written stays so: the message says which is there and which is not, and the status
        // whether anything was written at all.
        if (!write(path, made, &error, {})) {
            const QString text =
                QStringLiteral("%1 not written: %2%3")
                    .arg(shown, error,
                         written.isEmpty() ? QString()
                                           : QStringLiteral("; written %1").arg(written.join(QStringLiteral(", "))));
            // The first failure ends the loop, so after a failed PDF no XLSX is attempted. With
            // nothing written yet the status is a refusal; with the PDF already written it is
            // exit_incomplete, and the message names the file that is there.
            return written.isEmpty() ? refuse(text) : fail(text);
        }
        written << shown;
    }
    // The closing line: heat system, period, day count, days without data, the ledger's total, the
    // files written, and any days the store lacks.
    const QString text = QStringLiteral("heat system %1, %2: %3 days, %4 without data, W3 %5 GJ; written %6%7")
                             .arg(a.heat_system)
                             .arg(QString::fromStdString(ledger::period_text(made)))
                             .arg(made.rows.size())
                             .arg(made.absent_count)
                             .arg(QString::fromStdString(ledger::number(ledger::total(made, 2).value_or(0), 3)),
                                  written.join(QStringLiteral(", ")), lacking);
    // Days the store lacks are the periods export names too: the ledger is written, and not complete.
    if (!lacking.isEmpty()) {
        warn(text);
        return exit_incomplete;
    }
    // With no lacking days the same line is said rather than warned, and the status is
    // exit_complete.
    say(text);
    return exit_complete;
}

}  // namespace

int run_report(const QStringList& args) {
    Arguments a;
    if (const auto status = parse(args, a)) return *status;
    // The store path returns before a MeterLink is made, so no port is opened for it.
    if (a.serial) return report_from_store(a);
    MeterLink link;
    QString error;
    if (const int status = link.open(a.line, a.address, &error); status != exit_complete)
        return status == exit_refused ? refuse(error) : fail(error);
    return report(a, link);
}

}  // namespace tamris::cli
