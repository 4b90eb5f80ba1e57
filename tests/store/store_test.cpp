// The archive store against real databases: a SQLite file in a temporary directory and a throwaway PostgreSQL
// cluster, every behaviour run against both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/record.h"
#include "archive/request.h"
#include "sim/archive.h"
#include "store/migrations.h"
#include "store/store.h"
#include "tests/support/pg_cluster.h"

namespace store_test {

using namespace tamris;
using store::Store;
using store::StoredRecord;

void core_app() {
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "tests_store";
        static char* argv[] = {name, nullptr};
        return new QCoreApplication(argc, argv);  // the SQL drivers are plugins and need one
    }();
    (void)app;
}

// 2026-03-01 00:00 in device seconds; the virtual meter's clock a year later, so every record is a full one.
constexpr long long march = 1772323200;
constexpr std::uint32_t clock_later = static_cast<std::uint32_t>(march + 365LL * 86400);

long long step_of(int archive) { return archive == archive::hourly ? 3600 : 86400; }

// A response as the meter sends it: address, function, byte count, the virtual meter's record for the period.
QByteArray response_for(std::uint32_t seed, int archive, long long period) {
    const sim::ArchiveRecord record = sim::generateRecord(seed, archive, period, clock_later);
    QByteArray out;
    out.append(char(1)).append(char(0x43)).append(char(250));
    out.append(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size()));
    return out;
}

StoredRecord record(store::MeterSerial serial, int archive, long long period, std::uint32_t seed = 7) {
    return {.serial = serial,
            .archive = archive,
            .period = period,
            .absent = false,
            .response = response_for(seed, archive, period),
            .read_at = QDateTime::fromSecsSinceEpoch(1797000000 + period % 1000, Qt::UTC).addMSecs(123)};
}

StoredRecord absent_record(store::MeterSerial serial, int archive, long long period) {
    QByteArray response(static_cast<qsizetype>(archive::response_size), '\0');
    response[0] = 1;
    response[1] = 0x43;
    response[2] = char(250);
    return {.serial = serial,
            .archive = archive,
            .period = period,
            .absent = true,
            .response = response,
            .read_at = QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC),
            // Reported a day after the period was over by the meter's clock: settled.
            .meter_time = archive::record_date(archive, period, 1) + 86400};
}

std::vector<StoredRecord> hours(store::MeterSerial serial, long long from, int count, std::uint32_t seed = 7) {
    std::vector<StoredRecord> out;
    for (int i = 0; i < count; ++i) out.push_back(record(serial, archive::hourly, from + i * 3600LL, seed));
    return out;
}

void expect_same(const StoredRecord& got, const StoredRecord& want) {
    EXPECT_EQ(got.serial, want.serial);
    EXPECT_EQ(got.archive, want.archive);
    EXPECT_EQ(got.period, want.period);
    EXPECT_EQ(got.absent, want.absent);
    EXPECT_EQ(got.response, want.response) << "period " << want.period;
    EXPECT_EQ(got.read_at, want.read_at) << got.read_at.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(got.meter_time, want.meter_time);
}

enum class Backend { sqlite, postgresql };

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        core_app();
        ASSERT_TRUE(dir_.isValid());
        if (GetParam() == Backend::postgresql) {
            std::string why;
            pg_ = test::PgCluster::get(&why);
            if (pg_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
        }
        location_ = fresh_location();
        ASSERT_FALSE(location_.isEmpty());
    }

    // A new empty database of the backend under test.
    QString fresh_location() {
        if (GetParam() == Backend::sqlite) return dir_.filePath(QStringLiteral("store-%1.sqlite").arg(++files_));
        std::string why;
        const QString uri = pg_->fresh_database(&why);
        EXPECT_FALSE(uri.isEmpty()) << why;
        return uri;
    }

    std::unique_ptr<Store> open(const QString& location) {
        QString error;
        auto s = Store::open(location, &error);
        EXPECT_NE(s, nullptr) << error.toStdString();
        return s;
    }

    std::vector<StoredRecord> all(Store& s, store::MeterSerial serial, int archive) {
        QString error;
        auto got = s.range(serial, archive, 0, 1LL << 40, &error);
        EXPECT_TRUE(got.has_value()) << error.toStdString();
        return got.value_or(std::vector<StoredRecord>{});
    }

    // `count` hours of a meter stored by this build, closed again.
    void store_hours(store::MeterSerial serial, int count) {
        QString error;
        auto s = Store::open(location_, &error);
        ASSERT_NE(s, nullptr) << error.toStdString();
        ASSERT_TRUE(s->put(hours(serial, march, count), &error)) << error.toStdString();
    }

    QTemporaryDir dir_;
    test::PgCluster* pg_ = nullptr;
    QString location_;
    int files_ = 0;
};

TEST_P(StoreTest, RangeAndMissingSeeOnlyTheirMeterArchiveAndPeriods) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    std::vector<StoredRecord> batch = hours(1001, march, 48);
    batch.push_back(record(1001, archive::daily, march));
    batch.push_back(record(2002, archive::hourly, march, 9));
    QString error;
    ASSERT_TRUE(s->put(batch, &error)) << error.toStdString();

    auto got = s->range(1001, archive::hourly, march + 10 * 3600, march + 20 * 3600, &error);
    ASSERT_TRUE(got) << error.toStdString();
    ASSERT_EQ(got->size(), 10u);
    for (std::size_t i = 0; i < got->size(); ++i) expect_same((*got)[i], batch[10 + i]);
    ASSERT_EQ(all(*s, 1001, archive::daily).size(), 1u);
    expect_same(all(*s, 1001, archive::daily)[0], batch[48]);
    expect_same(all(*s, 2002, archive::hourly).at(0), batch[49]);
    EXPECT_TRUE(all(*s, 2002, archive::daily).empty());

    // Three days asked in a shuffled order: the last day's periods are the missing ones, in the order asked.
    std::vector<long long> periods;
    for (int i = 72 - 1; i >= 0; --i) periods.push_back(march + i * 3600LL);
    std::rotate(periods.begin(), periods.begin() + 30, periods.end());
    std::vector<long long> want;
    std::copy_if(periods.begin(), periods.end(), std::back_inserter(want),
                 [](long long p) { return p >= march + 48 * 3600; });
    auto lacking = s->missing(1001, archive::hourly, periods, &error);
    ASSERT_TRUE(lacking) << error.toStdString();
    EXPECT_EQ(*lacking, want);
    auto other = s->missing(2002, archive::hourly, periods, &error);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), periods.size() - 1);
}

TEST_P(StoreTest, MissingOverAYearOfHoursTakesTheStoredOnesOut) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    // Every third hour of a year stored, in batches as a collector writes them.
    std::vector<long long> year;
    std::vector<StoredRecord> batch;
    std::set<long long> stored;
    QString error;
    for (int i = 0; i < 8760; ++i) {
        const long long p = march + i * 3600LL;
        year.push_back(p);
        if (i % 3 != 0) continue;
        batch.push_back(i % 6 == 0 ? record(5, archive::hourly, p) : absent_record(5, archive::hourly, p));
        stored.insert(p);
        if (batch.size() == 500) {
            ASSERT_TRUE(s->put(batch, &error)) << error.toStdString();
            batch.clear();
        }
    }
    ASSERT_TRUE(s->put(batch, &error)) << error.toStdString();
    auto lacking = s->missing(5, archive::hourly, year, &error);
    ASSERT_TRUE(lacking) << error.toStdString();
    ASSERT_EQ(lacking->size(), 8760u - stored.size());
    for (long long p : *lacking) EXPECT_FALSE(stored.count(p)) << p;
    EXPECT_TRUE(std::is_sorted(lacking->begin(), lacking->end()));
}

TEST_P(StoreTest, AnAbsentRecordIsHeldWithItsBytesAndTime) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    const StoredRecord gone = absent_record(77, archive::monthly, march);
    QString error;
    ASSERT_TRUE(s->put(std::span(&gone, 1), &error)) << error.toStdString();
    const auto got = all(*s, 77, archive::monthly);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], gone);
    const long long asked[] = {march};
    auto lacking = s->missing(77, archive::monthly, asked, &error);
    ASSERT_TRUE(lacking);
    EXPECT_TRUE(lacking->empty());
}

// What a second read of a stored period does to it: the stored record of a closed period is the bill, so only an
// absence the meter reported before the period was over (or with no clock known, as stores of an older build kept
// them) gives way; the same bytes leave it, and different ones are kept apart as a conflict.
struct Reread {
    const char* name;
    StoredRecord (*first)(long long period);
    StoredRecord (*again)(long long period);
    enum { stays, replaced, conflict } outcome;
    bool held_after;  // the period is held (not missing) afterwards
};

StoredRecord full(long long p) { return record(3, archive::hourly, p, 1); }
StoredRecord other_meter(long long p) { return record(3, archive::hourly, p, 2); }
StoredRecord lost(long long p) { return absent_record(3, archive::hourly, p); }
StoredRecord early(long long p) {
    StoredRecord r = absent_record(3, archive::hourly, p);
    r.meter_time = p + 1800;  // asked while the hour ran
    return r;
}
StoredRecord just_over(long long p) {
    StoredRecord r = absent_record(3, archive::hourly, p);
    r.meter_time = p + 3600 + store::settle_seconds - 1;  // the meter may not have written it yet
    return r;
}
StoredRecord no_clock(long long p) {
    StoredRecord r = absent_record(3, archive::hourly, p);
    r.meter_time.reset();
    return r;
}

const Reread rereads[] = {
    {"same_record_again", full, full, Reread::stays, true},
    {"another_meters_record", full, other_meter, Reread::conflict, true},
    {"lost_then_a_record", lost, full, Reread::conflict, true},
    {"record_then_lost", full, lost, Reread::conflict, true},
    {"record_then_an_early_absence", full, early, Reread::stays, true},
    {"early_absence_then_the_record", early, full, Reread::replaced, true},
    {"absence_just_after_the_end_then_the_record", just_over, full, Reread::replaced, true},
    {"early_absence_then_lost_for_good", early, lost, Reread::replaced, true},
    {"early_absence_again", early, early, Reread::stays, false},
    {"absence_of_an_older_store_then_the_record", no_clock, full, Reread::replaced, true},
};

TEST_P(StoreTest, AStoredRecordOfAClosedPeriodIsNeverSilentlyReplaced) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    QString error;
    for (std::size_t i = 0; i < std::size(rereads); ++i) {
        const Reread& row = rereads[i];
        SCOPED_TRACE(row.name);
        const long long period = march + static_cast<long long>(i) * 3600;
        const StoredRecord first = row.first(period), again = row.again(period);
        ASSERT_TRUE(s->put(std::span(&first, 1), &error)) << error.toStdString();
        const auto put = s->put(std::span(&again, 1), &error);
        ASSERT_TRUE(put) << error.toStdString();
        const auto got = s->range(3, archive::hourly, period, period + 1, &error);
        ASSERT_TRUE(got && got->size() == 1) << error.toStdString();
        expect_same(got->front(), row.outcome == Reread::replaced ? again : first);
        EXPECT_EQ(put->stored, row.outcome == Reread::replaced ? 1 : 0);
        EXPECT_EQ(put->unchanged, row.outcome == Reread::stays ? 1 : 0);
        ASSERT_EQ(put->conflicts.size(), row.outcome == Reread::conflict ? 1u : 0u);
        const long long asked[] = {period};
        EXPECT_EQ(s->missing(3, archive::hourly, asked, &error)->empty(), row.held_after);
    }
    // The conflicts are kept beside the records, each once however often it is read again.
    const StoredRecord twice = other_meter(march + 3600);
    ASSERT_TRUE(s->put(std::span(&twice, 1), &error));
    const auto kept = s->conflicts(3, archive::hourly, &error);
    ASSERT_TRUE(kept) << error.toStdString();
    ASSERT_EQ(kept->size(), 3u);
    expect_same((*kept)[0], other_meter(march + 1 * 3600));
    expect_same((*kept)[1], full(march + 2 * 3600));
    expect_same((*kept)[2], lost(march + 3 * 3600));
}

TEST_P(StoreTest, TwoStoresWritingTheSameKeysLeaveOneRowEach) {
    auto first = open(location_);
    auto second = open(location_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    QString error;
    // Overlapping batches, interleaved as two collectors on one line would write them.
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(first->put(hours(11, march + round * 10 * 3600LL, 20), &error)) << error.toStdString();
        ASSERT_TRUE(second->put(hours(11, march + round * 10 * 3600LL + 5 * 3600, 20), &error)) << error.toStdString();
    }
    const auto got = all(*first, 11, archive::hourly);
    ASSERT_EQ(got.size(), 55u);  // hours 0..54
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].period, march + static_cast<long long>(i) * 3600);
}

TEST_P(StoreTest, TwoProcessesWritingTheSameKeysNeverDuplicate) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char byte;
            // Both start together, when the parent closes its end: they also race to make the new store's schema.
            (void)!read(go[0], &byte, 1);
            QString error;
            auto s = Store::open(location_, &error);
            bool ok = s != nullptr;
            // The same 300 hours in batches of 10, the two children in opposite orders so that they cross.
            for (int b = 0; ok && b < 30; ++b) {
                const int batch = child == 0 ? b : 29 - b;
                ok = s->put(hours(21, march + batch * 10 * 3600LL, 10), &error).has_value();
            }
            if (!ok) std::fprintf(stderr, "child %d: %s\n", child, error.toLocal8Bit().constData());
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    const auto got = all(*s, 21, archive::hourly);
    ASSERT_EQ(got.size(), 300u);
    for (std::size_t i = 0; i < got.size(); ++i) expect_same(got[i], record(21, archive::hourly, got[i].period));
}

TEST_P(StoreTest, AStoreOpenedOnOneThreadWorksOnAnother) {
    auto s = open(location_);  // as the tab opens it on the GUI thread and reads and writes on a worker
    ASSERT_NE(s, nullptr);
    bool put = false;
    std::optional<std::vector<StoredRecord>> got;
    std::optional<std::vector<long long>> lacking;
    QString error;
    std::thread worker([&] {
        put = s->put(hours(61, march, 4), &error).has_value();
        got = s->range(61, archive::hourly, march, march + 10 * 3600, &error);
        const long long asked[] = {march, march + 4 * 3600};
        lacking = s->missing(61, archive::hourly, asked, &error);
    });
    worker.join();
    EXPECT_TRUE(put) << error.toStdString();
    ASSERT_TRUE(got) << error.toStdString();
    EXPECT_EQ(got->size(), 4u);
    ASSERT_TRUE(lacking) << error.toStdString();
    EXPECT_EQ(*lacking, std::vector<long long>{march + 4 * 3600});
    EXPECT_EQ(all(*s, 61, archive::hourly).size(), 4u);
}

TEST_P(StoreTest, AWriterKilledMidRunLosesNoCommittedBatchAndLeavesNoHalfOne) {
    int committed[2];
    ASSERT_EQ(pipe(committed), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(committed[0]);
        QString error;
        auto s = Store::open(location_, &error);
        // Batches of ten hours for ever, a byte to the parent after each one stored.
        for (long long b = 0; s && s->put(hours(71, march + b * 10 * 3600, 10), &error); ++b)
            if (write(committed[1], "x", 1) != 1) break;
        _exit(1);
    }
    close(committed[1]);
    int acknowledged = 0;
    char byte;
    while (acknowledged < 7 && read(committed[0], &byte, 1) == 1) ++acknowledged;
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(committed[0]);
    ASSERT_EQ(acknowledged, 7);
    EXPECT_TRUE(WIFSIGNALED(status));

    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    const auto got = all(*s, 71, archive::hourly);
    EXPECT_GE(got.size(), 70u);
    EXPECT_EQ(got.size() % 10, 0u) << "a batch stored in part";
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].period, march + static_cast<long long>(i) * 3600);
        expect_same(got[i], record(71, archive::hourly, got[i].period));
    }
    // The store takes writes again where the writer stopped.
    QString error;
    ASSERT_TRUE(s->put(hours(71, march, static_cast<int>(got.size()) + 10), &error)) << error.toStdString();
    EXPECT_EQ(all(*s, 71, archive::hourly).size(), got.size() + 10);
}

TEST_P(StoreTest, ABadRecordInABatchStoresNoneOfIt) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    QString error;
    const StoredRecord before = record(31, archive::hourly, march, 1);
    ASSERT_TRUE(s->put(std::span(&before, 1), &error)) << error.toStdString();

    std::vector<StoredRecord> batch = hours(31, march, 5, 2);
    batch[3].response.chop(1);  // a truncated response
    error.clear();
    EXPECT_FALSE(s->put(batch, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("period %1").arg(march + 3 * 3600))) << error.toStdString();

    const auto got = all(*s, 31, archive::hourly);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], before);  // not replaced by the failed batch's first record
    // The connection is usable after the rollback.
    batch[3] = record(31, archive::hourly, march + 3 * 3600, 2);
    ASSERT_TRUE(s->put(batch, &error)) << error.toStdString();
    EXPECT_EQ(all(*s, 31, archive::hourly).size(), 5u);
}

TEST_P(StoreTest, AnOlderSchemaIsMigratedAndANewerOneRefused) {
    using store::detail::Migration;
    const auto current = store::detail::migrations();
    ASSERT_EQ(current.back().version, store::schema_version);
    ASSERT_NO_FATAL_FAILURE(store_hours(41, 3));
    QString error;
    // A later build's step, here a table of meters and an index, applied on open to a store that has records.
    std::vector<Migration> later(current.begin(), current.end());
    later.push_back({.version = store::schema_version + 1,
                     .statements = {"CREATE TABLE meters (serial BIGINT PRIMARY KEY, note TEXT)",
                                    "CREATE INDEX records_by_read ON records (read_at)"}});
    {
        auto migrated = store::detail::open(location_, later, &error);
        ASSERT_NE(migrated, nullptr) << error.toStdString();
        EXPECT_EQ(all(*migrated, 41, archive::hourly).size(), 3u);
    }
    // Opened again by the later build: nothing to do, the step is not run twice (its CREATE TABLE would fail).
    ASSERT_NE(store::detail::open(location_, later, &error), nullptr) << error.toStdString();

    error.clear();
    EXPECT_EQ(Store::open(location_, &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
}

TEST_P(StoreTest, AFailingMigrationLeavesTheStoreAsItWas) {
    using store::detail::Migration;
    const auto current = store::detail::migrations();
    ASSERT_NO_FATAL_FAILURE(store_hours(51, 2));
    QString error;
    std::vector<Migration> broken(current.begin(), current.end());
    broken.push_back({.version = store::schema_version + 1,
                      .statements = {"CREATE TABLE meters (serial BIGINT PRIMARY KEY)", "DROP TABLE records",
                                     "CREATE TABLE oops (no_such_type_at_all (1)"}});
    error.clear();
    EXPECT_EQ(store::detail::open(location_, broken, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    // Still the current version, records and all: neither the drop nor the new table happened.
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(all(*s, 51, archive::hourly).size(), 2u);
    std::vector<Migration> fixed(current.begin(), current.end());
    fixed.push_back(
        {.version = store::schema_version + 1, .statements = {"CREATE TABLE meters (serial BIGINT PRIMARY KEY)"}});
    EXPECT_NE(store::detail::open(location_, fixed, &error), nullptr) << error.toStdString();
}

// The formulas of each meter's heat systems, kept for ledgers made without a link: one row per meter and heat system,
// replaced by a later read, none for what was never read, and a value no meter holds refused by the database.
TEST_P(StoreTest, HeatFormulasAreKeptPerMeterAndHeatSystem) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    const config_system::HeatScheme first{.w1 = 2, .w2 = 5, .w3 = 1, .channel = {{{1, 2, 3, 4}, {5, 6, 0, 6}}}};
    const config_system::HeatScheme second{.w1 = 1, .w2 = 0, .w3 = 0, .channel = {{{3, 3, 0, 0}, {0, 0, 0, 0}}}};
    QString error;
    ASSERT_TRUE(s->put_formulas(61, 1, first, &error)) << error.toStdString();
    ASSERT_TRUE(s->put_formulas(61, 2, second, &error)) << error.toStdString();
    ASSERT_TRUE(s->put_formulas(62, 1, second, &error)) << error.toStdString();
    ASSERT_TRUE(s->put_formulas(61, 1, second, &error)) << error.toStdString();  // read again, changed
    auto again = open(location_);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->formulas(61, 1, &error), second);
    EXPECT_EQ(again->formulas(61, 2, &error), second);
    EXPECT_EQ(again->formulas(62, 1, &error), second);
    EXPECT_EQ(again->formulas(61, 3, &error), std::nullopt);
    EXPECT_EQ(again->formulas(63, 1, &error), std::nullopt);
    EXPECT_TRUE(error.isEmpty()) << "none stored is no error: " << error.toStdString();
    EXPECT_FALSE(again->put_formulas(61, 1, {.w1 = 9}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(again->formulas(61, 1, &error), second) << "the refused write changed nothing";
}

// Each meter with each archive it has records of, and their span.
TEST_P(StoreTest, MetersAreListedPerArchiveWithTheirSpan) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    QString error;
    std::vector<StoredRecord> batch = hours(4000000000, march, 3);
    batch.push_back(absent_record(4000000000, archive::hourly, march - 3600));
    for (const auto& r : hours(71, march + 86400, 2)) batch.push_back(r);
    batch.push_back(record(71, archive::daily, march, 1));
    ASSERT_TRUE(s->put(batch, &error)) << error.toStdString();
    const auto meters = s->meters(&error);
    ASSERT_TRUE(meters) << error.toStdString();
    ASSERT_EQ(meters->size(), 3u);
    const auto expect = [&](std::size_t i, store::MeterSerial serial, int kind, long long first, long long last) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*meters)[i].serial, serial);
        EXPECT_EQ((*meters)[i].archive, kind);
        EXPECT_EQ((*meters)[i].first, first);
        EXPECT_EQ((*meters)[i].last, last);
    };
    expect(0, 71, archive::hourly, march + 86400, march + 86400 + 3600);
    expect(1, 71, archive::daily, march, march);
    expect(2, 4000000000, archive::hourly, march - 3600, march + 2 * 3600);  // the absent one counts
}

// A plain connection to the database at `location`, to write rows as an older build did.
QSqlDatabase raw_connection(const QString& location, const QString& name) {
    if (!store::names_postgresql(location)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(location);
        return db;
    }
    const QUrl url(location);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(QUrlQuery(url).queryItemValue(QStringLiteral("host")));
    db.setUserName(url.userName());
    db.setPassword(url.password());
    db.setDatabaseName(url.path().mid(1));
    return db;
}

// A store made by the first schema gains the formulas and the meter's clock on open and keeps its records; its
// absences, kept with no clock, are asked for again, since some were found before their period was over.
TEST_P(StoreTest, AStoreOfTheFirstSchemaIsMigratedKeepingItsRecordsAndAskingItsAbsencesAgain) {
    const auto current = store::detail::migrations();
    ASSERT_GE(current.size(), 3u);
    QString error;
    ASSERT_NE(store::detail::open(location_, current.first(1), &error), nullptr) << error.toStdString();
    {
        QSqlDatabase db = raw_connection(location_, QStringLiteral("older-build"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.prepare(QStringLiteral("INSERT INTO records (serial, archive, period, absent, response, decoded,"
                                     " read_at) VALUES (?, ?, ?, ?, ?, '{}', '2026-03-02T00:00:00.000Z')")));
        for (const StoredRecord& r :
             {record(81, archive::hourly, march), absent_record(81, archive::hourly, march + 3600),
              record(81, archive::hourly, march + 7200)}) {
            q.addBindValue(static_cast<qlonglong>(r.serial));
            q.addBindValue(r.archive);
            q.addBindValue(static_cast<qlonglong>(r.period));
            q.addBindValue(r.absent);
            q.addBindValue(r.response);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older-build"));
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(all(*s, 81, archive::hourly).size(), 3u);
    const long long asked[] = {march, march + 3600, march + 7200};
    EXPECT_EQ(s->missing(81, archive::hourly, asked, &error), (std::vector<long long>{march + 3600}));
    EXPECT_TRUE(s->put_formulas(81, 3, {.w1 = 1, .channel = {{{2, 2, 0, 0}, {}}}}, &error)) << error.toStdString();
    EXPECT_EQ(s->formulas(81, 3, &error)->channel[0][0], 2);
    // Asked again, the meter's answer replaces the absence with no conflict.
    const StoredRecord now = record(81, archive::hourly, march + 3600);
    const auto put = s->put(std::span(&now, 1), &error);
    ASSERT_TRUE(put) << error.toStdString();
    EXPECT_EQ(put->stored, 1);
    EXPECT_TRUE(put->conflicts.empty());
}

// A database that is not ours is refused before anything in it changes, and a reader never makes a store.
TEST_P(StoreTest, WhatIsNotOurStoreIsLeftAsItWas) {
    const auto tables = [&](const QString& location) {
        QSqlDatabase db = raw_connection(location, QStringLiteral("look"));
        QStringList names;
        if (db.open()) names = db.tables();
        QString mode;
        if (!store::names_postgresql(location)) {
            QSqlQuery q(QStringLiteral("PRAGMA journal_mode"), db);
            if (q.next()) mode = q.value(0).toString();
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
        names.sort();
        return names.join(u',') + u'/' + mode;
    };
    {
        QSqlDatabase db = raw_connection(location_, QStringLiteral("other"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE notes (x INTEGER)")));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    const QString before = tables(location_);
    QString error;
    for (const store::Access access : {store::Access::write, store::Access::read}) {
        EXPECT_EQ(Store::open(location_, &error, access), nullptr);
        EXPECT_TRUE(error.contains(QStringLiteral("not an archive store"))) << error.toStdString();
        EXPECT_EQ(tables(location_), before);
    }

    // A reader given a place with no store: refused, and nothing made there.
    const QString empty =
        GetParam() == Backend::sqlite ? dir_.filePath(QStringLiteral("mistyped.sqlite")) : fresh_location();
    EXPECT_EQ(Store::open(empty, &error, store::Access::read), nullptr);
    EXPECT_TRUE(error.contains(GetParam() == Backend::sqlite ? QStringLiteral("there is no store")
                                                             : QStringLiteral("holds no archive store")))
        << error.toStdString();
    if (GetParam() == Backend::sqlite)
        EXPECT_FALSE(QFileInfo::exists(empty));
    else
        EXPECT_EQ(tables(empty), QStringLiteral("/"));
    // A store that is there is read.
    const QString ours =
        GetParam() == Backend::sqlite ? dir_.filePath(QStringLiteral("ours.sqlite")) : fresh_location();
    ASSERT_NE(Store::open(ours, &error), nullptr) << error.toStdString();
    EXPECT_NE(Store::open(ours, &error, store::Access::read), nullptr) << error.toStdString();
}

// A statement that waits on a lock held elsewhere ends in an error within the statement time-out, so neither a
// collector nor its Ctrl-C waits for as long as the lock is held.
TEST_P(StoreTest, AStatementWaitingOnAHeldLockEndsWithinItsTimeOut) {
    if (GetParam() != Backend::postgresql) GTEST_SKIP() << "SQLite waits on its busy time-out";
    ASSERT_NO_FATAL_FAILURE(store_hours(44, 1));
    QString error;
    auto s = Store::open(location_ + QStringLiteral("&statement_timeout=300"), &error);
    ASSERT_NE(s, nullptr) << error.toStdString();
    QSqlDatabase db = raw_connection(location_, QStringLiteral("holder"));
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(q.exec(QStringLiteral("LOCK TABLE records IN ACCESS EXCLUSIVE MODE")));
        EXPECT_FALSE(s->put(hours(44, march + 3600, 1), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("statement timeout"))) << error.toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    EXPECT_TRUE(s->put(hours(44, march + 3600, 1), &error)) << error.toStdString();  // and works again after it
}

// A range looked up record by record across windows of lookups, held records found and others not; an absent record
// asked for before its period ended is passed over: the meter may have written it since.
TEST_P(StoreTest, ARangeLookupFindsTheStoredRecordsInOrder) {
    auto s = open(location_);
    ASSERT_NE(s, nullptr);
    QString error;
    const int count = 2500;  // beyond two windows
    std::vector<StoredRecord> batch;
    for (int k = 0; k < count; ++k)
        if (k % 7 != 3) batch.push_back(record(91, archive::hourly, march + k * 3600LL, 5));
    StoredRecord early = absent_record(91, archive::hourly, march + 3 * 3600LL);
    early.meter_time = march + 3 * 3600LL + 60;  // before its hour was over
    batch.push_back(early);
    StoredRecord lost = absent_record(91, archive::hourly, march + 10 * 3600LL);
    batch.push_back(lost);
    ASSERT_TRUE(s->put(batch, &error)) << error.toStdString();
    store::RangeLookup lookup(*s, 91, {archive::hourly, march, count});
    int found = 0;
    std::vector<int> not_found;
    for (int k = 0; k < count; ++k) {
        std::array<std::uint8_t, archive::response_size> response{};
        if (lookup.find(k, march + k * 3600LL, response)) {
            ++found;
            if (k == 2000)
                EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(response.data()), response.size()),
                          record(91, archive::hourly, march + k * 3600LL, 5).response);
        } else if (not_found.size() < 3) {
            not_found.push_back(k);
        }
    }
    EXPECT_TRUE(lookup.error().isEmpty()) << lookup.error().toStdString();
    EXPECT_EQ(found, static_cast<int>(batch.size()) - 1);
    EXPECT_EQ(not_found, (std::vector<int>{3, 17, 24}));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

// Locations that cannot be opened: each refused with a message that names it, and never shows a password.
struct BadLocation {
    const char* name;
    Backend backend;
    const char* says;                // a part of the message
    const char* location = nullptr;  // the location to open, or else
    // made in `dir` (or from the cluster)
    QString (*make)(const QTemporaryDir& dir, test::PgCluster* pg) = nullptr;
};

class BadLocationTest : public ::testing::TestWithParam<BadLocation> {};

TEST_P(BadLocationTest, IsRefusedWithAClearMessage) {
    core_app();
    const BadLocation& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::PgCluster* pg = nullptr;
    if (row.backend == Backend::postgresql) {
        std::string why;
        pg = test::PgCluster::get(&why);
        if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    }
    const QString location = row.location ? QString::fromUtf8(row.location) : row.make(dir, pg);
    QString error;
    EXPECT_EQ(Store::open(location, &error), nullptr);
    EXPECT_TRUE(error.contains(QString::fromUtf8(row.says))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("wrong-secret-55"))) << error.toStdString();
    EXPECT_FALSE(error.contains(test::PgCluster::password())) << error.toStdString();
    EXPECT_FALSE(error.contains(QString::fromUtf8(QUrl::toPercentEncoding(test::PgCluster::password()))))
        << error.toStdString();
}

// A plain file in `dir`, its path.
QString file_with(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(QString::fromUtf8(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    return f.fileName();
}

const BadLocation bad_locations[] = {
    {.name = "FileUnderAPlainFile",
     .backend = Backend::sqlite,
     .says = "plain/archive.sqlite",
     .make = [](const QTemporaryDir& dir,
                test::PgCluster*) { return file_with(dir, "plain", {}) + QStringLiteral("/archive.sqlite"); }},
    {.name = "FileInAMissingDirectory",
     .backend = Backend::sqlite,
     .says = "no-such-dir/archive.sqlite",
     .make = [](const QTemporaryDir& dir,
                test::PgCluster*) { return dir.filePath(QStringLiteral("no-such-dir/archive.sqlite")); }},
    {.name = "FileThatIsNotADatabase",
     .backend = Backend::sqlite,
     .says = "notes.sqlite",
     .make = [](const QTemporaryDir& dir,
                test::PgCluster*) { return file_with(dir, "notes.sqlite", QByteArray(4096, 'x')); }},
    {.name = "UriWithABadPort",
     .backend = Backend::postgresql,
     .says = "postgresql://me@localhost",
     .location = "postgresql://me:wrong-secret-55@localhost:99999/db"},
    {.name = "UriWithABadQueryPort",
     .backend = Backend::postgresql,
     .says = "bad port",
     .location = "postgresql://me:wrong-secret-55@/db?port=x"},
    {.name = "UriWithAnUnquotableParameter",
     .backend = Backend::postgresql,
     .says = "unsupported parameter 'options'",
     .location = "postgresql://me:wrong-secret-55@/db?options=-c%20a%3Db"},
    {.name = "WrongPassword",
     .backend = Backend::postgresql,
     .says = "password authentication failed",
     .make =
         [](const QTemporaryDir&, test::PgCluster* pg) {
             return pg->uri(QStringLiteral("postgres"), QStringLiteral("wrong-secret-55"));
         }},
    {.name = "WrongPasswordInTheQuery",
     .backend = Backend::postgresql,
     .says = "password authentication failed",
     .make =
         [](const QTemporaryDir&, test::PgCluster* pg) {
             return pg->uri(QStringLiteral("postgres"), QString()).replace(QStringLiteral(":@"), QStringLiteral("@")) +
                    QStringLiteral("&password=wrong-secret-55");
         }},
    {.name = "MissingDatabase",
     .backend = Backend::postgresql,
     .says = "no_such_db",
     .make = [](const QTemporaryDir&,
                test::PgCluster* pg) { return pg->uri(QStringLiteral("no_such_db"), test::PgCluster::password()); }},
    {.name = "NoServerOnTheSocket",
     .backend = Backend::postgresql,
     .says = "cannot open the store postgresql://me@/db",
     .make = [](const QTemporaryDir& dir,
                test::PgCluster*) { return QStringLiteral("postgresql://me:wrong-secret-55@/db?host=") + dir.path(); }},
};

INSTANTIATE_TEST_SUITE_P(Locations, BadLocationTest, ::testing::ValuesIn(bad_locations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreLocation, APostgresqlLocationHidesItsPasswordAndAFileIsItsPath) {
    core_app();
    std::string why;
    test::PgCluster* pg = test::PgCluster::get(&why);
    if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    QString uri = pg->fresh_database(&why);
    ASSERT_FALSE(uri.isEmpty()) << why;
    // Every byte of the password percent-encoded, as a URI may write any character: the store decodes it.
    QString encoded;
    for (const char byte : test::PgCluster::password().toUtf8())
        encoded += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
    ASSERT_EQ(QUrl::fromPercentEncoding(encoded.toUtf8()), test::PgCluster::password());
    uri.replace(u':' + test::PgCluster::password() + u'@', u':' + encoded + u'@');
    ASSERT_TRUE(uri.contains(encoded)) << uri.toStdString();
    QString error;
    auto s = Store::open(uri, &error);
    ASSERT_NE(s, nullptr) << error.toStdString();
    EXPECT_FALSE(s->location().contains(test::PgCluster::password())) << s->location().toStdString();
    EXPECT_FALSE(s->location().contains(encoded)) << s->location().toStdString();
    EXPECT_TRUE(s->location().startsWith(QStringLiteral("postgresql://tamris@/store_"))) << s->location().toStdString();
    EXPECT_TRUE(store::names_postgresql(uri));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.sqlite"));
    EXPECT_FALSE(store::names_postgresql(file));
    auto local = Store::open(file, &error);
    ASSERT_NE(local, nullptr) << error.toStdString();
    EXPECT_EQ(local->location(), file);
}

TEST(StoreLocation, TheLocalStoreIsMadeInTheUsersDataDirectory) {
    core_app();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString path = store::local_store_path();
    EXPECT_TRUE(path.startsWith(home.path() + u'/')) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/archive.sqlite"))) << path.toStdString();
    QString error;
    {
        auto s = Store::open(path, &error);  // its directory made on the way
        ASSERT_NE(s, nullptr) << error.toStdString();
        const StoredRecord r = record(9, archive::daily, march);
        ASSERT_TRUE(s->put(std::span(&r, 1), &error)) << error.toStdString();
    }
    auto again = Store::open(path, &error);
    ASSERT_NE(again, nullptr) << error.toStdString();
    EXPECT_EQ(again->range(9, archive::daily, march, march + 1, &error).value_or(std::vector<StoredRecord>{}).size(),
              1u);
    if (saved.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

TEST(StoreDecoded, TheJsonHoldsTheRecordsOwnValuesAndNothingForAnAbsentOne) {
    const StoredRecord r = record(1, archive::daily, march);
    const QJsonDocument doc = QJsonDocument::fromJson(store::decoded_values_json(r));
    ASSERT_TRUE(doc.isObject());
    const QJsonObject values = doc.object();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.response.constData());
    const auto own =
        archive::decode_record(archive::Response(bytes, archive::response_size), archive::daily, {}, nullptr, 1).own;
    ASSERT_TRUE(own);
    EXPECT_EQ(values.size(), archive::column_count - 1);  // all but the running row number
    EXPECT_FALSE(values.contains(QString::fromUtf8(archive::columns[0].key)));
    EXPECT_EQ(values.value(QString::fromUtf8(archive::columns[1].key)).toDouble(), static_cast<double>(march));
    for (int c = 1; c < archive::column_count; ++c)
        EXPECT_EQ(values.value(QString::fromUtf8(archive::columns[static_cast<std::size_t>(c)].key)).toDouble(),
                  own->values[static_cast<std::size_t>(c)])
            << archive::columns[static_cast<std::size_t>(c)].key;
    EXPECT_EQ(store::decoded_values_json(absent_record(1, archive::daily, march)), QByteArray("{}"));
}

}  // namespace store_test
