// The time field of the device's archive records and requests (docs/device-protocol.md, 0x43): a record's time is
// the start of its period as the device clock counts it (seconds since 01/01/70, no zone), or a marker that the
// device writes for a record it does not have. Shared by the device library, which checks that a reply is the record
// asked for, and the archive decoder.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

namespace tamris::device {

// The last two count in the hourly archive (number 1) only.
inline constexpr std::array<std::uint32_t, 8> absent_markers = {0,          831586304,  1764460799, 1772589046,
                                                                1777985999, 3238293587, 1769903999, 3247505408};

constexpr bool is_absent_marker(int archive, std::uint32_t time) {
    const auto end = archive == 1 ? absent_markers.end() : absent_markers.end() - 2;
    return std::find(absent_markers.begin(), end, time) != end;
}

// Days since 01/01/1970 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr long long days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds of a request's time field: seconds, minutes, hours, day, month, two-digit year (69-99: 19xx, 00-68: 20xx).
constexpr long long request_time_seconds(const std::uint8_t* time) {
    const int year = time[5] >= 69 ? 1900 + time[5] : 2000 + time[5];
    return days_from_civil(year, time[4], time[3]) * 86400 + time[2] * 3600 + time[1] * 60 + time[0];
}

}  // namespace tamris::device
