// Saving a file so that a failure (a full disk, an unwritable directory, a cancel) leaves the old file as it was.
#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

namespace tamris {

// Hands bytes to the file; false once a write came up short (the reason is then the save's error).
using PutBytes = std::function<bool(const QByteArray& bytes)>;

// Writes what `writer` puts into a temporary file beside `path` and renames it into place once every byte went out
// and `writer` returned true; otherwise the temporary file goes and the old file stays. A `path` of "-" (the command
// line's way of naming it) is standard output, written as the bytes come. A writer that stops on its
// own (returns false without a short write) says why in `*error`. The file is unbuffered, so that a short write shows
// in its own count: buffered, QFile takes the short count of its final flush for success and the rename commits a
// cut-off file.
bool save_atomically(const QString& path, const std::function<bool(const PutBytes& put, QString* error)>& writer,
                     QString* error);

// The same for bytes already in hand.
bool save_atomically(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace tamris
