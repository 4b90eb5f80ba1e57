#include "ledger/pages.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <optional>

#include "archive/atomic_save.h"

namespace tamris::ledger {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

QFont font_of(double points, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The table's fonts and column widths in a page layout at a resolution, fitted once per ledger. Column widths: the
// date column as wide as its texts, the others sharing the rest; the font shrinks until every number and heading
// fits its cell (many channels make many columns).
struct Fit {
    Fit(const Ledger& ledger, const QPageLayout& layout, const QPaintDevice& metrics);

    double mm = 1, width = 0, bottom = 0;
    double points = 7, pad = 0, date_width = 0, cell_width = 0, row = 0;
    std::vector<Column> columns;
};

// Keeps the longest of the texts offered, each once.
void keep_longest(std::vector<QString>& kept, QString s) {
    if (!kept.empty() && s.size() < kept.front().size()) return;
    if (!kept.empty() && s.size() > kept.front().size()) kept.clear();
    if (std::find(kept.begin(), kept.end(), s) == kept.end()) kept.push_back(std::move(s));
}

Fit::Fit(const Ledger& ledger, const QPageLayout& layout, const QPaintDevice& metrics) {
    const int dpi = metrics.logicalDpiX();
    mm = dpi / 25.4;
    const QRect paint = layout.paintRectPixels(dpi);
    width = paint.width();
    bottom = paint.height() - 4 * mm;  // room for the sheet number
    columns = tamris::ledger::columns(ledger);

    std::vector<QString> dates{text(date_heading(ledger)), text(totals_label), text(averages_label)};
    if (!ledger.rows.empty()) dates.push_back(text(date_text(ledger, ledger.rows.front().time) + gap_mark));
    std::vector<QString> values;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        values.push_back(text(columns[c].heading));
        std::optional<double> highest, lowest;
        bool odd = false;  // a value that is not a number prints as a mark of its own
        for (const Row& row : ledger.rows)
            if (const auto v = value(ledger, row, static_cast<int>(c))) {
                if (!std::isfinite(*v)) {
                    odd = true;
                    continue;
                }
                if (!highest || *v > *highest) highest = *v;
                if (!lowest || *v < *lowest) lowest = *v;
            }
        // Figures are all of one width and a text grows with the magnitude of its number, so only the largest and
        // the most negative of a column are formatted: formatting every cell on every tick cost most of it.
        std::vector<QString> longest;
        const int decimals = columns[c].decimals;
        for (const auto& v : {highest, lowest, total(ledger, static_cast<int>(c))})
            if (v) keep_longest(longest, text(number(*v, decimals)));
        if (odd) keep_longest(longest, text(number(std::nan(""), decimals)));
        values.insert(values.end(), longest.begin(), longest.end());
    }
    for (points = 7.0; points > 3.5; points -= 0.5) {
        // Bold, as the headings and totals are drawn: the widest of the two.
        const QFontMetricsF font_metrics(font_of(points, true), &metrics);
        pad = 0.15 * points * mm;
        date_width = 0;
        for (const auto& d : dates) date_width = std::max(date_width, font_metrics.horizontalAdvance(d) + 2 * pad);
        cell_width = columns.empty() ? 0 : (width - date_width) / static_cast<double>(columns.size());
        double widest = 0;
        for (const auto& v : values) widest = std::max(widest, font_metrics.horizontalAdvance(v) + 2 * pad);
        if (widest <= cell_width) break;
    }
    row = QFontMetricsF(font_of(points), &metrics).height() * 1.3;
}

// Lays the ledger out on pages and paints them: all of them on a paged device, or one page alone for a preview
// (every page before it is laid out without painting, which costs little). A dry run (no painter) counts the
// pages, so that each page can say "of N" when painted.
class Sheet {
public:
    Sheet(QPainter* painter, QPagedPaintDevice* paged, const QPaintDevice& metrics, const Ledger& ledger,
          const Fit& fit, int page_count, int only_page = 0, const Progress* progress = nullptr)
        : painter_(painter),
          paged_(paged),
          metrics_device_(metrics),
          ledger_(ledger),
          fit_(fit),
          columns_(fit.columns),
          page_count_(page_count),
          only_(only_page),
          progress_(progress) {}

    // The number of pages laid out; 0 when stopped by the progress.
    int run() {
        startPage();
        line(font_of(12, true), text(title(ledger_)), Qt::AlignHCenter, 1.3);
        for (const auto& l : header_lines(ledger_)) line(font_of(8.5), text(l), Qt::AlignLeft, 1.2);
        y_ += 2 * mm_;
        tableHead();
        for (const Row& row : ledger_.rows) {
            if (y_ + row_ > bottom_) {
                continuePage();
                if (stopped_) return 0;
            }
            if (only_ > 0 && page_ > only_) return page_;  // the page wanted is painted
            dataRow(row);
        }
        if (y_ + 2 * row_ > bottom_) continuePage();
        if (stopped_) return 0;
        totalsRow(false);
        totalsRow(true);
        // The notes and the signatures stay together.
        const auto note_lines = notes(ledger_);
        const double notes_height =
            static_cast<double>(note_lines.size()) * QFontMetricsF(font_of(8), &metrics_device_).height() * 1.3;
        const double signatures = 2 * mm_ + 2 * 9 * mm_;
        if (y_ + 2 * mm_ + notes_height + signatures > bottom_) newPage();
        if (stopped_) return 0;
        y_ += 2 * mm_;
        for (const auto& n : note_lines) line(font_of(8), text(n), Qt::AlignLeft, 1.3);
        y_ += 2 * mm_;
        for (const auto& s : signature_lines()) {
            y_ += 5 * mm_;
            line(font_of(9), text(s), Qt::AlignLeft, 1.0);
        }
        pageNumber();
        return page_;
    }

private:
    bool painting() const { return painter_ != nullptr && (only_ == 0 || page_ == only_); }

    void startPage() { y_ = 0; }
    void newPage() {
        pageNumber();
        ++page_;
        if (painter_ != nullptr && paged_ != nullptr) {
            if (progress_ && *progress_ && !(*progress_)(static_cast<double>(page_ - 1) / page_count_)) {
                stopped_ = true;
                return;
            }
            paged_->newPage();
        }
        startPage();
    }
    void continuePage() {
        newPage();
        if (!stopped_) tableHead();
    }
    void pageNumber() {
        if (!painting()) return;
        painter_->setFont(font_of(7));
        const QRectF area(0, bottom_, width_, 4 * mm_);
        painter_->drawText(area, Qt::AlignRight | Qt::AlignBottom,
                           QStringLiteral("Лист %1 из %2").arg(page_).arg(page_count_));
    }

    void line(const QFont& font, const QString& s, Qt::Alignment align, double spacing) {
        const QFontMetricsF metrics(font, &metrics_device_);
        if (painting()) {
            painter_->setFont(font);
            painter_->drawText(QRectF(0, y_, width_, metrics.height()), align | Qt::AlignVCenter, s);
        }
        y_ += metrics.height() * spacing;
    }

    double x_of(std::size_t column) const { return date_width_ + cell_width_ * static_cast<double>(column); }

    // A cell's frame and text. The text is placed by its advance rather than laid out in the rectangle: a long
    // ledger has a quarter of a million cells.
    void cell(QRectF area, const QString& s, Qt::Alignment align, bool shaded = false) {
        if (!painting()) return;
        if (shaded) painter_->fillRect(area, QColor(232, 232, 232));
        painter_->drawRect(area);
        if (s.isEmpty()) return;
        const QFontMetricsF& metrics = *metrics_;
        const double advance = metrics.horizontalAdvance(s);
        const double x = align & Qt::AlignRight     ? area.right() - pad_ - advance
                         : align & Qt::AlignHCenter ? area.left() + (area.width() - advance) / 2
                                                    : area.left() + pad_;
        const double baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
        painter_->drawText(QPointF(x, baseline), s);
    }

    void startCells(bool bold) {
        if (!painting()) return;
        const QFont font = font_of(points_, bold);
        painter_->setFont(font);
        metrics_.emplace(font, &metrics_device_);
        QPen pen(Qt::black);
        pen.setWidthF(0.15 * mm_);
        painter_->setPen(pen);
    }

    void tableHead() {
        startCells(true);
        cell(QRectF(0, y_, date_width_, 2 * row_), text(date_heading(ledger_)), Qt::AlignHCenter, true);
        for (std::size_t c = 0; c < columns_.size();) {
            std::size_t end = c + 1;
            while (end < columns_.size() && columns_[end].group == columns_[c].group) ++end;
            cell(QRectF(x_of(c), y_, x_of(end) - x_of(c), row_), text(columns_[c].group), Qt::AlignHCenter, true);
            c = end;
        }
        for (std::size_t c = 0; c < columns_.size(); ++c)
            cell(QRectF(x_of(c), y_ + row_, cell_width_, row_), text(columns_[c].heading), Qt::AlignHCenter, true);
        y_ += 2 * row_;
    }

    void dataRow(const Row& row) {
        if (!painting()) {  // rows laid out only are not formatted: a long ledger has a quarter of a million cells
            y_ += row_;
            return;
        }
        startCells(false);
        cell(QRectF(0, y_, date_width_, row_), text(date_text(ledger_, row.time) + (row.after_gap ? gap_mark : "")),
             Qt::AlignHCenter);
        if (row.state == Row::State::absent) {
            cell(QRectF(date_width_, y_, width_ - date_width_, row_), text(no_data), Qt::AlignHCenter);
        } else {
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                const auto v = value(ledger_, row, static_cast<int>(c));
                cell(QRectF(x_of(c), y_, cell_width_, row_),
                     v ? text(number(*v, columns_[c].decimals)) : QStringLiteral("—"),
                     v ? Qt::AlignRight : Qt::AlignHCenter);
            }
        }
        y_ += row_;
    }

    void totalsRow(bool averages) {
        startCells(true);
        cell(QRectF(0, y_, date_width_, row_), text(averages ? averages_label : totals_label), Qt::AlignHCenter, true);
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const bool mine = (columns_[c].total == Total::average) == averages;
            const auto t = mine ? total(ledger_, static_cast<int>(c)) : std::nullopt;
            cell(QRectF(x_of(c), y_, cell_width_, row_), t ? text(number(*t, columns_[c].decimals)) : QString(),
                 Qt::AlignRight, true);
        }
        y_ += row_;
    }

    QPainter* painter_;
    QPagedPaintDevice* paged_;  // none when one page is painted alone
    const QPaintDevice& metrics_device_;
    const Ledger& ledger_;
    const Fit& fit_;
    const std::vector<Column>& columns_;
    int page_count_;
    int only_;  // the page painted alone, from 1; 0 for all
    const Progress* progress_;
    bool stopped_ = false;
    int page_ = 1;
    double y_ = 0;
    const double &mm_ = fit_.mm, &width_ = fit_.width, &bottom_ = fit_.bottom;
    const double &points_ = fit_.points, &pad_ = fit_.pad, &date_width_ = fit_.date_width,
                 &cell_width_ = fit_.cell_width, &row_ = fit_.row;
    std::optional<QFontMetricsF> metrics_;  // of the cells' font now set
};

}  // namespace

QPageLayout page_layout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
}

bool paint_ledger(QPagedPaintDevice& device, const Ledger& ledger, const Progress& progress) {
    const Fit fit(ledger, device.pageLayout(), device);
    const int pages = Sheet(nullptr, nullptr, device, ledger, fit, 0).run();
    QPainter painter;
    if (!painter.begin(&device)) return false;
    const bool whole = Sheet(&painter, &device, device, ledger, fit, pages, 0, &progress).run() != 0;
    return painter.end() && whole;
}

struct Pages::Laid {
    Laid(const Ledger& ledger, const QPageLayout& layout, const QImage& metrics) : fit(ledger, layout, metrics) {}
    Fit fit;
};

Pages::Pages(std::shared_ptr<const Ledger> ledger, const QPageLayout& layout, int resolution)
    : ledger_(std::move(ledger)), layout_(layout), resolution_(resolution), metrics_(1, 1, QImage::Format_RGB32) {
    const int dots_per_meter = qRound(resolution / 0.0254);
    metrics_.setDotsPerMeterX(dots_per_meter);
    metrics_.setDotsPerMeterY(dots_per_meter);
    laid_ = std::make_unique<const Laid>(*ledger_, layout_, metrics_);
    count_ = Sheet(nullptr, nullptr, metrics_, *ledger_, laid_->fit, 0).run();
}

Pages::~Pages() = default;

QSize Pages::paperPixels() const { return layout_.fullRectPixels(resolution_).size(); }
QRect Pages::paintPixels() const { return layout_.paintRectPixels(resolution_); }

void Pages::paint(QPainter& painter, int page) const {
    if (page < 0 || page >= count_) return;
    Sheet(&painter, nullptr, metrics_, *ledger_, laid_->fit, count_, page + 1).run();
}

QByteArray pdf_bytes(const Ledger& ledger, const Progress& progress) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(page_layout());
        writer.setResolution(600);
        writer.setTitle(QString::fromStdString(title(ledger)));
        writer.setCreator(QStringLiteral("Монитор Тамрис ОКФЛ-310"));
        if (!paint_ledger(writer, ledger, progress)) return {};
    }
    return bytes;
}

bool save_pdf(const QString& path, const Ledger& ledger, QString* error, const Progress& progress) {
    const QByteArray bytes = pdf_bytes(ledger, progress);
    if (bytes.isEmpty()) {
        *error = progress && !progress(1) ? QStringLiteral("сохранение отменено")
                                          : QStringLiteral("не удалось построить страницы");
        return false;
    }
    return save_file(path, bytes, error, progress);
}

bool save_file(const QString& path, const QByteArray& bytes, QString* error, const Progress& progress) {
    return save_atomically(
        path,
        [&](const PutBytes& put, QString* why) {
            if (!put(bytes)) return false;
            // The last word before the old file is replaced: a cancel now still leaves it.
            if (progress && !progress(1)) {
                *why = QStringLiteral("сохранение отменено");
                return false;
            }
            return true;
        },
        error);
}

}  // namespace tamris::ledger
