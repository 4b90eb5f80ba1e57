#include "cli/report_command.h"

#include <QDateTime>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/reader.h"
#include "archive/request.h"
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

constexpr int status_done = 0;
constexpr int status_failed = 1;

constexpr char help[] =
    "usage: tamris-cli report --port P --address A --heat-system K --month MM/YY [--pdf FILE] [--xlsx FILE]\n"
    "                         [--channels C[,C...]] [--baud N] [--reply-timeout S] [--repeats N]\n"
    "       tamris-cli report --serial N [--db FILE|postgresql://...] --heat-system K --month MM/YY\n"
    "                         [--pdf FILE] [--xlsx FILE] [--channels C[,C...]]\n"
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
    "\n"
    "options:\n"
    "{port}\n"
    "  --address A        bus address of the meter, 1..247 (required)\n"
    "  --heat-system K    heat system 1, 2 or 3 (required)\n"
    "  --month MM/YY      the month, e.g. 03/24 (required)\n"
    "  --pdf FILE         write the ledger as PDF (A4 landscape)\n"
    "  --xlsx FILE        write the ledger as a spreadsheet; at least one of --pdf and --xlsx is required\n"
    "  --channels C,...   the channels 0..6 to show instead of those the formulas use\n"
    "  --serial N         the meter's serial number: the ledger from the store (no --port, --address)\n"
    "  --db D             the store: a SQLite file or a postgresql:// URI (default: the program's own store)\n"
    "  --baud N           line rate, 1200..115200 (default 19200)\n"
    "  --reply-timeout S  seconds to wait for a reply, above 0 and below 10 (default 2)\n"
    "  --repeats N        requests per value before it counts as not read, 1 to 100 (default 1)\n"
    "\n"
    "Files are written whole or not at all: an existing file is replaced only by a complete one.\n"
    "Exit status: 0 written; 1 not written (the port or the meter did not answer, a record or the formulas not\n"
    "read, a file not written, the port gone; from the store: no record of the month stored, no formulas kept, a\n"
    "store that cannot be opened or read); 2 nothing done (bad arguments).\n";

struct Arguments {
    LinkOptions line;
    int address = 0;
    std::optional<store::MeterSerial> serial;  // the ledger from the store, of this meter
    QString db;                                // --db: the store; empty, the program's own
    int heat_system = 0;
    long long month = 0;  // its first day
    QString pdf, xlsx;
    std::optional<std::vector<int>> channels;
};

int refuse(const QString& text) { return command_refused("report", text); }

int fail(const QString& text) {
    say(QStringLiteral("tamris-cli report: ") + text);
    return status_failed;
}

std::optional<int> whole(const QString& text, int low, int high) {
    const auto n = parse_whole(text.trimmed().toStdString());
    if (!n || *n < low || *n > high) return std::nullopt;
    return static_cast<int>(*n);
}

// Parses the arguments; the exit status when they do not make a report (the help included), none otherwise.
std::optional<int> parse(const QStringList& args, Arguments& a) {
    const QString see = QStringLiteral(" (see tamris-cli report --help)");
    QString error;
    const QStringList shared = {QStringLiteral("--heat-system"), QStringLiteral("--month"), QStringLiteral("--pdf"),
                                QStringLiteral("--xlsx"), QStringLiteral("--channels")};
    std::optional<ParsedArgs> from_store;
    std::optional<CommandArgs> command;
    const ParsedArgs* parsed = nullptr;
    if (args.contains(QStringLiteral("--serial"))) {
        from_store = parse_args(args, shared + QStringList{QStringLiteral("--serial"), QStringLiteral("--db")},
                                {QStringLiteral("--help")}, &error);
        if (!from_store) {
            if (error.contains(QStringLiteral("--port")) || error.contains(QStringLiteral("--address")))
                error = QStringLiteral("--serial makes the ledger from the store: no --port or --address with it");
            return refuse(error + see);
        }
        parsed = &*from_store;
        if (!parsed->words.isEmpty())
            return refuse(QStringLiteral("unexpected \"%1\"").arg(parsed->words.front()) + see);
        for (const QString& name : {QStringLiteral("--heat-system"), QStringLiteral("--month")})
            if (!parsed->has(name) && !parsed->has(QStringLiteral("--help")))
                return refuse(QStringLiteral("%1 is required").arg(name) + see);
    } else {
        command = command_args(
            args, shared + QStringList{QStringLiteral("--address")}, {},
            {QStringLiteral("--address"), QStringLiteral("--heat-system"), QStringLiteral("--month")}, &error);
        if (!command) return refuse(error + see);
        parsed = &command->parsed;
        a.line = command->line;
    }
    if (parsed->has(QStringLiteral("--help"))) {
        std::fputs(help_text(help).c_str(), stdout);
        return status_done;
    }
    if (from_store) {
        a.serial = serial_option(parsed->values[QStringLiteral("--serial")], &error);
        if (!a.serial) return refuse(error);
        a.db = parsed->values.value(QStringLiteral("--db"));
    }
    a.pdf = parsed->values.value(QStringLiteral("--pdf"));
    a.xlsx = parsed->values.value(QStringLiteral("--xlsx"));
    if (a.pdf.isEmpty() && a.xlsx.isEmpty()) return refuse(QStringLiteral("--pdf or --xlsx is required") + see);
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
    // MM/YY is the first of that month in the date text's own reading of two-digit years.
    const QString month = parsed->values[QStringLiteral("--month")];
    const auto first = date_to_seconds(QStringLiteral("01/%1 00:00:00").arg(month).toStdString());
    if (month.size() != 5 || !first)
        return refuse(QStringLiteral("--month wants MM/YY, e.g. 03/24, got \"%1\"").arg(month));
    a.month = *first;
    if (parsed->values.contains(QStringLiteral("--channels"))) {
        const QString channels = parsed->values[QStringLiteral("--channels")];
        std::vector<int> list;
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
    const QDateTime now = QDateTime::currentDateTime();
    return now.toSecsSinceEpoch() + now.offsetFromUtc();
}

// From the day before the month (the starting reading) to its last day.
archive::ArchiveRange month_range(const Arguments& a) {
    const long long from = a.month - archive::day_seconds;
    return {archive::daily, from, archive::record_count(archive::daily, from, add_months(a.month, 1))};
}

int write_ledger(const Arguments& a, const std::vector<ledger::Record>& records, const std::vector<int>& channels,
                 const ledger::Identity& identity, const QString& lacking);

int report(const Arguments& a, const MeterLink& link) {
    ledger::Identity identity;
    identity.address = a.address;
    identity.heat_system = a.heat_system;
    identity.made = local_now();
    identity.device = QString::fromStdString(link.identification()).trimmed().toStdString();
    if (const auto serial = store::read_meter_serial()) identity.serial = std::to_string(*serial);

    std::vector<int> channels;
    if (a.channels) {
        channels = *a.channels;
    } else {
        const auto scheme = ledger::read_heat_scheme(a.heat_system);
        if (!scheme) {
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
    const archive::ReadResult result = archive::read_archive_rows(range, settings, rows);
    switch (result.end) {
    case archive::ReadEnd::complete: break;
    case archive::ReadEnd::port_lost: return fail(QStringLiteral("the port %1 has gone").arg(a.line.port));
    default:
        return fail(QStringLiteral("the daily record of %1 was not read")
                        .arg(QString::fromStdString(
                            seconds_to_date(archive::record_date(archive::daily, from, result.next)).substr(0, 8))));
    }
    if (static_cast<int>(rows.size()) != range.count)
        return fail(QStringLiteral("%1 records read of %2").arg(rows.size()).arg(range.count));
    std::vector<ledger::Record> records;
    for (int k = 0; k < range.count; ++k) {
        const archive::Row& row = rows[static_cast<std::size_t>(k)];
        records.push_back(
            {archive::record_date(archive::daily, from, k), row.absent ? std::nullopt : std::optional(row)});
    }
    return write_ledger(a, records, channels, identity, {});
}

// The month as the store holds it, with no link: the formulas kept with the records, the days it lacks named.
int report_from_store(const Arguments& a) {
    QString error;
    const auto store = open_store(a.db, &error, store::Access::read);
    if (!store) return refuse(error);
    const QString shown = store->location();
    const archive::ArchiveRange range = month_range(a);
    const auto stored = store::read_stored_range(*store, *a.serial, range, {}, &error);
    if (!stored)
        return fail(without_password(QStringLiteral("the store %1 cannot be read: %2").arg(shown, error), a.db));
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
    const ledger::Ledger made = ledger::make_ledger(archive::daily, records, channels, identity);

    QStringList written;
    for (const auto& [path, write] : {std::pair{a.pdf, &ledger::save_pdf}, std::pair{a.xlsx, &ledger::save_xlsx}}) {
        if (path.isEmpty()) continue;
        QString error;
        // A file already written stays so: the message says which is there and which is not.
        if (!write(path, made, &error, {}))
            return fail(QStringLiteral("%1 not written: %2%3")
                            .arg(path, error,
                                 written.isEmpty()
                                     ? QString()
                                     : QStringLiteral("; written %1").arg(written.join(QStringLiteral(", ")))));
        written << path;
    }
    say(QStringLiteral("heat system %1, %2: %3 days, %4 without data, W3 %5 GJ; written %6%7")
            .arg(a.heat_system)
            .arg(QString::fromStdString(ledger::period_text(made)))
            .arg(made.rows.size())
            .arg(made.absent_count)
            .arg(QString::fromStdString(ledger::number(ledger::total(made, 2).value_or(0), 3)),
                 written.join(QStringLiteral(", ")), lacking));
    return status_done;
}

}  // namespace

int run_report(const QStringList& args) {
    Arguments a;
    if (const auto status = parse(args, a)) return *status;
    if (a.serial) return report_from_store(a);
    MeterLink link;
    QString error;
    if (!link.open(a.line, a.address, &error)) return fail(error);
    return report(a, link);
}

}  // namespace tamris::cli
