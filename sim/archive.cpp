/*
 * Builds the meter's archive records on demand from a seed, so the same seed, archive and period
 * give the same bytes on every request. A 64-bit mixer feeds hashOf and noise, and distinct salts
 * draw loss, state bits and jitter for each record independently. loadHours and per-channel rates
 * give rising mass and heat totals that records and live registers share. Calendar helpers turn
 * time bytes into device seconds and find each period's end, which generateRecord needs before it
 * fills the 250-byte big-endian record.
 */
#include "sim/archive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace tamris::sim {
namespace {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

// Scrambles a 64-bit value so that neighbouring inputs give unrelated outputs; every pseudo-random
// choice here goes through it.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The salt keeps draws for one record independent: 2 decides loss, 10+system the heat-system state
// word, 20+channel temperature, 30+channel pressure, 40+channel the channel state word.
std::uint64_t hashOf(std::uint32_t seed, int archive, std::int64_t time, int salt) {
    return mix(
        mix(mix(seed) ^ static_cast<std::uint64_t>(archive) * 0x100000001B3ULL ^ static_cast<std::uint64_t>(time)) +
        static_cast<std::uint64_t>(salt));
}

// Uniform in [-1, 1), reproducible from its arguments.
double noise(std::uint32_t seed, int archive, std::int64_t time, int salt) {
    // The top 53 bits divided by 2^52 fall in [0, 2); subtracting 1 shifts that to [-1, 1).
    return static_cast<double>(hashOf(seed, archive, time, salt) >> 11) / static_cast<double>(1ULL << 52) - 1.0;
}

// The meter went into service in 2022 (on a day of the year picked by the seed).
std::int64_t commissioning(std::uint32_t seed) {
    // The offset is in whole days, so commissioning always falls at midnight device time.
    return daysFromCivil(2022, 1, 1) * day + static_cast<std::int64_t>(mix(seed) % 365) * day;
}

// Metered hours since commissioning, swinging with the daily load yet never running backwards:
// d/dt of the sine term stays below the linear term's slope.
double loadHours(std::uint32_t seed, std::int64_t time) {
    const double since = static_cast<double>(std::max<std::int64_t>(0, time - commissioning(seed)));
    // A ±1.5 hour daily swing; subtracting its value at commissioning's time of day makes the
    // swing zero at that time of day.
    const double swing = 1.5 * std::sin(2 * std::numbers::pi * static_cast<double>(time % day) / day) -
                         1.5 * std::sin(2 * std::numbers::pi * static_cast<double>(commissioning(seed) % day) / day);
    return std::max(0.0, since / hour + (since > 0 ? swing : 0.0));
}

// Channels 1..6 are the supply and return pipes of heat systems 1..3; channel 0 is the cold water inlet.
constexpr std::array<double, 7> massPerHour = {0.5, 9.0, 9.0, 6.0, 6.0, 4.0, 4.0};
constexpr double supplyEnthalpy = 0.2930;  // GJ per tonne at 70 °C
constexpr double returnEnthalpy = 0.1676;  // GJ per tonne at 40 °C

// Big-endian: 0x12345678 goes out as bytes 12 34 56 78 from `at`.
void put32(ArchiveRecord& r, std::size_t at, std::uint32_t v) {
    r[at] = static_cast<std::uint8_t>(v >> 24);
    r[at + 1] = static_cast<std::uint8_t>(v >> 16);
    r[at + 2] = static_cast<std::uint8_t>(v >> 8);
    r[at + 3] = static_cast<std::uint8_t>(v);
}
void putFloat(ArchiveRecord& r, std::size_t at, double v) {
    put32(r, at, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
}
void put16(ArchiveRecord& r, std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v >> 8);
    r[at + 1] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::optional<RecordStamp> parseRecordStamp(std::string_view text) {
    if (text == "asked") return RecordStamp::asked;
    if (text == "last-second") return RecordStamp::last_second;
    return std::nullopt;
}

// Hourly records may carry any marker; the other archives search all but the last two, the same
// choice generateRecord draws from.
bool isAbsentMarker(int archive, std::uint32_t time) {
    const auto end = archive == Hourly ? absentMarkers.end() : absentMarkers.end() - 2;
    return std::find(absentMarkers.begin(), end, time) != end;
}

// Months are counted from March so the leap day ends a year, and years group into 400-year eras of
// 146097 days. Trace for 1970, 1, 1: year 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097
// + 135080 − 719468 = 0.
std::int64_t daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = static_cast<int>(year - era * 400);
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil plus the time of day; negative seconds borrow a day so the time of day
// stays in 0..86399, e.g. −1 gives 23:59:59 of the day before day 0.
CivilTime civilFromSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / day;
    std::int64_t rest = seconds % day;
    if (rest < 0) {
        rest += day;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int doe = static_cast<int>(days - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp < 10 ? mp + 3 : mp - 9;
    const int y = static_cast<int>(yoe + era * 400) + (m <= 2);
    return {y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

std::optional<std::int64_t> decodeArchiveTime(std::span<const std::uint8_t, 6> b) {
    const int second = b[0], minute = b[1], hourOfDay = b[2], dayOfMonth = b[3], month = b[4], yy = b[5];
    if (second > 59 || minute > 59 || hourOfDay > 23 || month < 1 || month > 12 || yy > 99 || dayOfMonth < 1)
        return std::nullopt;
    const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
    const int nextMonthYear = month == 12 ? year + 1 : year;
    const int nextMonth = month == 12 ? 1 : month + 1;
    // Month length as the day count to the next month's first, so February of a leap year gives 29
    // and December rolls into January of the next year.
    const std::int64_t daysInMonth = daysFromCivil(nextMonthYear, nextMonth, 1) - daysFromCivil(year, month, 1);
    if (dayOfMonth > daysInMonth) return std::nullopt;
    return daysFromCivil(year, month, dayOfMonth) * day + hourOfDay * hour + minute * 60 + second;
}

// A start must sit on its period's boundary: a whole hour, a midnight, or midnight of a month's
// first day.
std::optional<std::int64_t> periodEnd(int archive, std::int64_t start) {
    switch (archive) {
    case Hourly:
        if (start % hour != 0) return std::nullopt;
        return start + hour;
    case Daily:
        if (start % day != 0) return std::nullopt;
        return start + day;
    case Monthly: {
        const CivilTime c = civilFromSeconds(start);
        if (c.day != 1 || start % day != 0) return std::nullopt;
        return daysFromCivil(c.month == 12 ? c.year + 1 : c.year, c.month == 12 ? 1 : c.month + 1, 1) * day;
    }
    default: return std::nullopt;
    }
}

double massTotal(std::uint32_t seed, int channel, std::int64_t time) {
    // The nominal rate is jittered up to ±5% once per seed and channel (archive 0, the channel as
    // time, salt 1), so it does not change over time and the total grows with loadHours alone.
    const double rate = massPerHour[static_cast<std::size_t>(channel)] * (1.0 + 0.05 * noise(seed, 0, channel, 1));
    return rate * loadHours(seed, time);
}

double heatTotal(std::uint32_t seed, int system, int term, std::int64_t time) {
    // Heat system k takes its supply from channel 2k − 1 and its return from channel 2k, e.g.
    // system 2 uses channels 3 and 4.
    const double supply = massTotal(seed, 2 * system - 1, time) * supplyEnthalpy;
    const double back = massTotal(seed, 2 * system, time) * returnEnthalpy;
    // W1 = m·h of the supply, W2 = m·h of the return, W3 = W1 − W2 (the scheme the configuration registers hold).
    return term == 1 ? supply : term == 2 ? back : supply - back;
}

// Layout: bytes 0–3 the period start, 44-byte heat-system blocks at 4, 48 and 92, 14-byte channel
// blocks from 136 to 233, the summed W3 float at 234; bytes not written stay 0.
ArchiveRecord generateRecord(std::uint32_t seed, int archive, std::int64_t start, std::uint32_t clock) {
    ArchiveRecord r{};
    const std::optional<std::int64_t> end = periodEnd(archive, start);
    // A record is written when its period ends; the ring buffer has overwritten those older than its depth, and
    // there are none from before the meter went into service.
    if (!end || *end > clock || start < static_cast<std::int64_t>(clock) - archiveDepthSeconds ||
        start < commissioning(seed) || start > 0xFFFFFFFFLL)
        return r;
    // About one record in 97 is lost, decided by a hash of archive and start, so the same period
    // is lost on every request.
    const std::uint64_t lost = hashOf(seed, archive, start, 2);
    if (lost % 97 == 0) {
        // Draws only markers isAbsentMarker accepts for this archive: all eight for hourly, the
        // first six otherwise.
        const std::size_t markers = archive == Hourly ? absentMarkers.size() : absentMarkers.size() - 2;
        put32(r, 0, absentMarkers[(lost >> 8) % markers]);
        return r;
    }
    put32(r, 0, static_cast<std::uint32_t>(start));
    const auto inService = static_cast<std::uint32_t>(*end - commissioning(seed));
    for (int system = 1; system <= 3; ++system) {
        // Block layout: W1, W2, W3 floats at +0, +4, +8, 32-bit counters from +12 (running then
        // idle seconds), +36 left 0, a state word at +40.
        const std::size_t block = 4 + 44 * static_cast<std::size_t>(system - 1);
        for (int term = 1; term <= 3; ++term)
            putFloat(r, block + 4 * static_cast<std::size_t>(term - 1), heatTotal(seed, system, term, *end));
        const std::uint32_t idle = inService / 64;
        put32(r, block + 12, inService - idle);
        put32(r, block + 16, idle);
        put32(r, block + 20, inService / 500);  // situation 1
        put32(r, block + 24, 0);
        put32(r, block + 28, 0);
        put32(r, block + 32, inService / 1000);  // situation 0
        put32(r, block + 40, hashOf(seed, archive, start, 10 + system) % 50 == 0 ? 1U << 12 : 0U);
    }
    for (int channel = 0; channel <= 6; ++channel) {
        // Channel block: mass float at +0, temperature at +4 and pressure at +6 as signed
        // hundredths, +8 to +11 left 0, state word at +12; odd channels are supply pipes.
        const std::size_t block = 136 + 14 * static_cast<std::size_t>(channel);
        const bool supply = channel % 2 == 1;
        const double celsius = channel == 0 ? 5.0 : supply ? 70.0 : 40.0;
        const double mpa = channel == 0 ? 0.30 : supply ? 0.60 : 0.55;
        putFloat(r, block, massTotal(seed, channel, *end));
        // E.g. 70.00 °C is stored as 7000; passing through int16 keeps the two's-complement bits
        // of a negative reading.
        put16(r, block + 4,
              static_cast<std::uint16_t>(static_cast<std::int16_t>(
                  std::lround((celsius + 2.0 * noise(seed, archive, start, 20 + channel)) * 100))));
        put16(r, block + 6,
              static_cast<std::uint16_t>(static_cast<std::int16_t>(
                  std::lround((mpa + 0.02 * noise(seed, archive, start, 30 + channel)) * 100))));
        put16(r, block + 12, hashOf(seed, archive, start, 40 + channel) % 40 == 0 ? 0x0002 : 0x0000);
    }
    double total = 0;
    for (int system = 1; system <= 3; ++system) total += heatTotal(seed, system, 3, *end);
    putFloat(r, 234, total);
    return r;
}

}  // namespace tamris::sim
