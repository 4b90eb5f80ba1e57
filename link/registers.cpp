/*
 * Carries every register read and write through attempt(), which calls one DeviceLibrary member
 * function under with_library and tries again, back to back, up to config::number_of_retries
 * times. Reads fill a zeroed four-cell buffer, turn the cells into a value, and keep the raw cells
 * so that write_cells can put back exactly what was read. Writes from text parse first and return
 * invalid without touching the bus. A bus failure marks error.txt through written(). error.txt is
 * replaced whole through a temporary file and rename, and can be turned off.
 */
#include "link/registers.h"

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "link/config.h"
#include "link/device_library.h"
#include "link/number_text.h"

namespace tamris {

template <class T>
std::string Reading<T>::text() const {
    // A failed reading shows as "error"; a number shows as std::to_string's decimal text.
    if (!ok()) return "error";
    if constexpr (std::is_same_v<T, std::string>)
        return *value_;
    else
        return std::to_string(*value_);
}
// Both instantiations are made here because text() is defined in this file.
template class Reading<long long>;
template class Reading<std::string>;

namespace {

using Cells = std::uint16_t[4];  // room for the widest operation (read_reg_entry_input)

// Only a read may have the library doubt equal replies.
enum class Exchange { write, read };

// Calls `operation` up to `attempts` times back to back; true at the first success. A read in a SettingsReads scope
// has the library confirm an equal reply, under the same turn of the lock, so that no other thread's call meets the
// setting.
template <class Cell>
bool attempt(int (*DeviceLibrary::*operation)(Cell*, int), Cell* cells, int reference, int attempts,
             Exchange exchange = Exchange::write) {
    const int index = register_index(reference);
    const bool doubted = exchange == Exchange::read && SettingsReads::active();
    for (int i = 0; i < attempts; ++i) {
        const int rc = with_library([&](const DeviceLibrary& l) {
            // A function the library lacks counts as a failed attempt (-1).
            if (l.*operation == nullptr) return -1;
            if (!doubted || l.doubt_equal_replies == nullptr) return (l.*operation)(cells, index);
            // Doubt is turned on and off inside one with_library call, so no other thread's call
            // runs with the setting on.
            l.doubt_equal_replies(1);
            const int result = (l.*operation)(cells, index);
            l.doubt_equal_replies(0);
            return result;
        });
        // Only 0 is success; any other code is tried again at once.
        if (rc == 0) return true;
    }
    return false;
}

// The count is loaded on every call, so a later open_line's repeats take effect.
int retries() { return config::number_of_retries.load(); }

RegisterCells one(const Cells& cells) { return RegisterCells{{cells[0], 0}, 1}; }
RegisterCells two(const Cells& cells) { return RegisterCells{{cells[0], cells[1]}, 2}; }

// High word first: cells {0x1234, 0x5678} give 0x12345678.
std::uint32_t pair(const Cells& cells) { return std::uint32_t{cells[0]} << 16 | cells[1]; }

// Success leaves error.txt as it is; only a failure marks it.
WriteResult written(bool ok) {
    if (ok) return WriteResult::ok;
    mark_error_file();
    return WriteResult::error;
}

WriteResult write_pair(std::uint16_t c0, std::uint16_t c1, int reference) {
    std::uint16_t cells[2] = {c0, c1};
    return written(attempt(&DeviceLibrary::write_reg_entry, cells, reference, retries()));
}

WriteResult write_one(std::uint16_t value, int reference) {
    // The second cell is 0; only the first carries the value.
    std::uint16_t cells[2] = {value, 0};
    return written(attempt(&DeviceLibrary::write_discrete_output_type, cells, reference, retries()));
}

WriteResult write_single(float value, int reference) {
    // The float's bits go out high word first: 1.0f is 0x3F800000, sent as 0x3F80 and 0x0000.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return write_pair(static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF), reference);
}

std::atomic<bool> error_file_enabled{true};

// Replaces the file whole, so that a reader on another thread sees the old or the new content, never a half.
void replace_error_file(std::string_view content) {
    if (!error_file_enabled.load()) return;
    // The temporary file sits in the working directory beside error.txt, so rename replaces the
    // file whole.
    char temp[] = "error.txt.XXXXXX";
    const int fd = mkstemp(temp);
    if (fd < 0) return;
    fchmod(fd, 0644);  // as an ordinary file, not mkstemp's private mode
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    // If the write or the rename fails, the temporary file is removed and the old error.txt stays.
    if (!written || std::rename(temp, "error.txt") != 0) std::remove(temp);
}

}  // namespace

// 400001 % 100000 is 1, minus 1 gives 0; 332771 gives 32770.
int register_index(int reference) { return reference % 100000 - 1; }

std::optional<unsigned> read_discrete(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type, cells, reference, retries(), Exchange::read))
        return std::nullopt;
    return cells[0];
}

IntReading read_discrete_connect(int reference) {
    Cells cells{};
    // A single attempt, whatever number_of_retries holds.
    if (!attempt(&DeviceLibrary::read_discrete_output_type, cells, reference, 1, Exchange::read)) return {};
    return {static_cast<long long>(cells[0]), one(cells)};
}

IntReading read_16(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type, cells, reference, retries(), Exchange::read)) return {};
    return {static_cast<long long>(cells[0]), one(cells)};
}

IntReading read_discrete32(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type32, cells, reference, retries(), Exchange::read)) return {};
    // The pair is taken as a signed 32-bit value: 0xFFFF, 0xFFFF gives -1.
    return {static_cast<long long>(static_cast<std::int32_t>(pair(cells))), two(cells)};
}

IntReading read_discrete32_input(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_input32, cells, reference, retries(), Exchange::read)) return {};
    return {static_cast<long long>(static_cast<std::int32_t>(pair(cells))), two(cells)};
}

IntReading read_discrete_input(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_input, cells, reference, retries(), Exchange::read)) return {};
    // Only the low 8 bits are kept: 0x01FF reads as 255.
    return {static_cast<long long>(cells[0] & 0xFF), one(cells)};
}

IntReading read_16_input(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_input, cells, reference, retries(), Exchange::read)) return {};
    return {static_cast<long long>(cells[0]), one(cells)};
}

TextReading read_entry(int reference, Format format) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_reg_entry, cells, reference, retries(), Exchange::read)) return {};
    // The pair is decoded as a single float and shown with `format` decimals.
    return {format_cells(cells[0], cells[1], format), two(cells)};
}

TextReading read_entry_input(int reference, Format format) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_reg_entry_input, cells, reference, retries(), Exchange::read)) return {};
    return {format_cells(cells[0], cells[1], format), two(cells)};
}

WriteResult write_discrete(std::string_view value, int reference) {
    const auto number = parse_whole_wrapped(value);
    // The wrapped value keeps its low bits: "-1" becomes all ones, then 0xFF is sent.
    return number ? write_discrete(static_cast<long long>(*number), reference) : WriteResult::invalid;
}

WriteResult write_discrete_16(std::string_view value, int reference) {
    const auto number = parse_whole_wrapped(value);
    return number ? write_discrete_16(static_cast<long long>(*number), reference) : WriteResult::invalid;
}

WriteResult write_discrete_32(std::string_view value, int reference) {
    const auto number = parse_whole_wrapped(value);
    return number ? write_discrete_32(static_cast<long long>(*number), reference) : WriteResult::invalid;
}

WriteResult write_entry(std::string_view value, int reference) {
    const auto number = parse_single(value);
    return number ? write_single(*number, reference) : WriteResult::invalid;
}

// Two's complement keeps the low bits of a negative number equal to its value modulo a power of two.
WriteResult write_discrete(long long value, int reference) {
    // -1 & 0xFF is 255, which equals -1 modulo 256.
    return write_one(static_cast<std::uint16_t>(value & 0xFF), reference);
}

WriteResult write_discrete_16(long long value, int reference) {
    return write_one(static_cast<std::uint16_t>(value & 0xFFFF), reference);
}

WriteResult write_discrete_32(long long value, int reference) {
    // This call takes 32-bit cells: the value, then a cell of 0.
    std::uint32_t cells[2] = {static_cast<std::uint32_t>(value & 0xFFFFFFFF), 0};  // the value, then a cell of 0
    return written(attempt(&DeviceLibrary::write_discrete_output_type32, cells, reference, retries()));
}

WriteResult write_entry(double value, int reference) {
    // The cast rounds to the nearest single; 1e39 becomes inf and nan stays nan, and both are
    // refused without sending.
    const float single = static_cast<float>(value);
    if (!std::isfinite(single)) return WriteResult::invalid;
    return write_single(single, reference);
}

WriteResult write_cells(const RegisterCells& cells, int reference) {
    if (cells.count == 1) return write_one(cells.words[0], reference);
    if (cells.count == 2) return write_pair(cells.words[0], cells.words[1], reference);
    // A count of 0, as in a failed reading's cells, sends nothing.
    return WriteResult::invalid;
}

std::string format_float(float value, int decimals) { return format_fixed(static_cast<double>(value), decimals); }

std::string format_cells(std::uint16_t high, std::uint16_t low, Format format) {
    const std::uint32_t bits = std::uint32_t{high} << 16 | low;
    // A Format's value is its number of decimals: float3 gives 3.
    return format_float(std::bit_cast<float>(bits), static_cast<int>(format));
}

// An empty error.txt means no error.
void truncate_error_file() { replace_error_file(""); }

void mark_error_file() { replace_error_file("error"); }

void set_error_file_enabled(bool enabled) { error_file_enabled.store(enabled); }

bool error_file_holds_error() {
    std::ifstream file("error.txt", std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Only the exact text "error" counts; a missing file reads as empty and gives false.
    return content == "error";
}

bool port_lost() {
    // A library without port_lost reports 0, so the port is never called lost.
    return with_library([](const DeviceLibrary& l) { return l.port_lost != nullptr ? l.port_lost() : 0; }) == 1;
}

}  // namespace tamris
