#include "cli/options.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "link/config.h"
#include "link/device_library.h"
#include "link/number_text.h"

namespace tamris::cli {

std::optional<ParsedArgs> parse_args(const QStringList& args, const QStringList& with_value, const QStringList& flags,
                                     QString* error) {
    ParsedArgs out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args[i];
        if (!word.startsWith(QLatin1String("--")) || word == QLatin1String("--")) {
            out.words << word;
            continue;
        }
        if (out.has(word)) {
            *error = QStringLiteral("option %1 is given twice").arg(word);
            return std::nullopt;
        }
        if (flags.contains(word)) {
            out.flags.insert(word);
        } else if (with_value.contains(word)) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("option %1 needs a value").arg(word);
                return std::nullopt;
            }
            out.values.insert(word, args[++i]);
        } else {
            *error = QStringLiteral("unknown option %1").arg(word);
            return std::nullopt;
        }
    }
    return out;
}

std::optional<int> bus_address(const QString& text) {
    const auto value = parse_whole(text.toStdString());
    if (!value || *value < 1 || *value > 247) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<CommandArgs> command_args(const QStringList& args, const QStringList& with_value, QStringList flags,
                                        const QStringList& required, QString* error) {
    flags << QStringLiteral("--help");
    auto parsed = parse_args(args, link_option_names + with_value, flags, error);
    if (!parsed) return std::nullopt;
    CommandArgs out{*parsed, {}, parsed->has(QStringLiteral("--help"))};
    if (out.help) return out;
    if (!parsed->words.isEmpty()) {
        *error = QStringLiteral("unexpected \"%1\"").arg(parsed->words.front());
        return std::nullopt;
    }
    const auto line = link_options(*parsed, error);
    if (!line) return std::nullopt;
    out.line = *line;
    for (const QString& name : required)
        if (!parsed->values.contains(name)) {
            *error = QStringLiteral("%1 is required").arg(name);
            return std::nullopt;
        }
    return out;
}

std::optional<LinkOptions> link_options(const ParsedArgs& args, QString* error) {
    LinkOptions out;
    out.port = args.values.value(QStringLiteral("--port"));
    if (out.port.isEmpty()) {
        *error = QStringLiteral("--port is required (the serial port of the RS-485 adapter, e.g. /dev/ttyUSB0)");
        return std::nullopt;
    }
    if (args.values.contains(QStringLiteral("--baud"))) {
        const auto baud = parse_whole(args.values[QStringLiteral("--baud")].toStdString());
        static constexpr long long rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        if (!baud || std::find(std::begin(rates), std::end(rates), *baud) == std::end(rates)) {
            *error = QStringLiteral("--baud must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
            return std::nullopt;
        }
        out.baud = static_cast<int>(*baud);
    }
    if (args.values.contains(QStringLiteral("--reply-timeout"))) {
        const auto seconds = parse_number(args.values[QStringLiteral("--reply-timeout")].toStdString());
        if (!seconds || !(*seconds > 0 && *seconds < 10)) {
            *error = QStringLiteral("--reply-timeout must be a number of seconds above 0 and below 10");
            return std::nullopt;
        }
        out.reply_timeout = *seconds;
    }
    if (args.values.contains(QStringLiteral("--repeats"))) {
        const auto repeats = parse_whole(args.values[QStringLiteral("--repeats")].toStdString());
        if (!repeats || *repeats < 1 || *repeats > 100) {
            *error = QStringLiteral("--repeats must be a whole number from 1 to 100");
            return std::nullopt;
        }
        out.repeats = static_cast<int>(*repeats);
    }
    return out;
}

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

LineSettings line_settings(const LinkOptions& options, int address) {
    LineSettings line;
    line.port = QFile::encodeName(options.port).toStdString();
    line.address = address;
    line.baud = options.baud;
    line.reply_seconds = options.reply_timeout;
    line.byte_seconds = options.byte_timeout;
    line.repeats = options.repeats;
    return line;
}

QString line_error(const QString& port, LineResult result) {
    switch (result) {
    case LineResult::no_access: return QStringLiteral("no access to %1 (add yourself to the group dialout)").arg(port);
    case LineResult::no_such_port: return QStringLiteral("no such port %1").arg(port);
    case LineResult::not_a_serial_line: return QStringLiteral("%1 is no serial line").arg(port);
    default: return QStringLiteral("%1 could not be opened (code %2)").arg(port).arg(static_cast<int>(result));
    }
}

MeterLink::~MeterLink() {
    if (open_) close_line();
}

bool MeterLink::open(const LinkOptions& options, int address, QString* error) {
    if (!load_library(error)) return false;
    const MeterOpening opening = open_meter(line_settings(options, address));
    if (opening.line != LineResult::opened) {
        *error = line_error(options.port, opening.line);
        return false;
    }
    if (!opening.answered()) {
        *error = QStringLiteral("meter %1 on %2 does not answer").arg(address).arg(options.port);
        return false;
    }
    if (!opening.open()) {
        *error = QStringLiteral("meter %1 gave no identification").arg(address);
        return false;
    }
    open_ = true;
    identification_ = opening.identification_text();
    return true;
}

}  // namespace tamris::cli
