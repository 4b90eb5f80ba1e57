// Takes the records an archive read brings into the store, for the archives tab and tamris-cli collect alike: each
// under the meter's serial number with the meter's clock when it answered, in batches, and the records the store
// already holds for a read that skips them.
#pragma once
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "archive/reader.h"
#include "store/store.h"

namespace tamris::store {

class RecordKeeper {
public:
    struct Batching {
        // A transaction per record costs more than the record's read on a fast line: the tab writes in batches
        // (a crash loses at most a second's worth); a collector that promises every record read is kept, one by one.
        std::size_t records = 256;
        std::chrono::milliseconds age{1000};
    };

    RecordKeeper(Store& store, MeterSerial serial, const archive::ArchiveRange& range, Batching batching);

    // The meter's clock as just read: each record kept later gets it plus the time since. Without it an absence is
    // kept as not settled, and asked for again.
    void meterClock(long long seconds);

    // Record `record` of period `date`, when the store holds it settled: `response` filled, no request needed.
    bool held(int record, long long date, std::span<std::uint8_t, archive::response_size> response);
    // The meter's response for period `date`; false once the store has failed (error() says why).
    bool keep(long long date, archive::Response response);
    // What waits, written; false when the store failed.
    bool flush();

    const QString& error() const { return error_; }
    // Of everything kept so far.
    const PutResult& totals() const { return totals_; }
    // Absences kept that are not settled: the meter had not written those records yet.
    int unsettled() const { return unsettled_; }

private:
    bool write();
    void fail(const QString& error);

    Store& store_;
    const MeterSerial serial_;
    const archive::ArchiveRange range_;
    const Batching batching_;
    RangeLookup lookup_;
    std::optional<long long> clock_;
    std::chrono::steady_clock::time_point clock_read_;
    std::vector<StoredRecord> waiting_;
    std::chrono::steady_clock::time_point waiting_since_;
    PutResult totals_;
    int unsettled_ = 0;
    QString error_;
};

}  // namespace tamris::store
