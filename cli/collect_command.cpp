#include "cli/collect_command.h"

#include <unistd.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>
#include <array>
#include <cstdio>
#include <vector>

#include "archive/reader.h"
#include "archive/request.h"
#include "cli/archive_file.h"
#include "cli/fleet.h"
#include "cli/interrupts.h"
#include "cli/line_workers.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/shown.h"
#include "cli/store_option.h"
#include "cli/summary.h"
#include "ledger/device.h"
#include "link/dates.h"
#include "link/network_port.h"
#include "link/session.h"
#include "store/keeper.h"

namespace tamris::cli {

namespace {

// A line's own process gets the store from here rather than from its arguments: the arguments of every process are
// there for any user of the machine to see, a password in a PostgreSQL URI included; the environment is not.
constexpr char store_variable[] = "TAMRIS_COLLECT_STORE";
const QString from_environment = QStringLiteral("--store-from-environment");
// The run's name, the same in every line's process, under which the store keeps which meter each serial number was
// found at.
constexpr char run_variable[] = "TAMRIS_COLLECT_RUN";

QString new_run_name() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

constexpr char help_head[] =
    "usage: tamris-cli collect FLEET [--db FILE|postgresql://...] [--line NAME] [options]\n"
    "\n"
    "Keeps every archive record of the meters FLEET names in the archive store: each record the store lacks, from\n"
    "the oldest one wanted up to the last the meter's clock has closed, is read and stored as it comes, one at a\n"
    "time, so Ctrl-C, a kill or a crash loses nothing stored and the next run goes on where this one stopped. A\n"
    "run after a complete one asks each meter for its serial number and clock and for the new records alone; with\n"
    "-q it prints nothing when nothing went wrong.\n"
    "\n"
    "FLEET is an INI file, one [NAME] section per line:\n"
    "  [boiler-house]\n"
    "  port = /dev/ttyUSB0            ; a serial port, or a gateway HOST:PORT, tcp://HOST:PORT, "
    "modbus-tcp://HOST:PORT\n"
    "  addresses = 1,2,5              ; bus addresses 1..247, read in this order\n"
    "  archives = hourly,daily,monthly\n"
    "  from = 01/01/24                ; DD/MM/YY, the oldest record wanted (the meter's own time)\n"
    "  baud = 9600                    ; optional, 19200 when left out\n"
    "  rts = up                       ; optional: RTS up (or down) while a request is sent, for an adapter\n"
    "                                 ; that needs it; rts-delay = US how long before and after (--rts below)\n"
    "The whole file is checked before anything is read: an unknown or missing key, a bad port, address, archive or\n"
    "date, a section twice or a meter twice (an address twice, two sections on one port), a date in the future or\n"
    "before 2000, an address with a sign or a leading zero, a port that is no serial device, are refused with the\n"
    "file's line number, before the store is made; names from the file are shown with control characters escaped.\n"
    "The lines are read at the same time, each by a process of its own, what it says shown after its name in\n"
    "brackets; the meters of a line in turn. Records are kept by the meter's serial number, so a meter moved to\n"
    "another line or address keeps its records. A stored record is never replaced: one read again\n"
    "with other bytes is kept apart as a conflict and named, and a second meter reporting a serial number already\n"
    "found in the run is named and nothing of it stored. An absence the meter reported before its period was over\n"
    "by its own clock is asked for again.\n"
    "\n";

constexpr char help_tail[] =
    "\n"
    "Exit status: 0 every meter collected completely; 1 some meter not (no answer, a record not read, the port\n"
    "gone: the next run goes on; records that differ from the stored ones; a serial number twice); 2 nothing\n"
    "done (bad arguments, a refused fleet file, a port that cannot be opened, a store that cannot be opened or\n"
    "written); 130 stopped by Ctrl-C, 143 by SIGTERM. Of several lines, the worst of theirs (2 before 1 before 0;\n"
    "130 or 143 when stopped). tamris-cli --help lists the statuses of every command.\n";

const Options& options() {
    static const Options rows =
        Options{
            {"--db", 0, "D",
             "the store: a SQLite file, or a PostgreSQL database as a URI,\n"
             "postgresql://USER@/DB?host=SOCKETDIR or postgresql://USER:PASSWORD@HOST:PORT/DB\n"
             "(default: the program's own store, as the archives tab keeps it)"},
            {"--line", 0, "NAME", "collect the line of section [NAME] alone"},
            {"--store-from-environment", 0, nullptr, "", false, true},
        } +
        exchange_options() + json_option() + common_options();
    return rows;
}

int refuse(const QString& text) { return command_refused("collect", text); }

// The periods from `from` whose records the meter has written by `clock`: a period's record is written when it ends.
std::vector<long long> closed_periods(int archive, long long from, long long clock) {
    std::vector<long long> out;
    const long long start = period_start(archive, from);
    for (int k = 0; archive::record_date(archive, start, k + 1) <= clock; ++k)
        out.push_back(archive::record_date(archive, start, k));
    return out;
}

// `not_all_held`: read whole, but some records differ from the stored ones or are not written by the meter yet;
// `line_refused`: the port could not be opened for it.
enum class MeterEnd { complete, not_all_held, incomplete, line_gone, line_refused, interrupted, store_failed };

struct Collector {
    const FleetLine& line;
    LinkOptions options;
    store::Store& store;
    const QString& location;  // as given, for a driver's message that might quote its password
    Interrupts& interrupts;
    const QString& run;    // this run's name in the store's claims: one for all its lines
    QString line_gone;     // why no meter more can be reached over the line, once so
    bool reached = false;  // the port has opened in this run
    // Of the meter being collected, for its --json summary.
    std::optional<store::MeterSerial> serial;
    std::optional<long long> clock;
    int stored = 0;
};

// A meter's heat formulas, once, so that a ledger of its stored records can be made without a link (a run after a
// complete one asks for no more than before). Not part of what the run reports: the records are what it collects.
void keep_formulas(Collector& c, store::MeterSerial serial) {
    for (int k = 1; k <= 3 && !c.interrupts.arrived(); ++k) {
        QString error;
        if (c.store.formulas(serial, k, &error) || !error.isEmpty()) continue;
        if (const auto scheme = ledger::read_heat_scheme(k)) c.store.put_formulas(serial, k, *scheme, &error);
    }
}

QString port_gone(const Collector& c, const QString& label) {
    // Closed, reset or broken, as the library met it.
    const LinkFailure failure = last_link_failure();
    using Kind = LinkFailure::Kind;
    if (failure.kind == Kind::closed || failure.kind == Kind::reset || failure.kind == Kind::broken)
        return QStringLiteral("%1: %2").arg(label, failure_clause(c.line.port, failure));
    return (names_network(QFile::encodeName(c.line.port).toStdString())
                ? QStringLiteral("%1: the connection to %2 was closed (gateway gone?)")
                : QStringLiteral("%1: the port %2 has gone (adapter unplugged?)"))
        .arg(label, c.line.port);
}

// What the line met when a request of the meter's got no answer, after ": ", or nothing when nothing at all came.
QString what_came(const Collector& c) {
    const LinkFailure failure = last_link_failure();
    if (plain_no_answer(c.line.port, failure)) return {};
    return QStringLiteral(": ") + failure_clause(c.line.port, failure);
}

// The missing periods as runs of consecutive ones, each read as one range: a new store is one run, a store kept up to
// date the few periods closed since, and an absence asked again a run of its own.
std::vector<archive::ArchiveRange> missing_runs(int archive, const std::vector<long long>& periods,
                                                const std::vector<long long>& missing) {
    std::vector<archive::ArchiveRange> runs;
    std::size_t at = 0;
    for (const long long period : missing) {
        while (at < periods.size() && periods[at] != period) ++at;
        const bool follows = !runs.empty() && at > 0 &&
                             periods[at - 1] == archive::record_date(archive, runs.back().from, runs.back().count - 1);
        if (follows)
            ++runs.back().count;
        else
            runs.push_back({archive, period, 1});
    }
    return runs;
}

// The reader's records into the store, one transaction each, and the stop asked for before every request.
class CollectSink final : public archive::ReadSink {
public:
    CollectSink(Collector& c, store::RecordKeeper& keeper, ProgressBar& bar, int done)
        : c_(c), keeper_(keeper), bar_(bar), done_(done) {}
    bool stop(int, int) override { return c_.interrupts.arrived(); }
    archive::Options options() override { return {}; }
    void received(int, long long date, archive::Response response) override {
        // One record a transaction: whatever ends the run, every record read before it is kept.
        keeper_.keep(date, response);
    }
    bool record(long long, const archive::Row&, const archive::Row&, QString& error) override { return kept(error); }
    bool absent(long long, const archive::Row*, QString& error) override {
        ++absent_;
        return kept(error);
    }
    void progress(const archive::ReadProgress& progress) override { bar_.update(done_ + progress.done); }
    int absentCount() const { return absent_; }

private:
    bool kept(QString& error) {
        if (keeper_.error().isEmpty()) return true;
        error = keeper_.error();
        return false;
    }
    Collector& c_;
    store::RecordKeeper& keeper_;
    ProgressBar& bar_;
    const int done_;
    int absent_ = 0;
};

QString conflicts_text(int archive, const std::vector<store::StoredRecord>& conflicts) {
    QStringList named;
    for (std::size_t i = 0; i < conflicts.size() && i < 5; ++i) named << date_text(conflicts[i].period);
    if (conflicts.size() > 5) named << QStringLiteral("…");
    return QStringLiteral(
               "%1 %2 record%3 differ from the stored ones, which stay; the new ones are kept apart as "
               "conflicts: %4")
        .arg(conflicts.size())
        .arg(QLatin1String(archive_name(archive)))
        .arg(conflicts.size() == 1 ? "" : "s")
        .arg(named.join(QStringLiteral(", ")));
}

// One archive of one meter: the periods the store does not hold, read through the archive reader and stored as they
// come. The meter's clock when each answered goes with it, so an absence reported before the period was over is
// asked again.
MeterEnd collect_archive(Collector& c, int address, store::MeterSerial serial, int archive, const ClockReading& clock,
                         const QElapsedTimer& since_clock, QString& done_text) {
    const QString label = QStringLiteral("address %1").arg(address);
    const char* name = archive_name(archive);
    const std::vector<long long> periods = closed_periods(archive, c.line.from, clock.seconds);
    QString error;
    const auto missing = c.store.missing(serial, archive, periods, &error);
    if (!missing) {
        warn(without_password(
            QStringLiteral("%1: the store %2 cannot be read: %3").arg(label, c.store.location(), error), c.location));
        return MeterEnd::store_failed;
    }
    if (missing->empty()) {
        done_text = QStringLiteral("%1 up to date (%2)").arg(QLatin1String(name)).arg(periods.size());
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
    archive::ReadSettings settings;
    settings.address = address;
    settings.attempts = c.options.repeats;
    int done = 0, absent = 0, unsettled = 0;
    std::vector<store::StoredRecord> conflicts;
    for (const archive::ArchiveRange& range : missing_runs(archive, periods, *missing)) {
        store::RecordKeeper keeper(c.store, serial, range, {.records = 1});
        keeper.meterClock(clock.seconds + since_clock.elapsed() / 1000);
        CollectSink sink(c, keeper, bar, done);
        const archive::ReadResult result = archive::read_archive_range(range, settings, sink);
        done += result.received;
        c.stored += result.received;
        absent += sink.absentCount();
        unsettled += keeper.unsettled();
        conflicts.insert(conflicts.end(), keeper.totals().conflicts.begin(), keeper.totals().conflicts.end());
        if (result.end == archive::ReadEnd::complete) continue;
        bar.finish();
        const QString at = date_text(archive::record_date(archive, range.from, result.next));
        if (!conflicts.empty()) warn(QStringLiteral("%1: %2").arg(label, conflicts_text(archive, conflicts)));
        switch (result.end) {
        case archive::ReadEnd::stopped:
            warn(QStringLiteral("%1: stopped before the %2 record of %3 (%4 of %5 stored); the next run goes on")
                     .arg(label, QLatin1String(name), at)
                     .arg(done)
                     .arg(count));
            return MeterEnd::interrupted;
        case archive::ReadEnd::port_lost:
            c.line_gone = QStringLiteral("the port has gone");
            warn(port_gone(c, label) + QStringLiteral(" at the %1 record of %2").arg(QLatin1String(name), at));
            return MeterEnd::line_gone;
        case archive::ReadEnd::refused:
            warn(without_password(
                QStringLiteral("%1: the store %2 cannot be written: %3").arg(label, c.store.location(), result.error),
                c.location));
            return MeterEnd::store_failed;
        default:
            warn(QStringLiteral("%1: the %2 record of %3 not read after %4 request%5 (%6 of %7 stored)%8; the next run "
                                "asks for it again")
                     .arg(label, QLatin1String(name), at)
                     .arg(c.options.repeats)
                     .arg(c.options.repeats == 1 ? "" : "s")
                     .arg(done)
                     .arg(count)
                     .arg(what_came(c)));
            return MeterEnd::incomplete;
        }
    }
    bar.finish();
    done_text = QStringLiteral("%1 %2 read%3")
                    .arg(QLatin1String(name))
                    .arg(count)
                    .arg(absent > 0 ? QStringLiteral(" (%1 lost by the meter)").arg(absent) : QString());
    if (unsettled > 0)
        warn(QStringLiteral("%1: %2 %3 record%4 not written by the meter yet (its period has only just ended by its "
                            "clock); the next run asks for %5 again")
                 .arg(label)
                 .arg(unsettled)
                 .arg(QLatin1String(name))
                 .arg(unsettled == 1 ? "" : "s")
                 .arg(unsettled == 1 ? "it" : "them"));
    if (!conflicts.empty()) warn(QStringLiteral("%1: %2").arg(label, conflicts_text(archive, conflicts)));
    return conflicts.empty() && unsettled == 0 ? MeterEnd::complete : MeterEnd::not_all_held;
}

MeterEnd collect_meter(Collector& c, int address) {
    const QString label = QStringLiteral("address %1").arg(address);
    QElapsedTimer took;
    took.start();
    // Register requests go to the address the line is opened for; the archive requests name their own.
    LinkOptions options = c.options;
    options.port = c.line.port;
    options.baud = c.line.baud;
    // The section's own RTS, if it says one, over the command line's.
    if (c.line.rts) {
        options.rts = *c.line.rts;
        options.rts_delay = c.line.rts_delay;
    }
    const LineResult opened = open_line(line_settings(options, address));
    if (opened != LineResult::opened) {
        c.line_gone = QStringLiteral("the port cannot be opened");
        warn(QStringLiteral("%1: %2").arg(label, line_error(c.line.port, opened)));
        // A port that opened before and cannot now has gone during the run; one never opened refuses the line.
        return c.reached ? MeterEnd::line_gone : MeterEnd::line_refused;
    }
    c.reached = true;
    const std::optional<store::MeterSerial> serial = store::read_meter_serial();
    c.serial = serial;
    if (!serial) {
        if (port_lost()) {
            c.line_gone = QStringLiteral("the port has gone");
            warn(port_gone(c, label));
            return MeterEnd::line_gone;
        }
        const QString what = what_came(c);
        if (what.isEmpty())
            warn(QStringLiteral("%1: no answer (its serial number not read after %2 request%3): meter unreachable, "
                                "next meter")
                     .arg(label)
                     .arg(c.options.repeats)
                     .arg(c.options.repeats == 1 ? "" : "s"));
        else
            warn(QStringLiteral("%1: its serial number not read after %2 request%3%4; next meter")
                     .arg(label)
                     .arg(c.options.repeats)
                     .arg(QLatin1String(c.options.repeats == 1 ? "" : "s"), what));
        return MeterEnd::incomplete;
    }
    QElapsedTimer since_clock;
    const ClockReading clock = read_clock();
    since_clock.start();
    if (clock.outcome != ClockReading::Outcome::ok) {
        warn(clock.outcome == ClockReading::Outcome::invalid
                 ? QStringLiteral("%1 (serial %2): its clock holds no date; set it, then collect again")
                       .arg(label)
                       .arg(*serial)
                 : QStringLiteral("%1 (serial %2): its clock not read").arg(label).arg(*serial));
        return MeterEnd::incomplete;
    }
    c.clock = clock.seconds;
    say(QStringLiteral("%1: serial %2, clock %3").arg(label).arg(*serial).arg(date_text(clock.seconds)));
    // Two meters reporting one serial number would have their records merged under it: the second found in this
    // run, on any of its lines, is named and nothing of it stored.
    const QString place = QStringLiteral("[%1] address %2").arg(escaped(c.line.name)).arg(address);
    QString owner, error;
    const std::optional<bool> ours = c.store.claim(c.run, *serial, place, &owner, &error);
    if (!ours) {
        warn(without_password(
            QStringLiteral("%1: the store %2 cannot be written: %3").arg(label, c.store.location(), error),
            c.location));
        return MeterEnd::store_failed;
    }
    if (!*ours) {
        warn(QStringLiteral("%1: serial %2 is also the serial number of the meter at %3 in this run: two meters report "
                            "one serial number, so nothing of this one is stored; set them apart, then collect again")
                 .arg(label)
                 .arg(*serial)
                 .arg(owner));
        return MeterEnd::incomplete;
    }
    QStringList summaries;
    bool conflicts = false;
    for (int archive : c.line.archives) {
        QString done_text;
        const MeterEnd end = collect_archive(c, address, *serial, archive, clock, since_clock, done_text);
        if (end == MeterEnd::not_all_held)
            conflicts = true;
        else if (end != MeterEnd::complete)
            return end;
        summaries << done_text;
    }
    keep_formulas(c, *serial);
    say(QStringLiteral("%1 (serial %2): done, %3, %4 s")
            .arg(label)
            .arg(*serial)
            .arg(summaries.join(QStringLiteral(", ")))
            .arg(static_cast<double>(took.elapsed()) / 1000.0, 0, 'f', 1));
    return conflicts ? MeterEnd::not_all_held : MeterEnd::complete;
}

const char* end_word(MeterEnd end) {
    return end == MeterEnd::complete ? "complete" : end == MeterEnd::interrupted ? "stopped" : "incomplete";
}

// The meter just collected (or not) as the --json summary shows it: the periods the store still lacks of each of its
// archives, known once its serial number and clock were read.
QJsonObject meter_summary(Collector& c, int address, const char* status) {
    QJsonValue lacking = QJsonValue::Null;
    if (c.serial && c.clock) {
        QJsonArray periods;
        bool known = true;
        for (int archive : c.line.archives) {
            QString error;
            const auto missing =
                c.store.missing(*c.serial, archive, closed_periods(archive, c.line.from, *c.clock), &error);
            if (!missing) {
                known = false;
                break;
            }
            for (const long long period : *missing) periods.append(summary::period(archive, period));
        }
        if (known) lacking = periods;
    }
    return {{QStringLiteral("line"), c.line.name},
            {QStringLiteral("port"), c.line.port},
            {QStringLiteral("address"), address},
            {QStringLiteral("serial"), c.serial ? QJsonValue(static_cast<qint64>(*c.serial)) : QJsonValue()},
            {QStringLiteral("status"), QLatin1String(status)},
            {QStringLiteral("records"), c.stored},
            {QStringLiteral("lacking"), lacking},
            {QStringLiteral("message"), summary::last_told()}};
}

// One line, its meters in turn, in this process.
int collect_line(const FleetLine& line, const LinkOptions& options, store::Store& store, const QString& location,
                 const QString& run) {
    QString error;
    if (!load_library(&error)) return refuse(error);
    Collector c{line, options, store, location, interrupts(), run, {}, false, {}, {}, 0};
    QStringList incomplete;
    bool interrupted = false;
    bool refused = false;
    for (int address : line.addresses) {
        c.serial.reset();
        c.clock.reset();
        c.stored = 0;
        if (interrupted || !c.line_gone.isEmpty() || c.interrupts.arrived()) {
            interrupted = interrupted || c.line_gone.isEmpty();
            incomplete << QString::number(address);
            warn(QStringLiteral("address %1: not collected (%2)")
                     .arg(address)
                     .arg(c.line_gone.isEmpty() ? QStringLiteral("stopped") : c.line_gone));
            if (summary::wanted())
                summary::meter(meter_summary(c, address, c.line_gone.isEmpty() ? "stopped" : "incomplete"));
            continue;
        }
        const MeterEnd end = collect_meter(c, address);
        if (summary::wanted()) summary::meter(meter_summary(c, address, end_word(end)));
        switch (end) {
        case MeterEnd::complete: break;
        case MeterEnd::line_refused: refused = true; [[fallthrough]];
        case MeterEnd::not_all_held:
        case MeterEnd::incomplete:
        case MeterEnd::line_gone: incomplete << QString::number(address); break;
        case MeterEnd::interrupted:
            incomplete << QString::number(address);
            interrupted = true;
            break;
        case MeterEnd::store_failed:
            close_line();
            warn(QStringLiteral("collecting stopped: the store cannot be written"));
            return exit_refused;
        }
    }
    close_line();
    if (incomplete.isEmpty()) {
        say(QStringLiteral("every meter collected completely (%1)").arg(line.addresses.size()));
        return exit_complete;
    }
    warn(QStringLiteral("%1 of %2 meters not collected completely: address %3")
             .arg(incomplete.size())
             .arg(line.addresses.size())
             .arg(incomplete.join(QStringLiteral(", "))));
    return interrupted ? c.interrupts.status() : refused ? exit_refused : exit_incomplete;
}

// Each line by a process of its own (the device library holds one line per process), all at once.
int collect_lines(const QString& fleet, const std::vector<FleetLine>& lines, const QString& location,
                  const QStringList& shared) {
    qputenv(store_variable, location.toUtf8());
    qputenv(run_variable, new_run_name().toUtf8());
    std::vector<LineWorker> workers;
    QStringList names;
    for (const FleetLine& line : lines) {
        // Shown escaped; asked for by the name as the file has it.
        workers.push_back({escaped(line.name), QStringList{QStringLiteral("collect"), fleet, QStringLiteral("--line"),
                                                           line.name, from_environment} +
                                                   shared});
        names << escaped(line.name);
    }
    const std::vector<WorkerEnd> ends = run_line_workers(workers, interrupts());
    qunsetenv(store_variable);
    qunsetenv(run_variable);
    const LinesOutcome outcome = lines_outcome(ends, names, QStringLiteral("some meter not collected completely"),
                                               QStringLiteral("stopped: its port, store or library failed, see above"));
    return conclude_lines(outcome, lines.size(), "collected");
}

}  // namespace

int run_collect(const QStringList& args) {
    const QString see = QStringLiteral(" (see tamris-cli collect --help)");
    QString error;
    const auto parsed = read_options(args, options(), &error);
    if (!parsed) return refuse(error + see);
    if (parsed->has(QStringLiteral("--help"))) {
        std::fputs(command_help(help_head, options(), help_tail).c_str(), stdout);
        return exit_complete;
    }
    if (parsed->words.isEmpty()) return refuse(QStringLiteral("a fleet file is required") + see);
    if (parsed->words.size() > 1) return refuse(QStringLiteral("unexpected \"%1\"").arg(parsed->words[1]) + see);
    LinkOptions timing;
    if (!line_timing(*parsed, timing, &error)) return refuse(error);
    const QString fleet = parsed->words.front();
    auto lines = read_fleet(fleet, &error);
    if (!lines) return refuse(error);
    if (parsed->has(QStringLiteral("--line"))) {
        const QString name = parsed->values[QStringLiteral("--line")];
        std::erase_if(*lines, [&](const FleetLine& line) { return line.name != name; });
        if (lines->empty()) return refuse(QStringLiteral("%1 has no line [%2]").arg(fleet, escaped(name)));
    }
    const QString location = parsed->has(from_environment)         ? qEnvironmentVariable(store_variable)
                             : parsed->has(QStringLiteral("--db")) ? parsed->values[QStringLiteral("--db")]
                                                                   : store::local_store_path();
    if (location.isEmpty()) return refuse(QStringLiteral("--db needs a SQLite file or a postgresql:// URI"));
    // Opened here first, also for several lines: a store that cannot be opened or made stops the run before any
    // meter is asked, and its tables are there before the lines write at once.
    auto store = open_store(location, &error);
    if (!store) return refuse(error);
    if (lines->size() == 1) {
        const QString run = parsed->has(from_environment) ? qEnvironmentVariable(run_variable) : new_run_name();
        return collect_line(lines->front(), timing, *store, location, run.isEmpty() ? new_run_name() : run);
    }
    store.reset();
    // Every option a line's process needs as it was given; the store and the line are its own.
    QStringList shared;
    for (const Option& option : options()) {
        const QString name = QLatin1String(option.name);
        if (name == QLatin1String("--db") || name == QLatin1String("--line") || !parsed->has(name)) continue;
        shared << name;
        if (option.value != nullptr) shared << parsed->values[name];
    }
    return collect_lines(fleet, *lines, location, shared);
}

}  // namespace tamris::cli
