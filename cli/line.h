// The line the companion talks over: the device library found beside the program, the link options every command
// shares (--port, --baud, --reply-timeout, --repeats) and opening the link with them.
#pragma once
#include <QString>
#include <QStringList>

namespace tamris::cli {

struct LineOptions {
    QString port;
    int baud = 19200;            // the connection tab's defaults
    double reply_timeout = 2.0;  // seconds, more than 0 and less than 10
    double byte_timeout = 0.02;  // seconds
    int repeats = 1;             // calls per request before it counts as failed
};

// Takes the line option at args[at] and its value, moving `at` past them. False when args[at] is no line option;
// true with `error` set when it is one with a bad or missing value. "--name value" and "--name=value" both do.
bool take_line_option(const QStringList& args, int& at, LineOptions& options, QString& error);
inline constexpr const char* line_options_help =
    "  --port P           serial port of the RS-485 line, e.g. /dev/ttyUSB0 (required)\n"
    "  --baud N           line rate, 1200..115200 (default 19200)\n"
    "  --reply-timeout S  seconds to wait for a reply, more than 0 and less than 10 (default 2.0)\n"
    "  --repeats N        requests per value before it counts as not read, 1 or more (default 1)\n";

// The value of option `name` at args[at] ("--name value" or "--name=value"); moves `at` to the value. None when
// args[at] is another option; an empty optional string with `error` set when the value is missing.
bool take_value(const QStringList& args, int& at, const char* name, QString& value, QString& error);

// Loads c_files/main.so from beside the program (the build tree), or from where the package installs it.
bool load_library(QString& error);
// Opens the line for `address` with `options`, the repeats included; false with the reason.
bool open_line(const LineOptions& options, int address, QString& error);
void close_line();
// True when the port has gone since it was opened (adapter unplugged): every later request fails at once.
bool line_lost();

}  // namespace tamris::cli
