// What one archive read asks the device for: the arguments of read_archive, how many records a date range holds,
// the date of each, and the progress figure. No widgets.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "archive/record.h"

namespace tamris::archive {

inline constexpr long long hour_seconds = 3600;
inline constexpr long long day_seconds = 86400;

std::array<std::uint8_t, 2> archive_argument(int archive);          // big-endian: 00 01, 00 02, 00 03
inline constexpr std::array<std::uint8_t, 2> count_argument{0, 1};  // one record per request
// Seconds, minutes, hours, day, month, two-digit year of a date (seconds since 01/01/70 taken as UTC).
std::array<std::uint8_t, 6> time_argument(long long date);
inline constexpr int request_mode = 1;

// How many records a read from `from` to `to` (to >= from) asks for: one per period starting before `to`, at
// least one. Hourly and daily count whole periods; monthly counts calendar months, the k with from + k months
// before `to` (a 30-day unit would miss March in 01/02/23 to 01/04/23).
int record_count(int archive, long long from, long long to);
// The date of record k (0-based): `from` plus k periods; monthly each counted from `from`, the day clamped to
// the month's end (31/01 gives 29/02, 31/03).
long long record_date(int archive, long long from, int k);
// Whole per cent of the records asked for before record k, worked out as (k / count) × 100 in floating point:
// 29 of 100 gives 28.
int progress_percent(int k, int count);

// One read_archive call through the register layer's lock, the response zeroed first; -1 is a failure.
int read_archive_record(int archive, long long date, std::span<std::uint8_t, response_size> response, int address);

}  // namespace tamris::archive
