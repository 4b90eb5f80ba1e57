// The archive record decoder (archive/record) on any bytes the device might send. Input: archive number byte,
// options byte (bit 0 show absent records, bit 1 difference mode, bits 2-5 an absent marker put in the first
// record's time: 1-8 the markers, else none), then records of 250 bytes each (a short last one padded with zeros).
// Checked for every record: no crash or undefined behaviour; decoding is the same twice; a record is left out or
// shown absent exactly when its time is a marker of its archive; every value is the one its bytes hold, rounded as
// shown, and its text reads back as it; difference mode changes only the difference columns, by exactly the
// rounded increase; RecordDecoder counts valid records and numbers shown rows one after another.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/record.h"
#include "link/dates.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tamris::archive;

constexpr std::uint32_t markers[8] = {0,          831586304,  1764460799, 1772589046,
                                      1777985999, 3238293587, 1769903999, 3247505408};

std::uint32_t u32_at(const std::uint8_t* r, int at) {
    return std::uint32_t{r[at]} << 24 | std::uint32_t{r[at + 1]} << 16 | std::uint32_t{r[at + 2]} << 8 | r[at + 3];
}
std::uint16_t u16_at(const std::uint8_t* r, int at) { return static_cast<std::uint16_t>(r[at] << 8 | r[at + 1]); }

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_row(const Row& a, const Row& b) {
    if (a.absent != b.absent) return false;
    for (int c = 0; c < column_count; ++c)
        if (!same(a.values[c], b.values[c])) return false;
    return true;
}

// A finite value's text: digits with one point and at least one decimal, no exponent, read back exactly.
void check_number_text(double value, const std::string& text) {
    if (std::isnan(value)) {
        FUZZ_CHECK(text.find("nan") != std::string::npos);
        return;
    }
    if (std::isinf(value)) {
        FUZZ_CHECK(text == (value > 0 ? "inf" : "-inf"));
        return;
    }
    FUZZ_CHECK(text.find_first_of("eE") == std::string::npos);
    const auto point = text.find('.');
    FUZZ_CHECK(point != std::string::npos && point + 1 < text.size() && text.find('.', point + 1) == std::string::npos);
    FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == value);
}

void check_hex(const std::string& text, std::size_t digits, double value) {
    FUZZ_CHECK(text.size() == digits + 1 && text[0] == '$');
    for (std::size_t i = 1; i < text.size(); ++i)
        FUZZ_CHECK((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'));
    FUZZ_CHECK(static_cast<double>(std::strtoull(text.c_str() + 1, nullptr, 16)) == value);
}

// A valid record's own row against its bytes.
void check_own(const Row& own, const std::uint8_t* record, long long row_number) {
    FUZZ_CHECK(!own.absent);
    FUZZ_CHECK(own.values[0] == static_cast<double>(row_number));
    FUZZ_CHECK(cell_text(own, 0) == std::to_string(row_number));
    for (int c = 1; c < column_count; ++c) {
        const Column& column = columns[c];
        FUZZ_CHECK(column.offset >= 0 && column.offset + 4 <= static_cast<int>(record_size));
        const double value = own.values[c];
        const std::string text = cell_text(own, c);
        switch (column.shown) {
        case Shown::row_number: FUZZ_CHECK(false); break;
        case Shown::date: {
            const std::uint32_t seconds = u32_at(record, column.offset);
            FUZZ_CHECK(value == seconds);
            FUZZ_CHECK(text == tamris::seconds_to_date(seconds));
            break;
        }
        case Shown::quantity: {
            float stored;
            const std::uint32_t bits = u32_at(record, column.offset);
            std::memcpy(&stored, &bits, sizeof stored);
            if (std::isnan(stored)) {
                FUZZ_CHECK(std::isnan(value));
            } else if (std::isinf(stored)) {
                FUZZ_CHECK(value == stored);
            } else {
                // Within half a thousandth of the float (and the double's own rounding of that sum).
                FUZZ_CHECK(std::fabs(value - stored) <= 0.0005 * (1 + 1e-9) + std::fabs(stored) * 1e-15);
                FUZZ_CHECK(round_to(value, 3) == value);
            }
            check_number_text(value, text);
            break;
        }
        case Shown::hours: {
            const double hours = u32_at(record, column.offset) / 3600.0;
            FUZZ_CHECK(value >= 0 && std::fabs(value - hours) <= 0.0005 * (1 + 1e-9) + hours * 1e-15);
            FUZZ_CHECK(round_to(value, 3) == value);
            check_number_text(value, text);
            break;
        }
        case Shown::hundredths: {
            const int whole = static_cast<std::int16_t>(u16_at(record, column.offset));
            FUZZ_CHECK(value >= -327.68 && value <= 327.67);
            FUZZ_CHECK(std::fabs(value * 100 - whole) < 1e-6);
            check_number_text(value, text);
            break;
        }
        case Shown::word32:
            FUZZ_CHECK(value == u32_at(record, column.offset));
            check_hex(text, 8, value);
            break;
        case Shown::word16:
            FUZZ_CHECK(value == u16_at(record, column.offset));
            check_hex(text, 4, value);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int archive = data[0] % 5;  // 1-3 the archives, 0 and 4 numbers the device never sends
    const Options options{.show_absent = (data[1] & 1) != 0, .difference = (data[1] & 2) != 0};
    const int marker = data[1] >> 2 & 15;
    data += 2;
    size -= 2;

    std::vector<std::array<std::uint8_t, response_size>> responses;
    for (std::size_t at = 0; at < size || responses.empty(); at += record_size) {
        std::array<std::uint8_t, response_size> response{1, 0x43, 250};
        if (at < size) std::memcpy(response.data() + record_offset, data + at, std::min(record_size, size - at));
        responses.push_back(response);
        if (responses.size() == 8) break;
    }
    if (marker >= 1 && marker <= 8) {
        const std::uint32_t time = markers[marker - 1];
        for (int i = 0; i < 4; ++i) responses[0][record_offset + i] = static_cast<std::uint8_t>(time >> (24 - 8 * i));
    }

    RecordDecoder decoder;
    std::optional<Row> previous;
    long long number = 1;
    int valid = 0;
    for (const auto& response : responses) {
        const Response bytes(response);
        const std::uint8_t* record = response.data() + record_offset;
        const std::uint32_t time = record_time(bytes);
        FUZZ_CHECK(time == u32_at(record, 0));
        const bool absent = is_absent_marker(archive, time);
        // Two markers count in the hourly archive only.
        bool listed = false;
        for (int m = 0; m < (archive == hourly ? 8 : 6); ++m) listed = listed || markers[m] == time;
        FUZZ_CHECK(absent == listed);

        const Row* before = previous ? &*previous : nullptr;
        const Decoded decoded = decode_record(bytes, archive, options, before, number);
        const Decoded again = decode_record(bytes, archive, options, before, number);
        FUZZ_CHECK(decoded.shown.has_value() == again.shown.has_value());
        FUZZ_CHECK(decoded.own.has_value() == again.own.has_value());
        if (decoded.shown) FUZZ_CHECK(same_row(*decoded.shown, *again.shown));
        if (decoded.own) FUZZ_CHECK(same_row(*decoded.own, *again.own));

        if (absent) {
            FUZZ_CHECK(!decoded.own);
            FUZZ_CHECK(decoded.shown.has_value() == options.show_absent);
            if (decoded.shown) {
                FUZZ_CHECK(decoded.shown->absent);
                for (int c = 0; c < column_count; ++c) FUZZ_CHECK(cell_text(*decoded.shown, c) == no_archive_entry);
            }
        } else {
            FUZZ_CHECK(decoded.own && decoded.shown);
            check_own(*decoded.own, record, number);
            for (int c = 0; c < column_count; ++c) {
                const double own = decoded.own->values[c], shown = decoded.shown->values[c];
                if (options.difference && before != nullptr && columns[c].difference) {
                    FUZZ_CHECK(same(shown, round_to(own - before->values[c], 3)));
                    if (std::isfinite(shown)) check_number_text(shown, cell_text(*decoded.shown, c));
                } else {
                    FUZZ_CHECK(same(shown, own));
                }
            }
        }

        // The decoder over the same records: the same rows, counted and numbered.
        const std::optional<Row> added = decoder.add(bytes, archive, options);
        FUZZ_CHECK(added.has_value() == decoded.shown.has_value());
        if (added) FUZZ_CHECK(same_row(*added, *decoded.shown));
        if (decoded.own) {
            previous = decoded.own;
            ++valid;
        }
        if (decoded.shown) ++number;
        FUZZ_CHECK(decoder.valid_count() == valid);
        FUZZ_CHECK(decoder.next_number() == number);
    }
    decoder.reset();
    FUZZ_CHECK(decoder.valid_count() == 0 && decoder.next_number() == 1);
    return 0;
}
