// tamris-cli export: one meter's archive range from the archive store as the archives tab saves it.
#pragma once
#include <QStringList>

namespace tamris::cli {

// Exit status: 0 every period of the range stored and written; 1 the file written without the periods the store
// lacks (they are named); 2 nothing written (bad arguments, a store that cannot be opened or read, a file that
// cannot be written).
int run_export(const QStringList& args);

}  // namespace tamris::cli
