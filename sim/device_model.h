// The meter's memory as the device sees it: register map, live dynamics, clock and archives. Thread-safe.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/archive.h"
#include "sim/register_map.h"

namespace tamris::sim {

// One user-journal entry the meter made for a clock set over the bus.
struct JournalEntry {
    std::uint16_t number = 0;  // the journal's last entry number (416385) after it
    std::uint8_t mode = 0;     // 0 the workstation's time, 1 a typed time
    std::uint32_t clock = 0;   // the value set
};

class DeviceModel {
public:
    explicit DeviceModel(std::uint32_t seed = 1, bool live = true);
    ~DeviceModel();

    // References as the program names them: 4xxxxx holding, 3xxxxx input.
    bool exists(int reference) const;
    std::optional<std::uint16_t> get(int reference) const;
    bool set(int reference, std::uint16_t value);  // false outside the map
    bool setFloat(int reference, float value);     // pair at reference, high word first
    std::optional<float> getFloat(int reference) const;
    bool setU32(int reference, std::uint32_t value);  // pair, high word first

    void setLive(bool live);  // off: nothing moves by itself (tests set what they need)
    void tick();              // one second of dynamics, as the live timer does

    std::uint32_t clock() const;  // device wall-clock seconds since 01/01/70, no zone
    void setClock(std::uint32_t seconds);
    // A clock set as the bus asks for it (0x42): the clock takes the value and the user journal gains an entry,
    // which moves its last entry number on by one (modulo 65536).
    void setClockJournalled(std::uint32_t seconds, std::uint8_t mode);
    std::vector<JournalEntry> journal() const;  // oldest first

    // Record of `archive` (1 hourly, 2 daily, 3 monthly) for the period starting at `time` (device seconds);
    // a period with no record gives a record whose time field is 0.
    ArchiveRecord archiveRecord(int archive, std::uint32_t time) const;
    void markAbsent(int archive, std::uint32_t time, std::uint32_t marker);  // the device lost that record
    // That record, if the device has it, shows what a meter in trouble writes: temperatures below zero (channel n
    // at -(5.12 + n/100) °C) and state words with unusual bits (heat systems $8000000F, $FFFFFFFF, $00000001;
    // measurement blocks $0000, then $FFFF and $8001 by turns).
    void markOdd(int archive, std::uint32_t time);
    // Where the records it has are stamped: at the time asked (the default) or at their period's last second.
    void setRecordStamp(RecordStamp stamp);
    RecordStamp recordStamp() const;

    std::uint16_t address() const;  // register 400001
    static constexpr int addressReference = sim::addressReference;

    // Whole ranges for the bus: all or nothing, so a request that reaches outside the map changes nothing.
    bool read(int reference, int quantity, std::vector<std::uint16_t>& out) const;
    bool write(int reference, std::span<const std::uint16_t> values);
    std::uint32_t seed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace tamris::sim
