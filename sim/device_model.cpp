/*
 * Holds the simulated meter's registers in two 65536-word tables, holding (4xxxxx) and input
 * (3xxxxx), each with a flag per word telling whether the register map defines it, behind one
 * mutex that every public method except seed takes. The constructor marks the map's blocks, starts
 * the clock at local wall time, writes the defaults and the clock-derived totals, and then runs
 * one zero-second refresh to fill the live readings. While the model is live, each read first runs
 * catchUp, which replays the one-second refresh steps that have passed since the last read, so
 * values and totals move without a timer thread of their own; tick drives the same step by hand.
 * Archive records come from generateRecord and are then restamped, replaced by a lost marker, or
 * given odd contents, according to per-period settings kept here.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "sim/archive.h"
#include "sim/register_map.h"

namespace tamris::sim {
namespace {

using Clock = std::chrono::steady_clock;

// One slot for each register number 1..65536 of each table; the index is a reference's last five
// digits minus one.
constexpr int tableSize = 65536;

// Peaks at 1000 kg/m3 at 4 °C and falls off quadratically: at 70 °C it is 1000 - 0.0048 * 66 * 66
// = 979.09.
double density(double celsius) { return 1000.0 - 0.0048 * (celsius - 4.0) * (celsius - 4.0); }
// Linear from 0 °C, so 70 °C gives 293090 J/kg and 40 °C gives 167480 J/kg.
double enthalpy(double celsius) { return 4187.0 * celsius; }  // J/kg

}  // namespace

struct DeviceModel::Impl {
    // Mutable so that const readers such as get and getFloat can lock it while catchUp advances
    // the dynamics.
    mutable std::mutex mutex;
    std::vector<std::uint16_t> holding = std::vector<std::uint16_t>(tableSize, 0);
    std::vector<std::uint16_t> input = std::vector<std::uint16_t>(tableSize, 0);
    // A word is readable or writable only where its flag is set; the constructor sets the flags
    // from registerBlocks.
    std::vector<bool> holdingExists = std::vector<bool>(tableSize, false);
    std::vector<bool> inputExists = std::vector<bool>(tableSize, false);
    std::uint32_t seed = 1;
    bool live = true;
    // Device seconds at the instant `base`; clockNow counts on from here while live.
    std::uint32_t clockAtBase = 0;
    Clock::time_point base = Clock::now();
    // The point up to which catchUp has replayed whole seconds; it stays behind `now` by less than
    // a second.
    Clock::time_point lastTick = base;
    // Step counter that refresh uses as the phase of every wobble, so each step, including
    // refresh(0), shifts the readings.
    std::uint64_t ticks = 0;
    double totalHeat = 0;  // the meter's own counter; the register shows it as a float too coarse to count seconds
    // Keyed by (archive, period start); the value is the marker that archiveRecord writes into the
    // record's time field.
    std::map<std::pair<int, std::uint32_t>, std::uint32_t> lost;
    std::set<std::pair<int, std::uint32_t>> odd;
    RecordStamp stamp = RecordStamp::asked;
    std::vector<JournalEntry> journal;

    // Table and index of a reference, or null outside the map.
    std::uint16_t* word(int reference) {
        // A negative reference gives a negative remainder and fails the range check. 449153 gives
        // number 49153, index 49152, and the holding table; any leading digit other than 3 or 4
        // gives null.
        const int number = reference % 100000;
        if (number < 1 || number > tableSize) return nullptr;
        const auto index = static_cast<std::size_t>(number - 1);
        if (reference / 100000 == 4) return holdingExists[index] ? &holding[index] : nullptr;
        if (reference / 100000 == 3) return inputExists[index] ? &input[index] : nullptr;
        return nullptr;
    }
    // Shares the one lookup by casting const away and hands back a pointer to const.
    const std::uint16_t* word(int reference) const { return const_cast<Impl*>(this)->word(reference); }

    void put(int reference, std::uint16_t value) {
        // Unmapped references are dropped silently, so defaults or dynamics aimed at undefined
        // registers write nothing.
        if (std::uint16_t* w = word(reference)) *w = value;
    }
    // High word at `reference`, low word at the next one; each half goes through put on its own,
    // so a pair with only one mapped half writes just that half.
    void putU32(int reference, std::uint32_t value) {
        put(reference, static_cast<std::uint16_t>(value >> 16));
        put(reference + 1, static_cast<std::uint16_t>(value));
    }
    void putFloat(int reference, float value) { putU32(reference, std::bit_cast<std::uint32_t>(value)); }
    float getFloat(int reference) const {
        const std::uint16_t* hi = word(reference);
        const std::uint16_t* lo = word(reference + 1);
        // Either half missing reads as 0.0f, which addSplit and the pulse rate then treat as a
        // real zero.
        if (!hi || !lo) return 0.0f;
        return std::bit_cast<float>(static_cast<std::uint32_t>(*hi) << 16 | *lo);
    }

    // A split total (whole part at `reference`, fraction at `fractionReference`) grows by `amount`; the fraction
    // carries into the whole part as the meter's own counter does.
    void addSplit(int reference, int fractionReference, double amount) {
        // Whole 10, fraction 0.7, amount 0.5: fraction becomes 1.2, carry 1, whole 11, fraction
        // 0.2. A negative amount gives a negative floor and borrows from the whole part the same
        // way.
        double whole = getFloat(reference);
        double fraction = getFloat(fractionReference) + amount;
        const double carry = std::floor(fraction);
        whole += carry;
        fraction -= carry;
        putFloat(reference, static_cast<float>(whole));
        putFloat(fractionReference, static_cast<float>(fraction));
    }
    void setSplit(int reference, int fractionReference, double total) {
        // A total of -5.25 gives whole -6 and fraction 0.75, so the fraction always lies in [0,
        // 1).
        const double whole = std::floor(total);
        putFloat(reference, static_cast<float>(whole));
        putFloat(fractionReference, static_cast<float>(total - whole));
    }

    std::uint32_t clockNow() const {
        // A static model's clock stands still, and only tick or setClock moves it.
        if (!live) return clockAtBase;
        // Whole seconds since base are added in unsigned arithmetic, so the result wraps modulo
        // 2^32.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - base).count();
        return clockAtBase + static_cast<std::uint32_t>(elapsed);
    }

    void configure();
    void refresh(double seconds);
    // Runs the seconds of dynamics that have passed since the last one, as a 1 s timer would have.
    void catchUp() {
        // A static model moves only through tick.
        if (!live) return;
        const auto now = Clock::now();
        // duration_cast truncates, and lastTick advances only by whole seconds, so a part second
        // is carried over to the next call.
        const auto due = std::chrono::duration_cast<std::chrono::seconds>(now - lastTick).count();
        if (due <= 0) return;
        // At most 600 steps run per call, but lastTick still moves by the whole gap, so the
        // seconds beyond the first 600 of a long gap are not replayed.
        for (long long i = 0; i < std::min<long long>(due, 600); ++i) refresh(1.0);
        lastTick += std::chrono::seconds(due);
    }
};

// A fresh meter: the map's defaults, then the totals it has counted by its clock.
void DeviceModel::Impl::configure() {
    // Defaults go first; the totals written after them override any default at the same registers.
    for (const RegisterValue& v : defaultRegisters(seed)) put(v.reference, v.value);
    // Needs clockAtBase to be set already, which is why the constructor sets the clock before
    // calling this.
    const std::uint32_t now = clockNow();
    totalHeat = 0;
    for (int k = 1; k <= 3; ++k) {
        // System k, term t: the whole part is at 449153 + 12(k-1) + 2(t-1) and the fraction six
        // words later; k=2, t=3 gives 449169 and 449175.
        for (int term = 1; term <= 3; ++term)
            setSplit(449153 + 12 * (k - 1) + 2 * (term - 1), 449159 + 12 * (k - 1) + 2 * (term - 1),
                     heatTotal(seed, k, term, now));
        // Sums the third term, the one refresh feeds with supply minus return power, into the
        // meter's own counter.
        totalHeat += heatTotal(seed, k, 3, now);
    }
    // Channel n's block starts at 449225 + 28n, with the whole part 2 words in and the fraction 4
    // words in; n=6 gives 449395 and 449397.
    for (int n = 0; n <= 6; ++n) setSplit(449225 + 28 * n + 2, 449225 + 28 * n + 4, massTotal(seed, n, now));
    putFloat(349299, static_cast<float>(totalHeat));
}

// One step of the live readings (`seconds` of flow also added to the totals; 0 only sets the readings).
void DeviceModel::Impl::refresh(double seconds) {
    // Post-increment, so the first refresh runs at phase 0.
    const double t = static_cast<double>(ticks++);
    auto wobble = [&](int salt, double amplitude) {
        // Two sines per reading: the salt offsets each channel and quantity, and the second
        // frequency depends on seed % 7, so different seeds move differently.
        return amplitude * std::sin(0.05 * t + salt) + amplitude * 0.25 * std::sin(0.31 * t * (1 + seed % 7) + salt);
    };
    std::array<double, 7> massFlow{};  // kg/s
    std::array<double, 7> celsius{};
    for (int n = 0; n <= 6; ++n) {
        // Odd channels are supply lines near 70 °C, even ones return lines near 40 °C; channel 0
        // stays near 5 °C.
        const bool supply = n % 2 == 1;
        celsius[n] = n == 0 ? 5.0 + wobble(n, 0.1) : (supply ? 70.0 : 40.0) + wobble(n, 0.4);
        // Channel 0 stays at exactly 0.30: the wobble belongs only to the else branch of the
        // conditional.
        const double mpa = n == 0 ? 0.30 : (supply ? 0.60 : 0.55) + wobble(n + 10, 0.005);
        const double rho = density(celsius[n]);
        // Pairs the channels into heat systems: 1 and 2 give k=1, 3 and 4 give k=2, 5 and 6 give
        // k=3; channel 0 gives 0.
        const int k = (n + 1) / 2;
        // Channel 0 (make-up water) has no flow register, but its total grows all the same.
        massFlow[n] = (n == 0 ? 0.1389 : k == 1 ? 2.5 : k == 2 ? 1.6667 : 1.1111) * (1.0 + wobble(n + 20, 0.02));
        // Channel 0's block is 8 words (349171..349178) and the others are 10 each from 349179:
        // density +0, enthalpy +2, temperature +4, pressure +6, mass flow +8.
        const int block = n == 0 ? 349171 : 349179 + 10 * (n - 1);
        putFloat(block, static_cast<float>(rho));
        putFloat(block + 2, static_cast<float>(enthalpy(celsius[n])));
        putFloat(block + 4, static_cast<float>(celsius[n]));
        putFloat(block + 6, static_cast<float>(mpa));
        if (n > 0) {
            putFloat(block + 8, static_cast<float>(massFlow[n]));
            // 2.5 kg/s at 979 kg/m3 is about 0.00255 m3/s.
            const double volume = massFlow[n] / rho;  // m3/s
            const int point = 349239 + 6 * (n - 1);
            putFloat(point, static_cast<float>(volume));
            putFloat(point + 2, static_cast<float>(celsius[n]));
            putFloat(point + 4, static_cast<float>(mpa));
            // The float at 449421 + 2(n-1) is divided by 1000. Litres per second times this gives
            // the 16-bit value at 316388 + n-1, clamped to 0..65535; an unmapped or zero setting
            // gives 0.
            const double pulsesPerLitre = getFloat(449421 + 2 * (n - 1)) / 1000.0;
            put(316388 + n - 1, static_cast<std::uint16_t>(std::clamp(volume * 1000.0 * pulsesPerLitre, 0.0, 65535.0)));
        }
        // Mass totals count in units of 1000 kg, so 2.5 kg/s adds 0.0025 a second.
        if (seconds > 0) addSplit(449225 + 28 * n + 2, 449225 + 28 * n + 4, massFlow[n] * seconds / 1000.0);
    }
    double totalPower = 0;
    for (int k = 1; k <= 3; ++k) {
        // Flow times enthalpy, in watts. System 1 gives about 2.5 * 293090 = 732725 W supply,
        // 418700 W return, and 314025 W difference.
        const double w1 = massFlow[2 * k - 1] * enthalpy(celsius[2 * k - 1]);
        const double w2 = massFlow[2 * k] * enthalpy(celsius[2 * k]);
        const double power[3] = {w1, w2, w1 - w2};
        for (int term = 0; term < 3; ++term) {
            // Power floats for system k sit at 349153 + 6(k-1), in supply, return, difference
            // order; totals grow by watts times seconds over 1e9, about 0.000314 a second for
            // system 1's difference.
            putFloat(349153 + 6 * (k - 1) + 2 * term, static_cast<float>(power[term]));
            if (seconds > 0)
                addSplit(449153 + 12 * (k - 1) + 2 * term, 449159 + 12 * (k - 1) + 2 * term,
                         power[term] * seconds / 1e9);
        }
        totalPower += power[2];
    }
    // If the register no longer equals the float of the double counter, something wrote it through
    // set or write; the counter adopts that value before adding this step.
    if (static_cast<float>(totalHeat) != getFloat(349299)) totalHeat = getFloat(349299);  // set from outside
    totalHeat += totalPower * seconds / 1e9;
    putFloat(349299, static_cast<float>(totalHeat));
}

DeviceModel::DeviceModel(std::uint32_t seed, bool live) : d(std::make_unique<Impl>()) {
    // Any block whose leading digit is not 4 is marked in the input table.
    for (const RegisterBlock& b : registerBlocks())
        for (int r = b.first; r <= b.last; ++r)
            (r / 100000 == 4 ? d->holdingExists : d->inputExists)[static_cast<std::size_t>(r % 100000 - 1)] = true;
    d->seed = seed;
    d->live = live;
    // The device keeps local wall-clock time, counted as if it were UTC.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Adding tm_gmtoff turns UTC seconds into local wall seconds; at UTC+3 this adds 10800.
    d->clockAtBase = static_cast<std::uint32_t>(now + local.tm_gmtoff);
    d->configure();
    // Zero seconds: the readings are filled but no totals grow.
    d->refresh(0);
}

DeviceModel::~DeviceModel() = default;

// No catchUp here: existence does not depend on time.
bool DeviceModel::exists(int reference) const {
    std::lock_guard lock(d->mutex);
    return d->word(reference) != nullptr;
}

std::optional<std::uint16_t> DeviceModel::get(int reference) const {
    std::lock_guard lock(d->mutex);
    // Catching up before the lookup makes a read see every second elapsed so far.
    d->catchUp();
    if (const std::uint16_t* w = d->word(reference)) return *w;
    return std::nullopt;
}

// No catchUp, so the value written lands on the state of the last read; a later catchUp may move
// it again if it is a dynamic register.
bool DeviceModel::set(int reference, std::uint16_t value) {
    std::lock_guard lock(d->mutex);
    std::uint16_t* w = d->word(reference);
    if (!w) return false;
    *w = value;
    return true;
}

bool DeviceModel::setU32(int reference, std::uint32_t value) {
    std::lock_guard lock(d->mutex);
    // Both halves are checked before either is written, unlike putU32, so a half-mapped pair
    // changes nothing.
    if (!d->word(reference) || !d->word(reference + 1)) return false;
    d->putU32(reference, value);
    return true;
}

bool DeviceModel::setFloat(int reference, float value) {
    return setU32(reference, std::bit_cast<std::uint32_t>(value));
}

std::optional<float> DeviceModel::getFloat(int reference) const {
    std::lock_guard lock(d->mutex);
    d->catchUp();
    if (!d->word(reference) || !d->word(reference + 1)) return std::nullopt;
    return d->getFloat(reference);
}

bool DeviceModel::read(int reference, int quantity, std::vector<std::uint16_t>& out) const {
    std::lock_guard lock(d->mutex);
    d->catchUp();
    // On false, `out` keeps the words read before the first unmapped one.
    out.clear();
    for (int i = 0; i < quantity; ++i) {
        const std::uint16_t* w = d->word(reference + i);
        // A reference that runs past the five digits of its table does not exist either.
        if (!w || (reference + i) / 100000 != reference / 100000) return false;
        out.push_back(*w);
    }
    return true;
}

bool DeviceModel::write(int reference, std::span<const std::uint16_t> values) {
    std::lock_guard lock(d->mutex);
    // The first pass checks every target and the second writes, so a range with any unmapped word
    // leaves all registers as they were.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int r = reference + static_cast<int>(i);
        if (!d->word(r) || r / 100000 != reference / 100000) return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) *d->word(reference + static_cast<int>(i)) = values[i];
    return true;
}

void DeviceModel::setLive(bool live) {
    std::lock_guard lock(d->mutex);
    if (live == d->live) return;
    // Freezes or resumes from the clock's current reading; resetting lastTick keeps a return to
    // live from replaying the frozen time as dynamics.
    d->clockAtBase = d->clockNow();
    d->base = d->lastTick = Clock::now();
    d->live = live;
}

void DeviceModel::tick() {
    std::lock_guard lock(d->mutex);
    // Runs whether or not the model is live; a live clock already follows the steady clock, so
    // only a static one is moved on here.
    d->refresh(1.0);
    if (!d->live) ++d->clockAtBase;
}

std::uint32_t DeviceModel::clock() const {
    std::lock_guard lock(d->mutex);
    return d->clockNow();
}

void DeviceModel::setClock(std::uint32_t seconds) {
    std::lock_guard lock(d->mutex);
    d->clockAtBase = seconds;
    // Elapsed time now counts from this instant; lastTick is untouched, so the dynamics do not
    // jump.
    d->base = Clock::now();
}

void DeviceModel::setClockJournalled(std::uint32_t seconds, std::uint8_t mode) {
    std::lock_guard lock(d->mutex);
    d->clockAtBase = seconds;
    d->base = Clock::now();
    // The 16-bit cast wraps the entry number, so 65535 is followed by 0.
    const auto number = static_cast<std::uint16_t>(*d->word(journalReference) + 1);
    d->put(journalReference, number);
    d->journal.push_back({number, mode, seconds});
}

std::vector<JournalEntry> DeviceModel::journal() const {
    std::lock_guard lock(d->mutex);
    return d->journal;
}

ArchiveRecord DeviceModel::archiveRecord(int archive, std::uint32_t time) const {
    std::lock_guard lock(d->mutex);
    // The generator is given the device's current clock along with the requested period.
    ArchiveRecord record = generateRecord(d->seed, archive, time, d->clockNow());
    // A record it has carries its period's start; a lost or missing one a marker, whatever the stamping.
    const bool kept = (std::uint32_t{record[0]} << 24 | std::uint32_t{record[1]} << 16 | std::uint32_t{record[2]} << 8 |
                       record[3]) == time &&
                      time != 0;
    if (kept && d->stamp == RecordStamp::last_second) {
        // The period's last second, written back big-endian over the time field.
        const auto stamp = static_cast<std::uint32_t>(*periodEnd(archive, time) - 1);
        for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(stamp >> (24 - 8 * i));
    }
    const auto lost = d->lost.find({archive, time});
    // Only records whose time field is not 0 turn into a lost marker: the rest of the record is
    // zeroed and the marker goes into bytes 0..3.
    if (lost != d->lost.end() && (record[0] | record[1] | record[2] | record[3]) != 0) {
        record.fill(0);
        record[0] = static_cast<std::uint8_t>(lost->second >> 24);
        record[1] = static_cast<std::uint8_t>(lost->second >> 16);
        record[2] = static_cast<std::uint8_t>(lost->second >> 8);
        record[3] = static_cast<std::uint8_t>(lost->second);
    } else if (d->odd.count({archive, time}) != 0 && (record[0] | record[1] | record[2] | record[3]) != 0) {
        const auto put = [&record](std::size_t at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                record[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
        };
        const std::uint32_t systemWords[3] = {0x8000000F, 0xFFFFFFFF, 0x00000001};
        // One 4-byte word per heat system, at offsets 44, 88 and 132.
        for (std::size_t s = 0; s < 3; ++s) put(4 + 44 * s + 40, systemWords[s], 4);
        for (std::size_t n = 0; n < 7; ++n) {
            // Channel n's block starts at 136 + 14n; +4 takes the 16-bit value -512-n (-518 for
            // channel 6) and +12 a state word of 0, then 0xFFFF and 0x8001 by turns.
            const std::size_t block = 136 + 14 * n;
            put(block + 4, static_cast<std::uint16_t>(-512 - static_cast<int>(n)), 2);
            put(block + 12, n == 0 ? 0x0000 : n % 2 ? 0xFFFF : 0x8001, 2);
        }
    }
    return record;
}

void DeviceModel::markOdd(int archive, std::uint32_t time) {
    std::lock_guard lock(d->mutex);
    d->odd.insert({archive, time});
}

void DeviceModel::setRecordStamp(RecordStamp stamp) {
    std::lock_guard lock(d->mutex);
    d->stamp = stamp;
}

RecordStamp DeviceModel::recordStamp() const {
    std::lock_guard lock(d->mutex);
    return d->stamp;
}

void DeviceModel::markAbsent(int archive, std::uint32_t time, std::uint32_t marker) {
    std::lock_guard lock(d->mutex);
    // A second call for the same period replaces the marker.
    d->lost[{archive, time}] = marker;
}

std::uint16_t DeviceModel::address() const {
    std::lock_guard lock(d->mutex);
    // Reads the first holding word directly, without the exists flag or catchUp.
    return d->holding[0];
}

// No lock: seed is written only by the constructor.
std::uint32_t DeviceModel::seed() const { return d->seed; }

}  // namespace tamris::sim
