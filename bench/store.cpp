// Figures of the archive store, on a SQLite file and on a throwaway PostgreSQL cluster (started as the tests start
// theirs):
//   (a) the store's size per record: the virtual meter's hourly records written as a collector writes them, then
//       the SQLite file's size and PostgreSQL's pg_total_relation_size of the records table, each over the count;
//   (b) a year's daily ledger of one meter (a range of 365 daily records) read from a PostgreSQL store of ten
//       million synthetic records of many meters, filled by INSERT … SELECT over generate_series.
// Usage: bench_store [--records N (a, default 50000)] [--fill N (b, default 10000000)]
#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/record.h"
#include "sim/archive.h"
#include "store/store.h"
#include "tests/support/pg_cluster.h"

namespace {

namespace store = tamris::store;
namespace archive = tamris::archive;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

constexpr long long march = 1772323200;  // 2026-03-01 00:00, device seconds
// Within the meter's depth of every record written, so that all are full ones.
constexpr std::uint32_t clock_later = static_cast<std::uint32_t>(march + 400LL * 86400);

QByteArray response_for(int archive, long long period, std::uint32_t seed) {
    const auto record = tamris::sim::generateRecord(seed, archive, period, clock_later);
    QByteArray out;
    out.append(char(1)).append(char(0x43)).append(char(250));
    out.append(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size()));
    return out;
}

// Meters of a day's hourly records each, in batches of one line's collection.
bool write_hours(store::Store& s, long long count, double* json_bytes) {
    std::vector<store::StoredRecord> batch;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    double json = 0;
    for (long long i = 0; i < count; ++i) {
        const long long meter = i / 8760;
        store::StoredRecord r{
            .serial = static_cast<store::MeterSerial>(40000000 + meter),
            .archive = archive::hourly,
            .period = march + (i % 8760) * 3600,
            .absent = false,
            .response = response_for(archive::hourly, march + (i % 8760) * 3600, static_cast<std::uint32_t>(meter + 1)),
            .read_at = now};
        json += static_cast<double>(store::decoded_values_json(r).size());
        batch.push_back(std::move(r));
        if (batch.size() == 1000 || i + 1 == count) {
            QString error;
            if (!s.put(batch, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return false;
            }
            batch.clear();
        }
    }
    *json_bytes = json / static_cast<double>(count);
    return true;
}

// `records` of write_hours into a new store at `location`, timed; false with the reason on stderr.
bool written(const QString& location, const char* name, long long records, double* json_bytes) {
    QString error;
    auto s = store::Store::open(location, &error);
    if (!s) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    const auto start = Clock::now();
    if (!write_hours(*s, records, json_bytes)) return false;
    std::printf("%s: %lld hourly records written in %.0f ms (%.1f µs a record)\n", name, records, ms_since(start),
                ms_since(start) * 1000.0 / static_cast<double>(records));
    return true;
}

QSqlDatabase raw_connection(tamris::test::PgCluster& pg, const QString& uri) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench"));
    db.setHostName(pg.socket_dir());
    db.setUserName(tamris::test::PgCluster::user());
    db.setPassword(tamris::test::PgCluster::password());
    db.setDatabaseName(QUrl(uri).path().mid(1));
    if (!db.open()) std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
    return db;
}

long long option(int argc, char** argv, const char* name, long long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoll(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long long records = std::max(1LL, option(argc, argv, "--records", 50000));
    const long long fill = std::max(365LL * 2, option(argc, argv, "--fill", 10'000'000));

    // (a) SQLite.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("archive.sqlite"));
    double json_bytes = 0;
    if (!written(file, "SQLite", records, &json_bytes)) return 1;  // closed: the write-ahead log folded into the file
    const double sqlite_size = static_cast<double>(QFileInfo(file).size());
    std::printf("SQLite: %.0f bytes, %.0f bytes a record (response %zu, decoded values %.0f on average)\n", sqlite_size,
                sqlite_size / static_cast<double>(records), archive::response_size, json_bytes);

    std::string why;
    tamris::test::PgCluster* pg = tamris::test::PgCluster::get(&why);
    if (!pg) {
        std::printf("PostgreSQL: skipped, %s\n", why.c_str());
        return 0;
    }
    {
        const QString uri = pg->fresh_database(&why);
        if (!written(uri, "PostgreSQL", records, &json_bytes)) return 1;
        QSqlDatabase db = raw_connection(*pg, uri);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("VACUUM ANALYZE records")) ||
            !q.exec(QStringLiteral("SELECT pg_total_relation_size('records')")) || !q.next()) {
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            return 1;
        }
        const double size = q.value(0).toDouble();
        std::printf("PostgreSQL: %.0f bytes (table, index, TOAST), %.0f bytes a record\n", size,
                    size / static_cast<double>(records));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));

    // (b) Ten million daily records: meters of 1,000 days each, every row the same real record's bytes and values.
    const QString uri = pg->fresh_database(&why);
    QString error;
    auto s = store::Store::open(uri, &error);
    if (!s) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const long long days = 1000;
    const long long meters = std::max(1LL, fill / days);
    const store::StoredRecord sample{.serial = 0,
                                     .archive = archive::daily,
                                     .period = march,
                                     .absent = false,
                                     .response = response_for(archive::daily, march, 1),
                                     .read_at = QDateTime::currentDateTimeUtc()};
    {
        QSqlDatabase db = raw_connection(*pg, uri);
        QSqlQuery q(db);
        const auto start = Clock::now();
        const long long chunk = 500;  // meters a statement: progress shows, and no single transaction is huge
        for (long long first = 1; first <= meters; first += chunk) {
            q.prepare(QStringLiteral(
                "INSERT INTO records (serial, archive, period, absent, response, decoded, read_at)"
                " SELECT m, 2, ? + d * 86400, FALSE, ?, ?, ?"
                " FROM generate_series(?::bigint, ?::bigint) AS m, generate_series(0::bigint, ?::bigint) AS d"));
            q.addBindValue(march);
            q.addBindValue(sample.response);
            q.addBindValue(QString::fromUtf8(store::decoded_values_json(sample)));
            q.addBindValue(sample.read_at.toString(Qt::ISODateWithMs));
            q.addBindValue(first);
            q.addBindValue(std::min(meters, first + chunk - 1));
            q.addBindValue(days - 1);
            if (!q.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
                return 1;
            }
            std::fprintf(stderr, "\rfilled %lld of %lld meters", std::min(meters, first + chunk - 1), meters);
        }
        std::fprintf(stderr, "\n");
        if (!q.exec(QStringLiteral("VACUUM ANALYZE records"))) {
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            return 1;
        }
        std::printf("PostgreSQL: %lld synthetic daily records of %lld meters filled in %.0f s\n", meters * days, meters,
                    ms_since(start) / 1000.0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));

    std::mt19937 random(42);
    std::uniform_int_distribution<long long> any_meter(1, meters);
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        const long long from = march + 200 * 86400LL;
        const auto start = Clock::now();
        const auto got = s->range(any_meter(random), archive::daily, from, from + 365 * 86400LL, &error);
        times.push_back(ms_since(start));
        if (!got || got->size() != 365) {
            std::fprintf(stderr, "the ledger's range came back wrong: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf(
        "PostgreSQL, %lld records: a year's daily ledger of one meter (365 records) read in %.2f ms first,"
        " %.2f ms median, %.2f ms at most of 50 meters (target 50 ms)\n",
        meters * days, times.front(),
        [&] {
            auto sorted = times;
            std::sort(sorted.begin(), sorted.end());
            return sorted[sorted.size() / 2];
        }(),
        *std::max_element(times.begin(), times.end()));
    return 0;
}
