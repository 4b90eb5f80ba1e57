/*
 * Reads the subcommands' shared options into LinkOptions and opens one meter with them.
 * command_args first runs read_options, which arms the --json summary and sets -q before anything
 * can be refused. It then runs link_options when the table has --port, which checks the port with
 * port_option and the timing with line_timing. MeterLink::open loads the device library, builds
 * LineSettings from those options and turns each failure of the line or the meter into a message
 * and an exit status. say() and warn() share one path to standard error that also records the
 * run's last message for the summary.
 */
#include "cli/options.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/shown.h"
#include "cli/summary.h"

#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "link/network_port.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

// Indexed by kind minus one: archive_kind() gives hourly 1, daily 2, monthly 3, and archive_name()
// reads the same slots back, so its kind must be 1 to 3.
const char* const archive_names[] = {"hourly", "daily", "monthly"};

}  // namespace

// The match is exact and case-sensitive, so "Daily" gives none, as does any name not in the table.
std::optional<int> archive_kind(const QString& name) {
    for (int k = 0; k < 3; ++k)
        if (name == QLatin1String(archive_names[k])) return k + 1;
    return std::nullopt;
}

const char* archive_name(int kind) { return archive_names[kind - 1]; }

QString date_text(long long seconds) { return QString::fromStdString(seconds_to_date(seconds)); }

namespace {

bool quiet_ = false;

// The summary is told before printing, and stderr is flushed, so each line leaves at once and the
// --json summary's last message is the last one printed.
void put(const QString& text) {
    summary::told(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

// Under -q the text still goes to the summary, so the --json summary's last message is the same
// whether the run was quiet or not.
void say(const QString& text) {
    if (quiet_)
        summary::told(text);
    else
        put(text);
}

void warn(const QString& text) { put(text); }

void set_quiet(bool quiet) { quiet_ = quiet; }
bool quiet() { return quiet_; }

int command_refused(const char* command, const QString& text) {
    warn(QStringLiteral("tamris-cli %1: ").arg(QLatin1String(command)) + text);
    return exit_refused;
}

// Text that parse_whole() does not read as a whole number gives none, as do 0 and anything above
// 247.
std::optional<int> bus_address(const QString& text) {
    const auto value = parse_whole(text.toStdString());
    if (!value || *value < 1 || *value > 247) return std::nullopt;
    return static_cast<int>(*value);
}

// Built once, on the first call: the two rows of the line itself followed by every row of
// exchange_options(), so a command taking line_options() also takes --reply-timeout, --repeats,
// --rts and --rts-delay.
const Options& line_options() {
    static const Options rows =
        Options{
            {"--port", 'p', "P",
             "the line (required): a serial port of an RS-485 adapter, e.g. /dev/ttyUSB0;\n"
             "tcp://HOST:PORT, RTU over TCP through a transparent gateway (HOST:PORT alone means it);\n"
             "or modbus-tcp://HOST:PORT, a Modbus TCP gateway, the address as its unit id\n"
             "(HOST:502 alone means it); --baud means nothing for a network port"},
            {"--baud", 0, "N", "line rate, 1200..115200 (default 19200)"},
        } +
        exchange_options();
    return rows;
}

// The four rows that line_timing() reads, for a command whose ports and rates come from elsewhere
// as well as for one with --port.
const Options& exchange_options() {
    static const Options rows = {
        {"--reply-timeout", 0, "S", "seconds to wait for a reply, above 0 and below 10 (default 2)"},
        {"--repeats", 0, "N", "requests of each record or value before it counts as not read, 1 to 100 (default 1)"},
        {"--rts", 0, "up|down",
         "for an RS-485 adapter that sends only while the workstation sets RTS: RTS up (or down)\n"
         "while a request is sent; leave it out when the adapter switches by itself (most do);\n"
         "a network port ignores it"},
        {"--rts-delay", 0, "US",
         "how long RTS is held before a request and after it, microseconds (default: one\n"
         "character's time at the rate)"},
    };
    return rows;
}

const Options& common_options() {
    static const Options rows = {
        {"--quiet", 'q', nullptr,
         "standard error keeps warnings and errors alone: no progress, nothing said of\n"
         "what went well"},
        {"--help", 'h', nullptr, "this text"},
    };
    return rows;
}

const Options& json_option() {
    static const Options rows = {
        {"--json", 0, nullptr,
         "a summary for scripts on standard output when the command ends, one JSON object on one\n"
         "line: the exit status and its word, the last message, and per meter its status, records,\n"
         "the periods lacking from what was written, and its message"},
    };
    return rows;
}

// The --json lookup goes by the table, so a command without that row never arms the summary. When
// parsing fails, mentions() scans the raw words for --json instead, so a script still gets a
// summary of the refusal.
std::optional<ParsedArgs> read_options(const QStringList& args, const Options& options, QString* error) {
    const bool json = std::any_of(options.begin(), options.end(),
                                  [](const Option& o) { return std::string_view(o.name) == "--json"; });
    auto parsed = parse_options(args, options, error);
    if (json && (parsed ? parsed->has(QStringLiteral("--json")) : mentions(args, "--json"))) summary::want();
    if (parsed) set_quiet(parsed->has(QStringLiteral("--quiet")));
    return parsed;
}

// The checks run in order: the parse, then --help, then stray words, then the line's options, then
// `required`. Because --help returns early, "archive --help extra" still yields help, and only the
// first problem found goes into `error`.
std::optional<CommandArgs> command_args(const QStringList& args, const Options& options, const QStringList& required,
                                        QString* error) {
    auto parsed = read_options(args, options, error);
    if (!parsed) return std::nullopt;
    CommandArgs out{*parsed, {}, parsed->has(QStringLiteral("--help"))};
    if (out.help) return out;
    if (!parsed->words.isEmpty()) {
        *error = QStringLiteral("unexpected \"%1\"").arg(parsed->words.front());
        return std::nullopt;
    }
    // A table without --port leaves `line` at LinkOptions' defaults, 19200 baud and a 2 second
    // reply time-out, for the command to fill as it needs.
    const bool takes_port = std::any_of(options.begin(), options.end(),
                                        [](const Option& o) { return std::string_view(o.name) == "--port"; });
    if (takes_port) {
        const auto line = link_options(*parsed, error);
        if (!line) return std::nullopt;
        out.line = *line;
    }
    for (const QString& name : required)
        if (!parsed->values.contains(name)) {
            *error = QStringLiteral("%1 is required").arg(name);
            return std::nullopt;
        }
    return out;
}

std::optional<LinkOptions> link_options(const ParsedArgs& args, QString* error) {
    LinkOptions out;
    if (!args.values.contains(QStringLiteral("--port"))) {
        *error = QStringLiteral(
            "--port is required (the serial port of the RS-485 adapter, e.g. /dev/ttyUSB0, or a "
            "network gateway HOST:PORT)");
        return std::nullopt;
    }
    const auto port = port_option(args.values[QStringLiteral("--port")], error);
    if (!port) return std::nullopt;
    out.port = *port;
    if (!line_timing(args, out, error)) return std::nullopt;
    return out;
}

bool line_rate(long long baud) {
    static constexpr long long rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates);
}

// Each option overwrites its field only when given, so what `out` already held, defaults or a
// caller's values, stands for the rest. The first bad option stops the reading with `out` partly
// filled.
bool line_timing(const ParsedArgs& args, LinkOptions& out, QString* error) {
    if (args.values.contains(QStringLiteral("--baud"))) {
        const auto baud = parse_whole(args.values[QStringLiteral("--baud")].toStdString());
        if (!baud || !line_rate(*baud)) {
            *error = QStringLiteral("--baud must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
            return false;
        }
        out.baud = static_cast<int>(*baud);
    }
    if (args.values.contains(QStringLiteral("--reply-timeout"))) {
        const auto seconds = parse_number(args.values[QStringLiteral("--reply-timeout")].toStdString());
        // Written as a negation so that a value comparing false both ways, such as NaN, is refused
        // too; 0 and 10 themselves are refused.
        if (!seconds || !(*seconds > 0 && *seconds < 10)) {
            *error = QStringLiteral("--reply-timeout must be a number of seconds above 0 and below 10");
            return false;
        }
        out.reply_timeout = *seconds;
    }
    if (args.values.contains(QStringLiteral("--repeats"))) {
        const auto repeats = parse_whole(args.values[QStringLiteral("--repeats")].toStdString());
        if (!repeats || *repeats < 1 || *repeats > 100) {
            *error = QStringLiteral("--repeats must be a whole number from 1 to 100");
            return false;
        }
        out.repeats = static_cast<int>(*repeats);
    }
    if (args.values.contains(QStringLiteral("--rts"))) {
        const QString level = args.values[QStringLiteral("--rts")];
        if (level != QLatin1String("up") && level != QLatin1String("down")) {
            *error = QStringLiteral("--rts wants up or down (RTS's level while a request is sent), got \"%1\"")
                         .arg(escaped(level));
            return false;
        }
        out.rts = level == QLatin1String("up") ? RtsMode::up : RtsMode::down;
    }
    if (args.values.contains(QStringLiteral("--rts-delay"))) {
        const auto delay = parse_whole(args.values[QStringLiteral("--rts-delay")].toStdString());
        if (!delay || *delay < 0 || *delay > 1000000) {
            *error = QStringLiteral("--rts-delay must be a whole number of microseconds from 0 to 1000000");
            return false;
        }
        // The options come from a map, not in typed order, so "--rts-delay 500 --rts up" passes as
        // well: --rts was applied above.
        if (out.rts == RtsMode::none) {
            *error = QStringLiteral("--rts-delay needs --rts up or --rts down");
            return false;
        }
        out.rts_delay = static_cast<int>(*delay);
    }
    return true;
}

bool same_line(const QString& a, const QString& b) {
    const auto gateway = [](const QString& port) { return network_port(QFile::encodeName(port).toStdString()); };
    const auto ga = gateway(a), gb = gateway(b);
    if (ga || gb)
        return ga && gb && ga->port == gb->port &&
               QString::fromStdString(ga->host).compare(QString::fromStdString(gb->host), Qt::CaseInsensitive) == 0;
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return a == b || (!ca.isEmpty() && ca == cb);
}

std::optional<QString> port_option(const QString& typed, QString* error) {
    // link_port() works on local 8-bit bytes, so the text goes through encodeName() and back; an
    // empty result is refused below.
    const QString port = QFile::decodeName(link_port(QFile::encodeName(typed).toStdString()).c_str());
    if (port.isEmpty()) {
        *error = QStringLiteral(
            "--port is required (the serial port of the RS-485 adapter, e.g. /dev/ttyUSB0, or a "
            "network gateway HOST:PORT)");
        return std::nullopt;
    }
    const std::string bytes = QFile::encodeName(port).toStdString();
    // A text that names_network() takes for a gateway but network_port() cannot read, such as one
    // whose port lies outside 1 to 65535, is refused rather than tried as a serial path.
    if (names_network(bytes) && !network_port(bytes)) {
        *error = QStringLiteral(
                     "--port \"%1\" is no network port: tcp://HOST:PORT or modbus-tcp://HOST:PORT, the "
                     "port 1 to 65535 (an IPv6 address in brackets)")
                     .arg(typed);
        return std::nullopt;
    }
    return port;
}

std::string command_help(const char* head, const Options& options, const char* tail) {
    return std::string(head) + "options:\n" + option_help(options) + tail;
}

std::optional<long long> date_option(const QString& text) {
    // Two steps: typed_date_text() brings the trimmed typed form to the program's own, then
    // date_to_seconds() turns that into device seconds; either failing gives none.
    const auto program = typed_date_text(text.trimmed().toStdString());
    return program ? date_to_seconds(*program) : std::nullopt;
}

QString date_forms() {
    return QStringLiteral(
        "DD/MM/YY HH:MM:SS or YYYY-MM-DD HH:MM:SS, the time left out for midnight (e.g. \"01/03/24 00:00:00\" or "
        "\"2024-03-01\")");
}

// Returns at once when the library is already loaded, so each command may call it freely. The
// first path that exists wins; config::so_file is tried without an existence check, and the error
// names whichever path was chosen.
bool load_library(QString* error) {
    if (device_library_loaded()) return true;
    const QString here = QCoreApplication::applicationDirPath();
    const QString beside = here + QStringLiteral("/c_files/main.so");
    // Installed, the program lies in bin/ and the library where the window program has it.
    const QString installed = here + QStringLiteral("/../lib/tamris-monitor/c_files/main.so");
    const std::string path = QFileInfo::exists(beside)      ? beside.toStdString()
                             : QFileInfo::exists(installed) ? installed.toStdString()
                                                            : std::string(config::so_file);
    std::string why;
    if (load_device_library(&why, path.c_str())) return true;
    *error = QStringLiteral("cannot load the device library %1: %2")
                 .arg(QString::fromStdString(path), QString::fromStdString(why));
    return false;
}

// byte_timeout has no command-line option, so it keeps 0.02 seconds unless a caller changes it; an
// rts_delay of -1 is passed on as it is.
LineSettings line_settings(const LinkOptions& options, int address) {
    LineSettings line;
    line.port = QFile::encodeName(options.port).toStdString();
    line.address = address;
    line.baud = options.baud;
    line.reply_seconds = options.reply_timeout;
    line.byte_seconds = options.byte_timeout;
    line.repeats = options.repeats;
    line.rts = options.rts;
    line.rts_delay_usec = options.rts_delay;
    return line;
}

namespace {

// HOST:PORT of a gateway as people write it (an IPv6 host in brackets); the port as given if it names none.
QString gateway_text(const QString& port) {
    // A host with a colon is IPv6 and gets brackets: host ::1, port 502 gives "[::1]:502", while a
    // named host gives "gw:502".
    const auto gateway = network_port(QFile::encodeName(port).toStdString());
    if (!gateway) return port;
    const QString host = QString::fromStdString(gateway->host);
    return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(host)
        .arg(gateway->port);
}

}  // namespace

QString line_error(const QString& port, LineResult result) {
    switch (result) {
    case LineResult::no_access: return QStringLiteral("no access to %1 (add yourself to the group dialout)").arg(port);
    case LineResult::no_such_port: return QStringLiteral("no such port %1").arg(port);
    case LineResult::not_a_serial_line: return QStringLiteral("%1 is no serial line").arg(port);
    case LineResult::refused: return QStringLiteral("%1 refused the connection").arg(gateway_text(port));
    case LineResult::unreachable:
        return QStringLiteral("%1 did not answer the connection within the reply time-out").arg(gateway_text(port));
    case LineResult::no_rts: {
        // The detail is handed to strerror() as an errno; when it is 0 the message says the
        // library itself cannot switch RTS.
        const LinkFailure why = last_link_failure();
        return QStringLiteral(
                   "%1 cannot switch its RTS line for --rts (%2): a pseudo-terminal, or an adapter whose "
                   "driver has no modem control lines; leave --rts out if the adapter switches the "
                   "direction by itself")
            .arg(port, why.detail != 0 ? QString::fromLocal8Bit(std::strerror(why.detail))
                                       : QStringLiteral("the library cannot"));
    }
    default: return QStringLiteral("%1 could not be opened (code %2)").arg(port).arg(static_cast<int>(result));
    }
}

// open_ is set only after a complete opening, so a link whose open() failed or was never called
// closes nothing.
MeterLink::~MeterLink() {
    if (open_) close_line();
}

// Statuses follow where the trouble lies: library and port faults refuse the command
// (exit_refused), while a silent meter or one without identification counts as a record not read
// (exit_incomplete).
int MeterLink::open(const LinkOptions& options, int address, QString* error) {
    if (!load_library(error)) return exit_refused;
    const MeterOpening opening = open_meter(line_settings(options, address));
    // Past this check, silence is told in one of three ways: the probe read back 0 from
    // meter_probe_reg, the meter plainly did not answer, or failure_clause() of some other
    // failure.
    if (opening.line != LineResult::opened) {
        *error = line_error(options.port, opening.line);
        return exit_refused;
    }
    // A meter reached over a line that opened: its silence is met on the way, as a record not read is (the
    // opening has closed the line again).
    if (!opening.answered()) {
        *error = opening.probe.ok() ? QStringLiteral(
                                          "meter %1 on %2 answered with 0 in its address register (%3): is "
                                          "it an OKFL-310?")
                                          .arg(address)
                                          .arg(options.port)
                                          .arg(meter_probe_reg)
                 : plain_no_answer(options.port, opening.failure)
                     ? QStringLiteral("meter %1 on %2 does not answer").arg(address).arg(options.port)
                     : QStringLiteral("meter %1 on %2: %3")
                           .arg(address)
                           .arg(options.port, failure_clause(options.port, opening.failure));
        return exit_incomplete;
    }
    if (!opening.open()) {
        *error = QStringLiteral("meter %1 gave no identification").arg(address);
        return exit_incomplete;
    }
    open_ = true;
    identification_ = opening.identification_text();
    return exit_complete;
}

}  // namespace tamris::cli
