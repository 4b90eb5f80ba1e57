// The fleet file of tamris-cli collect: which meters to keep the archives of, line by line. An INI file, one section
// per line (its name the line's name), read by a reader of its own so that every refusal names the exact line of
// the file; the whole file is checked before any line is opened.
//
//   [boiler-house]
//   port = /dev/ttyUSB0          ; a serial port or a gateway (HOST:PORT, tcp://, modbus-tcp://)
//   addresses = 1,2,5
//   archives = hourly,daily,monthly
//   from = 01/01/24              ; the oldest record wanted, the meter's own time
//   baud = 9600                  ; optional, 19200 when left out
//   rts = up                     ; optional, for an RS-485 adapter switched by RTS (rts-delay = US optional too)
#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "link/session.h"

namespace tamris::cli {

struct FleetLine {
    QString name;
    int line_number = 0;  // of its section heading
    QString port;         // as the device library takes it
    int baud = 19200;
    std::vector<int> addresses;  // read in this order
    std::vector<int> archives;   // archive::Kind, in the order given
    long long from = 0;          // midnight of the day given, device seconds
    std::optional<RtsMode> rts;  // the section's own, if it says one
    int rts_delay = -1;          // microseconds; -1 one character's time
};

// The lines of the file `name` holding `text`, in file order; none, with "NAME:LINE: why" in `error`, when any part
// of it is wrong: a line that is no section, key or comment, an unknown, repeated or missing key, a bad port (or a
// path that is no character device), address (a sign or a leading zero too), archive, date (in the future or
// before 2000 too), rate or RTS, a section twice, or a meter twice (an address twice on a line, two sections on the
// same port). What the file holds is quoted with its control characters escaped.
std::optional<std::vector<FleetLine>> parse_fleet(const QByteArray& text, const QString& name, QString* error);
// The same for a file on the disk.
std::optional<std::vector<FleetLine>> read_fleet(const QString& path, QString* error);

}  // namespace tamris::cli
