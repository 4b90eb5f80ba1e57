// Reading a range of one meter's archive over an open line, record by record: the archives tab's worker and
// tamris-cli both read through here. One request per record with the given attempts; a stop is asked for before
// every request and never cuts one short, so the request in progress always ends and its record is handed on. A
// sink that already holds a record (kept from an earlier read) hands it in instead, and the record costs no request
// but is decoded in its place as if the meter had answered.
#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "archive/record.h"

namespace tamris::archive {

struct ArchiveRange {
    int archive = hourly;  // Kind
    long long from = 0;    // the first record's period, seconds as the device counts them
    int count = 1;         // records from `from`: record_count(archive, from, to)
};

struct ReadSettings {
    int address = 1;
    int attempts = 1;                // requests per record before it counts as not read
    int first = 0;                   // the first record asked for; a continued read starts past what it has
    long long first_row_number = 1;  // the running row number of the first row handed on
    Options options;                 // as the tab's defaults: absent records left out, no differences
    // No requests at all: a record the sink does not hold is lacking (told to the sink, a row of its own when absent
    // rows are shown) and the read goes on; the next record's differences are not shown, since they would span the
    // lacking period. A range read back from the store, the line open or not.
    bool held_only = false;
};

struct ReadProgress {
    int done = 0;  // records asked for and answered, of `count` (those before `first` included)
    int count = 0;
    int rows = 0;  // rows handed on in this read
};

enum class ReadEnd {
    complete,   // every record answered
    stopped,    // the sink said so before a request
    failed,     // a record got no answer after every attempt (`next` is that record)
    refused,    // the sink refused a record (e.g. its file could not be written); `error` says why
    port_lost,  // the port has gone: nothing more can be read over it
};

struct ReadResult {
    ReadEnd end = ReadEnd::complete;
    int next = 0;      // the first record not read; `count` when complete
    int received = 0;  // records answered in this read, absent ones included, held ones too
    int held = 0;      // of them, records the sink held: no request was made for them
    int absent = 0;    // of them, records the device has lost (time field a marker)
    int lacking = 0;   // records neither held nor asked for (held_only)
    int rows = 0;      // rows handed on
    QString error;     // the sink's reason when refused
};

// Where a read's records go. Called on the reading thread; the read's end is what read_archive_range returns.
class ReadSink {
public:
    virtual ~ReadSink() = default;
    // Before each request: `attempt` 0 for a record's first, then its repeats. True ends the read (stopped).
    virtual bool stop(int record, int attempt) = 0;
    // A request of record `record` (of `count`) goes out now.
    virtual void asking(int /*record*/, int /*count*/, int /*attempt*/) {}
    // Before record `record` of period `date` is asked for: true with `response` filled when the sink holds it
    // already; it is then decoded and handed on as an answer, with no request (and no asking) for it.
    virtual bool held(int /*record*/, long long /*date*/, std::span<std::uint8_t, response_size> /*response*/) {
        return false;
    }
    // A record the sink does not hold, in a held_only read: nothing is known of it. `shown` is its row (lacking_row)
    // when absent rows are shown, else none.
    virtual void lacking(int /*record*/, long long /*date*/, const Row* /*shown*/) {}
    // The meter's whole response to record `record` of period `date`, as it came and before it is decoded (absent
    // records too); not for a held record.
    virtual void received(int /*record*/, long long /*date*/, Response /*response*/) {}
    // How the record that came is decoded; asked for each record, so a change during the read takes effect.
    virtual Options options() = 0;
    // A record the meter has: `shown` as the table shows it (differences applied), `own` its own values. False
    // refuses it, with the reason in `error`: the read ends, and a continued read asks for that record again.
    virtual bool record(long long date, const Row& shown, const Row& own, QString& error) = 0;
    // A record the meter has lost; `shown` is its row of no_archive_entry when absent records are shown, else none.
    virtual bool absent(long long date, const Row* shown, QString& error) = 0;
    // After each record answered.
    virtual void progress(const ReadProgress& /*progress*/) {}
};

// Reads records `settings.first` .. `range.count` - 1 of meter `settings.address`. The line must be open (the
// address it was opened for does not matter: each request names its own).
ReadResult read_archive_range(const ArchiveRange& range, const ReadSettings& settings, ReadSink& sink);

// The same for a caller that wants the rows alone, decoded with `settings.options`.
struct RowCallbacks {
    // Every row as it comes, in order; false ends the read (refused) with the reason in `error`.
    std::function<bool(const Row& row, QString& error)> row;
    std::function<void(const ReadProgress& progress)> progress;  // after each record answered; optional
    std::function<bool()> stop;                                  // asked before each request; optional
};
ReadResult read_archive_range(const ArchiveRange& range, const ReadSettings& settings, const RowCallbacks& callbacks);

// The rows into `rows` (appended), stopped when `cancel` becomes true.
ReadResult read_archive_rows(const ArchiveRange& range, const ReadSettings& settings, std::vector<Row>& rows,
                             const std::function<void(const ReadProgress&)>& progress = {},
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace tamris::archive
