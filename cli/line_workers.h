// Several lines at once: the device library holds one line for the whole process, so each line is read by a child
// process of this program, its output shown under the line's name.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "cli/interrupts.h"

namespace tamris::cli {

struct LineWorker {
    QString name;      // what each line of its output is prefixed with
    QStringList args;  // the program's arguments, the subcommand first
};

struct WorkerEnd {
    enum class How { exited, killed, not_started };
    How how = How::not_started;
    int code = 0;       // the exit status, the signal that ended it, or the errno of the start
    QByteArray output;  // what it printed on standard output: its --json summary
};

// Runs every worker at once and waits for all of them, each line any of them prints on standard error put on this
// standard error as "[name] line", what it prints on standard output kept in its end. An interrupt that arrives
// meanwhile is passed on to every worker still running (each stops after the record under way), and they are still
// waited for.
std::vector<WorkerEnd> run_line_workers(const std::vector<LineWorker>& workers, Interrupts& interrupts);

// What the workers' ends come to: the worst status of theirs (2 before 1 before 0), a stopped one's (130, 143) when
// any was stopped; and each line not complete as "name (why)", `why` the given words for a status of 1 or 2, or how
// it ended. Each line's meters go into the --json summary under its name.
struct LinesOutcome {
    int status = 0;
    QStringList incomplete;
};
LinesOutcome lines_outcome(const std::vector<WorkerEnd>& ends, const QStringList& names, const QString& incomplete_why,
                           const QString& refused_why);

// Says how the lines ended, "every line read completely (3)" or "1 of 3 lines not read completely: NAME (why)" with
// `done` for "read", and gives the run's status: the outcome's, or the interrupt's (130, 143) when one has come.
int conclude_lines(const LinesOutcome& outcome, std::size_t count, const char* done);

}  // namespace tamris::cli
