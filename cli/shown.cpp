#include "cli/shown.h"

#include <QFile>
#include <cstring>

#include "link/network_port.h"

namespace tamris::cli {

namespace {

// Controls (C0, DEL, C1), format characters (the bidirectional overrides among them) and the line and paragraph
// separators: none of them is part of a name as a person reads it.
bool control(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

// HOST:PORT of a gateway as people write it (an IPv6 host in brackets); none for a serial port.
QString gateway_of(const QString& port) {
    const auto gateway = network_port(QFile::encodeName(port).toStdString());
    if (!gateway) return {};
    const QString host = QString::fromStdString(gateway->host);
    return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(host)
        .arg(gateway->port);
}

QString system_error(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\\')
            out += QStringLiteral("\\\\");
        else if (!control(c))
            out += QString::fromUcs4(&c, 1);
        else if (c < 0x100)
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString failure_clause(const QString& port, const LinkFailure& failure) {
    const QString gateway = gateway_of(port);
    const bool network = !gateway.isEmpty();
    const auto target = network_port(QFile::encodeName(port).toStdString());
    const bool modbus_tcp = target && target->framing == PortFraming::modbus_tcp;
    using Kind = LinkFailure::Kind;
    switch (failure.kind) {
    case Kind::exception:
        // A Modbus TCP gateway answers for a meter behind it with these two.
        if (network && failure.detail == 10)
            return QStringLiteral("the gateway %1 has no path to the meter (Modbus exception 10)").arg(gateway);
        if (network && failure.detail == 11)
            return QStringLiteral("the gateway %1 says the meter did not answer (Modbus exception 11)").arg(gateway);
        return QStringLiteral("the meter refused the request (Modbus exception %1)").arg(failure.detail);
    case Kind::garbled:
        // A transparent gateway passes on what the meter's line carries, noise included; a Modbus TCP one frames
        // every reply itself.
        if (modbus_tcp)
            return QStringLiteral(
                       "the gateway %1 sent bytes that are no Modbus TCP reply (is it set to RTU over TCP, "
                       "or to another protocol? then give tcp://%1)")
                .arg(gateway);
        if (network)
            return QStringLiteral(
                       "garbled replies through the gateway %1 (a wrong CRC or no Modbus RTU frame: noise "
                       "on the meter's line, or a gateway set to Modbus TCP or another protocol, then "
                       "give modbus-tcp://%1)")
                .arg(gateway);
        return QStringLiteral(
            "garbled replies (a wrong CRC or noise: check the rate, the wiring and the line's "
            "termination)");
    case Kind::closed: return QStringLiteral("the gateway %1 closed the connection").arg(gateway);
    case Kind::reset: return QStringLiteral("the gateway %1 reset the connection").arg(gateway);
    case Kind::broken:
        return network ? QStringLiteral("the connection to the gateway %1 broke (%2)")
                             .arg(gateway, system_error(failure.detail))
                       : QStringLiteral("the port %1 has gone (adapter unplugged?)").arg(port);
    case Kind::other:
        if (failure.detail != 0) return QStringLiteral("no answer (%1)").arg(system_error(failure.detail));
        break;
    case Kind::none:
    case Kind::no_answer: break;
    }
    return network ? QStringLiteral("no answer through the gateway %1").arg(gateway) : QStringLiteral("no answer");
}

bool plain_no_answer(const QString& port, const LinkFailure& failure) {
    return (failure.kind == LinkFailure::Kind::none || failure.kind == LinkFailure::Kind::no_answer) &&
           !network_port(QFile::encodeName(port).toStdString());
}

}  // namespace tamris::cli
