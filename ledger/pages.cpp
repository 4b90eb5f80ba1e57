#include "ledger/pages.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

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

// Lays the ledger out on pages and, unless `dry`, paints it. A dry run counts the pages, so that each page can say
// "of N" when painted.
class Sheet {
public:
    Sheet(QPainter* painter, QPagedPaintDevice& device, const Ledger& ledger, int page_count)
        : painter_(painter), device_(device), ledger_(ledger), page_count_(page_count) {
        mm_ = device.logicalDpiX() / 25.4;
        const QRect paint = device.pageLayout().paintRectPixels(device.logicalDpiX());
        width_ = paint.width();
        bottom_ = paint.height() - 4 * mm_;  // room for the sheet number
        columns_ = columns(ledger);
        fitTable();
    }

    int run() {
        startPage();
        line(font_of(12, true), text(title(ledger_)), Qt::AlignHCenter, 1.3);
        for (const auto& l : header_lines(ledger_)) line(font_of(8.5), text(l), Qt::AlignLeft, 1.2);
        y_ += 2 * mm_;
        tableHead();
        for (const Row& row : ledger_.rows) {
            if (y_ + row_ > bottom_) continuePage();
            dataRow(row);
        }
        if (y_ + 2 * row_ > bottom_) continuePage();
        totalsRow(false);
        totalsRow(true);
        // The notes and the signatures stay together.
        const auto note_lines = notes(ledger_);
        const double notes_height =
            static_cast<double>(note_lines.size()) * QFontMetricsF(font_of(8), &device_).height() * 1.3;
        const double signatures = 2 * mm_ + 2 * 9 * mm_;
        if (y_ + 2 * mm_ + notes_height + signatures > bottom_) newPage();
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
    bool painting() const { return painter_ != nullptr; }

    void startPage() { y_ = 0; }
    void newPage() {
        pageNumber();
        ++page_;
        if (painting()) device_.newPage();
        startPage();
    }
    void continuePage() {
        newPage();
        tableHead();
    }
    void pageNumber() {
        if (!painting()) return;
        painter_->setFont(font_of(7));
        const QRectF area(0, bottom_, width_, 4 * mm_);
        painter_->drawText(area, Qt::AlignRight | Qt::AlignBottom,
                           QStringLiteral("Лист %1 из %2").arg(page_).arg(page_count_));
    }

    void line(const QFont& font, const QString& s, Qt::Alignment align, double spacing) {
        const QFontMetricsF metrics(font, &device_);
        if (painting()) {
            painter_->setFont(font);
            painter_->drawText(QRectF(0, y_, width_, metrics.height()), align | Qt::AlignVCenter, s);
        }
        y_ += metrics.height() * spacing;
    }

    // Column widths: the date column as wide as its texts, the others sharing the rest; the font shrinks until
    // every number and heading fits its cell (many channels make many columns). Figures are all of one width, so
    // only the longest texts of a column are measured.
    void fitTable() {
        std::vector<QString> dates{text(date_heading(ledger_)), text(totals_label), text(averages_label)};
        if (!ledger_.rows.empty()) dates.push_back(text(date_text(ledger_, ledger_.rows.front().time) + gap_mark));
        std::vector<QString> values;
        const auto keep_longest = [](std::vector<QString>& kept, QString s) {
            if (!kept.empty() && s.size() < kept.front().size()) return;
            if (!kept.empty() && s.size() > kept.front().size()) kept.clear();
            if (std::find(kept.begin(), kept.end(), s) == kept.end()) kept.push_back(std::move(s));
        };
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            values.push_back(text(columns_[c].heading));
            std::vector<QString> longest;
            for (const Row& row : ledger_.rows)
                if (const auto v = value(ledger_, row, static_cast<int>(c)))
                    keep_longest(longest, text(number(*v, columns_[c].decimals)));
            if (const auto t = total(ledger_, static_cast<int>(c)))
                keep_longest(longest, text(number(*t, columns_[c].decimals)));
            values.insert(values.end(), longest.begin(), longest.end());
        }
        for (points_ = 7.0; points_ > 3.5; points_ -= 0.5) {
            // Bold, as the headings and totals are drawn: the widest of the two.
            const QFontMetricsF metrics(font_of(points_, true), &device_);
            pad_ = 0.15 * points_ * mm_;
            date_width_ = 0;
            for (const auto& d : dates) date_width_ = std::max(date_width_, metrics.horizontalAdvance(d) + 2 * pad_);
            cell_width_ = columns_.empty() ? 0 : (width_ - date_width_) / static_cast<double>(columns_.size());
            double widest = 0;
            for (const auto& v : values) widest = std::max(widest, metrics.horizontalAdvance(v) + 2 * pad_);
            if (widest <= cell_width_) break;
        }
        row_ = QFontMetricsF(font_of(points_), &device_).height() * 1.3;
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
        metrics_.emplace(font, &device_);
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
    QPagedPaintDevice& device_;
    const Ledger& ledger_;
    std::vector<Column> columns_;
    int page_count_;
    int page_ = 1;
    double mm_ = 1, width_ = 0, bottom_ = 0, y_ = 0;
    double points_ = 7, pad_ = 0, date_width_ = 0, cell_width_ = 0, row_ = 0;
    std::optional<QFontMetricsF> metrics_;  // of the cells' font now set
};

}  // namespace

QPageLayout page_layout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
}

bool paint_ledger(QPagedPaintDevice& device, const Ledger& ledger) {
    const int pages = Sheet(nullptr, device, ledger, 0).run();
    QPainter painter;
    if (!painter.begin(&device)) return false;
    Sheet(&painter, device, ledger, pages).run();
    return painter.end();
}

QByteArray pdf_bytes(const Ledger& ledger) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(page_layout());
        writer.setResolution(600);
        writer.setTitle(QString::fromStdString(title(ledger)));
        writer.setCreator(QStringLiteral("Монитор Тамрис ОКФЛ-310"));
        if (!paint_ledger(writer, ledger)) return {};
    }
    return bytes;
}

bool save_pdf(const QString& path, const Ledger& ledger, QString* error) {
    const QByteArray bytes = pdf_bytes(ledger);
    if (bytes.isEmpty()) {
        *error = QStringLiteral("не удалось построить страницы");
        return false;
    }
    return save_file(path, bytes, error);
}

bool save_file(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // Unbuffered, so that a short write (a full disk) shows in write()'s count rather than committing a cut-off file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        const int cause = errno;
        if (file.error() != QFileDevice::NoError)
            *error = file.errorString();
        else if (cause != 0)
            *error = QString::fromLocal8Bit(std::strerror(cause));
        else
            *error = QStringLiteral("файл записан не полностью");
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace tamris::ledger
