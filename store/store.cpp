#include "store/store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "archive/request.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "settings/device_parameters.h"
#include "store/migrations.h"

namespace tamris::store {

namespace detail {

namespace {

const Migration steps_of_this_build[] = {
    {.version = 1,
     .statements =
         {// The length check makes the database itself refuse a truncated response, so a bad record in a batch
          // rolls the whole batch back instead of being stored half-formed.
          "CREATE TABLE records ("
          " serial BIGINT NOT NULL,"
          " archive SMALLINT NOT NULL CHECK (archive IN (1, 2, 3)),"
          " period BIGINT NOT NULL,"
          " absent BOOLEAN NOT NULL,"
          " response {blob} NOT NULL CHECK (length(response) = 253),"
          " decoded TEXT NOT NULL,"
          " read_at TEXT NOT NULL,"
          " PRIMARY KEY (serial, archive, period))"}},
    {.version = 2,
     .statements =
         {// A formula's channel groups by the registers' names; 0 in a group the formula does not use.
          "CREATE TABLE heat_formulas ("
          " serial BIGINT NOT NULL,"
          " heat_system SMALLINT NOT NULL CHECK (heat_system IN (1, 2, 3)),"
          " w1 SMALLINT NOT NULL CHECK (w1 BETWEEN 0 AND 5),"
          " w2 SMALLINT NOT NULL CHECK (w2 BETWEEN 0 AND 5),"
          " w3 SMALLINT NOT NULL CHECK (w3 BETWEEN 0 AND 1),"
          " w1_m1 SMALLINT NOT NULL, w1_h1 SMALLINT NOT NULL, w1_m2 SMALLINT NOT NULL,"
          " w1_h2 SMALLINT NOT NULL, w2_m1 SMALLINT NOT NULL, w2_h1 SMALLINT NOT NULL,"
          " w2_m2 SMALLINT NOT NULL, w2_h2 SMALLINT NOT NULL,"
          " read_at TEXT NOT NULL,"
          " PRIMARY KEY (serial, heat_system))"}},
    {.version = 3,
     .statements =
         {// Records kept before the meter's clock was stored with them have none: their absences count as not
          // settled, so each is asked for once more.
          "ALTER TABLE records ADD COLUMN meter_time BIGINT",
          // A re-read of a closed period that differs from the stored record: kept beside it, never over it.
          "CREATE TABLE conflicts ("
          " serial BIGINT NOT NULL,"
          " archive SMALLINT NOT NULL CHECK (archive IN (1, 2, 3)),"
          " period BIGINT NOT NULL,"
          " absent BOOLEAN NOT NULL,"
          " response {blob} NOT NULL CHECK (length(response) = 253),"
          " read_at TEXT NOT NULL,"
          " meter_time BIGINT,"
          " PRIMARY KEY (serial, archive, period, response))",
          // Which line and address a collecting run found each serial number at first, across its processes.
          "CREATE TABLE meter_claims ("
          " run TEXT NOT NULL,"
          " serial BIGINT NOT NULL,"
          " place TEXT NOT NULL,"
          " claimed_at TEXT NOT NULL,"
          " PRIMARY KEY (run, serial))"}},
};

}  // namespace

std::span<const Migration> migrations() { return steps_of_this_build; }

}  // namespace detail

namespace {

static_assert(archive::response_size == 253, "the records table checks the response length");

QString sql_error(const QString& what, const QSqlError& e) {
    // The database's own words; the driver's ("Unable to execute statement") only when it said nothing.
    QString text = e.databaseText().trimmed();
    if (text.isEmpty()) text = e.driverText().trimmed();
    if (text.isEmpty()) text = QStringLiteral("unknown database error");
    return what + QStringLiteral(": ") + text;
}

void set(QString* error, const QString& text) {
    if (error) *error = text;
}

constexpr int busy_timeout_ms = 30000;

// SQLite answers "database is locked" at once, without waiting on the busy timeout, where waiting could deadlock:
// while another connection turns a new file to WAL, or recovers the log of a writer that was killed. Those moments
// are short, so the statement is tried again until the busy timeout has passed.
bool exec_waiting(QSqlQuery& q, const QString& sql, bool sqlite) {
    QElapsedTimer waited;
    waited.start();
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 50)) {
        if (q.exec(sql)) return true;
        bool ok = false;
        const int code = q.lastError().nativeErrorCode().toInt(&ok);
        const bool busy = ok && ((code & 0xff) == 5 || (code & 0xff) == 6);  // SQLITE_BUSY, SQLITE_LOCKED
        if (!sqlite || !busy || waited.elapsed() > busy_timeout_ms) return false;
        QThread::msleep(static_cast<unsigned long>(pause_ms));
    }
}

QString unique_connection_name() {
    static std::atomic<unsigned long long> next{0};
    return QStringLiteral("tamris-store-%1").arg(next.fetch_add(1));
}

// Postgres: the URI split into the driver's fields, so that a Unix-socket directory (?host=DIR) and a password
// reach libpq as its own parameters rather than through a connection string we would have to quote.
struct PgTarget {
    QString host, user, password, database, options;
    int port = -1;
    int statement_timeout_ms = 30000;
    QString shown;  // the URI without its password
};

// The URI as given, less its password (in the user part or as a parameter); done on the text, so that a URI too
// malformed to parse is masked as well.
QString without_password(const QString& location) {
    QString out = location;
    const qsizetype authority = out.indexOf(QStringLiteral("://")) + 3;
    const qsizetype query = out.indexOf(u'?', authority);
    const qsizetype at = out.lastIndexOf(u'@', query < 0 ? -1 : query - 1);
    if (at >= authority) {
        const qsizetype colon = out.indexOf(u':', authority);
        if (colon >= 0 && colon < at) out.remove(colon, at - colon);
    }
    static const QRegularExpression password_parameter(QStringLiteral("([?&])password=[^&]*&?"));
    out.replace(password_parameter, QStringLiteral("\\1"));
    if (out.endsWith(u'&') || out.endsWith(u'?')) out.chop(1);
    return out;
}

std::optional<PgTarget> parse_pg(const QString& location, QString* error) {
    const QUrl url(location, QUrl::StrictMode);
    PgTarget t;
    t.shown = without_password(location);
    if (!url.isValid()) {
        set(error, QStringLiteral("not a PostgreSQL URI: %1").arg(t.shown));
        return std::nullopt;
    }
    t.host = url.host();
    t.port = url.port(-1);
    t.user = url.userName();
    t.password = url.password();
    t.database = url.path();
    if (t.database.startsWith(u'/')) t.database.remove(0, 1);
    if (t.database.contains(u'/')) {
        set(error, QStringLiteral("not a PostgreSQL URI (a database name has no '/'): %1").arg(t.shown));
        return std::nullopt;
    }
    QStringList options;
    // A server that does not answer must not hold the caller for ever.
    bool has_timeout = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QStringLiteral("host")) {
            t.host = value;
        } else if (key == QStringLiteral("port")) {
            bool ok = false;
            t.port = value.toInt(&ok);
            if (!ok || t.port <= 0 || t.port > 65535) {
                set(error, QStringLiteral("bad port '%1' in %2").arg(value, t.shown));
                return std::nullopt;
            }
        } else if (key == QStringLiteral("user")) {
            t.user = value;
        } else if (key == QStringLiteral("password")) {
            t.password = value;
        } else if (key == QStringLiteral("dbname")) {
            t.database = value;
        } else if (key == QStringLiteral("statement_timeout")) {
            bool ok = false;
            t.statement_timeout_ms = value.toInt(&ok);
            if (!ok || t.statement_timeout_ms <= 0) {
                set(error, QStringLiteral("bad statement_timeout '%1' (milliseconds) in %2").arg(value, t.shown));
                return std::nullopt;
            }
        } else {
            // The driver splits its options at ';' and passes them on unquoted: a value that needs quoting is
            // refused rather than misread.
            static const QRegularExpression plain_key(QStringLiteral("^[a-z_]+$"));
            static const QRegularExpression plain_value(QStringLiteral("^[A-Za-z0-9_.,:/+-]*$"));
            if (!plain_key.match(key).hasMatch() || !plain_value.match(value).hasMatch()) {
                set(error, QStringLiteral("unsupported parameter '%1' in %2").arg(key, t.shown));
                return std::nullopt;
            }
            if (key == QStringLiteral("connect_timeout")) has_timeout = true;
            options << key + u'=' + value;
        }
    }
    if (!has_timeout) options << QStringLiteral("connect_timeout=10");
    // A server or network that goes silent mid-statement: TCP gives up on it instead of waiting for ever.
    for (const char* keepalive : {"keepalives_idle=10", "keepalives_interval=5", "keepalives_count=3"}) {
        const QString option = QString::fromLatin1(keepalive);
        const QString key = option.section(u'=', 0, 0) + u'=';
        if (std::none_of(options.begin(), options.end(), [&](const QString& o) { return o.startsWith(key); }))
            options << option;
    }
    t.options = options.join(u';');
    return t;
}

QString read_at_text(const QDateTime& t) {
    return (t.isValid() ? t : QDateTime::currentDateTimeUtc()).toUTC().toString(Qt::ISODateWithMs);
}

class SqlStore final : public Store {
public:
    SqlStore(QString connection, bool postgres, QString shown)
        : connection_(std::move(connection)),
          db_(QSqlDatabase::database(connection_, false)),
          postgres_(postgres),
          shown_(std::move(shown)) {}

    ~SqlStore() override {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
    }

    // Held rather than looked up by name: the lookup refuses any thread but the one that opened it, and the tab
    // opens its store on the GUI thread and reads on a worker.
    const QSqlDatabase& db() const { return db_; }
    QString location() const override { return shown_; }

    bool migrate(std::span<const detail::Migration> steps, QString* error);

    std::optional<PutResult> put(std::span<const StoredRecord> records, QString* error) override;
    std::optional<std::vector<StoredRecord>> range(MeterSerial serial, int archive, long long from, long long to,
                                                   QString* error) override;
    std::optional<std::vector<long long>> missing(MeterSerial serial, int archive, std::span<const long long> periods,
                                                  QString* error) override;
    std::optional<std::vector<StoredRecord>> conflicts(MeterSerial serial, int archive, QString* error) override;
    std::optional<bool> claim(const QString& run, MeterSerial serial, const QString& where, QString* owner,
                              QString* error) override;
    std::optional<std::vector<StoredMeter>> meters(QString* error) override;
    bool put_formulas(MeterSerial serial, int heat_system, const config_system::HeatScheme& scheme,
                      QString* error) override;
    std::optional<config_system::HeatScheme> formulas(MeterSerial serial, int heat_system, QString* error) override;

private:
    std::optional<std::vector<StoredRecord>> selected(const QString& sql, std::initializer_list<QVariant> bound,
                                                      MeterSerial serial, int archive, QString* error);
    bool begin(QString* error);
    bool commit(const QString& what, QString* error);
    void rollback();
    QString failed(const QString& what) const { return what + QStringLiteral(" (") + shown_ + u')'; }

    QString connection_;
    QSqlDatabase db_;
    bool postgres_;
    QString shown_;
    bool claims_pruned_ = false;
};

// A writing transaction. SQLite: the write lock taken at once, so that two writers wait on the busy timeout instead
// of one of them failing when its read lock cannot be upgraded.
bool SqlStore::begin(QString* error) {
    QSqlQuery q(db());
    const QString sql = postgres_ ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    if (!exec_waiting(q, sql, !postgres_)) {
        set(error, sql_error(failed(QStringLiteral("cannot begin a transaction")), q.lastError()));
        return false;
    }
    return true;
}

bool SqlStore::commit(const QString& what, QString* error) {
    QSqlQuery q(db());
    if (!q.exec(QStringLiteral("COMMIT"))) {
        set(error, sql_error(failed(what), q.lastError()));
        rollback();
        return false;
    }
    return true;
}

void SqlStore::rollback() {
    QSqlQuery q(db());
    q.exec(QStringLiteral("ROLLBACK"));
}

bool SqlStore::migrate(std::span<const detail::Migration> steps, QString* error) {
    const QString what = QStringLiteral("cannot prepare the store");
    const int newest = steps.empty() ? 0 : steps.back().version;
    // A store already at this build's version is opened without the write lock, so the tab opening it never
    // waits for a collector's transaction.
    {
        QSqlQuery q(db());
        if (q.exec(QStringLiteral("SELECT version FROM schema_version")) && q.next() && q.value(0).toInt() == newest &&
            !q.next())
            return true;
    }
    if (!begin(error)) return false;
    QSqlQuery q(db());
    auto fail = [&](const QSqlQuery& query) {
        set(error, sql_error(failed(what), query.lastError()));
        rollback();
        return false;
    };
    // Two collectors starting on a new database would both create the tables; the second waits here and then
    // finds them made.
    if (postgres_ && !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7312546)"))) return fail(q);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))) return fail(q);
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version"))) return fail(q);
    int version = 0;
    bool has_row = false;
    if (q.next()) {
        version = q.value(0).toInt();
        has_row = true;
    }
    q.finish();
    if (version > newest) {
        rollback();
        set(error, failed(QStringLiteral("the store's schema version %1 is newer than this program's %2")
                              .arg(version)
                              .arg(newest)));
        return false;
    }
    if (version == newest && has_row) return commit(what, error);
    const QString blob = postgres_ ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    for (const auto& step : steps) {
        if (step.version <= version) continue;
        for (const char* statement : step.statements)
            if (!q.exec(QString::fromUtf8(statement).replace(QStringLiteral("{blob}"), blob))) return fail(q);
        version = step.version;
    }
    if (has_row) {
        q.prepare(QStringLiteral("UPDATE schema_version SET version = ?"));
    } else {
        q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
    }
    q.addBindValue(version);
    if (!q.exec()) return fail(q);
    return commit(what, error);
}

std::optional<PutResult> SqlStore::put(std::span<const StoredRecord> records, QString* error) {
    PutResult result;
    if (records.empty()) return result;
    const QString what = QStringLiteral("cannot store the records");
    if (!begin(error)) return std::nullopt;
    // A new key in one statement; only a key already there is looked at (and the statements for it prepared), so two
    // collectors writing the same record leave one row and a healthy run pays one statement a record.
    std::optional<QSqlQuery> insert, stored, replace, conflict;
    std::optional<QSqlQuery>* failing = &insert;
    const auto fail = [&](const StoredRecord* r) {
        QString where = what;
        if (r)
            where +=
                QStringLiteral(" (serial %1, archive %2, period %3)").arg(r->serial).arg(r->archive).arg(r->period);
        set(error, sql_error(failed(where), (*failing)->lastError()));
        for (auto* query : {&insert, &stored, &replace, &conflict})
            if (*query) (*query)->finish();
        rollback();
        return std::nullopt;
    };
    const auto ready = [&](std::optional<QSqlQuery>& q, const char* sql) {
        failing = &q;
        if (q) return true;
        q.emplace(db());
        q->setForwardOnly(true);
        return q->prepare(QString::fromLatin1(sql));
    };
    const auto meter_time = [](const StoredRecord& r) {
        return r.meter_time ? QVariant(static_cast<qlonglong>(*r.meter_time))
                            : QVariant(QMetaType(QMetaType::LongLong));
    };
    const auto bind = [](QSqlQuery& q, std::initializer_list<QVariant> values) {
        for (const QVariant& v : values) q.addBindValue(v);
        return q.exec();
    };
    for (const StoredRecord& r : records) {
        const QString decoded = QString::fromUtf8(decoded_values_json(r));
        const QVariant serial(static_cast<qlonglong>(r.serial)), period(static_cast<qlonglong>(r.period));
        if (!ready(insert,
                   "INSERT INTO records (serial, archive, period, absent, response, decoded, read_at, meter_time)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (serial, archive, period) DO NOTHING") ||
            !bind(*insert,
                  {serial, r.archive, period, r.absent, r.response, decoded, read_at_text(r.read_at), meter_time(r)}))
            return fail(&r);
        if (insert->numRowsAffected() == 1) {
            ++result.stored;
            continue;
        }
        if (!ready(stored,
                   "SELECT absent, response, meter_time FROM records"
                   " WHERE serial = ? AND archive = ? AND period = ?") ||
            !bind(*stored, {serial, r.archive, period}) || !stored->next())
            return fail(&r);
        StoredRecord old{.serial = r.serial, .archive = r.archive, .period = r.period};
        old.absent = stored->value(0).toBool();
        old.response = stored->value(1).toByteArray();
        if (!stored->value(2).isNull()) old.meter_time = stored->value(2).toLongLong();
        stored->finish();
        const bool same = old.response == r.response;
        if (settled(old)) {
            if (same || !settled(r)) {
                ++result.unchanged;  // the bill stands; an absence found early tells nothing about it
                continue;
            }
            if (!ready(conflict,
                       "INSERT INTO conflicts (serial, archive, period, absent, response, read_at, meter_time)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (serial, archive, period, response) DO NOTHING") ||
                !bind(*conflict,
                      {serial, r.archive, period, r.absent, r.response, read_at_text(r.read_at), meter_time(r)}))
                return fail(&r);
            result.conflicts.push_back(r);
            continue;
        }
        if (same && !settled(r)) {
            ++result.unchanged;
            continue;
        }
        // An absence reported before the period was over: the record (or the absence, now settled) replaces it.
        if (!ready(replace,
                   "UPDATE records SET absent = ?, response = ?, decoded = ?, read_at = ?, meter_time = ?"
                   " WHERE serial = ? AND archive = ? AND period = ?") ||
            !bind(*replace,
                  {r.absent, r.response, decoded, read_at_text(r.read_at), meter_time(r), serial, r.archive, period}))
            return fail(&r);
        ++result.stored;
    }
    for (auto* query : {&insert, &stored, &replace, &conflict})
        if (*query) (*query)->finish();
    if (!commit(what, error)) return std::nullopt;
    return result;
}

// The records a query selects as period, absent, response, read_at, meter_time.
std::optional<std::vector<StoredRecord>> SqlStore::selected(const QString& sql, std::initializer_list<QVariant> bound,
                                                            MeterSerial serial, int archive, QString* error) {
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : bound) q.addBindValue(v);
    if (!q.exec()) {
        set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
        return std::nullopt;
    }
    std::vector<StoredRecord> out;
    while (q.next()) {
        StoredRecord r{.serial = serial, .archive = archive, .period = q.value(0).toLongLong()};
        r.absent = q.value(1).toBool();
        r.response = q.value(2).toByteArray();
        r.read_at = QDateTime::fromString(q.value(3).toString(), Qt::ISODateWithMs).toUTC();
        if (!q.value(4).isNull()) r.meter_time = q.value(4).toLongLong();
        out.push_back(std::move(r));
    }
    if (q.lastError().isValid()) {
        set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<StoredRecord>> SqlStore::range(MeterSerial serial, int archive, long long from, long long to,
                                                         QString* error) {
    return selected(QStringLiteral("SELECT period, absent, response, read_at, meter_time FROM records"
                                   " WHERE serial = ? AND archive = ? AND period >= ? AND period < ? ORDER BY period"),
                    {static_cast<qlonglong>(serial), archive, static_cast<qlonglong>(from), static_cast<qlonglong>(to)},
                    serial, archive, error);
}

std::optional<std::vector<StoredRecord>> SqlStore::conflicts(MeterSerial serial, int archive, QString* error) {
    return selected(QStringLiteral("SELECT period, absent, response, read_at, meter_time FROM conflicts"
                                   " WHERE serial = ? AND archive = ? ORDER BY period, read_at"),
                    {static_cast<qlonglong>(serial), archive}, serial, archive, error);
}

std::optional<bool> SqlStore::claim(const QString& run, MeterSerial serial, const QString& where, QString* owner,
                                    QString* error) {
    const QString what = QStringLiteral("cannot claim the meter's serial number");
    if (!begin(error)) return std::nullopt;
    QSqlQuery q(db());
    const auto fail = [&] {
        set(error, sql_error(failed(what), q.lastError()));
        q.finish();
        rollback();
        return std::nullopt;
    };
    // Claims of other runs are needed only while those run; a day is far longer than any run. Once a connection.
    if (!claims_pruned_) {
        q.prepare(QStringLiteral("DELETE FROM meter_claims WHERE run <> ? AND claimed_at < ?"));
        q.addBindValue(run);
        q.addBindValue(read_at_text(QDateTime::currentDateTimeUtc().addDays(-1)));
        if (!q.exec()) return fail();
        claims_pruned_ = true;
    }
    q.prepare(
        QStringLiteral("INSERT INTO meter_claims (run, serial, place, claimed_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT (run, serial) DO NOTHING"));
    q.addBindValue(run);
    q.addBindValue(static_cast<qlonglong>(serial));
    q.addBindValue(where);
    q.addBindValue(read_at_text({}));
    if (!q.exec()) return fail();
    q.prepare(QStringLiteral("SELECT place FROM meter_claims WHERE run = ? AND serial = ?"));
    q.addBindValue(run);
    q.addBindValue(static_cast<qlonglong>(serial));
    if (!q.exec() || !q.next()) return fail();
    const QString place = q.value(0).toString();
    q.finish();
    if (!commit(what, error)) return std::nullopt;
    if (owner) *owner = place;
    return place == where;
}

std::optional<std::vector<long long>> SqlStore::missing(MeterSerial serial, int archive,
                                                        std::span<const long long> periods, QString* error) {
    if (periods.empty()) return std::vector<long long>{};
    const auto [low, high] = std::minmax_element(periods.begin(), periods.end());
    // One query for the held keys in the periods' span rather than one per period: a year of hourly records is
    // 8,760 of them.
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT period, absent, meter_time FROM records"
                       " WHERE serial = ? AND archive = ? AND period >= ? AND period <= ?"));
    q.addBindValue(static_cast<qlonglong>(serial));
    q.addBindValue(archive);
    q.addBindValue(static_cast<qlonglong>(*low));
    q.addBindValue(static_cast<qlonglong>(*high));
    if (!q.exec()) {
        set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
        return std::nullopt;
    }
    std::vector<long long> held;
    while (q.next()) {
        StoredRecord kept{.serial = serial, .archive = archive, .period = q.value(0).toLongLong()};
        kept.absent = q.value(1).toBool();
        if (!q.value(2).isNull()) kept.meter_time = q.value(2).toLongLong();
        if (settled(kept)) held.push_back(kept.period);
    }
    if (q.lastError().isValid()) {
        set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
        return std::nullopt;
    }
    std::sort(held.begin(), held.end());
    std::vector<long long> out;
    for (long long p : periods)
        if (!std::binary_search(held.begin(), held.end(), p)) out.push_back(p);
    return out;
}

std::optional<std::vector<StoredMeter>> SqlStore::meters(QString* error) {
    // Seeks along the key's index, a few per meter, rather than a pass over every record: the window reads the list
    // each time it offers it, and a store holds years of hours. MIN and MAX apart, since a query with both makes
    // SQLite visit the rows between.
    QSqlQuery next(db()), first(db()), last(db());
    for (QSqlQuery* q : {&next, &first, &last}) q->setForwardOnly(true);
    next.prepare(QStringLiteral("SELECT MIN(serial) FROM records WHERE serial > ?"));
    first.prepare(QStringLiteral("SELECT MIN(period) FROM records WHERE serial = ? AND archive = ?"));
    last.prepare(QStringLiteral("SELECT MAX(period) FROM records WHERE serial = ? AND archive = ?"));
    const auto value = [&](QSqlQuery& q, std::initializer_list<QVariant> bound) -> std::optional<QVariant> {
        for (const QVariant& v : bound) q.addBindValue(v);
        if (!q.exec() || !q.next()) {
            set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
            return std::nullopt;
        }
        QVariant v = q.value(0);
        q.finish();
        return v;
    };
    std::vector<StoredMeter> out;
    for (qlonglong after = -1;;) {  // serial numbers are never negative
        const auto serial = value(next, {after});
        if (!serial) return std::nullopt;
        if (serial->isNull()) return out;
        after = serial->toLongLong();
        for (const int archive : {archive::hourly, archive::daily, archive::monthly}) {
            const auto from = value(first, {after, archive});
            const auto to = from ? value(last, {after, archive}) : std::nullopt;
            if (!to) return std::nullopt;
            if (!from->isNull())
                out.push_back({.serial = static_cast<MeterSerial>(after),
                               .archive = archive,
                               .first = from->toLongLong(),
                               .last = to->toLongLong()});
        }
    }
}

// The registers' order within a formula: the columns w1_m1, w1_h1, w1_m2, w1_h2, then W2's.
constexpr config_system::Group formula_groups[4] = {config_system::M1, config_system::H1, config_system::M2,
                                                    config_system::H2};

bool SqlStore::put_formulas(MeterSerial serial, int heat_system, const config_system::HeatScheme& scheme,
                            QString* error) {
    const QString what = QStringLiteral("cannot store the heat formulas");
    if (!begin(error)) return false;
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "INSERT INTO heat_formulas (serial, heat_system, w1, w2, w3, w1_m1, w1_h1, w1_m2, w1_h2, w2_m1, w2_h1, w2_m2,"
        " w2_h2, read_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (serial, heat_system) DO UPDATE SET w1 = excluded.w1, w2 = excluded.w2, w3 = excluded.w3,"
        " w1_m1 = excluded.w1_m1, w1_h1 = excluded.w1_h1, w1_m2 = excluded.w1_m2, w1_h2 = excluded.w1_h2,"
        " w2_m1 = excluded.w2_m1, w2_h1 = excluded.w2_h1, w2_m2 = excluded.w2_m2, w2_h2 = excluded.w2_h2,"
        " read_at = excluded.read_at"));
    q.addBindValue(static_cast<qlonglong>(serial));
    q.addBindValue(heat_system);
    q.addBindValue(scheme.w1);
    q.addBindValue(scheme.w2);
    q.addBindValue(scheme.w3);
    for (const auto& formula : scheme.channel)
        for (const auto group : formula_groups) q.addBindValue(formula[group]);
    q.addBindValue(read_at_text({}));
    if (!q.exec()) {
        set(error, sql_error(failed(what), q.lastError()));
        rollback();
        return false;
    }
    q.finish();
    return commit(what, error);
}

std::optional<config_system::HeatScheme> SqlStore::formulas(MeterSerial serial, int heat_system, QString* error) {
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT w1, w2, w3, w1_m1, w1_h1, w1_m2, w1_h2, w2_m1, w2_h1, w2_m2, w2_h2"
                       " FROM heat_formulas WHERE serial = ? AND heat_system = ?"));
    q.addBindValue(static_cast<qlonglong>(serial));
    q.addBindValue(heat_system);
    if (!q.exec()) {
        set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
        return std::nullopt;
    }
    if (!q.next()) {
        if (q.lastError().isValid())
            set(error, sql_error(failed(QStringLiteral("cannot read the store")), q.lastError()));
        return std::nullopt;
    }
    config_system::HeatScheme scheme;
    scheme.w1 = q.value(0).toInt();
    scheme.w2 = q.value(1).toInt();
    scheme.w3 = q.value(2).toInt();
    int column = 3;
    for (auto& formula : scheme.channel)
        for (const auto group : formula_groups) formula[group] = q.value(column++).toInt();
    return scheme;
}

}  // namespace

bool names_postgresql(const QString& location) {
    return location.startsWith(QStringLiteral("postgresql://")) || location.startsWith(QStringLiteral("postgres://"));
}

QString local_store_path() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/archive.sqlite");
}

std::unique_ptr<Store> open_local_store_for_reading(QString* error) {
    if (!QFileInfo::exists(local_store_path())) return nullptr;
    return Store::open(local_store_path(), error, Access::read);
}

std::unique_ptr<Store> Store::open(const QString& location, QString* error, Access access) {
    return detail::open(location, detail::migrations(), error, access);
}

namespace {

// Whether the database holds this program's store, nothing yet, or something else: asked before anything in it
// changes, so that a mistyped path to another program's database is refused rather than given our tables.
enum class Holds { nothing, our_store, other_tables, unreadable };

Holds what_it_holds(const QSqlDatabase& db, bool postgres, QString* error) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString sql = postgres ? QStringLiteral(
                                       "SELECT table_name FROM information_schema.tables"
                                       " WHERE table_schema = current_schema()")
                                 : QStringLiteral(
                                       "SELECT name FROM sqlite_master WHERE type = 'table'"
                                       " AND name NOT LIKE 'sqlite_%'");
    if (!exec_waiting(q, sql, !postgres)) {
        set(error, sql_error(QStringLiteral("not a database"), q.lastError()));
        return Holds::unreadable;
    }
    QStringList tables;
    while (q.next()) tables << q.value(0).toString();
    if (tables.isEmpty()) return Holds::nothing;
    const bool ours = tables.contains(QStringLiteral("schema_version")) && tables.contains(QStringLiteral("records"));
    return ours ? Holds::our_store : Holds::other_tables;
}

}  // namespace

std::unique_ptr<Store> detail::open(const QString& location, std::span<const Migration> steps, QString* error,
                                    Access access) {
    const bool postgres = names_postgresql(location);
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        set(error, QStringLiteral("the Qt SQL driver %1 is not installed").arg(driver));
        return nullptr;
    }
    std::optional<PgTarget> pg;
    QString shown = location;
    if (postgres) {
        pg = parse_pg(location, error);
        if (!pg) return nullptr;
        shown = pg->shown;
    } else {
        if (location.isEmpty()) {
            set(error, QStringLiteral("no store file named"));
            return nullptr;
        }
        // Opening a file that is not there would make it: a reader names the mistake instead.
        if (access == Access::read && !QFileInfo(location).isFile()) {
            set(error, QStringLiteral("there is no store %1").arg(location));
            return nullptr;
        }
        // The local store's directory is ours to make; any other file's directory must already be there.
        if (location == local_store_path() && !QDir().mkpath(QFileInfo(location).absolutePath())) {
            set(error, QStringLiteral("cannot create the directory of %1").arg(location));
            return nullptr;
        }
    }
    const QString name = unique_connection_name();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        if (postgres) {
            if (!pg->host.isEmpty()) db.setHostName(pg->host);
            if (pg->port > 0) db.setPort(pg->port);
            if (!pg->user.isEmpty()) db.setUserName(pg->user);
            if (!pg->password.isEmpty()) db.setPassword(pg->password);
            if (!pg->database.isEmpty()) db.setDatabaseName(pg->database);
            db.setConnectOptions(pg->options);
        } else {
            db.setDatabaseName(location);
            // Several collector processes write one file: a writer waits for another's transaction to end.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_timeout_ms));
        }
    }
    auto store = std::make_unique<SqlStore>(name, postgres, shown);
    QSqlDatabase db = store->db();
    if (!db.open()) {
        set(error, sql_error(QStringLiteral("cannot open the store %1").arg(shown), db.lastError()));
        return nullptr;
    }
    switch (what_it_holds(db, postgres, error)) {
    case Holds::our_store: break;
    case Holds::nothing:
        if (access == Access::write) break;
        set(error, QStringLiteral("%1 holds no archive store").arg(shown));
        return nullptr;
    case Holds::other_tables:
        set(error, QStringLiteral("%1 is not an archive store of this program (it holds other tables): name another "
                                  "file or an empty database")
                       .arg(shown));
        return nullptr;
    case Holds::unreadable:
        if (error) *error = QStringLiteral("cannot open the store %1: %2").arg(shown, *error);
        return nullptr;
    }
    QSqlQuery q(db);
    if (!postgres) {
        // WAL lets readers (the tab) go on while a collector writes. NORMAL sync under WAL: a killed process loses
        // no committed batch, a power cut at most the last ones, and the file is never left torn.
        if (!exec_waiting(q, QStringLiteral("PRAGMA journal_mode=WAL"), true) || !q.next() ||
            q.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
            set(error, sql_error(QStringLiteral("cannot open the store %1").arg(shown), q.lastError()));
            return nullptr;
        }
        q.finish();
        if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
            set(error, sql_error(QStringLiteral("cannot open the store %1").arg(shown), q.lastError()));
            return nullptr;
        }
    } else if (!q.exec(QStringLiteral("SET client_min_messages TO WARNING")) ||
               // A table lock held elsewhere or a stalled statement ends in an error, not a wait without end, and
               // a stop asked for meanwhile is seen within that time.
               !q.exec(QStringLiteral("SET statement_timeout = %1").arg(pg->statement_timeout_ms))) {
        set(error, sql_error(QStringLiteral("cannot open the store %1").arg(shown), q.lastError()));
        return nullptr;
    }
    q.finish();
    if (!store->migrate(steps, error)) return nullptr;
    return store;
}

QByteArray decoded_values_json(const StoredRecord& record) {
    if (record.absent || record.response.size() != static_cast<qsizetype>(archive::response_size))
        return QByteArrayLiteral("{}");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.response.constData());
    const archive::Decoded decoded =
        archive::decode_record(archive::Response(bytes, archive::response_size), record.archive, {}, nullptr, 1);
    if (!decoded.own) return QByteArrayLiteral("{}");
    std::string out = "{";
    for (int c = 0; c < archive::column_count; ++c) {
        const archive::Column& column = archive::columns[static_cast<std::size_t>(c)];
        if (column.shown == archive::Shown::row_number) continue;
        if (out.size() > 1) out += ',';
        out += '"';
        out += column.key;
        out += "\":";
        const double v = decoded.own->values[static_cast<std::size_t>(c)];
        // JSON has no NaN or infinity; a float field the meter filled with one is stored as null.
        out += std::isfinite(v) ? archive::number_text(v) : std::string("null");
    }
    out += '}';
    return QByteArray::fromStdString(out);
}

bool RangeLookup::find(int record, long long date, std::span<std::uint8_t, archive::response_size> response) {
    if (!error_.isEmpty() || (record >= window_end_ && !lookUp(record))) return false;
    const auto found = std::lower_bound(window_.begin(), window_.end(), date,
                                        [](const StoredRecord& r, long long period) { return r.period < period; });
    if (found == window_.end() || found->period != date) return false;
    std::copy(found->response.cbegin(), found->response.cend(), response.begin());
    return true;
}

bool RangeLookup::lookUp(int record) {
    const int end = record + std::min(window_records, range_.count - record);
    QString error;
    auto stored = store_.range(serial_, range_.archive, archive::record_date(range_.archive, range_.from, record),
                               archive::record_date(range_.archive, range_.from, end), &error);
    window_.clear();
    if (!stored) {
        error_ = error.isEmpty() ? QStringLiteral("cannot read the store") : error;
        return false;
    }
    std::erase_if(*stored, [&](const StoredRecord& kept) {
        return kept.response.size() != static_cast<qsizetype>(archive::response_size) || !settled(kept);
    });
    window_ = std::move(*stored);
    window_end_ = end;
    return true;
}

std::optional<StoredRange> read_stored_range(Store& store, MeterSerial serial, const archive::ArchiveRange& range,
                                             archive::Options options, QString* error) {
    class Sink final : public archive::ReadSink {
    public:
        Sink(RangeLookup& lookup, archive::Options options) : lookup_(lookup), options_(options) {}
        bool stop(int, int) override { return !lookup_.error().isEmpty(); }
        bool held(int record, long long date, std::span<std::uint8_t, archive::response_size> response) override {
            return lookup_.find(record, date, response);
        }
        void lacking(int, long long date, const archive::Row* shown) override {
            if (shown) out.rows.push_back(*shown);
            out.periods.push_back({date, std::nullopt, false});
            ++out.lacking;
        }
        archive::Options options() override { return options_; }
        bool record(long long date, const archive::Row& shown, const archive::Row& own, QString&) override {
            out.rows.push_back(shown);
            out.periods.push_back({date, own, true});
            return true;
        }
        bool absent(long long date, const archive::Row* shown, QString&) override {
            if (shown) out.rows.push_back(*shown);
            out.periods.push_back({date, std::nullopt, true});
            return true;
        }
        StoredRange out;

    private:
        RangeLookup& lookup_;
        const archive::Options options_;
    };
    RangeLookup lookup(store, serial, range);
    Sink sink(lookup, options);
    archive::ReadSettings settings;
    settings.held_only = true;
    archive::read_archive_range(range, settings, sink);
    if (!lookup.error().isEmpty()) {
        set(error, lookup.error());
        return std::nullopt;
    }
    return std::move(sink.out);
}

std::optional<MeterSerial> read_meter_serial() {
    // The key of everything kept: a doubled reply taken for it would file one meter's records under another number.
    const SettingsReads confirmed;
    const IntReading serial = read_discrete32(system_settings::serialnumber_reg);
    if (!serial.ok()) return std::nullopt;
    return MeterSerial{serial.cells().words[0]} << 16 | serial.cells().words[1];
}

bool settled(const StoredRecord& record) {
    if (!record.absent) return true;
    return record.meter_time &&
           *record.meter_time >= archive::record_date(record.archive, record.period, 1) + settle_seconds;
}

}  // namespace tamris::store
