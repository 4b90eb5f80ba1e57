#include "link/registers.h"

#include <sys/stat.h>
#include <unistd.h>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "link/config.h"
#include "link/device_library.h"

namespace tamris {

template <class T>
std::string Reading<T>::text() const {
    if (!ok()) return "error";
    if constexpr (std::is_same_v<T, std::string>)
        return *value_;
    else
        return std::to_string(*value_);
}
template class Reading<long long>;
template class Reading<std::string>;

namespace {

using Cells = std::uint16_t[4];  // room for the widest operation (read_reg_entry_input)

// Calls `operation` up to `attempts` times back to back; true at the first success.
template <class Cell>
bool attempt(int (*DeviceLibrary::*operation)(Cell*, int), Cell* cells, int reference, int attempts) {
    const int index = register_index(reference);
    for (int i = 0; i < attempts; ++i) {
        const int rc = with_library(
            [&](const DeviceLibrary& l) { return l.*operation != nullptr ? (l.*operation)(cells, index) : -1; });
        if (rc == 0) return true;
    }
    return false;
}

int retries() { return config::number_of_retries.load(); }

std::uint32_t pair(const Cells& cells) { return std::uint32_t{cells[0]} << 16 | cells[1]; }

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A whole number as text, reduced modulo 2^64 (which keeps every smaller power of two exact).
std::optional<std::uint64_t> whole_number(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return negative ? ~value + 1 : value;
}

// The nearest single to a decimal text; none for a non-number or one beyond the single range.
std::optional<float> single_number(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    double wide = 0;
    const char* end = text.data() + text.size();
    // Beyond even the double range (1e400, 1e-400) is no value worth sending.
    const auto [p, error] = std::from_chars(text.data(), end, wide);
    if (text.empty() || p != end || error != std::errc()) return std::nullopt;
    float single = 0;
    // Parsing the text as a single directly avoids rounding twice (decimal → double → single).
    const auto single_error = std::from_chars(text.data(), end, single).ec;
    if (single_error == std::errc::result_out_of_range) {
        if (!(std::fabs(wide) < 1)) return std::nullopt;  // too large for a single
        single = static_cast<float>(wide);                // too small: zero or a subnormal, as the cast gives
    }
    if (!std::isfinite(single)) return std::nullopt;
    return single;
}

WriteResult written(bool ok) {
    if (ok) return WriteResult::ok;
    mark_error_file();
    return WriteResult::error;
}

WriteResult write_cells(std::uint16_t c0, std::uint16_t c1, int reference) {
    std::uint16_t cells[2] = {c0, c1};
    return written(attempt(&DeviceLibrary::write_reg_entry, cells, reference, retries()));
}

WriteResult write_one(std::uint16_t value, int reference) {
    std::uint16_t cells[2] = {value, 0};
    return written(attempt(&DeviceLibrary::write_discrete_output_type, cells, reference, retries()));
}

WriteResult write_single(float value, int reference) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return write_cells(static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF), reference);
}

// Replaces the file whole, so that a reader on another thread sees the old or the new content, never a half.
void replace_error_file(std::string_view content) {
    char temp[] = "error.txt.XXXXXX";
    const int fd = mkstemp(temp);
    if (fd < 0) return;
    fchmod(fd, 0644);  // as an ordinary file, not mkstemp's private mode
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written || std::rename(temp, "error.txt") != 0) std::remove(temp);
}

}  // namespace

int register_index(int reference) { return reference % 100000 - 1; }

std::optional<unsigned> read_discrete(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type, cells, reference, retries())) return std::nullopt;
    return cells[0];
}

IntReading read_discrete_connect(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type, cells, reference, 1)) return {};
    return static_cast<long long>(cells[0]);
}

IntReading read_16(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type, cells, reference, retries())) return {};
    return static_cast<long long>(cells[0]);
}

IntReading read_discrete32(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_output_type32, cells, reference, retries())) return {};
    return static_cast<long long>(static_cast<std::int32_t>(pair(cells)));
}

IntReading read_discrete32_input(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_input32, cells, reference, retries())) return {};
    return static_cast<long long>(static_cast<std::int32_t>(pair(cells)));
}

IntReading read_discrete_input(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_input, cells, reference, retries())) return {};
    return static_cast<long long>(cells[0] & 0xFF);
}

IntReading read_16_input(int reference) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_discrete_input, cells, reference, retries())) return {};
    return static_cast<long long>(cells[0]);
}

TextReading read_entry(int reference, Format format) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_reg_entry, cells, reference, retries())) return {};
    return format_cells(cells[0], cells[1], format);
}

TextReading read_entry_input(int reference, Format format) {
    Cells cells{};
    if (!attempt(&DeviceLibrary::read_reg_entry_input, cells, reference, retries())) return {};
    return format_cells(cells[0], cells[1], format);
}

WriteResult write_discrete(std::string_view value, int reference) {
    const auto number = whole_number(value);
    return number ? write_discrete(static_cast<long long>(*number), reference) : WriteResult::invalid;
}

WriteResult write_discrete_16(std::string_view value, int reference) {
    const auto number = whole_number(value);
    return number ? write_discrete_16(static_cast<long long>(*number), reference) : WriteResult::invalid;
}

WriteResult write_discrete_32(std::string_view value, int reference) {
    const auto number = whole_number(value);
    return number ? write_discrete_32(static_cast<long long>(*number), reference) : WriteResult::invalid;
}

WriteResult write_entry(std::string_view value, int reference) {
    const auto number = single_number(value);
    return number ? write_single(*number, reference) : WriteResult::invalid;
}

// Two's complement keeps the low bits of a negative number equal to its value modulo a power of two.
WriteResult write_discrete(long long value, int reference) {
    return write_one(static_cast<std::uint16_t>(value & 0xFF), reference);
}

WriteResult write_discrete_16(long long value, int reference) {
    return write_one(static_cast<std::uint16_t>(value & 0xFFFF), reference);
}

WriteResult write_discrete_32(long long value, int reference) {
    std::uint32_t cells[2] = {static_cast<std::uint32_t>(value & 0xFFFFFFFF), 0};  // the value, then a cell of 0
    return written(attempt(&DeviceLibrary::write_discrete_output_type32, cells, reference, retries()));
}

WriteResult write_entry(double value, int reference) {
    const float single = static_cast<float>(value);
    if (!std::isfinite(single)) return WriteResult::invalid;
    return write_single(single, reference);
}

std::string format_float(float value, int decimals) {
    if (std::isnan(value)) return "nan";
    char text[64];  // FLT_MAX has 39 digits before the point, at most 9 come after it
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

std::string format_cells(std::uint16_t high, std::uint16_t low, Format format) {
    const std::uint32_t bits = std::uint32_t{high} << 16 | low;
    return format_float(std::bit_cast<float>(bits), static_cast<int>(format));
}

void truncate_error_file() { replace_error_file(""); }

void mark_error_file() { replace_error_file("error"); }

bool error_file_holds_error() {
    std::ifstream file("error.txt", std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return content == "error";
}

}  // namespace tamris
