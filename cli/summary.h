// The --json summary: one JSON object on standard output when a command ends, whatever ended it (a refusal too),
// so a script reads the outcome instead of the prose on standard error:
//   {"command": "archive", "status": 1, "outcome": "in part", "message": "1 of 2 meters not read completely: ...",
//    "meters": [{"address": 2, "status": "incomplete", "records": 12, "lacking": [{"archive": "hourly",
//                "period": "2024-03-10 12:00:00"}, ...], "message": "address 2: record 13 of 40 ..."}, ...]}
// A meter's "status" is complete, incomplete or stopped; "lacking" lists the periods asked for that are not in what
// was written (null when not known, e.g. a meter whose clock was not read), never those the meter has lost.
#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tamris::cli::summary {

// --json was given: the summary is printed when the command ends.
void want();
bool wanted();
// The command's name as the summary shows it ("archive", "config diff").
void name(const QString& command);
// The last line said or warned: the summary's message, and a meter's when it ends.
void told(const QString& text);
QString last_told();
// One meter's outcome, in the order the meters were met.
void meter(const QJsonObject& meter);
// The meters of a summary another process printed (a line's own process), each given "line": `line`; false when
// `json` is no summary.
bool merge(const QByteArray& json, const QString& line);
// A period as the summary names it: {"archive": "hourly", "period": "2024-03-10 12:00:00"}.
QJsonObject period(int archive, long long seconds);
// Prints the summary on standard output, when wanted.
void print(int status);

}  // namespace tamris::cli::summary
