// tamris-cli archive: one archive of several meters on one line, each into DIR/<address>-<archive>.csv.
#pragma once
#include <QStringList>

namespace tamris::cli {

// Exit status: 0 every meter read completely; 1 some meter not (no answer, a record not read, a file not written,
// the port gone); 2 nothing done (bad arguments, a file that cannot be read or written, a port that cannot be
// opened); 130 stopped by Ctrl-C (or SIGTERM), the files holding the records read so far.
int run_archive(const QStringList& args);

}  // namespace tamris::cli
