/*
 * Holds the one table of exit statuses, each with its status number, a word for scripts and a help
 * text for people. The table lives in a function-local static built on first use. exit_status_help
 * formats it for --help, and exit_word maps a status number back to its word.
 */
#include "cli/exit_status.h"

#include <cstdio>

namespace tamris::cli {

const std::vector<ExitStatusRow>& exit_statuses() {
    static const std::vector<ExitStatusRow> rows = {
        {exit_complete, "done",
         "done: everything asked for (every meter read or collected completely, every period in the file,\n"
         "no difference, every field taken)"},
        {exit_incomplete, "in part",
         "not complete, for a cause met on the way: a meter that did not answer, a record or value not read,\n"
         "the port gone during the run, periods the store lacks, records that differ from the stored ones, a\n"
         "file of several not written, settings that differ (config diff) or did not take (config load); what\n"
         "was done is kept, and the next run (or --resume) goes on"},
        {exit_refused, "refused",
         "nothing done, refused: bad usage (an unknown option, a missing or bad value), a fleet, settings or\n"
         "archive file refused, a file, directory or store that cannot be opened, read or written (checked\n"
         "before any meter is asked where it can be), a port that cannot be opened (not there, no access, a\n"
         "gateway that refuses)"},
        {exit_interrupted, "interrupted",
         "stopped by Ctrl-C (SIGINT) after the exchange under way; what was done is kept"},
        {exit_terminated, "terminated",
         "stopped by SIGTERM, the same clean stop (a systemd unit accepts it with SuccessExitStatus=143)"},
    };
    return rows;
}

std::string exit_status_help() {
    std::string out = "exit status, the same for every command:\n";
    for (const ExitStatusRow& row : exit_statuses()) {
        char status[16];
        // Two spaces and the status left-aligned in five columns make seven characters, e.g. "  1
        // ". The continuation indent below matches this width.
        std::snprintf(status, sizeof status, "  %-5d", row.status);
        std::string meaning = row.meaning;
        // Each later line of a meaning gets seven spaces after its '\n', so it lines up under the
        // first line's text.
        for (std::size_t at = meaning.find('\n'); at != std::string::npos; at = meaning.find('\n', at + 1))
            meaning.insert(at + 1, 7, ' ');
        out += status + meaning + "\n";
    }
    out += "Of several lines, the worst of theirs: 2 before 1 before 0, and 130 or 143 when stopped.\n";
    return out;
}

// Looked up by status number; a number that is not in the table gets "unknown".
const char* exit_word(int status) {
    for (const ExitStatusRow& row : exit_statuses())
        if (row.status == status) return row.word;
    return "unknown";
}

}  // namespace tamris::cli
