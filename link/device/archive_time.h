// The time field of the device's archive records and requests (docs/device-protocol.md, 0x43): a request names the
// start of a period as the device clock counts it (seconds since 01/01/70, no zone); a record carries the time the
// meter stamped it with (the period's start, or wherever in the period the meter stamps its records), or a marker
// that the device writes for a record it does not have. Shared by the device library, which checks under evidence of
// a sick line that a reply is the record asked for, and the archive decoder.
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

// The record time of a reply to 0x43 as the library copies it (address, function, byte count, then the record whose
// first four bytes, big-endian, are its time).
constexpr std::uint32_t response_record_time(const std::uint8_t* response) {
    return std::uint32_t{response[3]} << 24 | std::uint32_t{response[4]} << 16 | std::uint32_t{response[5]} << 8 |
           response[6];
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

struct CivilDate {
    int year, month, day;
};

// The date of a day counted from 01/01/1970 (H. Hinnant's civil_from_days).
constexpr CivilDate civil_from_days(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// The start of the period after the one `start` lies in: the next hour (archive 1), the next midnight (2), the first
// of the next month (3); -1 for another archive. A monthly period is as long as its month, so a record stamped at
// its last second is a fixed distance from this start, not from its own.
constexpr long long next_period_start(int archive, long long start) {
    const long long days = start >= 0 ? start / 86400 : -((-start + 86399) / 86400);
    switch (archive) {
    case 1: return start - (start - days * 86400) % 3600 + 3600;
    case 2: return (days + 1) * 86400;
    case 3: {
        const CivilDate date = civil_from_days(days);
        return days_from_civil(date.month == 12 ? date.year + 1 : date.year, date.month == 12 ? 1 : date.month + 1, 1) *
               86400;
    }
    default: return -1;
    }
}

// Seconds of a request's time field: seconds, minutes, hours, day, month, two-digit year (69-99: 19xx, 00-68: 20xx).
constexpr long long request_time_seconds(const std::uint8_t* time) {
    const int year = time[5] >= 69 ? 1900 + time[5] : 2000 + time[5];
    return days_from_civil(year, time[4], time[3]) * 86400 + time[2] * 3600 + time[1] * 60 + time[0];
}

}  // namespace tamris::device
