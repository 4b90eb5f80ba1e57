// The archive file: the kept rows as semicolon-separated Windows-1251 text with CR LF line ends and no byte-order
// mark, under one heading line. No widgets.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <span>

#include "archive/record.h"

namespace tamris::archive {

// The 61 headings of the file: the table's, less the trailing blank of "№ записи ", "ТС2: Теплота 2, ГДж " and
// "ТС3: Теплота 2, ГДж " (so files match those written before).
QStringList file_headings();

// A field as the file holds it: quoted, inner quotes doubled, when it holds ";", '"' or a line break.
QString csv_field(const QString& text);

// The whole file's bytes; empty with `error` set when a text has no Windows-1251 form.
QByteArray archive_csv(std::span<const Row> rows, QString* error = nullptr);

// The file in pieces, for a writer that puts the lines down as the records come, so that a read stopped at any
// record leaves a whole file: the heading line, and the lines of `rows`. archive_csv() is the one followed by the
// other. Empty with `error` set when a text has no Windows-1251 form.
QByteArray archive_csv_heading(QString* error = nullptr);
QByteArray archive_csv_lines(std::span<const Row> rows, QString* error = nullptr);

// Writes the file to a temporary beside `path` and renames it into place only when everything was written, so a
// failure leaves an existing file as it was. False with the reason in `error` on failure.
bool save_archive_csv(const QString& path, std::span<const Row> rows, QString* error);

}  // namespace tamris::archive
