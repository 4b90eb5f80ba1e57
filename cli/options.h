// Command-line options of the companion's subcommands, and the link to one meter that most of them open: the same
// settings as the connection tab, checked the same way, and the same session opening the meter.
#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "link/command_line.h"
#include "cli/exit_status.h"
#include "link/session.h"

namespace tamris::cli {

// The shared pieces of the commands' option tables (cli/arguments.h); a command puts its own rows among them.

// The line every bus command opens: --port and --baud, then exchange_options(). A new setting of the line is a row
// in one of these tables, a field of LinkOptions and its reading in link_options().
const Options& line_options();
// How each exchange is made, for every command that talks to meters, collect too (whose ports and rates come from
// its fleet file): --reply-timeout, --repeats.
const Options& exchange_options();
// Every command's own: -h/--help and -q/--quiet.
const Options& common_options();
// --json, on the commands that end with a summary for scripts (archive, collect, export, config diff).
const Options& json_option();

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
// The options of exchange_options() (--reply-timeout, --repeats, --rts, --rts-delay; and --baud, when given) alone
// into `out`, for a command whose ports come from elsewhere.
bool line_timing(const ParsedArgs& args, LinkOptions& out, QString* error);

// A command's arguments read against `options`: -q and --json applied, and unless --help was asked for (which `help`
// says), no other words, the line's options (when the table has --port) and each of `required` given. None, with the
// refusal in `error`, otherwise.
struct CommandArgs {
    ParsedArgs parsed;
    LinkOptions line;
    bool help = false;
};
std::optional<CommandArgs> command_args(const QStringList& args, const Options& options, const QStringList& required,
                                        QString* error);
// `args` read against `options` with -q and --json applied (--json also when the line is refused, so a script still
// gets its summary); none, with the refusal in `error`.
std::optional<ParsedArgs> read_options(const QStringList& args, const Options& options, QString* error);

// A --port as typed, as the device library takes it: a serial path as it is, a gateway HOST:PORT with its scheme
// (tcp://, or modbus-tcp:// on 502). None, with the refusal in `error`, for an empty text or a gateway address
// that is not one.
std::optional<QString> port_option(const QString& typed, QString* error);
// A command's --help: `head` (usage and what it does), its option list from `options`, then `tail`.
std::string command_help(const char* head, const Options& options, const char* tail);
// Whether two ports reach one line: a gateway by its host (in any case) and port, whatever the framing, for it serves
// one client; a serial port by the file its path comes to (a symlink or a by-id name too).
bool same_line(const QString& a, const QString& b);

// A date as the command line takes it (see link/dates.h, typed_date_text): DD/MM/YY HH:MM:SS, YYYY-MM-DD HH:MM:SS,
// YYYY-MM-DD, DD.MM.YYYY; device seconds, or none.
std::optional<long long> date_option(const QString& text);
// The forms date_option() takes, for a refusal: "DD/MM/YY HH:MM:SS or YYYY-MM-DD[ HH:MM:SS] (e.g. ...)".
QString date_forms();

// An archive by its name in the commands' options and the fleet file (hourly, daily, monthly), and back.
std::optional<int> archive_kind(const QString& name);
const char* archive_name(int kind);
// A device time as DD/MM/YY HH:MM:SS.
QString date_text(long long seconds);

// A line on standard error at once, each whole among the lines' workers: say() for progress and what was done, left
// out under -q; warn() for warnings and errors, always. Either is the run's last message for the --json summary.
void say(const QString& text);
void warn(const QString& text);
// -q: stderr keeps warnings and errors alone (progress bars included).
void set_quiet(bool quiet);
bool quiet();
// "tamris-cli COMMAND: text" warned; the status of a refused command, 2.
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
    // exit_complete when open; with a message, exit_refused when the library or the port fails, exit_incomplete
    // when the meter does not answer or gives no identification.
    int open(const LinkOptions& options, int address, QString* error);
    const std::string& identification() const { return identification_; }

private:
    bool open_ = false;
    std::string identification_;
};

// The device library beside the executable (c_files/main.so), else where the package installs it beside the window
// program (../lib/tamris-monitor/c_files/main.so), else in the working directory, as the program has it.
bool load_library(QString* error);

}  // namespace tamris::cli
