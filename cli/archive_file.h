// The files `tamris-cli archive` writes: the archives tab's export format, put down line by line as the records
// come, so that the file is whole after every record, and read back to continue it.
#pragma once
#include <QString>
#include <QStringList>
#include <span>

#include "archive/record.h"

namespace tamris::cli {

// What an archive file already holds, for continuing it.
struct ArchiveFileState {
    qint64 whole_size = 0;          // bytes up to the end of its last whole line
    qint64 cut_size = 0;            // bytes after them: a last line cut off (the program was killed mid-line)
    int rows = 0;                   // lines under the heading
    bool has_record = false;        // at least one row of a record (not an absent one)
    long long last_time = 0;        // the last record's time
    long long next_row_number = 1;  // the running row number the next row gets
    long long first_time = 0;       // the first record's time
};

// Reads `path` as an archive file: the heading line exactly, then rows whose last record names its row number and
// time. False with the reason when it is not one.
bool inspect_archive_file(const QString& path, ArchiveFileState& state, QString& error);

// The start of the period of archive `kind` that `moment` lies in: its hour, its midnight, the first of its month. A
// meter files each record under its period's start (whatever second of the period it stamps it with).
long long period_start(int kind, long long moment);

// Where a new file for `path` is written before it is put in place, by this process: `path`.new-PID.
QString temporary_path(const QString& path);
// Temporaries of `path` (`path`.new-PID) that a run which could not clean up left behind (killed, or ended by a
// signal): those whose process is gone are removed; their names, and for any that cannot be removed why, returned.
QStringList remove_stale_temporaries(const QString& path, QStringList* failures = nullptr);

// Appends rows to an archive file in whole lines: a line is written whole or, after a failed write, cut off again,
// so the file never ends in a part of one.
class ArchiveFileWriter {
public:
    ArchiveFileWriter() = default;
    ~ArchiveFileWriter();
    ArchiveFileWriter(const ArchiveFileWriter&) = delete;
    ArchiveFileWriter& operator=(const ArchiveFileWriter&) = delete;

    // A new file holding the heading line (an existing one is replaced; "-" is standard output), or, with `keep` of an
    // inspected file, that file continued after its `whole_size` bytes.
    bool create(const QString& path, QString& error);
    bool open_to_continue(const QString& path, const ArchiveFileState& keep, QString& error);
    bool is_open() const { return fd_ >= 0; }
    bool append(std::span<const archive::Row> rows, QString& error);
    bool close(QString& error);  // flushed to the disk

private:
    bool put(const QByteArray& bytes, QString& error);
    int fd_ = -1;
    qint64 size_ = 0;
};

}  // namespace tamris::cli
