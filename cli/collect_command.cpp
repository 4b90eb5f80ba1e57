#include "cli/collect_command.h"

#include <unistd.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <array>
#include <cstdio>
#include <vector>

#include "archive/request.h"
#include "cli/fleet.h"
#include "cli/interrupts.h"
#include "cli/line_workers.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/store_option.h"
#include "ledger/device.h"
#include "link/dates.h"
#include "link/network_port.h"
#include "link/session.h"

namespace tamris::cli {

namespace {

// A line's own process gets the store from here rather than from its arguments: the arguments of every process are
// there for any user of the machine to see, a password in a PostgreSQL URI included; the environment is not.
constexpr char store_variable[] = "TAMRIS_COLLECT_STORE";
const QString from_environment = QStringLiteral("--store-from-environment");

constexpr char help[] =
    "usage: tamris-cli collect FLEET [--db FILE|postgresql://...] [--line NAME] [--reply-timeout S] [--repeats N]\n"
    "\n"
    "Keeps every archive record of the meters FLEET names in the archive store: each record the store lacks, from\n"
    "the oldest one wanted up to the last the meter's clock has closed, is read and stored as it comes, one at a\n"
    "time, so Ctrl-C, a kill or a crash loses nothing stored and the next run goes on where this one stopped. A\n"
    "run after a complete one asks each meter for its serial number and clock and for the new records alone.\n"
    "\n"
    "FLEET is an INI file, one [NAME] section per line:\n"
    "  [boiler-house]\n"
    "  port = /dev/ttyUSB0            ; a serial port, or a gateway HOST:PORT, tcp://HOST:PORT, "
    "modbus-tcp://HOST:PORT\n"
    "  addresses = 1,2,5              ; bus addresses 1..247, read in this order\n"
    "  archives = hourly,daily,monthly\n"
    "  from = 01/01/24                ; DD/MM/YY, the oldest record wanted (the meter's own time)\n"
    "  baud = 9600                    ; optional, 19200 when left out\n"
    "The whole file is checked before anything is read: an unknown or missing key, a bad port, address, archive or\n"
    "date, a section twice or a meter twice (an address twice, two sections on one port) are refused with the\n"
    "file's line number. The lines are read at the same time, each by a process of its own, what it says shown\n"
    "after its name in brackets; the meters of a line in turn. Records are kept by the meter's serial number, so a\n"
    "meter moved to another line or address keeps its records.\n"
    "\n"
    "options:\n"
    "  --db D             the store: a SQLite file, or a PostgreSQL database as a URI,\n"
    "                     postgresql://USER@/DB?host=SOCKETDIR or postgresql://USER:PASSWORD@HOST:PORT/DB\n"
    "                     (default: the program's own store, as the archives tab keeps it)\n"
    "  --line NAME        collect the line of section [NAME] alone\n"
    "  --reply-timeout S  seconds to wait for a reply, above 0 and below 10 (default 2)\n"
    "  --repeats N        requests per record before it counts as not read, 1 to 100 (default 1)\n"
    "\n"
    "Exit status: 0 every meter collected completely; 1 some meter not (no answer, a record not read, the port\n"
    "gone: the next run goes on); 2 nothing done (bad arguments, a refused fleet file, a store that cannot be\n"
    "opened or written); 130 stopped by Ctrl-C. Of several lines, the worst of theirs (2 before 1 before 0; 130\n"
    "when stopped).\n";

int refuse(const QString& text) { return command_refused("collect", text); }

// The start of the period holding `from`: the device files a record under its period's start and has none for
// any other moment (a monthly record is the 1st's, at midnight).
long long period_start(int archive, long long from) {
    DateFields fields = seconds_to_fields(from);
    fields.second = fields.minute = 0;
    if (archive != archive::hourly) fields.hour = 0;
    if (archive == archive::monthly) fields.day = 1;
    return fields_to_seconds(fields);
}

// The periods from `from` whose records the meter has written by `clock`: a period's record is written when it ends.
std::vector<long long> closed_periods(int archive, long long from, long long clock) {
    std::vector<long long> out;
    const long long start = period_start(archive, from);
    for (int k = 0; archive::record_date(archive, start, k + 1) <= clock; ++k)
        out.push_back(archive::record_date(archive, start, k));
    return out;
}

enum class MeterEnd { complete, incomplete, line_gone, interrupted, store_failed };

struct Collector {
    const FleetLine& line;
    LinkOptions options;
    store::Store& store;
    const QString& location;  // as given, for a driver's message that might quote its password
    Interrupts& interrupts;
    QString line_gone;  // why no meter more can be reached over the line, once so
};

// A meter's heat formulas, once, so that a ledger of its stored records can be made without a link (a run after a
// complete one asks for no more than before). Not part of what the run reports: the records are what it collects.
void keep_formulas(Collector& c, std::int64_t serial) {
    for (int k = 1; k <= 3 && !c.interrupts.arrived(); ++k) {
        QString error;
        if (c.store.formulas(serial, k, &error) || !error.isEmpty()) continue;
        if (const auto scheme = ledger::read_heat_scheme(k)) c.store.put_formulas(serial, k, *scheme, &error);
    }
}

QString port_gone(const Collector& c, const QString& label) {
    return (names_network(QFile::encodeName(c.line.port).toStdString())
                ? QStringLiteral("%1: the connection to %2 was closed (gateway gone?)")
                : QStringLiteral("%1: the port %2 has gone (adapter unplugged?)"))
        .arg(label, c.line.port);
}

// One archive of one meter: the periods the store lacks, each read and stored on its own.
MeterEnd collect_archive(Collector& c, int address, std::int64_t serial, int archive, long long clock,
                         QString& summary) {
    const QString label = QStringLiteral("address %1").arg(address);
    const char* name = archive_name(archive);
    const std::vector<long long> periods = closed_periods(archive, c.line.from, clock);
    QString error;
    const auto missing = c.store.missing(serial, archive, periods, &error);
    if (!missing) {
        say(without_password(
            QStringLiteral("%1: the store %2 cannot be read: %3").arg(label, c.store.location(), error), c.location));
        return MeterEnd::store_failed;
    }
    if (missing->empty()) {
        summary = QStringLiteral("%1 up to date (%2)").arg(QLatin1String(name)).arg(periods.size());
        return MeterEnd::complete;
    }
    const int count = static_cast<int>(missing->size());
    say(QStringLiteral("%1: %2 of %3 %4 records to read, from %5")
            .arg(label)
            .arg(count)
            .arg(periods.size())
            .arg(QLatin1String(name), date_text(missing->front())));
    ProgressBar bar(stderr, QStringLiteral("%1 %2").arg(label, QLatin1String(name)), 0, count,
                    isatty(STDERR_FILENO) == 1);
    std::array<std::uint8_t, archive::response_size> response{};
    int absent = 0;
    for (int k = 0; k < count; ++k) {
        const long long period = (*missing)[k];
        bool received = false;
        for (int attempt = 0; attempt < c.options.repeats && !received; ++attempt) {
            // Also before a repeat, so a stop is not kept waiting while a silent meter uses up every one.
            if (c.interrupts.arrived()) {
                bar.finish();
                say(QStringLiteral("%1: stopped before the %2 record of %3 (%4 of %5 stored); the next run goes on")
                        .arg(label, QLatin1String(name), date_text(period))
                        .arg(k)
                        .arg(count));
                return MeterEnd::interrupted;
            }
            received = archive::read_archive_record(archive, period, response, address) != -1;
        }
        if (!received) {
            bar.finish();
            if (port_lost()) {
                c.line_gone = QStringLiteral("the port has gone");
                say(port_gone(c, label) +
                    QStringLiteral(" at the %1 record of %2").arg(QLatin1String(name), date_text(period)));
                return MeterEnd::line_gone;
            }
            say(QStringLiteral("%1: the %2 record of %3 not read after %4 request%5 (%6 of %7 stored); the next run "
                               "asks for it again")
                    .arg(label, QLatin1String(name), date_text(period))
                    .arg(c.options.repeats)
                    .arg(c.options.repeats == 1 ? "" : "s")
                    .arg(k)
                    .arg(count));
            return MeterEnd::incomplete;
        }
        store::StoredRecord record;
        record.serial = serial;
        record.archive = archive;
        record.period = period;
        record.absent = archive::is_absent_marker(archive, archive::record_time(response));
        record.response = QByteArray(reinterpret_cast<const char*>(response.data()), response.size());
        record.read_at = QDateTime::currentDateTimeUtc();
        // One record a transaction: whatever ends the run, every record read before it is kept.
        if (!c.store.put(std::span(&record, 1), &error)) {
            bar.finish();
            say(without_password(
                QStringLiteral("%1: the store %2 cannot be written: %3").arg(label, c.store.location(), error),
                c.location));
            return MeterEnd::store_failed;
        }
        absent += record.absent ? 1 : 0;
        bar.update(k + 1);
    }
    bar.finish();
    summary = QStringLiteral("%1 %2 read%3")
                  .arg(QLatin1String(name))
                  .arg(count)
                  .arg(absent > 0 ? QStringLiteral(" (%1 lost by the meter)").arg(absent) : QString());
    return MeterEnd::complete;
}

MeterEnd collect_meter(Collector& c, int address) {
    const QString label = QStringLiteral("address %1").arg(address);
    QElapsedTimer took;
    took.start();
    // Register requests go to the address the line is opened for; the archive requests name their own.
    LinkOptions options = c.options;
    options.port = c.line.port;
    options.baud = c.line.baud;
    const LineResult opened = open_line(line_settings(options, address));
    if (opened != LineResult::opened) {
        c.line_gone = QStringLiteral("the port cannot be opened");
        say(QStringLiteral("%1: %2").arg(label, line_error(c.line.port, opened)));
        return MeterEnd::line_gone;
    }
    const std::optional<std::int64_t> serial = store::read_meter_serial();
    if (!serial) {
        if (port_lost()) {
            c.line_gone = QStringLiteral("the port has gone");
            say(port_gone(c, label));
            return MeterEnd::line_gone;
        }
        say(QStringLiteral("%1: no answer (its serial number not read after %2 request%3): meter unreachable, next "
                           "meter")
                .arg(label)
                .arg(c.options.repeats)
                .arg(c.options.repeats == 1 ? "" : "s"));
        return MeterEnd::incomplete;
    }
    const ClockReading clock = read_clock();
    if (clock.outcome != ClockReading::Outcome::ok) {
        say(clock.outcome == ClockReading::Outcome::invalid
                ? QStringLiteral("%1 (serial %2): its clock holds no date; set it, then collect again")
                      .arg(label)
                      .arg(*serial)
                : QStringLiteral("%1 (serial %2): its clock not read").arg(label).arg(*serial));
        return MeterEnd::incomplete;
    }
    say(QStringLiteral("%1: serial %2, clock %3").arg(label).arg(*serial).arg(date_text(clock.seconds)));
    QStringList summaries;
    for (int archive : c.line.archives) {
        QString summary;
        const MeterEnd end = collect_archive(c, address, *serial, archive, clock.seconds, summary);
        if (end != MeterEnd::complete) return end;
        summaries << summary;
    }
    keep_formulas(c, *serial);
    say(QStringLiteral("%1 (serial %2): done, %3, %4 s")
            .arg(label)
            .arg(*serial)
            .arg(summaries.join(QStringLiteral(", ")))
            .arg(static_cast<double>(took.elapsed()) / 1000.0, 0, 'f', 1));
    return MeterEnd::complete;
}

// One line, its meters in turn, in this process.
int collect_line(const FleetLine& line, const LinkOptions& options, store::Store& store, const QString& location) {
    QString error;
    if (!load_library(&error)) return refuse(error);
    Interrupts interrupts;
    Collector c{line, options, store, location, interrupts, {}};
    QStringList incomplete;
    bool interrupted = false;
    for (int address : line.addresses) {
        if (interrupted || !c.line_gone.isEmpty() || interrupts.arrived()) {
            interrupted = interrupted || c.line_gone.isEmpty();
            incomplete << QString::number(address);
            say(QStringLiteral("address %1: not collected (%2)")
                    .arg(address)
                    .arg(c.line_gone.isEmpty() ? QStringLiteral("stopped") : c.line_gone));
            continue;
        }
        switch (collect_meter(c, address)) {
        case MeterEnd::complete: break;
        case MeterEnd::incomplete:
        case MeterEnd::line_gone: incomplete << QString::number(address); break;
        case MeterEnd::interrupted:
            incomplete << QString::number(address);
            interrupted = true;
            break;
        case MeterEnd::store_failed:
            close_line();
            say(QStringLiteral("collecting stopped: the store cannot be written"));
            return exit_refused;
        }
    }
    close_line();
    if (incomplete.isEmpty()) {
        say(QStringLiteral("every meter collected completely (%1)").arg(line.addresses.size()));
        return exit_complete;
    }
    say(QStringLiteral("%1 of %2 meters not collected completely: address %3")
            .arg(incomplete.size())
            .arg(line.addresses.size())
            .arg(incomplete.join(QStringLiteral(", "))));
    return interrupted ? exit_interrupted : exit_incomplete;
}

// Each line by a process of its own (the device library holds one line per process), all at once.
int collect_lines(const QString& fleet, const std::vector<FleetLine>& lines, const QString& location,
                  const QStringList& shared) {
    qputenv(store_variable, location.toUtf8());
    std::vector<LineWorker> workers;
    QStringList names;
    for (const FleetLine& line : lines) {
        workers.push_back({line.name, QStringList{QStringLiteral("collect"), fleet, QStringLiteral("--line"), line.name,
                                                  from_environment} +
                                          shared});
        names << line.name;
    }
    Interrupts interrupts;
    const std::vector<WorkerEnd> ends = run_line_workers(workers, interrupts);
    qunsetenv(store_variable);
    const LinesOutcome outcome = lines_outcome(ends, names, QStringLiteral("some meter not collected completely"),
                                               QStringLiteral("stopped: its store or library failed, see above"));
    return conclude_lines(outcome, lines.size(), "collected", interrupts.arrived());
}

}  // namespace

int run_collect(const QStringList& args) {
    const QString see = QStringLiteral(" (see tamris-cli collect --help)");
    QString error;
    const auto parsed = parse_args(args,
                                   {QStringLiteral("--db"), QStringLiteral("--line"), QStringLiteral("--reply-timeout"),
                                    QStringLiteral("--repeats")},
                                   {QStringLiteral("--help"), from_environment}, &error);
    if (!parsed) return refuse(error + see);
    if (parsed->has(QStringLiteral("--help"))) {
        std::fputs(help, stdout);
        return exit_complete;
    }
    if (parsed->words.isEmpty()) return refuse(QStringLiteral("a fleet file is required") + see);
    if (parsed->words.size() > 1) return refuse(QStringLiteral("unexpected \"%1\"").arg(parsed->words[1]) + see);
    LinkOptions options;
    if (!line_timing(*parsed, options, &error)) return refuse(error);
    const QString fleet = parsed->words.front();
    auto lines = read_fleet(fleet, &error);
    if (!lines) return refuse(error);
    if (parsed->has(QStringLiteral("--line"))) {
        const QString name = parsed->values[QStringLiteral("--line")];
        std::erase_if(*lines, [&](const FleetLine& line) { return line.name != name; });
        if (lines->empty()) return refuse(QStringLiteral("%1 has no line [%2]").arg(fleet, name));
    }
    const QString location = parsed->has(from_environment)         ? qEnvironmentVariable(store_variable)
                             : parsed->has(QStringLiteral("--db")) ? parsed->values[QStringLiteral("--db")]
                                                                   : store::local_store_path();
    if (location.isEmpty()) return refuse(QStringLiteral("--db needs a SQLite file or a postgresql:// URI"));
    // Opened here first, also for several lines: a store that cannot be opened or made stops the run before any
    // meter is asked, and its tables are there before the lines write at once.
    auto store = open_store(location, &error);
    if (!store) return refuse(error);
    if (lines->size() == 1) return collect_line(lines->front(), options, *store, location);
    store.reset();
    QStringList shared;
    for (const QString& name : {QStringLiteral("--reply-timeout"), QStringLiteral("--repeats")})
        if (parsed->values.contains(name)) shared << name << parsed->values[name];
    return collect_lines(fleet, *lines, location, shared);
}

}  // namespace tamris::cli
