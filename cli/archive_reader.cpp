#include "cli/archive_reader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "archive/request.h"
#include "cli/line.h"

namespace tamris::cli {

ReadResult read_archive_range(const ArchiveRange& range, const ReadSettings& settings, const ReadCallbacks& callbacks) {
    ReadResult result;
    std::array<std::uint8_t, archive::response_size> response{};
    std::optional<archive::Row> previous;
    long long row_number = settings.first_row_number;
    const int attempts = std::max(1, settings.attempts);
    for (int k = std::max(0, settings.first); k < range.count; ++k) {
        result.next = k;
        if (callbacks.stop && callbacks.stop()) {
            result.end = ReadEnd::stopped;
            return result;
        }
        const long long date = archive::record_date(range.archive, range.from, k);
        bool received = false;
        for (int attempt = 0; attempt < attempts && !received; ++attempt) {
            // A stop asked for while the meter stays silent is seen before the next repeat, not after all of them.
            if (attempt > 0 && callbacks.stop && callbacks.stop()) {
                result.end = ReadEnd::stopped;
                return result;
            }
            received = archive::read_archive_record(range.archive, date, response, settings.address) != -1;
        }
        if (!received) {
            result.end = line_lost() ? ReadEnd::port_lost : ReadEnd::failed;
            return result;
        }
        ++result.received;
        if (archive::is_absent_marker(range.archive, archive::record_time(response))) ++result.absent;
        archive::Decoded decoded = archive::decode_record(response, range.archive, settings.options,
                                                          previous ? &*previous : nullptr, row_number);
        if (decoded.own) previous = std::move(decoded.own);
        if (decoded.shown) {
            ++row_number;
            ++result.rows;
            if (callbacks.row && !callbacks.row(*decoded.shown, result.error)) {
                result.end = ReadEnd::refused;
                result.next = k;  // its row is not kept: a continued read asks for it again
                return result;
            }
        }
        if (callbacks.progress) callbacks.progress({k + 1, range.count, result.rows});
    }
    result.next = range.count;
    result.end = ReadEnd::complete;
    return result;
}

ReadResult read_archive_rows(const ArchiveRange& range, const ReadSettings& settings, std::vector<archive::Row>& rows,
                             const std::function<void(const ReadProgress&)>& progress,
                             const std::atomic<bool>* cancel) {
    ReadCallbacks callbacks;
    callbacks.row = [&rows](const archive::Row& row, QString&) {
        rows.push_back(row);
        return true;
    };
    callbacks.progress = progress;
    if (cancel) callbacks.stop = [cancel] { return cancel->load(); };
    return read_archive_range(range, settings, callbacks);
}

}  // namespace tamris::cli
