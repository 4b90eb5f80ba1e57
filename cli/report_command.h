// tamris-cli report: the heat-consumption ledger of one heat system for one month, from the meter's daily archive,
// as PDF and/or XLSX, without a display.
#pragma once
#include <QStringList>

namespace tamris::cli {

// Exit status: 0 the ledger written; 1 the meter or the files failed it (no answer, a record not read, the
// formulas not read, a file not written, the port gone); 2 nothing done (bad arguments, the port cannot be opened).
int run_report(const QStringList& args);

}  // namespace tamris::cli
