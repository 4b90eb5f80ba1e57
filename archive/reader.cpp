/*
 * Reads archive records from the meter in index order and feeds each to a ReadSink, which may
 * supply a held copy, take what was received, or refuse to go on. For each index the sink is first
 * asked whether to stop, then once for its held copy, and after that the meter is asked up to the
 * set number of attempts. The record is decoded against the previous valid one unless a gap lies
 * between. The result counts what happened, and its next says where a continued read resumes.
 * RowSink adapts plain row callbacks to the sink.
 */
#include "archive/reader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "archive/request.h"
#include "link/registers.h"

namespace tamris::archive {

namespace {

// Rows alone: absent records count only as the rows they are shown as.
class RowSink final : public ReadSink {
public:
    RowSink(const RowCallbacks& callbacks, Options options) : callbacks_(callbacks), options_(options) {}
    bool stop(int, int) override { return callbacks_.stop && callbacks_.stop(); }
    Options options() override { return options_; }
    bool record(long long, const Row& shown, const Row&, QString& error) override { return row(shown, error); }
    // With no row to show, an absent record is taken without calling the row callback.
    bool absent(long long, const Row* shown, QString& error) override { return !shown || row(*shown, error); }
    // A lacking record cannot refuse the read: a callback's refusal and its error text are dropped
    // here.
    void lacking(int, long long, const Row* shown) override {
        QString error;
        if (shown) row(*shown, error);
    }
    void progress(const ReadProgress& progress) override {
        if (callbacks_.progress) callbacks_.progress(progress);
    }

private:
    bool row(const Row& row, QString& error) { return !callbacks_.row || callbacks_.row(row, error); }
    const RowCallbacks& callbacks_;
    const Options options_;
};

}  // namespace

ReadResult read_archive_range(const ArchiveRange& range, const ReadSettings& settings, ReadSink& sink) {
    ReadResult result;
    std::array<std::uint8_t, response_size> response{};
    std::optional<Row> previous;
    bool gap = false;  // a period lacks since the previous valid record
    long long row_number = settings.first_row_number;
    // A setting of zero or less still gives one try, and a first below zero starts at index 0.
    const int attempts = std::max(1, settings.attempts);
    for (int k = std::max(0, settings.first); k < range.count; ++k) {
        result.next = k;
        const long long date = record_date(range.archive, range.from, k);
        bool held = false, received = false;
        for (int attempt = 0; attempt < attempts && !received; ++attempt) {
            // Also before a repeat: a stop asked for while the meter stays silent is not kept waiting for all of them.
            if (sink.stop(k, attempt)) {
                result.end = ReadEnd::stopped;
                return result;
            }
            // Only the first attempt consults the held copy; held_only then leaves the loop
            // whether or not one was found.
            held = attempt == 0 && sink.held(k, date, response);
            if (held || settings.held_only) break;
            sink.asking(k, range.count, attempt);
            received = read_archive_record(range.archive, date, response, settings.address) != -1;
        }
        if (held) {
            ++result.held;
        } else if (settings.held_only) {
            // In held-only mode a record with no held copy is lacking: the gap keeps the next
            // valid record from being differenced against one before the hole.
            ++result.lacking;
            gap = true;
            std::optional<Row> shown;
            if (sink.options().show_absent) {
                shown = lacking_row();
                ++row_number;
                ++result.rows;
            }
            sink.lacking(k, date, shown ? &*shown : nullptr);
            sink.progress({k + 1, range.count, result.rows});
            continue;
        } else if (received) {
            sink.received(k, date, response);
        } else {
            // A record that could not be read ends the whole read here, with next still pointing
            // at it.
            result.end = port_lost() ? ReadEnd::port_lost : ReadEnd::failed;
            return result;
        }
        ++result.received;
        const Options options = sink.options();
        Decoded decoded =
            decode_record(response, range.archive, options, previous && !gap ? &*previous : nullptr, row_number);
        if (decoded.own) {
            // A valid record after a gap is marked no_difference, since its difference would span
            // the missing periods.
            if (gap && previous && options.difference) decoded.shown->no_difference = true;
            gap = false;
        }
        if (decoded.shown) {
            ++row_number;
            ++result.rows;
        }
        bool taken = true;
        if (decoded.own) {
            taken = sink.record(date, *decoded.shown, *decoded.own, result.error);
            // Only valid records become the base for the next difference; absent ones leave
            // previous as it was.
            previous = std::move(decoded.own);
        } else {
            ++result.absent;
            taken = sink.absent(date, decoded.shown ? &*decoded.shown : nullptr, result.error);
        }
        if (!taken) {
            result.end = ReadEnd::refused;
            return result;  // `next` is still this record: a continued read asks for it again
        }
        sink.progress({k + 1, range.count, result.rows});
    }
    result.next = range.count;
    result.end = ReadEnd::complete;
    return result;
}

ReadResult read_archive_range(const ArchiveRange& range, const ReadSettings& settings, const RowCallbacks& callbacks) {
    RowSink sink(callbacks, settings.options);
    return read_archive_range(range, settings, sink);
}

ReadResult read_archive_rows(const ArchiveRange& range, const ReadSettings& settings, std::vector<Row>& rows,
                             const std::function<void(const ReadProgress&)>& progress,
                             const std::atomic<bool>* cancel) {
    RowCallbacks callbacks;
    callbacks.row = [&rows](const Row& row, QString&) {
        rows.push_back(row);
        return true;
    };
    callbacks.progress = progress;
    if (cancel) callbacks.stop = [cancel] { return cancel->load(); };
    return read_archive_range(range, settings, callbacks);
}

}  // namespace tamris::archive
