/*
 * Implements both save paths: standard output, written straight through, and a named file written
 * through QSaveFile so that only a complete write is renamed into place. Each path wraps its sink
 * in a PutBytes that turns the first short write into a lasting failure with a reason. That
 * PutBytes goes to the writer, and the outcome depends on both the writer's result and that flag.
 */
#include "archive/atomic_save.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tamris {

namespace {

// "-": the bytes go to standard output as they come; nothing there can be taken back, so a writer that fails midway
// leaves what it put.
bool write_to_stdout(const std::function<bool(const PutBytes& put, QString* error)>& writer, QString* error) {
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        *error = out.errorString();
        return false;
    }
    // Flushes what stdio still holds, so that it comes out ahead of the bytes written here.
    std::fflush(stdout);
    bool short_write = false;
    const PutBytes put = [&](const QByteArray& bytes) {
        if (short_write) return false;
        if (out.write(bytes) == bytes.size()) return true;
        *error = out.errorString();
        short_write = true;
        return false;
    };
    return writer(put, error) && !short_write;
}

}  // namespace

bool save_atomically(const QString& path, const std::function<bool(const PutBytes& put, QString* error)>& writer,
                     QString* error) {
    if (path == QLatin1String("-")) return write_to_stdout(writer, error);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    bool short_write = false;
    const PutBytes put = [&](const QByteArray& bytes) {
        if (short_write) return false;
        // errno is cleared so that a value left by an earlier call is not taken for the reason of
        // this short write; when neither Qt nor errno gives one, a plain text says the file is
        // incomplete.
        errno = 0;
        if (file.write(bytes) == bytes.size()) return true;
        const int cause = errno;
        if (file.error() != QFileDevice::NoError)
            *error = file.errorString();
        else if (cause != 0)
            *error = QString::fromLocal8Bit(std::strerror(cause));
        else
            *error = QStringLiteral("файл записан не полностью");
        short_write = true;
        return false;
    };
    if (!writer(put, error) || short_write) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool save_atomically(const QString& path, const QByteArray& bytes, QString* error) {
    return save_atomically(
        path, [&bytes](const PutBytes& put, QString*) { return put(bytes); }, error);
}

}  // namespace tamris
