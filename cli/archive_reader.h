// Reading one meter's archive over an open line, record by record, into decoded rows: what `tamris-cli archive`
// writes to its files, and what any other command that needs a range of an archive reads through. One request per
// record with the configured attempts, as the archives tab asks; a stop asked for is seen before the next record,
// so the request in progress always ends and its record is handed on.
#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "archive/record.h"

namespace tamris::cli {

struct ArchiveRange {
    int archive = archive::hourly;  // archive::Kind
    long long from = 0;             // the first record's period, seconds as the device counts them
    int count = 1;                  // records from `from`: archive::record_count(archive, from, to)
};

struct ReadSettings {
    int address = 1;
    int attempts = 1;                // requests per record before it counts as not read
    int first = 0;                   // the first record asked for; a continued read starts past what it has
    long long first_row_number = 1;  // the running row number of the first row handed on
    archive::Options options;        // as the tab's defaults: absent records left out, no differences
};

struct ReadProgress {
    int done = 0;  // records asked for and answered, of `count` (those before `first` included)
    int count = 0;
    int rows = 0;  // rows handed on in this read
};

enum class ReadEnd {
    complete,   // every record answered
    stopped,    // `stop` said so before a record
    failed,     // a record got no answer after every attempt (`next` is that record)
    refused,    // the row callback refused a row (e.g. its file could not be written); `error` says why
    port_lost,  // the port has gone: nothing more can be read over it
};

struct ReadResult {
    ReadEnd end = ReadEnd::complete;
    int next = 0;      // the first record not read; `count` when complete
    int received = 0;  // records answered in this read, absent ones included
    int absent = 0;    // of them, records the device has lost (time field a marker)
    int rows = 0;      // rows handed on
    QString error;     // the row callback's reason when refused
};

struct ReadCallbacks {
    // Every row as it comes, in order; false ends the read (refused) with the reason in `error`.
    std::function<bool(const archive::Row& row, QString& error)> row;
    std::function<void(const ReadProgress& progress)> progress;  // after each record answered; optional
    std::function<bool()> stop;                                  // asked before each record; optional
};

// Reads records `settings.first` .. `range.count` - 1 of meter `settings.address`. The line must be open (the
// address given there does not matter: each request names its own).
ReadResult read_archive_range(const ArchiveRange& range, const ReadSettings& settings, const ReadCallbacks& callbacks);

// The same into `rows` (appended), stopped when `cancel` becomes true.
ReadResult read_archive_rows(const ArchiveRange& range, const ReadSettings& settings, std::vector<archive::Row>& rows,
                             const std::function<void(const ReadProgress&)>& progress = {},
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace tamris::cli
