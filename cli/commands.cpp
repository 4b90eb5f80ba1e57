// The subcommand table.
#include "cli/commands.h"

#include <iterator>

namespace tamris::cli {

namespace {

// Each subcommand adds its own row here.
const Subcommand table[] = {
    {nullptr, nullptr, nullptr},
};

}  // namespace

const Subcommand* subcommands() { return table; }
int subcommand_count() { return static_cast<int>(std::size(table)) - 1; }

}  // namespace tamris::cli
