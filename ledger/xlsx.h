// The ledger as a spreadsheet (libxlsxwriter): the numbers stored as numbers with their formats, dates as dates, the
// totals and averages as formulas over the rows (their values cached, so a reader that computes nothing sees them
// too), the title, the identity lines and the group headings merged, and the sheet set for A4 landscape, one page
// wide, the table heading repeated on every page.
#pragma once
#include <QByteArray>
#include <QString>

#include "ledger/ledger.h"
#include "ledger/pages.h"

namespace tamris::ledger {

// Empty with `error` set on failure or when the progress stopped it.
QByteArray xlsx_bytes(const Ledger& ledger, QString* error = nullptr, const Progress& progress = {});
// Written to a temporary file beside `path` and renamed into place, so a failure or a stop leaves an existing file as
// it was.
bool save_xlsx(const QString& path, const Ledger& ledger, QString* error, const Progress& progress = {});

}  // namespace tamris::ledger
