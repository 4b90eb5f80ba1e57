/*
 * Decodes one archive response into a Row of 61 numbers and turns those numbers into cell texts. A
 * constant column table, built once from the two block builders, says where each value lies in the
 * 250-byte record, how it is read and shown, and whether difference mode subtracts it. field_value
 * reads by that table, decode_record fills a whole row and applies differences, and the text
 * functions format a stored value by the same column. RecordDecoder carries the running row number
 * and the last valid record between calls, so one decoder serves one read and is reset before the
 * next.
 */
#include "archive/record.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "link/dates.h"
#include "link/device/archive_time.h"

namespace tamris::archive {

namespace {

// The three heat systems (44 bytes each from record byte 4) and the seven measurement blocks (14 bytes each from
// byte 136), as the table's columns take them.
constexpr Column heat_system(int n, int field) {
    // Indexed by system, then field, in the order make_columns asks for them; keys and headings
    // must stay in step with the offsets below.
    constexpr const char* keys[3][10] = {
        {"tc1_warm1", "tc1_warm2", "tc1_warm3", "tc1_time_work", "tc1_time_no_work", "tc1_time_ns1", "tc1_time_ns2",
         "tc1_time_ns3", "tc1_time_ns0", "tc1_word_state"},
        {"tc2_warm1", "tc2_warm2", "tc2_warm3", "tc2_time_work", "tc2_time_no_work", "tc2_time_ns1", "tc2_time_ns2",
         "tc2_time_ns3", "tc2_time_ns0", "tc2_word_state"},
        {"tc3_warm1", "tc3_warm2", "tc3_warm3", "tc3_time_work", "tc3_time_no_work", "tc3_time_ns1", "tc3_time_ns2",
         "tc3_time_ns3", "tc3_time_ns0", "tc3_word_state"}};
    constexpr const char* headings[3][10] = {
        {"ТС1: Теплота 1, ГДж ", "ТС1: Теплота 2, ГДж ", "ТС1: Теплота 3, ГДж ", "ТС1: Время работы, ч ",
         "ТС1: Время простоя, ч ", "ТС1: Время НС 1, ч ", "ТС1: Время НС 2, ч ", "ТС1: Время НС 3, ч ",
         "ТС1: Время НС 0, ч ", "ТС1: Слово состояния "},
        {"ТС2: Теплота 1, ГДж ", "ТС2: Теплота 2, ГДж ", "ТС2: Теплота 3, ГДж ", "ТС2: Время работы, ч ",
         "ТС2: Время простоя, ч ", "ТС2: Время НС 1, ч ", "ТС2: Время НС 2, ч ", "ТС2: Время НС 3, ч ",
         "ТС2: Время НС 0, ч ", "ТС2: Слово состояния "},
        {"ТС3: Теплота 1, ГДж ", "ТС3: Теплота 2, ГДж ", "ТС3: Теплота 3, ГДж ", "ТС3: Время работы, ч ",
         "ТС3: Время простоя, ч ", "ТС3: Время НС 1, ч ", "ТС3: Время НС 2, ч ", "ТС3: Время НС 3, ч ",
         "ТС3: Время НС 0, ч ", "ТС3: Слово состояния "}};
    // Heat 1-3, five times, a reserved word at block byte 36 that no column shows, the state word at 40.
    constexpr int offsets[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40};
    // Fields 0-2 are floats and the only ones differenced, 3-8 are second counts shown as hours,
    // and 9 is the state word. System 1's state word lies at 4 + 44 + 40 = 88, and system 2 ends
    // at 4 + 88 + 44 = 136, where the measurement blocks begin.
    const Shown shown = field < 3 ? Shown::quantity : field < 9 ? Shown::hours : Shown::word32;
    return {keys[n][field], headings[n][field], shown, 4 + 44 * n + offsets[field], field < 3};
}

constexpr Column measurement(int n, int field) {
    constexpr const char* keys[7][4] = {
        {"weight 0", "temp 0", "pressure 0", "word_state 0"}, {"weight 1", "temp 1", "pressure 1", "word_state 1"},
        {"weight 2", "temp 2", "pressure 2", "word_state 2"}, {"weight 3", "temp 3", "pressure 3", "word_state 3"},
        {"weight 4", "temp 4", "pressure 4", "word_state 4"}, {"weight 5", "temp 5", "pressure 5", "word_state 5"},
        {"weight 6", "temp 6", "pressure 6", "word_state 6"}};
    constexpr const char* headings[7][4] = {
        {"Масса 0, т ", "Температура 0, °C ", "Давление 0, МПа ", "Слово состояния 0 "},
        {"Масса 1, т ", "Температура 1, °C ", "Давление 1, МПа ", "Слово состояния 1 "},
        {"Масса 2, т ", "Температура 2, °C ", "Давление 2, МПа ", "Слово состояния 2 "},
        {"Масса 3, т ", "Температура 3, °C ", "Давление 3, МПа ", "Слово состояния 3 "},
        {"Масса 4, т ", "Температура 4, °C ", "Давление 4, МПа ", "Слово состояния 4 "},
        {"Масса 5, т ", "Температура 5, °C ", "Давление 5, МПа ", "Слово состояния 5 "},
        {"Масса 6, т ", "Температура 6, °C ", "Давление 6, МПа ", "Слово состояния 6 "}};
    // Mass, temperature, pressure, a reserved u32 at block byte 8, the state word at 12.
    constexpr int offsets[4] = {0, 4, 6, 12};
    // Only mass (field 0) is differenced. Block 6's state word lies at 136 + 84 + 12 = 232 and
    // ends at 234, where the total heat float begins.
    constexpr Shown shown[4] = {Shown::quantity, Shown::hundredths, Shown::hundredths, Shown::word16};
    return {keys[n][field], headings[n][field], shown[field], 136 + 14 * n + offsets[field], field == 0};
}

// Two leading columns, 3 × 10 heat fields, 7 × 4 measurement fields and the total make 61, which
// must equal column_count for `at` to fill the array exactly.
constexpr std::array<Column, column_count> make_columns() {
    std::array<Column, column_count> c{};
    std::size_t at = 0;
    // The row number has no place in the record (offset -1): field_value gives 0 for it, and
    // decode_record writes the running number afterwards.
    c[at++] = {"entry_no", "№ записи ", Shown::row_number, -1, false};
    c[at++] = {"entry_time", "Время архивации ", Shown::date, 0, false};
    for (int n = 0; n < 3; ++n)
        for (int field = 0; field < 10; ++field) c[at++] = heat_system(n, field);
    for (int n = 0; n < 7; ++n)
        for (int field = 0; field < 4; ++field) c[at++] = measurement(n, field);
    c[at++] = {"summa_warm", "Суммарное тепло, ГДж", Shown::quantity, 234, true};
    return c;
}

// Big-endian: the bytes 00 00 0E 10 give 3600.
std::uint32_t u32_at(const std::uint8_t* record, int at) {
    return std::uint32_t{record[at]} << 24 | std::uint32_t{record[at + 1]} << 16 | std::uint32_t{record[at + 2]} << 8 |
           record[at + 3];
}
std::uint16_t u16_at(const std::uint8_t* record, int at) {
    return static_cast<std::uint16_t>(record[at] << 8 | record[at + 1]);
}

// Each value is rounded here as it will be shown, so the stored number and its text agree. For
// hours, 5400 seconds give 1.5. Hundredths are signed, so FF 38 (-200) gives -2.00. A quantity is
// the four bytes taken as a float.
double field_value(const std::uint8_t* record, const Column& column) {
    switch (column.shown) {
    case Shown::row_number: return 0;
    case Shown::date: return u32_at(record, column.offset);
    case Shown::quantity: return round_to(std::bit_cast<float>(u32_at(record, column.offset)), 3);
    case Shown::hours: return round_to(u32_at(record, column.offset) / 3600.0, 3);
    case Shown::hundredths: return round_to(static_cast<std::int16_t>(u16_at(record, column.offset)) * 0.01, 2);
    case Shown::word32: return u32_at(record, column.offset);
    case Shown::word16: return u16_at(record, column.offset);
    }
    return 0;
}

}  // namespace

const std::array<Column, column_count> columns = make_columns();

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // Through the decimal text: to_chars rounds the exact binary value, ties to even, and from_chars reads the
    // digits back as the nearest double, which is what the shown text then prints as.
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    double rounded = value;
    std::from_chars(text, written.ptr, rounded);
    return rounded;
}

namespace {

// to_chars without a precision writes the shortest fixed text that reads back as the same double.
// A whole number gets ".0", so 5 prints as 5.0, while nan and inf are left bare.
void append_number(std::string& out, double value) {
    char text[400];  // DBL_MAX has 309 digits before the point
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    out.append(text, written.ptr);
    if (std::isfinite(value) && std::find(text, written.ptr, '.') == written.ptr) out += ".0";
}

}  // namespace

std::string number_text(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

// The row-wide markers come first: an absent row shows its marker in every column. Next, a
// difference column of a row marked no_difference shows its mark instead of a number.
void append_cell_text(std::string& out, const Row& row, int column) {
    if (row.absent) {
        out += row.lacking ? not_in_store : no_archive_entry;
        return;
    }
    if (row.no_difference && columns[static_cast<std::size_t>(column)].difference) {
        out += no_difference_mark;
        return;
    }
    const double value = row.values[static_cast<std::size_t>(column)];
    char text[400];
    switch (columns[static_cast<std::size_t>(column)].shown) {
    case Shown::row_number: {
        // The row number is stored as a double but printed as an integer, with no decimal part.
        const auto written = std::to_chars(text, text + sizeof text, static_cast<long long>(value));
        out.append(text, written.ptr);
        return;
    }
    case Shown::date: out += seconds_to_date(static_cast<long long>(value)); return;
    case Shown::quantity:
    case Shown::hours:
    case Shown::hundredths: append_number(out, value); return;
    case Shown::word32:
        // The cast to unsigned keeps all 32 bits of a state word: 0x1A prints as $0000001A.
        std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(value));
        out += text;
        return;
    case Shown::word16:
        std::snprintf(text, sizeof text, "$%04X", static_cast<unsigned>(value));
        out += text;
        return;
    }
}

std::string cell_text(const Row& row, int column) {
    std::string out;
    append_cell_text(out, row, column);
    return out;
}

bool is_absent_marker(int archive, std::uint32_t time) { return device::is_absent_marker(archive, time); }

std::uint32_t record_time(Response response) { return device::response_record_time(response.data()); }

// An absent record gives no own row, so it never becomes the next record's previous; when absent
// records are hidden, it gives no row at all.
Decoded decode_record(Response response, int archive, Options options, const Row* previous, long long row_number) {
    Decoded result;
    if (is_absent_marker(archive, record_time(response))) {
        if (options.show_absent) result.shown = Row{.absent = true, .values = {}};
        return result;
    }
    const std::uint8_t* record = response.data() + record_offset;
    Row own;
    for (std::size_t c = 0; c < columns.size(); ++c) own.values[c] = field_value(record, columns[c]);
    own.values[0] = static_cast<double>(row_number);
    Row shown = own;
    // Differences apply only to difference columns and only when there is a previous valid record,
    // so the first valid record of a read shows its own values. The result is rounded again so
    // that 12.345 minus 12.100 is stored as the shown 0.245, without the residue of binary
    // subtraction.
    if (options.difference && previous != nullptr)
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (columns[c].difference) shown.values[c] = round_to(own.values[c] - previous->values[c], 3);
    result.shown = shown;
    result.own = own;
    return result;
}

// Called between reads, so numbering restarts at 1 and the first record of a new read is not
// differenced against the old read's last.
void RecordDecoder::reset() {
    valid_count_ = 0;
    next_number_ = 1;
    previous_.reset();
}

// Only a valid record replaces previous_, so a difference after absent records spans back to the
// last valid one. Only a shown row advances the number: valid, hidden absent, valid numbers the
// rows 1 and 2, and with absent rows shown they are 1, 2 and 3.
std::optional<Row> RecordDecoder::add(Response response, int archive, Options options) {
    Decoded decoded = decode_record(response, archive, options, previous_ ? &*previous_ : nullptr, next_number_);
    if (decoded.own) {
        ++valid_count_;
        previous_ = std::move(decoded.own);
    }
    if (decoded.shown) ++next_number_;
    return std::move(decoded.shown);
}

}  // namespace tamris::archive
