/*
 * Opens and closes the serial line through the device library. open_line splits both time-outs
 * into seconds and microseconds and sets the global retry count. It then asks build_server to open
 * the port and turns its result codes into messages. line_lost asks the library whether the port
 * has vanished.
 */
#include "cli/line.h"

#include <QFile>

#include "link/config.h"
#include "link/device_library.h"

namespace tamris::cli {

bool open_line(const LinkOptions& options, int address, QString& error) {
    const SecondsSplit reply = split_seconds(options.reply_timeout);
    const SecondsSplit byte = split_seconds(options.byte_timeout);
    const QByteArray port = QFile::encodeName(options.port);
    // A global setting, so the count given here stays in force for every later request, not only
    // this line's.
    config::number_of_retries = options.repeats;
    const int code = with_library([&](const DeviceLibrary& library) {
        // Parity is always 'N' here; only the baud rate comes from the options.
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
    // A library without port_lost gives 0, so line_lost is then always false.
    return with_library([](const DeviceLibrary& library) { return library.port_lost ? library.port_lost() : 0; }) != 0;
}

}  // namespace tamris::cli
