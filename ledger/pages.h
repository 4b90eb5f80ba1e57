// The ledger on paper: one painter routine for the PDF file, the print preview and the printer, so what is previewed
// is what is printed and saved. Needs a QGuiApplication (fonts), no widgets.
#pragma once
#include <QByteArray>
#include <QString>

#include "ledger/ledger.h"

class QPagedPaintDevice;
class QPageLayout;

namespace tamris::ledger {

// A4 landscape, 10 mm margins.
QPageLayout page_layout();

// Paints the ledger on the device's pages in its page layout; false when no painter could start on it.
bool paint_ledger(QPagedPaintDevice& device, const Ledger& ledger);

QByteArray pdf_bytes(const Ledger& ledger);  // empty when it could not be made
// Written to a temporary file beside `path` and renamed into place, so a failure leaves an existing file as it
// was. False with the reason in `error`.
bool save_pdf(const QString& path, const Ledger& ledger, QString* error);

// `bytes` as the file `path`, through a temporary file renamed into place; false with the reason in `error`.
bool save_file(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace tamris::ledger
