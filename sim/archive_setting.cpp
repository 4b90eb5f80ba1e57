/*
 * Turns a command-line "ARCHIVE:TIME[=MARKER]" into an ArchiveSetting and applies it to a
 * DeviceModel. parseArchiveSetting reads the archive name, strips an optional marker, then reads
 * the time as seconds or as date text through decodeArchiveTime; any failure returns empty with
 * its reason. applyArchiveSetting passes the result to markAbsent or markOdd by its kind.
 */
#include "sim/archive_setting.h"

#include <array>
#include <charconv>

#include "sim/archive.h"

namespace tamris::sim {

namespace {

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Only a non-empty run of decimal digits filling the whole text passes; a sign, space or trailing
// character fails.
bool whole(std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<std::int64_t> dateText(std::string_view t) {
    // DD/MM/YY HH:MM:SS, two digits each
    if (t.size() != 17 || t[2] != '/' || t[5] != '/' || t[8] != ' ' || t[11] != ':' || t[14] != ':')
        return std::nullopt;
    // Bytes go in the order decodeArchiveTime takes, seconds first, so it also checks ranges and
    // the month's length.
    std::array<std::uint8_t, 6> bytes{};
    const std::size_t at[6] = {15, 12, 9, 0, 3, 6};  // seconds, minutes, hours, day, month, year
    for (int i = 0; i < 6; ++i) {
        const char a = t[at[i]], b = t[at[i] + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((a - '0') * 10 + (b - '0'));
    }
    return decodeArchiveTime(std::span<const std::uint8_t, 6>(bytes));
}

}  // namespace

std::optional<ArchiveSetting> parseArchiveSetting(ArchiveSetting::Kind kind, std::string_view text,
                                                  std::string* error) {
    ArchiveSetting s;
    s.kind = kind;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        fail(error, "\"" + std::string(text) + "\" is not ARCHIVE:TIME");
        return std::nullopt;
    }
    const std::string_view name = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    if (name == "1" || name == "hourly")
        s.archive = Hourly;
    else if (name == "2" || name == "daily")
        s.archive = Daily;
    else if (name == "3" || name == "monthly")
        s.archive = Monthly;
    else {
        fail(error, "archive \"" + std::string(name) + "\" is none of 1, 2, 3, hourly, daily, monthly");
        return std::nullopt;
    }
    const auto equals = rest.find('=');
    if (equals != std::string_view::npos) {
        std::uint64_t marker = 0;
        // A marker is allowed only on an absent setting and must be one this archive's lost
        // records can carry; without "=" the struct's default marker stays.
        if (kind != ArchiveSetting::Kind::Absent || !whole(rest.substr(equals + 1), marker) || marker > 0xFFFFFFFF ||
            !isAbsentMarker(s.archive, static_cast<std::uint32_t>(marker))) {
            fail(error, "\"" + std::string(rest.substr(equals + 1)) + "\" is no absent marker of this archive");
            return std::nullopt;
        }
        s.marker = static_cast<std::uint32_t>(marker);
        rest = rest.substr(0, equals);
    }
    std::uint64_t seconds = 0;
    std::optional<std::int64_t> time;
    // Digits alone are read as seconds; any other text must be the date form.
    if (whole(rest, seconds))
        time = static_cast<std::int64_t>(seconds);
    else
        time = dateText(rest);
    // A digit string beyond the int64 range turns negative on the cast, which the check below 0
    // catches.
    if (!time || *time < 0 || *time > 0xFFFFFFFFLL) {
        fail(error, "time \"" + std::string(rest) + "\" is neither seconds 0..4294967295 nor DD/MM/YY HH:MM:SS");
        return std::nullopt;
    }
    // Only period starts pass, e.g. for the daily archive a multiple of 86400 seconds.
    if (!periodEnd(s.archive, *time)) {
        fail(error, "time \"" + std::string(rest) + "\" is not the start of one of this archive's periods");
        return std::nullopt;
    }
    s.time = static_cast<std::uint32_t>(*time);
    return s;
}

void applyArchiveSetting(DeviceModel& model, const ArchiveSetting& setting) {
    if (setting.kind == ArchiveSetting::Kind::Absent)
        model.markAbsent(setting.archive, setting.time, setting.marker);
    else
        model.markOdd(setting.archive, setting.time);
}

}  // namespace tamris::sim
