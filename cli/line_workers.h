// Several lines at once: the device library holds one line for the whole process, so each line is read by a child
// process of this program, its output shown under the line's name.
#pragma once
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
    int code = 0;  // the exit status, the signal that ended it, or the errno of the start
};

// Runs every worker at once and waits for all of them, each line any of them prints on standard output or error
// put on standard error as "[name] line". An interrupt that arrives meanwhile is passed on to every worker still
// running (each stops after the record under way), and they are still waited for.
std::vector<WorkerEnd> run_line_workers(const std::vector<LineWorker>& workers, Interrupts& interrupts);

// What the workers' ends come to: the worst status of theirs (2 before 1 before 0), 130 when any was stopped; and
// each line not complete as "name (why)", `why` the given words for a status of 1 or 2, or how it ended.
struct LinesOutcome {
    int status = 0;
    QStringList incomplete;
};
LinesOutcome lines_outcome(const std::vector<WorkerEnd>& ends, const QStringList& names, const QString& incomplete_why,
                           const QString& refused_why);

// Says how the lines ended, "every line read completely (3)" or "1 of 3 lines not read completely: NAME (why)" with
// `done` for "read", and gives the run's status: the outcome's, or 130 when an interrupt has come.
int conclude_lines(const LinesOutcome& outcome, std::size_t count, const char* done, bool interrupted);

}  // namespace tamris::cli
