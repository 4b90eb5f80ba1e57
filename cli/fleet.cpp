/*
 * Turns a fleet file into its list of FleetLine values, stopping at the first thing wrong.
 * read_fleet opens the file, caps its size and hands the bytes to parse_fleet. parse_fleet runs
 * sections(), which splits the text into named sections of key/value pairs. It then runs line_of
 * on each section to check and convert the values, and finally refuses two sections on the same
 * port. Every check reports through one Refusal, which writes "FILE:LINE: why" into the caller's
 * error and yields std::nullopt, so a failed check can simply be returned. No partial list ever
 * comes back.
 */
#include "cli/fleet.h"

#include <sys/stat.h>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <map>

#include "archive/record.h"
#include "cli/options.h"
#include "cli/shown.h"
#include "link/dates.h"
#include "link/network_port.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

// Any key outside this list is refused by sections(), and the refusal lists these names for the
// user.
const QStringList known_keys = {QStringLiteral("port"),     QStringLiteral("addresses"), QStringLiteral("archives"),
                                QStringLiteral("from"),     QStringLiteral("baud"),      QStringLiteral("rts"),
                                QStringLiteral("rts-delay")};
// line_of checks these in each section before anything else; baud, rts and rts-delay may be left
// out.
const QStringList required_keys = {QStringLiteral("port"), QStringLiteral("addresses"), QStringLiteral("archives"),
                                   QStringLiteral("from")};

// The line number travels with the value so that a refusal in line_of can point at the value's own
// line rather than at the section heading.
struct Value {
    QString text;
    int line_number = 0;
};

// line_number is the line of the [NAME] heading; values holds each key of the section once.
struct Section {
    QString name;
    int line_number = 0;
    std::map<QString, Value> values;
};

// Every text from the file in a refusal goes through escaped(): a refusal is printed to the terminal.
class Refusal {
public:
    // Holds a reference to the file name, so a Refusal must not outlive the string it was built
    // from.
    Refusal(const QString& file, QString* error) : file_(file), error_(error) {}
    // Returning std::nullopt lets `return refuse(...)` end functions of any std::optional result
    // type, as sections, line_of and parse_fleet all do.
    std::nullopt_t operator()(int line_number, const QString& why) const {
        *error_ = QStringLiteral("%1:%2: %3").arg(escaped(file_)).arg(line_number).arg(why);
        return std::nullopt;
    }

private:
    const QString& file_;
    QString* error_;
};

// The sections and their keys, each key once in its section and each section once in the file.
std::optional<std::vector<Section>> sections(const QByteArray& text, const Refusal& refuse) {
    std::vector<Section> out;
    // Line numbers count from 1 in split order, and a CRLF file loses its '\r' just below, so the
    // numbers match an editor's.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        QByteArray bytes = lines[i];
        if (bytes.endsWith('\r')) bytes.chop(1);
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // "[]" is too short and "[x" lacks its bracket; "[ ]" passes this check but is refused
            // below once its name trims to empty.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return refuse(number, QStringLiteral("\"%1\" is no section heading [NAME]").arg(escaped(line)));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty()) return refuse(number, QStringLiteral("a section needs a name"));
            for (const Section& before : out)
                if (before.name == name)
                    return refuse(number, QStringLiteral("[%1] is there twice (also on line %2)")
                                              .arg(escaped(name))
                                              .arg(before.line_number));
            // Every KEY = VALUE until the next heading goes into this section, through out.back().
            out.push_back({name, number, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return refuse(number, QStringLiteral("\"%1\" is neither [NAME] nor KEY = VALUE").arg(escaped(line)));
        const QString key = line.left(equals).trimmed();
        // A comment may follow a value after blanks, as in the example of the help.
        QString value = line.mid(equals + 1).trimmed();
        // A mark counts only after a blank, so "/dev/ttyUSB0 ; serial" gives "/dev/ttyUSB0" but
        // "a;b" stays whole. A value that starts with the mark also stays whole. The break ends
        // the search for one mark only, so "1,2 # x ; y" loses "; y" first and then "# x", leaving
        // "1,2".
        for (const QLatin1Char mark : {QLatin1Char(';'), QLatin1Char('#')})
            for (qsizetype at = value.indexOf(mark); at >= 0; at = value.indexOf(mark, at + 1))
                if (at > 0 && value[at - 1].isSpace()) {
                    value = value.left(at).trimmed();
                    break;
                }
        // A key is checked here, after its value has been split off, so the refusal quotes the key
        // alone.
        if (out.empty())
            return refuse(number, QStringLiteral("\"%1\" comes before any [NAME] section").arg(escaped(key)));
        Section& section = out.back();
        if (!known_keys.contains(key))
            return refuse(number, QStringLiteral("unknown key \"%1\" (the keys are %2)")
                                      .arg(escaped(key), known_keys.join(QStringLiteral(", "))));
        if (const auto there = section.values.find(key); there != section.values.end())
            return refuse(number, QStringLiteral("\"%1\" is given twice in [%2] (also on line %3)")
                                      .arg(key, escaped(section.name))
                                      .arg(there->second.line_number));
        // An empty value such as "baud =" is still stored, and then fails the check for its key in
        // line_of.
        section.values[key] = {value, number};
    }
    return out;
}

// What a serial port's path is when it is no character device, or none when it is one (a serial port, a
// pseudo-terminal) or is not there at all.
std::optional<QString> not_a_device(const QString& path) {
    // stat follows symbolic links, so a link to a tty counts as a device. When stat fails, nothing
    // is reported here; line_of has already refused a path that does not exist.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISCHR(info.st_mode)) return std::nullopt;
    return S_ISDIR(info.st_mode)   ? QStringLiteral("a directory")
           : S_ISREG(info.st_mode) ? QStringLiteral("an ordinary file")
                                   : QStringLiteral("no device");
}

// Today's midnight as the meter counts time: the workstation's calendar date at 00:00:00.
long long today_start() {
    // Uses the workstation's local calendar date and the meter's own conversion, so it compares
    // directly with the seconds of `from`.
    const QDate today = QDate::currentDate();
    DateFields fields{};
    fields.day = today.day();
    fields.month = today.month();
    fields.year = today.year();
    return fields_to_seconds(fields);
}

// The earliest `from`: the two-digit year reads 69 to 99 as 1969 to 1999, which no meter of this kind has records of.
constexpr int earliest_year = 2000;

// Required keys are checked first, so each later values.at() on them finds its key.
std::optional<FleetLine> line_of(const Section& section, const Refusal& refuse) {
    FleetLine line;
    line.name = section.name;
    line.line_number = section.line_number;
    for (const QString& key : required_keys)
        if (!section.values.contains(key))
            return refuse(section.line_number, QStringLiteral("[%1] has no \"%2\"").arg(escaped(section.name), key));

    const Value& port = section.values.at(QStringLiteral("port"));
    QString why;
    const auto typed = port_option(port.text, &why);
    // Both an unparsable text and an empty one are refused with the same message.
    if (!typed || port.text.isEmpty())
        return refuse(port.line_number, QStringLiteral("port \"%1\" is no serial port or network gateway (HOST:PORT, "
                                                       "tcp://HOST:PORT, modbus-tcp://HOST:PORT)")
                                            .arg(escaped(port.text)));
    line.port = *typed;
    // A network gateway has no file on the disk, so only other port texts get the existence and
    // device checks.
    if (!names_network(QFile::encodeName(line.port).toStdString())) {
        if (!QFileInfo::exists(line.port))
            return refuse(port.line_number, QStringLiteral("no such port %1").arg(escaped(line.port)));
        // Refused here, before the store is made, rather than when the line's turn comes.
        if (const auto what = not_a_device(line.port))
            return refuse(
                port.line_number,
                QStringLiteral("port %1 is %2, not a serial port (e.g. /dev/ttyUSB0)").arg(escaped(line.port), *what));
    }

    const Value& addresses = section.values.at(QStringLiteral("addresses"));
    for (const QString& text : addresses.text.split(QLatin1Char(','))) {
        const QString part = text.trimmed();
        // Plain digits only: "+5" and "05" are 5 to one reader and something else to another (010 is 8 in octal).
        const bool plain = !part.isEmpty() && !part.startsWith(QLatin1Char('0')) &&
                           std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // bus_address decides the range; by the messages, anything outside 1..247 is refused.
        const auto address = plain ? bus_address(part) : std::nullopt;
        if (!address)
            return refuse(addresses.line_number,
                          plain || part.isEmpty()
                              ? QStringLiteral("\"%1\" is no bus address 1..247 (addresses = 1,2,5)").arg(escaped(part))
                              : QStringLiteral("\"%1\" is no bus address 1..247 as plain digits, without a sign or a "
                                               "leading zero (addresses = 1,2,5)")
                                    .arg(escaped(part)));
        // The list is short, so a linear scan finds a repeat; the first address of a pair is kept
        // and the second refused.
        for (int before : line.addresses)
            if (before == *address)
                return refuse(addresses.line_number, QStringLiteral("address %1 is given twice on the line [%2]")
                                                         .arg(*address)
                                                         .arg(escaped(section.name)));
        line.addresses.push_back(*address);
    }

    const Value& archives = section.values.at(QStringLiteral("archives"));
    for (const QString& part : archives.text.split(QLatin1Char(','))) {
        // A name archive_kind does not know becomes 0, which is then refused, so 0 never reaches
        // line.archives.
        const int kind = archive_kind(part.trimmed()).value_or(0);
        if (kind == 0)
            return refuse(archives.line_number,
                          QStringLiteral("\"%1\" is no archive (hourly, daily, monthly)").arg(escaped(part.trimmed())));
        for (int before : line.archives)
            if (before == kind)
                return refuse(archives.line_number, QStringLiteral("archive %1 is given twice").arg(part.trimmed()));
        line.archives.push_back(kind);
    }

    // A day, as the meter writes it or as ISO 8601 writes it, the one way the command line reads them both.
    const Value& from = section.values.at(QStringLiteral("from"));
    // These patterns only check the shape: "01/01/24" becomes "01/01/24 00:00:00" for
    // date_to_seconds, while "2024-01-01" goes through typed_date_text. Whether the day exists is
    // left to date_to_seconds.
    static const QRegularExpression meters_day(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d$"));
    static const QRegularExpression iso_day(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    const std::optional<std::string> program =
        meters_day.match(from.text).hasMatch() ? std::optional((from.text + QStringLiteral(" 00:00:00")).toStdString())
        : iso_day.match(from.text).hasMatch()  ? typed_date_text(from.text.toStdString())
                                               : std::nullopt;
    const auto seconds = program ? date_to_seconds(*program) : std::nullopt;
    if (!seconds)
        return refuse(from.line_number,
                      QStringLiteral("from \"%1\" is not a date DD/MM/YY or YYYY-MM-DD (e.g. 01/01/24 "
                                     "or 2024-01-01)")
                          .arg(escaped(from.text)));
    // A date in the future asks for nothing any meter has written yet, and one before 2000 (a year 69 to 99, read as
    // 1969 to 1999) for decades of records no meter has: both are typing slips.
    const DateFields day = seconds_to_fields(*seconds);
    // The date as read, shown in refusals so the user sees the century chosen: "01/01/85" appears
    // as "01.01.1985".
    const QString full = QStringLiteral("%1.%2.%3")
                             .arg(day.day, 2, 10, QLatin1Char('0'))
                             .arg(day.month, 2, 10, QLatin1Char('0'))
                             .arg(day.year);
    if (day.year < earliest_year)
        return refuse(from.line_number,
                      QStringLiteral("from \"%1\" is %2, before 2000 (two-digit years 69 to 99 are 1969 to 1999): give "
                                     "the oldest record wanted, from 01/01/00 on")
                          .arg(from.text, full));
    // The comparison is with today's midnight, so today's own date passes and tomorrow's is
    // refused.
    if (*seconds > today_start())
        return refuse(from.line_number, QStringLiteral("from \"%1\" is %2, in the future: give the oldest record "
                                                       "wanted, today or earlier")
                                            .arg(from.text, full));
    line.from = *seconds;

    // When baud is left out, the line keeps the FleetLine default of 19200.
    if (const auto baud = section.values.find(QStringLiteral("baud")); baud != section.values.end()) {
        const auto rate = parse_whole(baud->second.text.toStdString());
        if (!rate || !line_rate(*rate))
            return refuse(
                baud->second.line_number,
                QStringLiteral("baud \"%1\" is not one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200")
                    .arg(escaped(baud->second.text)));
        line.baud = static_cast<int>(*rate);
    }

    if (const auto rts = section.values.find(QStringLiteral("rts")); rts != section.values.end()) {
        const QString& level = rts->second.text;
        if (level != QLatin1String("up") && level != QLatin1String("down"))
            return refuse(rts->second.line_number,
                          QStringLiteral("rts \"%1\" is neither up nor down (RTS's level while a request is sent)")
                              .arg(escaped(level)));
        line.rts = level == QLatin1String("up") ? RtsMode::up : RtsMode::down;
    }
    // The rts check comes before the value check, so "rts-delay = x" in a section without rts is
    // refused for the missing rts. When left out, rts_delay stays -1.
    if (const auto delay = section.values.find(QStringLiteral("rts-delay")); delay != section.values.end()) {
        const auto usec = parse_whole(delay->second.text.toStdString());
        if (!line.rts)
            return refuse(delay->second.line_number,
                          QStringLiteral("rts-delay needs rts = up or rts = down in [%1]").arg(escaped(section.name)));
        if (!usec || *usec < 0 || *usec > 1000000)
            return refuse(delay->second.line_number,
                          QStringLiteral("rts-delay \"%1\" is not a whole number of microseconds from 0 to 1000000")
                              .arg(escaped(delay->second.text)));
        line.rts_delay = static_cast<int>(*usec);
    }
    return line;
}

}  // namespace

// Sections are converted and compared in file order. A port repeated by a later section is refused
// at that section's port line, naming the earlier section's heading line. same_line decides
// whether two port texts name one line.
std::optional<std::vector<FleetLine>> parse_fleet(const QByteArray& text, const QString& name, QString* error) {
    const Refusal refuse(name, error);
    const auto found = sections(text, refuse);
    if (!found) return std::nullopt;
    if (found->empty()) return refuse(1, QStringLiteral("no line in the file: one [NAME] section per line"));
    std::vector<FleetLine> out;
    for (const Section& section : *found) {
        auto line = line_of(section, refuse);
        if (!line) return std::nullopt;
        for (const FleetLine& before : out)
            if (same_line(before.port, line->port))
                return refuse(section.values.at(QStringLiteral("port")).line_number,
                              QStringLiteral("port %1 is the line of [%2] (line %3): a meter would be read twice")
                                  .arg(escaped(line->port), escaped(before.name))
                                  .arg(before.line_number));
        out.push_back(std::move(*line));
    }
    return out;
}

// The error names the path and the reason Qt gives when the file cannot be opened.
std::optional<std::vector<FleetLine>> read_fleet(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the fleet file %1: %2").arg(escaped(path), file.errorString());
        return std::nullopt;
    }
    // A fleet is a few hundred lines; anything far larger is not one.
    constexpr qint64 largest = 4 << 20;
    // 4 << 20 is 4194304 bytes. A larger file is refused before reading, and read(largest) never
    // takes more than that.
    if (file.size() > largest) {
        *error = QStringLiteral("%1 is too large for a fleet file").arg(escaped(path));
        return std::nullopt;
    }
    return parse_fleet(file.read(largest), path, error);
}

}  // namespace tamris::cli
