// The subcommand table.
#include "cli/commands.h"

#include <cstring>
#include <iterator>

#include "cli/archive_command.h"
#include "cli/collect_command.h"
#include "cli/config.h"
#include "cli/export_command.h"
#include "cli/report_command.h"

namespace tamris::cli {

namespace {

// Each subcommand adds its own row here.
const Subcommand table[] = {
    {"archive", "read one archive of several meters into files, as the archives tab saves it", run_archive},
    {"collect", "keep every archive record of a fleet of meters in the archive store", run_collect},
    {"config", "a meter's settings as a file: dump, diff against a meter, load into one", run_config},
    {"export", "one meter's stored archive range as the archives tab saves it", run_export},
    {"report", "a month's heat-consumption ledger of one heat system as PDF and XLSX", run_report},
    {nullptr, nullptr, nullptr},
};

}  // namespace

// Returns the table including its closing row of null pointers, so a caller may walk it until a
// null name or stop at subcommand_count().
const Subcommand* subcommands() { return table; }
// The closing null row is not a subcommand: five rows plus the terminator give std::size 6, so the
// count is 5.
int subcommand_count() { return static_cast<int>(std::size(table)) - 1; }

// Compares by content with strcmp, so `name` must not be null; only "report" answers true.
bool draws_pages(const char* name) { return std::strcmp(name, "report") == 0; }

}  // namespace tamris::cli
