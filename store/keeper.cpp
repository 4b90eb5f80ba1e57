/*
 * Builds stored records from a meter's archive responses and writes them to the store in batches.
 * held() answers from the store through a RangeLookup, so a read can skip records already settled
 * there. After the first store error, held, keep and flush all return false and whatever waits is
 * dropped. A batch smaller than the limits stays unwritten until flush() is called.
 */
#include "store/keeper.h"

#include <QDateTime>

namespace tamris::store {

RecordKeeper::RecordKeeper(Store& store, MeterSerial serial, const archive::ArchiveRange& range, Batching batching)
    : store_(store), serial_(serial), range_(range), batching_(batching), lookup_(store, serial, range) {}

void RecordKeeper::meterClock(long long seconds) {
    clock_ = seconds;
    clock_read_ = std::chrono::steady_clock::now();
}

// After an earlier error this returns false without touching the store; an error from the lookup
// becomes the keeper's own.
bool RecordKeeper::held(int record, long long date, std::span<std::uint8_t, archive::response_size> response) {
    if (!error_.isEmpty()) return false;
    if (lookup_.find(record, date, response)) return true;
    if (!lookup_.error().isEmpty()) fail(lookup_.error());
    return false;
}

bool RecordKeeper::keep(long long date, archive::Response response) {
    if (!error_.isEmpty()) return false;
    const auto now = std::chrono::steady_clock::now();
    // Age counts from the oldest record waiting.
    if (waiting_.empty()) waiting_since_ = now;
    StoredRecord record{
        .serial = serial_,
        .archive = range_.archive,
        .period = date,
        .absent = archive::is_absent_marker(range_.archive, archive::record_time(response)),
        .response = QByteArray(reinterpret_cast<const char*>(response.data()), static_cast<qsizetype>(response.size())),
        .read_at = QDateTime::currentDateTimeUtc()};
    // Example: clock 1000 read 5.7 s ago gives 1005, since the elapsed time is truncated to whole
    // seconds.
    if (clock_)
        record.meter_time = *clock_ + std::chrono::duration_cast<std::chrono::seconds>(now - clock_read_).count();
    if (!settled(record)) ++unsettled_;
    waiting_.push_back(std::move(record));
    // With `records` set to 1, each keep writes at once.
    if (waiting_.size() >= batching_.records || now - waiting_since_ >= batching_.age) return write();
    return true;
}

bool RecordKeeper::flush() { return error_.isEmpty() && (waiting_.empty() || write()); }

bool RecordKeeper::write() {
    QString error;
    const auto put = store_.put(waiting_, &error);
    // Cleared on failure too, so a failed batch is never retried.
    waiting_.clear();
    if (!put) {
        fail(error);
        return false;
    }
    totals_.stored += put->stored;
    totals_.unchanged += put->unchanged;
    totals_.conflicts.insert(totals_.conflicts.end(), put->conflicts.begin(), put->conflicts.end());
    return true;
}

void RecordKeeper::fail(const QString& error) {
    // Only the first error is kept.
    if (error_.isEmpty()) error_ = error.isEmpty() ? QStringLiteral("unknown store error") : error;
    waiting_.clear();
}

}  // namespace tamris::store
