// Every archive record read, kept: a local SQLite file in the per-user data directory by default, another SQLite
// file, or a PostgreSQL database, all with the same schema. A record is one row keyed by the meter's serial number,
// its archive and the period asked for (the record's own time field holds a marker when the meter lost it, so the
// period asked is the key); the raw response, its own decoded values, when it was read and the meter's clock then go
// with it. A stored record of a closed period is the bill: it is never replaced by a different one, which is kept
// apart as a conflict; only an absence the meter reported before the period was over is replaced (its record had
// not been written yet). No widgets; Qt SQL only. One Store is one connection: use it from one thread at a time.
#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/reader.h"
#include "archive/record.h"
#include "settings/heat_formulas.h"

namespace tamris::store {

// The schema this build writes; older stores are migrated on open, a newer one is refused.
inline constexpr int schema_version = 3;

// A meter's serial number (register 432769, a pair, high word first): the key of its records and what every
// heading shows, one unsigned number whatever its top bit.
using MeterSerial = std::uint32_t;

struct StoredRecord {
    MeterSerial serial = 0;
    int archive = archive::hourly;
    long long period = 0;  // the record asked for, seconds as the device counts them (request time)
    bool absent = false;   // the meter answered that it has no record for the period
    // read_archive's whole response (archive::response_size bytes), also for an absent record.
    QByteArray response;
    QDateTime read_at;  // UTC
    // The meter's own clock when it answered (seconds as the device counts them), none when not known. It tells an
    // absence the meter reported before the period was over (its record not written yet) from one it lost.
    std::optional<long long> meter_time;
};

// How long after its period's end, by the meter's clock, an absence still counts as "not written yet": a meter
// writes its record at the period's end, and a request then may come a moment before it has.
inline constexpr long long settle_seconds = 300;

// Whether a stored record stands for its period: a record the meter has, or an absence it reported once the period
// was over by its own clock. Anything else (an absence found earlier, or with no clock known) is not held: it is
// asked for again and a read from the store shows the period as lacking.
bool settled(const StoredRecord& record);

// What a put did. A record that differs from a settled stored one of its key is a conflict: kept apart in the
// conflicts table, never written over the stored one.
struct PutResult {
    int stored = 0;     // new keys, and absences not yet settled replaced
    int unchanged = 0;  // the same bytes as stored (or a new absence that tells nothing more)
    std::vector<StoredRecord> conflicts;
};

// A meter and one of its archives the store holds records of (absent ones included).
struct StoredMeter {
    MeterSerial serial = 0;
    int archive = archive::hourly;
    long long first = 0, last = 0;  // the oldest and the newest period held
};

// Where a store is: "postgresql://…" (a libpq URI: postgresql://USER@/DB?host=SOCKETDIR or
// postgresql://USER:PASSWORD@HOST:PORT/DB), anything else a SQLite file path.
bool names_postgresql(const QString& location);
// The local store: archive.sqlite in the per-user data directory (QStandardPaths::AppDataLocation).
QString local_store_path();
class Store;
// The local store for reading: none, with `error` left empty, when it was never made (opening it would make an
// empty one), or with `error` set when it cannot be opened.
std::unique_ptr<Store> open_local_store_for_reading(QString* error);

// How a store is opened: a writer may make a new one; a reader only opens one that is there.
enum class Access { write, read };

class Store {
public:
    virtual ~Store() = default;

    // Opens (for writing, creating the file or the tables when missing; migrating an older schema); none with
    // `error` set when it cannot be opened or created, is not a store of this program (a database holding other
    // tables is refused before anything in it changes), or is newer than this build. Access::read never creates
    // anything: a file or database that is not there is refused.
    static std::unique_ptr<Store> open(const QString& location, QString* error, Access access = Access::write);

    // Writes the records in one transaction, all or none: a new key is stored, a record equal to the stored one
    // leaves it, an absence not yet settled is replaced, and anything else is a conflict (see PutResult).
    virtual std::optional<PutResult> put(std::span<const StoredRecord> records, QString* error) = 0;
    // The stored records of one meter's archive whose periods lie in [from, to), oldest first.
    virtual std::optional<std::vector<StoredRecord>> range(MeterSerial serial, int archive, long long from,
                                                           long long to, QString* error) = 0;
    // Of `periods`, those the store does not hold (no record, or one not settled), in the given order.
    virtual std::optional<std::vector<long long>> missing(MeterSerial serial, int archive,
                                                          std::span<const long long> periods, QString* error) = 0;
    // The conflicts kept for one meter's archive, oldest period first.
    virtual std::optional<std::vector<StoredRecord>> conflicts(MeterSerial serial, int archive, QString* error) = 0;
    // Claims a meter for one collecting run: true when this run's claim of `serial` is `where`'s (made now or
    // before); false with `owner` set to the place that claimed it first in this run (another meter reporting the
    // same serial number). None when the store cannot be written.
    virtual std::optional<bool> claim(const QString& run, MeterSerial serial, const QString& where, QString* owner,
                                      QString* error) = 0;
    // Every meter and archive held, by serial number, then archive.
    virtual std::optional<std::vector<StoredMeter>> meters(QString* error) = 0;

    // A heat system's formulas as last read from the meter, kept so that its ledger can be made without a link.
    virtual bool put_formulas(MeterSerial serial, int heat_system, const config_system::HeatScheme& scheme,
                              QString* error) = 0;
    // None when the store cannot be read (`error` set) or holds no formulas for them (`error` left empty).
    virtual std::optional<config_system::HeatScheme> formulas(MeterSerial serial, int heat_system, QString* error) = 0;

    // Where it is, as opened (a PostgreSQL URI without its password).
    virtual QString location() const = 0;
};

// One meter's stored range, looked up as a read goes through it in period order: a window of periods at a time, not
// the whole range at once, since a long range would hold every stored response in memory before the first row.
class RangeLookup {
public:
    // Records not settled are passed over: the meter may have written them since.
    RangeLookup(Store& store, MeterSerial serial, const archive::ArchiveRange& range)
        : store_(store), serial_(serial), range_(range) {}

    // Record `record` (of period `date`): true with `response` filled when the store holds it (settled). False also
    // when the store could not be read; error() then says why and every later record is false too.
    bool find(int record, long long date, std::span<std::uint8_t, archive::response_size> response);
    const QString& error() const { return error_; }

private:
    static constexpr int window_records = 1024;
    bool lookUp(int record);

    Store& store_;
    const MeterSerial serial_;
    const archive::ArchiveRange range_;
    int window_end_ = 0;                // records before it have been looked up
    std::vector<StoredRecord> window_;  // by period
    QString error_;
};

// One meter's range read back from the store through the archive range loop, as a read of the meter would give it.
struct StoredRange {
    struct Period {
        long long date = 0;
        std::optional<archive::Row> own;  // its own values; none when the meter lost it or the store lacks it
        bool held = false;                // the store has its record
    };
    std::vector<archive::Row> rows;  // as the archives table shows them with the options given
    std::vector<Period> periods;     // every period of the range, in order
    int lacking = 0;                 // periods the store has no record of
};
// None with `error` set when the store cannot be read.
std::optional<StoredRange> read_stored_range(Store& store, MeterSerial serial, const archive::ArchiveRange& range,
                                             archive::Options options, QString* error);

// The serial number of the meter on the open line, the one read of it: the window, the ledger and tamris-cli key
// and head a meter's records alike. None when it cannot be read.
std::optional<MeterSerial> read_meter_serial();

// A record's decoded own values as stored beside its bytes, for SQL readers of the database: a JSON object of the
// record's column keys and numbers ("{}" for an absent one).
QByteArray decoded_values_json(const StoredRecord& record);

}  // namespace tamris::store
