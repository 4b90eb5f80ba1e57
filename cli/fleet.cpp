#include "cli/fleet.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <map>

#include "archive/record.h"
#include "cli/options.h"
#include "link/dates.h"
#include "link/network_port.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

const QStringList known_keys = {QStringLiteral("port"), QStringLiteral("addresses"), QStringLiteral("archives"),
                                QStringLiteral("from"), QStringLiteral("baud")};
const QStringList required_keys = {QStringLiteral("port"), QStringLiteral("addresses"), QStringLiteral("archives"),
                                   QStringLiteral("from")};

struct Value {
    QString text;
    int line_number = 0;
};

struct Section {
    QString name;
    int line_number = 0;
    std::map<QString, Value> values;
};

class Refusal {
public:
    Refusal(const QString& file, QString* error) : file_(file), error_(error) {}
    std::nullopt_t operator()(int line_number, const QString& why) const {
        *error_ = QStringLiteral("%1:%2: %3").arg(file_).arg(line_number).arg(why);
        return std::nullopt;
    }

private:
    const QString& file_;
    QString* error_;
};

// The sections and their keys, each key once in its section and each section once in the file.
std::optional<std::vector<Section>> sections(const QByteArray& text, const Refusal& refuse) {
    std::vector<Section> out;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        QByteArray bytes = lines[i];
        if (bytes.endsWith('\r')) bytes.chop(1);
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return refuse(number, QStringLiteral("\"%1\" is no section heading [NAME]").arg(line));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty()) return refuse(number, QStringLiteral("a section needs a name"));
            for (const Section& before : out)
                if (before.name == name)
                    return refuse(
                        number,
                        QStringLiteral("[%1] is there twice (also on line %2)").arg(name).arg(before.line_number));
            out.push_back({name, number, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) return refuse(number, QStringLiteral("\"%1\" is neither [NAME] nor KEY = VALUE").arg(line));
        const QString key = line.left(equals).trimmed();
        // A comment may follow a value after blanks, as in the example of the help.
        QString value = line.mid(equals + 1).trimmed();
        for (const QLatin1Char mark : {QLatin1Char(';'), QLatin1Char('#')})
            for (qsizetype at = value.indexOf(mark); at >= 0; at = value.indexOf(mark, at + 1))
                if (at > 0 && value[at - 1].isSpace()) {
                    value = value.left(at).trimmed();
                    break;
                }
        if (out.empty()) return refuse(number, QStringLiteral("\"%1\" comes before any [NAME] section").arg(key));
        Section& section = out.back();
        if (!known_keys.contains(key))
            return refuse(
                number,
                QStringLiteral("unknown key \"%1\" (the keys are %2)").arg(key, known_keys.join(QStringLiteral(", "))));
        if (const auto there = section.values.find(key); there != section.values.end())
            return refuse(number, QStringLiteral("\"%1\" is given twice in [%2] (also on line %3)")
                                      .arg(key, section.name)
                                      .arg(there->second.line_number));
        section.values[key] = {value, number};
    }
    return out;
}

std::optional<FleetLine> line_of(const Section& section, const Refusal& refuse) {
    FleetLine line;
    line.name = section.name;
    line.line_number = section.line_number;
    for (const QString& key : required_keys)
        if (!section.values.contains(key))
            return refuse(section.line_number, QStringLiteral("[%1] has no \"%2\"").arg(section.name, key));

    const Value& port = section.values.at(QStringLiteral("port"));
    QString why;
    const auto typed = port_option(port.text, &why);
    if (!typed || port.text.isEmpty())
        return refuse(port.line_number, QStringLiteral("port \"%1\" is no serial port or network gateway (HOST:PORT, "
                                                       "tcp://HOST:PORT, modbus-tcp://HOST:PORT)")
                                            .arg(port.text));
    line.port = *typed;
    if (!names_network(QFile::encodeName(line.port).toStdString()) && !QFileInfo::exists(line.port))
        return refuse(port.line_number, QStringLiteral("no such port %1").arg(line.port));

    const Value& addresses = section.values.at(QStringLiteral("addresses"));
    for (const QString& part : addresses.text.split(QLatin1Char(','))) {
        const auto address = bus_address(part.trimmed());
        if (!address)
            return refuse(addresses.line_number,
                          QStringLiteral("\"%1\" is no bus address 1..247 (addresses = 1,2,5)").arg(part.trimmed()));
        for (int before : line.addresses)
            if (before == *address)
                return refuse(
                    addresses.line_number,
                    QStringLiteral("address %1 is given twice on the line [%2]").arg(*address).arg(section.name));
        line.addresses.push_back(*address);
    }

    const Value& archives = section.values.at(QStringLiteral("archives"));
    for (const QString& part : archives.text.split(QLatin1Char(','))) {
        const int kind = archive_kind(part.trimmed()).value_or(0);
        if (kind == 0)
            return refuse(archives.line_number,
                          QStringLiteral("\"%1\" is no archive (hourly, daily, monthly)").arg(part.trimmed()));
        for (int before : line.archives)
            if (before == kind)
                return refuse(archives.line_number, QStringLiteral("archive %1 is given twice").arg(part.trimmed()));
        line.archives.push_back(kind);
    }

    const Value& from = section.values.at(QStringLiteral("from"));
    const auto seconds =
        from.text.size() == 8 ? date_to_seconds((from.text + QStringLiteral(" 00:00:00")).toStdString()) : std::nullopt;
    if (!seconds)
        return refuse(from.line_number,
                      QStringLiteral("from \"%1\" is not a date DD/MM/YY (e.g. 01/01/24)").arg(from.text));
    line.from = *seconds;

    if (const auto baud = section.values.find(QStringLiteral("baud")); baud != section.values.end()) {
        const auto rate = parse_whole(baud->second.text.toStdString());
        if (!rate || !line_rate(*rate))
            return refuse(
                baud->second.line_number,
                QStringLiteral("baud \"%1\" is not one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200")
                    .arg(baud->second.text));
        line.baud = static_cast<int>(*rate);
    }
    return line;
}

}  // namespace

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
                                  .arg(line->port, before.name)
                                  .arg(before.line_number));
        out.push_back(std::move(*line));
    }
    return out;
}

std::optional<std::vector<FleetLine>> read_fleet(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the fleet file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // A fleet is a few hundred lines; anything far larger is not one.
    constexpr qint64 largest = 4 << 20;
    if (file.size() > largest) {
        *error = QStringLiteral("%1 is too large for a fleet file").arg(path);
        return std::nullopt;
    }
    return parse_fleet(file.read(largest), path, error);
}

}  // namespace tamris::cli
