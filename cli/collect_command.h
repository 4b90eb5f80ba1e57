// tamris-cli collect: every record of a fleet of meters kept in the archive store, line by line at the same time,
// each run asking only for what the store lacks.
#pragma once
#include <QStringList>

namespace tamris::cli {

// Exit status: 0 every meter collected completely; 1 some meter not (no answer, a record not read, the port gone);
// 2 nothing done (bad arguments, a fleet file refused, a store that cannot be opened or written); 130 stopped by
// Ctrl-C (or SIGTERM), the store holding every record read so far. Of several lines, the worst line's.
int run_collect(const QStringList& args);

}  // namespace tamris::cli
