#include "cli/report_command.h"

#include <QDateTime>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/reader.h"
#include "archive/request.h"
#include "cli/options.h"
#include "ledger/device.h"
#include "ledger/ledger.h"
#include "ledger/pages.h"
#include "ledger/xlsx.h"
#include "link/dates.h"
#include "link/number_text.h"
#include "link/registers.h"

namespace tamris::cli {

namespace {

constexpr int status_done = 0;
constexpr int status_failed = 1;

constexpr char help[] =
    "usage: tamris-cli report --port P --address A --heat-system K --month MM/YY [--pdf FILE] [--xlsx FILE]\n"
    "                         [--channels C[,C...]] [--baud N] [--reply-timeout S] [--repeats N]\n"
    "\n"
    "Reads the meter's daily archive of one month and writes the heat-consumption ledger of one heat system, as\n"
    "the archives tab's \"Отчет\" makes it: one row per day with its heat (GJ and Gcal), running, idle and\n"
    "abnormal-situation times, and the mass, temperature and pressure of the channels the heat system's formulas\n"
    "use (read from the meter), totals and averages, the days without data counted. The record of the day before\n"
    "the month is read too: it is the starting reading the first day is counted from.\n"
    "\n"
    "options:\n"
    "{port}\n"
    "  --address A        bus address of the meter, 1..247 (required)\n"
    "  --heat-system K    heat system 1, 2 or 3 (required)\n"
    "  --month MM/YY      the month, e.g. 03/24 (required)\n"
    "  --pdf FILE         write the ledger as PDF (A4 landscape)\n"
    "  --xlsx FILE        write the ledger as a spreadsheet; at least one of --pdf and --xlsx is required\n"
    "  --channels C,...   the channels 0..6 to show instead of those the formulas use\n"
    "  --baud N           line rate, 1200..115200 (default 19200)\n"
    "  --reply-timeout S  seconds to wait for a reply, above 0 and below 10 (default 2)\n"
    "  --repeats N        requests per value before it counts as not read, 1 to 100 (default 1)\n"
    "\n"
    "Files are written whole or not at all: an existing file is replaced only by a complete one.\n"
    "Exit status: 0 written; 1 not written (the port or the meter did not answer, a record or the formulas not\n"
    "read, a file not written, the port gone); 2 nothing done (bad arguments).\n";

struct Arguments {
    LinkOptions line;
    int address = 0;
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
    const auto command = command_args(
        args,
        {QStringLiteral("--address"), QStringLiteral("--heat-system"), QStringLiteral("--month"),
         QStringLiteral("--pdf"), QStringLiteral("--xlsx"), QStringLiteral("--channels")},
        {}, {QStringLiteral("--address"), QStringLiteral("--heat-system"), QStringLiteral("--month")}, &error);
    if (!command) return refuse(error + see);
    if (command->help) {
        std::fputs(help_text(help).c_str(), stdout);
        return status_done;
    }
    const ParsedArgs* parsed = &command->parsed;
    a.line = command->line;
    a.pdf = parsed->values.value(QStringLiteral("--pdf"));
    a.xlsx = parsed->values.value(QStringLiteral("--xlsx"));
    if (a.pdf.isEmpty() && a.xlsx.isEmpty()) return refuse(QStringLiteral("--pdf or --xlsx is required") + see);
    if (a.pdf == a.xlsx) return refuse(QStringLiteral("--pdf and --xlsx name the same file"));

    const QString address = parsed->values[QStringLiteral("--address")];
    const auto n = bus_address(address);
    if (!n) return refuse(QStringLiteral("--address wants a bus address 1..247, got \"%1\"").arg(address));
    a.address = *n;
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

int report(const Arguments& a, const MeterLink& link) {
    ledger::Identity identity;
    identity.address = a.address;
    identity.heat_system = a.heat_system;
    identity.made = local_now();
    identity.device = QString::fromStdString(link.identification()).trimmed().toStdString();
    if (const auto serial = ledger::read_serial_number()) identity.serial = *serial;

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

    // From the day before the month (the starting reading) to its last day.
    const long long from = a.month - archive::day_seconds;
    const long long to = add_months(a.month, 1);
    const archive::ArchiveRange range{archive::daily, from, archive::record_count(archive::daily, from, to)};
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
    say(QStringLiteral("heat system %1, %2: %3 days, %4 without data, W3 %5 GJ; written %6")
            .arg(a.heat_system)
            .arg(QString::fromStdString(ledger::period_text(made)))
            .arg(made.rows.size())
            .arg(made.absent_count)
            .arg(QString::fromStdString(ledger::number(ledger::total(made, 2).value_or(0), 3)),
                 written.join(QStringLiteral(", "))));
    return status_done;
}

}  // namespace

int run_report(const QStringList& args) {
    Arguments a;
    if (const auto status = parse(args, a)) return *status;
    MeterLink link;
    QString error;
    if (!link.open(a.line, a.address, &error)) return fail(error);
    return report(a, link);
}

}  // namespace tamris::cli
