#include "cli/line.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "link/config.h"
#include "link/device_library.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

// Seconds as the library takes them: whole seconds and microseconds.
struct Split {
    std::uint32_t seconds;
    std::uint32_t microseconds;
};
Split split(double seconds) {
    const auto total = static_cast<long long>(std::floor(seconds * 1e6 + 1e-6));
    return {static_cast<std::uint32_t>(total / 1000000), static_cast<std::uint32_t>(total % 1000000)};
}

}  // namespace

bool take_value(const QStringList& args, int& at, const char* name, QString& value, QString& error) {
    const QString& arg = args[at];
    const QString option = QLatin1String(name);
    if (arg.startsWith(option + QLatin1Char('='))) {
        value = arg.mid(option.size() + 1);
        return true;
    }
    if (arg != option) return false;
    if (at + 1 >= args.size()) {
        error = option + QStringLiteral(" needs a value");
        return true;
    }
    value = args[++at];
    return true;
}

bool take_line_option(const QStringList& args, int& at, LineOptions& options, QString& error) {
    QString value;
    if (take_value(args, at, "--port", value, error)) {
        if (error.isEmpty() && value.isEmpty()) error = QStringLiteral("--port needs a port, e.g. /dev/ttyUSB0");
        options.port = value;
        return true;
    }
    if (take_value(args, at, "--baud", value, error)) {
        static const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        const auto n = parse_whole(value.toStdString());
        const bool known = n && std::find(std::begin(rates), std::end(rates), *n) != std::end(rates);
        if (error.isEmpty() && !known)
            error =
                QStringLiteral("--baud wants one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, got \"%1\"")
                    .arg(value);
        if (known) options.baud = static_cast<int>(*n);
        return true;
    }
    if (take_value(args, at, "--reply-timeout", value, error)) {
        const auto n = parse_number(value.toStdString());
        if (error.isEmpty() && !(n && *n > 0 && *n < 10))
            error = QStringLiteral("--reply-timeout wants seconds more than 0 and less than 10, got \"%1\"").arg(value);
        else if (n)
            options.reply_timeout = *n;
        return true;
    }
    if (take_value(args, at, "--repeats", value, error)) {
        const auto n = parse_whole(value.toStdString());
        if (error.isEmpty() && !(n && *n >= 1 && *n <= 1000))
            error = QStringLiteral("--repeats wants a whole number 1..1000, got \"%1\"").arg(value);
        else if (n)
            options.repeats = static_cast<int>(*n);
        return true;
    }
    return false;
}

bool load_library(QString& error) {
    if (device_library_loaded()) return true;
    const QString here = QCoreApplication::applicationDirPath();
    const QString candidates[] = {here + QStringLiteral("/c_files/main.so"),
                                  here + QStringLiteral("/../lib/tamris-monitor/c_files/main.so")};
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        std::string why;
        if (load_device_library(&why, QFile::encodeName(path).constData())) return true;
        error = QString::fromStdString(why);
        return false;
    }
    error = QStringLiteral("no device library: neither %1 nor %2 exists").arg(candidates[0], candidates[1]);
    return false;
}

bool open_line(const LineOptions& options, int address, QString& error) {
    const Split reply = split(options.reply_timeout);
    const Split byte = split(options.byte_timeout);
    const QByteArray port = QFile::encodeName(options.port);
    config::number_of_retries = options.repeats;
    const int code = with_library([&](const DeviceLibrary& library) {
        return library.build_server(address, port.constData(), options.baud, 'N', reply.seconds, reply.microseconds,
                                    byte.seconds, byte.microseconds);
    });
    switch (code) {
    case build_server_opened: return true;
    case build_server_no_access:
        error = QStringLiteral("no access to %1 (add yourself to the group dialout)").arg(options.port);
        break;
    case build_server_no_such_port: error = QStringLiteral("no such port %1").arg(options.port); break;
    case build_server_not_a_serial_line: error = QStringLiteral("%1 is no serial line").arg(options.port); break;
    default: error = QStringLiteral("%1 could not be opened (code %2)").arg(options.port).arg(code); break;
    }
    return false;
}

void close_line() {
    with_library([](const DeviceLibrary& library) { return library.close_connection(); });
}

bool line_lost() {
    return with_library([](const DeviceLibrary& library) { return library.port_lost ? library.port_lost() : 0; }) != 0;
}

}  // namespace tamris::cli
