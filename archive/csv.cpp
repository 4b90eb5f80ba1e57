/*
 * Builds the archive file's bytes. prepare() encodes four pieces into code page 1251 once: the
 * heading, the placeholder lines for absent and lacking records, and the no-difference mark.
 * append_rows() writes each row's line from those pieces and the cell texts. archive_csv works
 * from a fresh Prepared, while archive_csv_heading and archive_csv_lines share one static Prepared
 * for writers that append as records come. save_archive_csv streams the same lines in pieces
 * through save_atomically. Any text the encoder cannot map gives an error and no bytes.
 */
#include "archive/csv.h"

#include <QStringEncoder>

#include "archive/atomic_save.h"

namespace tamris::archive {

namespace {

constexpr char line_end[] = "\r\n";

// Encodes through Qt's converter (ICU's code page 1251), never a table of our own.
class Cp1251 {
public:
    Cp1251() : encoder_("windows-1251") {}
    bool valid() const { return encoder_.isValid(); }
    bool encode(const QString& text, QByteArray& out) {
        out += encoder_.encode(text);
        return !encoder_.hasError();
    }

private:
    QStringEncoder encoder_;
};

// ok is only ever cleared, and encode runs before the test, so one unencodable field in this line,
// or in an earlier line built with the same flag, marks the whole set failed.
QByteArray encoded_line(const QStringList& fields, Cp1251& encoder, bool& ok) {
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ';';
        ok = encoder.encode(csv_field(fields[i]), line) && ok;
    }
    line += line_end;
    return line;
}

// Rows are written in pieces of this many, so that a large archive never sits in memory twice.
constexpr std::size_t rows_per_piece = 512;

struct Prepared {
    QByteArray heading;
    QByteArray absent_line;
    QByteArray lacking_line;
    QByteArray no_difference;  // the mark's field
    QString error;
};

// Appends the rows' lines. Valid rows are ASCII by construction (digits, point, sign, "/", ":", "$", hex), which
// code page 1251 keeps as they are; the texts of absent and lacking rows and the mark are encoded once.
void append_rows(QByteArray& out, std::span<const Row> rows, const Prepared& p) {
    std::string line;
    for (const Row& row : rows) {
        if (row.absent) {
            // lacking is looked at only on absent rows: it picks the prepared line of not-stored
            // texts over the no-entry one.
            out += row.lacking ? p.lacking_line : p.absent_line;
            continue;
        }
        line.clear();
        for (int c = 0; c < column_count; ++c) {
            if (c > 0) line += ';';
            // A row whose difference could not be taken carries the mark in every difference
            // column in place of its computed cell.
            if (row.no_difference && columns[static_cast<std::size_t>(c)].difference)
                line.append(p.no_difference.constData(), static_cast<std::size_t>(p.no_difference.size()));
            else
                append_cell_text(line, row, c);
        }
        line += line_end;
        out.append(line.data(), static_cast<qsizetype>(line.size()));
    }
}

Prepared prepare() {
    Prepared p;
    Cp1251 encoder;
    if (!encoder.valid()) {
        p.error = QStringLiteral("нет кодировки Windows-1251");
        return p;
    }
    bool ok = true;
    p.heading = encoded_line(file_headings(), encoder, ok);
    QStringList absent, lacking;
    for (int c = 0; c < column_count; ++c) {
        absent << QString::fromUtf8(no_archive_entry);
        lacking << QString::fromUtf8(not_in_store);
    }
    p.absent_line = encoded_line(absent, encoder, ok);
    p.lacking_line = encoded_line(lacking, encoder, ok);
    ok = encoder.encode(csv_field(QString::fromUtf8(no_difference_mark)), p.no_difference) && ok;
    if (!ok) p.error = QStringLiteral("текст без знаков Windows-1251");
    return p;
}

}  // namespace

QStringList file_headings() {
    QStringList headings;
    for (const Column& column : columns) headings << QString::fromUtf8(column.heading);
    for (int trimmed : {0, 13, 23}) headings[trimmed].chop(1);
    return headings;
}

QString csv_field(const QString& text) {
    // Example: a;b becomes "a;b", and say "x" becomes "say ""x""": inner quotes are doubled, then
    // the whole is wrapped.
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray archive_csv(std::span<const Row> rows, QString* error) {
    const Prepared p = prepare();
    if (!p.error.isEmpty()) {
        if (error) *error = p.error;
        return {};
    }
    QByteArray out = p.heading;
    append_rows(out, rows, p);
    return out;
}

namespace {

// Encoded once: a writer asks for the lines of each record as it comes.
const Prepared& prepared() {
    // A function-local static is built once on first use, with its initialization guarded by the
    // language; an encoding failure is kept too, so every later call reports the same error.
    static const Prepared p = prepare();
    return p;
}

}  // namespace

QByteArray archive_csv_heading(QString* error) {
    const Prepared& p = prepared();
    if (!p.error.isEmpty() && error) *error = p.error;
    return p.error.isEmpty() ? p.heading : QByteArray();
}

QByteArray archive_csv_lines(std::span<const Row> rows, QString* error) {
    const Prepared& p = prepared();
    if (!p.error.isEmpty()) {
        if (error) *error = p.error;
        return {};
    }
    QByteArray out;
    append_rows(out, rows, p);
    return out;
}

bool save_archive_csv(const QString& path, std::span<const Row> rows, QString* error) {
    const Prepared p = prepare();
    if (!p.error.isEmpty()) {
        *error = p.error;
        return false;
    }
    return save_atomically(
        path,
        [&](const PutBytes& put, QString*) {
            if (!put(p.heading)) return false;
            QByteArray piece;
            // Example: 1300 rows go out as pieces of 512, 512 and 276, each put before the next is
            // built, so memory holds at most one piece beside the rows.
            for (std::size_t at = 0; at < rows.size(); at += rows_per_piece) {
                piece.clear();
                append_rows(piece, rows.subspan(at, std::min(rows_per_piece, rows.size() - at)), p);
                if (!put(piece)) return false;
            }
            return true;
        },
        error);
}

}  // namespace tamris::archive
