// The line alone, for commands that talk to several meters on it: opened without a probe of any one meter (each
// request names its own), and whether its port has gone.
#pragma once
#include <QString>

#include "cli/options.h"

namespace tamris::cli {

// Opens the line with `options` (the repeats included) for requests to `address` and others; false with the reason.
// The device library must be loaded (load_library).
bool open_line(const LinkOptions& options, int address, QString& error);
void close_line();
// True when the port has gone since it was opened (adapter unplugged): every later request fails at once.
bool line_lost();

}  // namespace tamris::cli
