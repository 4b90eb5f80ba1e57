// The companion's subcommands. Each takes the arguments after its own name and returns the process exit status;
// none needs a display.
#pragma once
#include <QStringList>

namespace tamris::cli {

struct Subcommand {
    const char* name;
    const char* summary;  // one line for the usage text
    int (*run)(const QStringList& args);
};

// Every subcommand the companion has, in the order the usage text lists them.
const Subcommand* subcommands();
int subcommand_count();

// Whether subcommand `name` draws pages (fonts want a QGuiApplication; it is given the offscreen platform, so still no
// display is needed).
bool draws_pages(const char* name);

}  // namespace tamris::cli
