// Every archive record read, kept: a local SQLite file in the per-user data directory by default, another SQLite
// file, or a PostgreSQL database, all with the same schema. A record is one row keyed by the meter's serial number,
// its archive and the period asked for (the record's own time field holds a marker when the meter lost it, so the
// period asked is the key); the raw response, its own decoded values and when it was read go with it. Writing a key
// that is there replaces its row (an upsert), so two collectors on one database never duplicate a record.
// No widgets; Qt SQL only. One Store is one connection: use it from one thread at a time.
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
inline constexpr int schema_version = 2;

struct StoredRecord {
    std::int64_t serial = 0;  // the meter's serial number (register 432769)
    int archive = archive::hourly;
    long long period = 0;  // the record asked for, seconds as the device counts them (request time)
    bool absent = false;   // the meter answered that it has no record for the period
    // read_archive's whole response (archive::response_size bytes), also for an absent record.
    QByteArray response;
    QDateTime read_at;  // UTC
};

// A meter and one of its archives the store holds records of (absent ones included).
struct StoredMeter {
    std::int64_t serial = 0;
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

class Store {
public:
    virtual ~Store() = default;

    // Opens (creating the file or the tables when missing, migrating an older schema); none with `error` set when
    // it cannot be opened, created, migrated, or is newer than this build.
    static std::unique_ptr<Store> open(const QString& location, QString* error);

    // Writes the records in one transaction, each replacing a stored row of its key: all or none.
    virtual bool put(std::span<const StoredRecord> records, QString* error) = 0;
    // The stored records of one meter's archive whose periods lie in [from, to), oldest first.
    virtual std::optional<std::vector<StoredRecord>> range(std::int64_t serial, int archive, long long from,
                                                           long long to, QString* error) = 0;
    // Of `periods`, those the store holds no record for (absent ones count as held), in the given order.
    virtual std::optional<std::vector<long long>> missing(std::int64_t serial, int archive,
                                                          std::span<const long long> periods, QString* error) = 0;
    // Every meter and archive held, by serial number, then archive.
    virtual std::optional<std::vector<StoredMeter>> meters(QString* error) = 0;

    // A heat system's formulas as last read from the meter, kept so that its ledger can be made without a link.
    virtual bool put_formulas(std::int64_t serial, int heat_system, const config_system::HeatScheme& scheme,
                              QString* error) = 0;
    // None when the store cannot be read (`error` set) or holds no formulas for them (`error` left empty).
    virtual std::optional<config_system::HeatScheme> formulas(std::int64_t serial, int heat_system, QString* error) = 0;

    // Where it is, as opened (a PostgreSQL URI without its password).
    virtual QString location() const = 0;
};

// One meter's stored range, looked up as a read goes through it in period order: a window of periods at a time, not
// the whole range at once, since a long range would hold every stored response in memory before the first row.
class RangeLookup {
public:
    // `settled_only`: an absent record stored while its period ran is passed over, since the meter may have written
    // it since (for a read that can ask the meter again).
    RangeLookup(Store& store, std::int64_t serial, const archive::ArchiveRange& range, bool settled_only)
        : store_(store), serial_(serial), range_(range), settled_only_(settled_only) {}

    // Record `record` (of period `date`): true with `response` filled when the store holds it. False also when the
    // store could not be read; error() then says why and every later record is false too.
    bool find(int record, long long date, std::span<std::uint8_t, archive::response_size> response);
    const QString& error() const { return error_; }

private:
    static constexpr int window_records = 1024;
    bool lookUp(int record);

    Store& store_;
    const std::int64_t serial_;
    const archive::ArchiveRange range_;
    const bool settled_only_;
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
std::optional<StoredRange> read_stored_range(Store& store, std::int64_t serial, const archive::ArchiveRange& range,
                                             archive::Options options, QString* error);

// The key of the meter on the open line: its serial number (register 432769, a pair, high word first) as one unsigned
// number, so that the window and tamris-cli key a meter's records alike. None when it cannot be read.
std::optional<std::int64_t> read_meter_serial();

// A record's decoded own values as stored beside its bytes, for SQL readers of the database: a JSON object of the
// record's column keys and numbers ("{}" for an absent one).
QByteArray decoded_values_json(const StoredRecord& record);

}  // namespace tamris::store
