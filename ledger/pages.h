// The ledger on paper: one painter routine for the PDF file, the print preview and the printer, so what is previewed
// is what is printed and saved. Needs a QGuiApplication (fonts), no widgets.
#pragma once
#include <QByteArray>
#include <QImage>
#include <QPageLayout>
#include <QString>
#include <functional>
#include <memory>

#include "ledger/ledger.h"

class QPagedPaintDevice;
class QPainter;

namespace tamris::ledger {

// A4 landscape, 10 mm margins.
QPageLayout page_layout();

// How far a long save has come, from 0 to 1, told from the thread doing it; it answers false to stop the save,
// which then leaves an existing file as it was.
using Progress = std::function<bool(double done)>;

// Paints the ledger on the device's pages in its page layout; false when no painter could start on it or the
// progress stopped it.
bool paint_ledger(QPagedPaintDevice& device, const Ledger& ledger, const Progress& progress = {});

// The ledger laid out once in a page layout at a resolution, for a preview that paints only the pages it shows: a
// long ledger has hundreds of pages, and painting them all on every change kept the window waiting a second.
// Pages are laid out as paint_ledger() lays them out on a device of that layout and resolution.
class Pages {
public:
    Pages(std::shared_ptr<const Ledger> ledger, const QPageLayout& layout, int resolution);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    int count() const { return count_; }
    int resolution() const { return resolution_; }
    QSize paperPixels() const;  // the whole sheet
    QRect paintPixels() const;  // inside the margins
    // Page `page` (from 0) on `painter`, its origin the paint rectangle's corner. The painter's device must have
    // the pages' resolution (fonts are sized by it); scale the painter to show the page smaller.
    void paint(QPainter& painter, int page) const;

private:
    struct Laid;
    std::shared_ptr<const Ledger> ledger_;
    QPageLayout layout_;
    int resolution_;
    QImage metrics_;  // a device of the resolution, for the fonts' metrics
    std::unique_ptr<const Laid> laid_;
    int count_ = 0;
};

QByteArray pdf_bytes(const Ledger& ledger, const Progress& progress = {});  // empty when not made or stopped
// Written to a temporary file beside `path` and renamed into place, so a failure leaves an existing file as it
// was. False with the reason in `error`.
bool save_pdf(const QString& path, const Ledger& ledger, QString* error, const Progress& progress = {});

// `bytes` as the file `path`, through a temporary file renamed into place; false with the reason in `error`. The
// progress is asked once more before the file is put in place.
bool save_file(const QString& path, const QByteArray& bytes, QString* error, const Progress& progress = {});

}  // namespace tamris::ledger
