// Register access layer: every register read and write of the program goes through these wrappers.
#pragma once
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tamris {

// The register cells a value was read from, as the device holds them: one holding register, or a pair high word
// first. Written back unchanged, they restore exactly what was read, whatever the value's text rounded away.
struct RegisterCells {
    std::uint16_t words[2] = {0, 0};
    int count = 0;  // 0: none
    bool operator==(const RegisterCells&) const = default;
};

// A read result: a value and the cells it came from, or the failure text "error" after all attempts failed.
template <class T>
class Reading {
public:
    Reading() = default;  // failure
    Reading(T value, RegisterCells cells = {}) : value_(std::move(value)), cells_(cells) {}
    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    const RegisterCells& cells() const { return cells_; }
    std::string text() const;  // the value as shown, or "error"
private:
    std::optional<T> value_;
    RegisterCells cells_;
};
using IntReading = Reading<long long>;
using TextReading = Reading<std::string>;

// Outcome of a write: written; failed on the bus ("error", error.txt marked); or refused because the value is not
// a (whole) number, in which case nothing was sent, error.txt is untouched and the calling command must end.
enum class WriteResult { ok, error, invalid };

enum class Format { float1 = 1, float2, float3, float4, float5, float6, float7, float8, float9 };
inline constexpr Format format_float1 = Format::float1, format_float2 = Format::float2, format_float3 = Format::float3,
                        format_float4 = Format::float4, format_float5 = Format::float5, format_float6 = Format::float6,
                        format_float7 = Format::float7, format_float8 = Format::float8, format_float9 = Format::float9;

int register_index(int reference);  // 400001 → 0, 332771 → 32770

std::optional<unsigned> read_discrete(int reference);
IntReading read_discrete_connect(int reference);  // one attempt
IntReading read_16(int reference);
IntReading read_discrete32(int reference);
IntReading read_discrete32_input(int reference);
IntReading read_discrete_input(int reference);  // low 8 bits
IntReading read_16_input(int reference);
TextReading read_entry(int reference, Format format);
TextReading read_entry_input(int reference, Format format);

// A value is a number or the text of one (surrounding blanks allowed, decimal point only).
WriteResult write_discrete(std::string_view value, int reference);     // whole number mod 256
WriteResult write_discrete_16(std::string_view value, int reference);  // whole number mod 65536
WriteResult write_discrete_32(std::string_view value, int reference);  // whole number mod 2^32
WriteResult write_entry(std::string_view value, int reference);        // nearest single
WriteResult write_discrete(long long value, int reference);
WriteResult write_discrete_16(long long value, int reference);
WriteResult write_discrete_32(long long value, int reference);
WriteResult write_entry(double value, int reference);
// Cells as they were read: one cell into one holding register, two into a pair.
WriteResult write_cells(const RegisterCells& cells, int reference);
// A fraction is no whole number: refuse it at compile time rather than truncate it silently.
template <std::floating_point F>
WriteResult write_discrete(F, int) = delete;
template <std::floating_point F>
WriteResult write_discrete_16(F, int) = delete;
template <std::floating_point F>
WriteResult write_discrete_32(F, int) = delete;

// Text of an IEEE-754 single with `decimals` digits after the point, correctly rounded, locale-independent.
std::string format_float(float value, int decimals);
std::string format_cells(std::uint16_t high, std::uint16_t low, Format format);

// error.txt in the working directory.
// The open link's port is gone (hang-up or I/O errors): calls fail at once until it is closed and opened again.
bool port_lost();

void truncate_error_file();
void mark_error_file();
// The window watches error.txt; a headless program, which reports failures itself, turns the file off so that it
// never lands in the directory it was started from. On by default.
void set_error_file_enabled(bool enabled);
bool error_file_holds_error();

}  // namespace tamris
