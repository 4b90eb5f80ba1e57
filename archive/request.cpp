/*
 * Builds the arguments of one read_archive call and works out how many records a range holds and
 * the date of each; read_archive_record puts the pieces together for one record.
 */
#include "archive/request.h"

#include <algorithm>

#include "link/dates.h"
#include "link/device_library.h"

namespace tamris::archive {

std::array<std::uint8_t, 2> archive_argument(int archive) {
    return {static_cast<std::uint8_t>(archive >> 8 & 0xFF), static_cast<std::uint8_t>(archive & 0xFF)};
}

// The year is wrapped into 0-99 even when its remainder is negative: 2023 gives 23.
std::array<std::uint8_t, 6> time_argument(long long date) {
    const DateFields f = seconds_to_fields(date);
    return {static_cast<std::uint8_t>(f.second), static_cast<std::uint8_t>(f.minute),
            static_cast<std::uint8_t>(f.hour),   static_cast<std::uint8_t>(f.day),
            static_cast<std::uint8_t>(f.month),  static_cast<std::uint8_t>((f.year % 100 + 100) % 100)};
}

int record_count(int archive, long long from, long long to) {
    if (to <= from) return 1;
    if (archive == monthly) {
        int k = 0;
        while (add_months(from, k) < to) ++k;
        return std::max(k, 1);
    }
    const long long unit = archive == hourly ? hour_seconds : day_seconds;
    // Integer division drops a part period: 9000 seconds hourly give 2 records.
    return static_cast<int>(std::max<long long>((to - from) / unit, 1));
}

long long record_date(int archive, long long from, int k) {
    // Each month is counted from `from` itself, not from the previous record's date, so clamping
    // to a short month's end does not carry over into later months.
    if (archive == monthly) return add_months(from, k);
    return from + static_cast<long long>(k) * (archive == hourly ? hour_seconds : day_seconds);
}

int progress_percent(int k, int count) {
    return static_cast<int>(static_cast<double>(k) / static_cast<double>(count) * 100.0);
}

int read_archive_record(int archive, long long date, std::span<std::uint8_t, response_size> response, int address) {
    const auto archive_bytes = archive_argument(archive);
    const auto time_bytes = time_argument(date);
    // Zeroed so that no byte of an earlier record stays in the buffer the caller decodes.
    std::fill(response.begin(), response.end(), std::uint8_t{0});
    return with_library([&](const DeviceLibrary& library) {
        return library.read_archive(archive_bytes.data(), count_argument.data(), time_bytes.data(), request_mode,
                                    response.data(), address);
    });
}

}  // namespace tamris::archive
