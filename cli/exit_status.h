// The exit statuses of every tamris-cli command, written once: the commands end with them, and `tamris-cli --help`
// prints this table. A cause has one status whatever the command: a port that cannot be opened is 2 for archive as
// for report, periods the store lacks are 1 for export as for report --serial.
#pragma once
#include <string>
#include <vector>

namespace tamris::cli {

enum ExitStatus {
    exit_complete = 0,
    exit_incomplete = 1,
    exit_refused = 2,
    exit_interrupted = 130,  // SIGINT, as a shell reports a program Ctrl-C ended
    exit_terminated = 143,   // SIGTERM: 128 + 15, what a shell reports too; a systemd unit lists it as a success
};

struct ExitStatusRow {
    int status;
    const char* word;     // for a script: the --json summary's "outcome"
    const char* meaning;  // for people: the help's line, '\n' between its lines
};
const std::vector<ExitStatusRow>& exit_statuses();

// The table as `tamris-cli --help` prints it.
std::string exit_status_help();
// The word of `status`, "unknown" for one not in the table.
const char* exit_word(int status);

}  // namespace tamris::cli
