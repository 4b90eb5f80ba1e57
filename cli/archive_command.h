// tamris-cli archive: one archive of several meters on one line, each into DIR/<address>-<archive>.csv; of several
// lines at once, each line's into a directory of DIR named after its port.
#pragma once
#include <QStringList>

namespace tamris::cli {

// Exit status: 0 every meter read completely; 1 some meter not (no answer, a record not read, a file not written,
// the port gone); 2 nothing done (bad arguments, a file that cannot be read or written, a port that cannot be
// opened); 130 stopped by Ctrl-C (or SIGTERM), the files holding the records read so far. Of several lines, the
// worst line's (2 before 1 before 0; 130 when stopped).
int run_archive(const QStringList& args);

}  // namespace tamris::cli
