// The meter's hourly, daily and monthly archives, generated on request from the seed and the period's time, so
// that any depth costs nothing to hold.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tamris::sim {

using ArchiveRecord = std::array<std::uint8_t, 250>;

enum Archive { Hourly = 1, Daily = 2, Monthly = 3 };

// Where a meter stamps the records it keeps: at the start of the period, the time a request names (the default),
// or at the period's last second (hh:59:59, 23:59:59, the month's last second), as some meters do. Lost records
// keep their marker either way; a stamp that happens to equal a marker (29/11/25 23:59:59 in every archive, or
// 31/01/26 23:59:59 in the hourly one) reads as a lost record, as it would from such a meter.
enum class RecordStamp { asked, last_second };
// "asked" or "last-second", as the program's --stamp takes them; empty for any other text.
std::optional<RecordStamp> parseRecordStamp(std::string_view text);

// How far back the device keeps records, counted from its clock (a ring buffer: older records are overwritten).
inline constexpr std::int64_t archiveDepthSeconds = 500LL * 86400;

// Markers a lost record carries in its time field; the last two only in the hourly archive.
inline constexpr std::array<std::uint32_t, 8> absentMarkers = {0,          831586304,  1764460799, 1772589046,
                                                               1777985999, 3238293587, 1769903999, 3247505408};
bool isAbsentMarker(int archive, std::uint32_t time);

// Calendar arithmetic on device seconds (wall-clock counted as if UTC).
std::int64_t daysFromCivil(int year, int month, int day);
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime civilFromSeconds(std::int64_t seconds);

// The request's six time bytes (seconds, minutes, hours, day, month, two-digit year) as device seconds; empty
// when they do not name a real calendar moment.
std::optional<std::int64_t> decodeArchiveTime(std::span<const std::uint8_t, 6> bytes);

// Start of the period after the one starting at `start`, or empty when `start` is not a period start.
std::optional<std::int64_t> periodEnd(int archive, std::int64_t start);

// The record the device holds for the period starting at `start`, given its clock: a full record, a lost one
// (time field a marker, the rest zero), or for a period it has no record of, time 0 and zeros.
ArchiveRecord generateRecord(std::uint32_t seed, int archive, std::int64_t start, std::uint32_t clock);

// Totals the meter has counted up to `time`, shared by the archives and the live registers' starting values.
double heatTotal(std::uint32_t seed, int system, int term, std::int64_t time);  // GJ; system 1..3, term 1..3
double massTotal(std::uint32_t seed, int channel, std::int64_t time);           // t; channel 0..6

}  // namespace tamris::sim
