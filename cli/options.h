// Command-line options of the companion's subcommands, and the link to one meter that most of them open: the same
// settings as the connection tab, checked the same way, and the same session opening the meter.
#pragma once
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "link/session.h"

namespace tamris::cli {

// "--name value" and "--name" options, and the other words in order. Unknown options, a missing value and an
// option given twice (unless it is `repeatable`) are refused with a message naming them.
struct ParsedArgs {
    QMap<QString, QString> values;        // the first value of each option
    QMap<QString, QStringList> repeated;  // every value of a repeatable option, in the order given
    QSet<QString> flags;
    QStringList words;
    bool has(const QString& name) const { return values.contains(name) || flags.contains(name); }
};
std::optional<ParsedArgs> parse_args(const QStringList& args, const QStringList& with_value, const QStringList& flags,
                                     QString* error, const QStringList& repeatable = {});

// The connection options every bus subcommand takes: --port P, --baud N, --reply-timeout S, --repeats N, and for an
// RS-485 adapter that needs it, --rts up|down [--rts-delay US].
inline const QStringList link_option_names = {"--port",    "--baud", "--reply-timeout",
                                              "--repeats", "--rts",  "--rts-delay"};
struct LinkOptions {
    QString port;
    int baud = 19200;
    double reply_timeout = 2.0;  // seconds, as the connection tab starts
    double byte_timeout = 0.02;
    int repeats = 1;
    RtsMode rts = RtsMode::none;
    int rts_delay = -1;  // microseconds; -1 one character's time
};
std::optional<LinkOptions> link_options(const ParsedArgs& args, QString* error);
// A line rate the library takes: 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200.
bool line_rate(long long baud);
// --baud, --reply-timeout, --repeats and --rts (with --rts-delay) alone into `out`, for a command whose ports come
// from elsewhere.
bool line_timing(const ParsedArgs& args, LinkOptions& out, QString* error);
// A bus subcommand's arguments: the connection options and `with_value`, the `flags`, no other words, and each of
// `required` given (unless --help was asked for, which `help` says). None, with the refusal in `error`, otherwise.
struct CommandArgs {
    ParsedArgs parsed;
    LinkOptions line;
    bool help = false;
};
std::optional<CommandArgs> command_args(const QStringList& args, const QStringList& with_value, QStringList flags,
                                        const QStringList& required, QString* error,
                                        const QStringList& repeatable = {});
// A --port as typed, as the device library takes it: a serial path as it is, a gateway HOST:PORT with its scheme
// (tcp://, or modbus-tcp:// on 502). None, with the refusal in `error`, for an empty text or a gateway address
// that is not one.
std::optional<QString> port_option(const QString& typed, QString* error);
// `text` with its line "{port}" as the --port lines every bus subcommand's help has: the forms a port takes, and
// that the rate means nothing to a gateway.
std::string help_text(const char* text);
// Whether two ports reach one line: a gateway by its host (in any case) and port, whatever the framing, for it serves
// one client; a serial port by the file its path comes to (a symlink or a by-id name too).
bool same_line(const QString& a, const QString& b);
// The exit statuses of the commands that read many meters: every one done; some not; nothing done (refused);
// stopped by Ctrl-C or SIGTERM.
enum ExitStatus { exit_complete = 0, exit_incomplete = 1, exit_refused = 2, exit_interrupted = 130 };

// An archive by its name in the commands' options and the fleet file (hourly, daily, monthly), and back.
std::optional<int> archive_kind(const QString& name);
const char* archive_name(int kind);
// A device time as DD/MM/YY HH:MM:SS.
QString date_text(long long seconds);

// A line on standard error at once: the commands' progress and refusals, each whole among the lines' workers.
void say(const QString& text);
// "tamris-cli COMMAND: text" said; the status of a refused command, 2.
int command_refused(const char* command, const QString& text);

// A bus address 1 to 247.
std::optional<int> bus_address(const QString& text);

// The session's settings for the meter at `address` (or, for a line shared by several, the first of them).
LineSettings line_settings(const LinkOptions& options, int address);
// Why the line on `port` could not be opened.
QString line_error(const QString& port, LineResult result);

// An open link to the meter at `address`: the device library loaded, the meter opened as the connection tab opens
// it, and its identification text. Closed when it goes.
class MeterLink {
public:
    MeterLink() = default;
    MeterLink(const MeterLink&) = delete;
    MeterLink& operator=(const MeterLink&) = delete;
    ~MeterLink();
    // False with a message when the library, the port or the meter fails.
    bool open(const LinkOptions& options, int address, QString* error);
    const std::string& identification() const { return identification_; }

private:
    bool open_ = false;
    std::string identification_;
};

// The device library beside the executable (c_files/main.so), else where the package installs it beside the window
// program (../lib/tamris-monitor/c_files/main.so), else in the working directory, as the program has it.
bool load_library(QString* error);

}  // namespace tamris::cli
