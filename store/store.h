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

#include "archive/record.h"

namespace tamris::store {

// The schema this build writes; older stores are migrated on open, a newer one is refused.
inline constexpr int schema_version = 1;

struct StoredRecord {
    std::int64_t serial = 0;  // the meter's serial number (register 432769)
    int archive = archive::hourly;
    long long period = 0;  // the record asked for, seconds as the device counts them (request time)
    bool absent = false;   // the meter answered that it has no record for the period
    // read_archive's whole response (archive::response_size bytes), also for an absent record.
    QByteArray response;
    QDateTime read_at;  // UTC
};

// Where a store is: "postgresql://…" (a libpq URI: postgresql://USER@/DB?host=SOCKETDIR or
// postgresql://USER:PASSWORD@HOST:PORT/DB), anything else a SQLite file path.
bool names_postgresql(const QString& location);
// The local store: archive.sqlite in the per-user data directory (QStandardPaths::AppDataLocation).
QString local_store_path();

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
    // Where it is, as opened (a PostgreSQL URI without its password).
    virtual QString location() const = 0;
};

// The key of the meter on the open line: its serial number (register 432769, a pair, high word first) as one unsigned
// number, so that the window and tamris-cli key a meter's records alike. None when it cannot be read.
std::optional<std::int64_t> read_meter_serial();

// A record's decoded own values as stored beside its bytes, for SQL readers of the database: a JSON object of the
// record's column keys and numbers ("{}" for an absent one).
QByteArray decoded_values_json(const StoredRecord& record);

}  // namespace tamris::store
