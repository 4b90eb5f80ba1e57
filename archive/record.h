// One archive record as the device sends it, turned into one table row of 61 values: the columns (keys, headings,
// where each value lies in the record), the absent-record markers, the number texts, and the difference mode.
// No widgets: the tab, a command-line tool and a chart all decode through here.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tamris::archive {

// read_archive's response: address, function, byte count, then the 250-byte record.
inline constexpr std::size_t response_size = 253;
inline constexpr std::size_t record_offset = 3;
inline constexpr std::size_t record_size = 250;
using Response = std::span<const std::uint8_t, response_size>;

enum Kind { hourly = 1, daily = 2, monthly = 3 };  // the archive number sent

// UTF-8; every value of a shown absent row.
inline constexpr const char* no_archive_entry = "Архивная запись отсутствует";
// UTF-8; every value of a row for a period the store has no record of (a read from the store): not the meter's
// absence, which it reported, but ours, which nobody has read yet.
inline constexpr const char* not_in_store = "Нет записи в хранилище";
// UTF-8; a difference column of the first row after such a period: its difference would span a period we lack.
inline constexpr const char* no_difference_mark = "нет разности";

enum class Shown {
    row_number,  // the running row number
    date,        // u32 seconds, DD/MM/YY HH:MM:SS
    quantity,    // f32, 3 decimals
    hours,       // u32 seconds as hours, 3 decimals
    hundredths,  // i16 × 0.01, 2 decimals
    word32,      // $ and 8 hex digits
    word16,      // $ and 4 hex digits
};

struct Column {
    const char* key;
    const char* heading;  // UTF-8, trailing blank included where the table has one
    Shown shown;
    int offset;       // within the record; -1 for the row number
    bool difference;  // an increase since the previous record in difference mode
};

inline constexpr int column_count = 61;
extern const std::array<Column, column_count> columns;

// A decoded row: the values as numbers, already rounded as shown; the texts are made from them on demand, which
// keeps 12,000 rows in a few megabytes. Column 1 holds the row number, column 2 the record time in seconds.
struct Row {
    bool absent = false;         // every value is no_archive_entry (not_in_store when `lacking`)
    bool lacking = false;        // the store has no record of the period (with `absent`)
    bool no_difference = false;  // the difference columns hold no_difference_mark
    std::array<double, column_count> values{};
};

// The row shown for a period the store lacks.
inline Row lacking_row() { return Row{.absent = true, .lacking = true}; }

std::string cell_text(const Row& row, int column);  // 0-based column; UTF-8
void append_cell_text(std::string& out, const Row& row, int column);

// A record time that stands for a record the device does not have; two markers count in the hourly archive only.
bool is_absent_marker(int archive, std::uint32_t time);
std::uint32_t record_time(Response response);

// What the decoding options say, read anew for every record.
struct Options {
    bool show_absent = false;  // "Выводить записи с ошибками"
    bool difference = false;   // "Выводить разность"
};

struct Decoded {
    std::optional<Row> shown;  // the row to add; none when an absent record is left out
    std::optional<Row> own;    // a valid record's own values, the `previous` of the next one; none when absent
};

// The whole decoding of one record. `previous` is the last valid record's own row of this read (none before the
// first), `row_number` the running number the row gets if it is added.
Decoded decode_record(Response response, int archive, Options options, const Row* previous, long long row_number);

// The decoder's state over one read: the count of valid records, the running row number (advanced by every row
// added, absent ones included) and the previous valid record.
class RecordDecoder {
public:
    void reset();
    std::optional<Row> add(Response response, int archive, Options options);  // the row to add, if any
    int valid_count() const { return valid_count_; }
    long long next_number() const { return next_number_; }
    // The own values of the last valid record added (also in difference mode); none before the first.
    const std::optional<Row>& last_valid() const { return previous_; }

private:
    int valid_count_ = 0;
    long long next_number_ = 1;
    std::optional<Row> previous_;
};

// `value` correctly rounded to `decimals` places, ties to even on the exact double (nan and inf as they are).
double round_to(double value, int decimals);
// The shortest text that reads back as `value`, with a point and at least one decimal, never an exponent.
std::string number_text(double value);

}  // namespace tamris::archive
