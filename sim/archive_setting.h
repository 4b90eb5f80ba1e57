// Odd archive records as people ask for them on the command line: "--absent 1:15/03/24 09:00:00" (a lost record,
// optionally "=MARKER"), "--odd daily:1710460800" (negative temperatures and unusual state words).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/device_model.h"

namespace tamris::sim {

struct ArchiveSetting {
    enum class Kind { Absent, Odd } kind = Kind::Absent;
    int archive = 1;                   // 1 hourly, 2 daily, 3 monthly
    std::uint32_t time = 0;            // the period's start, device seconds
    std::uint32_t marker = 831586304;  // what an absent record's time field holds
};

// "ARCHIVE:TIME[=MARKER]": ARCHIVE 1, 2, 3 or hourly, daily, monthly; TIME seconds or DD/MM/YY HH:MM:SS, the start
// of one of that archive's periods; MARKER (absent only) one of the archive's absent markers. Empty with a reason
// in `error` otherwise.
std::optional<ArchiveSetting> parseArchiveSetting(ArchiveSetting::Kind kind, std::string_view text,
                                                  std::string* error = nullptr);
void applyArchiveSetting(DeviceModel& model, const ArchiveSetting& setting);

}  // namespace tamris::sim
