/*
 * Reads back and writes the semicolon-separated archive CSV files, so that a stopped run can be
 * continued from where its file ends. inspect_archive_file checks that a file begins with the
 * archive heading. It splits the file at its last CRLF into a whole part and a cut-off tail, and
 * takes the next row number and the first and last times from the rows. open_to_continue truncates
 * to that whole size and appends from there. ArchiveFileWriter keeps size_ as the length of the
 * whole lines written, and put rolls back to it when a write fails. Temporary names carry the
 * process id, which lets remove_stale_temporaries delete only those whose process is gone.
 */
#include "cli/archive_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <optional>

#include "archive/csv.h"
#include "archive/record.h"
#include "link/dates.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

QString system_error(int cause) { return QString::fromLocal8Bit(std::strerror(cause)); }

// Builds the text of an absent row with the same CSV writer, so it compares equal to the rows the
// writer puts in files. chop(2) drops the two-byte line end, matching lines that were split on
// '\n' and then had their '\r' chopped.
QByteArray absent_line() {
    archive::Row row;
    row.absent = true;
    QByteArray line = archive::archive_csv_lines(std::span(&row, 1));
    line.chop(2);
    return line;
}

}  // namespace

bool inspect_archive_file(const QString& path, ArchiveFileState& state, QString& error) {
    // Reset first, so a file rejected partway leaves no values from an earlier inspection.
    state = {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString why;
    const QByteArray heading = archive::archive_csv_heading(&why);
    if (heading.isEmpty()) {
        error = why;
        return false;
    }
    if (bytes.size() < heading.size()) {
        // Killed before its heading was down: nothing in it yet.
        if (!heading.startsWith(bytes)) {
            error = QStringLiteral("%1 is not an archive file (its first line is not the archive heading)").arg(path);
            return false;
        }
        // whole_size stays 0, so open_to_continue truncates the file to nothing and writes the
        // heading again.
        state.cut_size = bytes.size();
        return true;
    }
    if (!bytes.startsWith(heading)) {
        error = QStringLiteral("%1 is not an archive file (its first line is not the archive heading)").arg(path);
        return false;
    }
    // For example, a 95-byte file whose last CRLF starts at byte 90 has whole_size 92 and cut_size
    // 3; the 3 trailing bytes are a line cut off mid-write.
    const qsizetype end = bytes.lastIndexOf("\r\n");
    state.whole_size = end + 2;
    state.cut_size = bytes.size() - state.whole_size;
    // The final CRLF is left out so that splitting gives one entry per line. A file holding only
    // its heading gives one empty entry, which body == 0 turns into 0 rows.
    const QList<QByteArray> lines = bytes.mid(heading.size(), state.whole_size - heading.size() - 2).split('\n');
    const qsizetype body = state.whole_size - heading.size();
    state.rows = body == 0 ? 0 : static_cast<int>(lines.size());
    const QByteArray absent = absent_line();
    int absent_after = 0;
    // Walks backward so the absent rows after the last real row are counted, since each took a
    // number. A last real row numbered 7 followed by 2 absent rows gives 10 as the next number.
    for (int i = state.rows - 1; i >= 0; --i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        if (line == absent) {
            ++absent_after;
            continue;
        }
        const QList<QByteArray> fields = line.split(';');
        std::optional<long long> number, time;
        if (fields.size() == archive::column_count) {
            number = parse_whole(fields[0].toStdString());
            time = date_to_seconds(fields[1].toStdString());
        }
        if (!number || *number < 1 || !time) {
            // i + 2 counts the heading line and makes the number one-based.
            error = QStringLiteral("%1: line %2 is not a row of an archive record").arg(path).arg(i + 2);
            return false;
        }
        state.has_record = true;
        state.last_time = *time;
        state.next_row_number = *number + absent_after + 1;
        // The first record, to tell a --resume whether its range starts where the file does; the lines before the
        // last were written by the same reader, so the first that is no absent row is one.
        for (int k = 0; k <= i; ++k) {
            QByteArray first = lines[k];
            if (first.endsWith('\r')) first.chop(1);
            if (first == absent) continue;
            const QList<QByteArray> cells = first.split(';');
            const auto stamp =
                cells.size() == archive::column_count ? date_to_seconds(cells[1].toStdString()) : std::nullopt;
            if (!stamp) {
                error = QStringLiteral("%1: line %2 is not a row of an archive record").arg(path).arg(k + 2);
                return false;
            }
            state.first_time = *stamp;
            break;
        }
        return true;
    }
    // With 3 absent rows the next number is 4; with no rows at all it is 1.
    state.next_row_number = state.rows + 1;  // absent rows only: each took a number
    return true;
}

// Truncates a moment to the start of its period. Hourly clears minutes and seconds; any other kind
// also clears the hour; monthly also sets the day to 1. For example, 14:37:05 on the 9th becomes
// 00:00:00 on the 9th for daily, or 00:00:00 on the 1st for monthly.
long long period_start(int kind, long long moment) {
    DateFields fields = seconds_to_fields(moment);
    fields.second = fields.minute = 0;
    if (kind != archive::hourly) fields.hour = 0;
    if (kind == archive::monthly) fields.day = 1;
    return fields_to_seconds(fields);
}

// For example, "a.csv" in process 4321 gives "a.csv.new-4321", whose number
// remove_stale_temporaries reads back.
QString temporary_path(const QString& path) { return path + QStringLiteral(".new-%1").arg(::getpid()); }

QStringList remove_stale_temporaries(const QString& path, QStringList* failures) {
    const QFileInfo file(path);
    const QString prefix = file.fileName() + QStringLiteral(".new-");
    QStringList removed;
    const QDir dir = file.absoluteDir();
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden)) {
        bool number = false;
        const qlonglong pid = name.mid(prefix.size()).toLongLong(&number);
        // kill with signal 0 only probes: a result of 0, or any error other than ESRCH (such as
        // EPERM), means the process exists.
        if (!number || pid <= 0 || pid == ::getpid()) continue;
        // A process that still runs may be writing it (another run into the same directory): left alone. A PID taken
        // again by some other process keeps a stale one for a later run; nothing is lost by that.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        // The reported path keeps the directory as given, while removal uses the absolute
        // directory.
        const QString stale = file.dir().filePath(name);
        if (QFile::remove(dir.filePath(name)))
            removed << stale;
        else if (failures != nullptr)
            *failures << stale;
    }
    return removed;
}

ArchiveFileWriter::~ArchiveFileWriter() {
    // The error is dropped here; callers who need to know of a failed sync or close call close
    // themselves first.
    QString ignored;
    close(ignored);
}

bool ArchiveFileWriter::create(const QString& path, QString& error) {
    QString why;
    const QByteArray heading = archive::archive_csv_heading(&why);
    if (heading.isEmpty()) {
        error = why;
        return false;
    }
    // "-" is standard output, which goes on as a file does; a copy of it, so that closing the writer leaves it open.
    fd_ = path == QLatin1String("-")
              ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
              : ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(path, system_error(errno));
        return false;
    }
    // Zero before the heading, so a failed heading write rolls the file back to empty.
    size_ = 0;
    if (put(heading, error)) return true;
    error = QStringLiteral("cannot write %1: %2").arg(path, error);
    return false;
}

bool ArchiveFileWriter::open_to_continue(const QString& path, const ArchiveFileState& keep, QString& error) {
    // Without O_CREAT the file must already exist.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(path, system_error(errno));
        return false;
    }
    // A line cut off by a kill goes: the record it held is asked for again.
    if (::ftruncate(fd_, keep.whole_size) != 0 || ::lseek(fd_, keep.whole_size, SEEK_SET) < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(path, system_error(errno));
        return false;
    }
    size_ = keep.whole_size;
    // A file that held only part of its heading was cut to 0 bytes, so the heading is written
    // anew.
    if (size_ > 0) return true;
    QString why;
    const QByteArray heading = archive::archive_csv_heading(&why);
    if (heading.isEmpty() || !put(heading, why)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, why);
        return false;
    }
    return true;
}

bool ArchiveFileWriter::append(std::span<const archive::Row> rows, QString& error) {
    QString why;
    const QByteArray lines = archive::archive_csv_lines(rows, &why);
    // Empty output is an error only when rows were given; no rows writes nothing.
    if (lines.isEmpty() && !rows.empty()) {
        error = why;
        return false;
    }
    return put(lines, error);
}

bool ArchiveFileWriter::put(const QByteArray& bytes, QString& error) {
    if (fd_ < 0) {
        error = QStringLiteral("the file is not open");
        return false;
    }
    qsizetype at = 0;
    // write may take only part of the buffer, so it loops until all of it is written; EINTR is
    // retried.
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        error = n < 0 ? system_error(errno) : QStringLiteral("nothing written");
        // Back to the last whole line, so the file stays one that can be read and continued.
        if (::ftruncate(fd_, size_) != 0 || ::lseek(fd_, size_, SEEK_SET) < 0)
            error += QStringLiteral("; the last line may be cut off");
        return false;
    }
    // size_ moves only after the whole buffer is written, so it always marks a line end for the
    // rollback.
    size_ += bytes.size();
    return true;
}

bool ArchiveFileWriter::close(QString& error) {
    if (fd_ < 0) return true;
    bool ok = true;
    // EINVAL is passed over, as it is for descriptors that cannot be synced, such as a pipe on
    // standard output.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) {
        error = system_error(errno);
        ok = false;
    }
    if (::close(fd_) != 0 && ok) {
        error = system_error(errno);
        ok = false;
    }
    // Cleared even on failure, so a later close or the destructor does nothing.
    fd_ = -1;
    return ok;
}

}  // namespace tamris::cli
