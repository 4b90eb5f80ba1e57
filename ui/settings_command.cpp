/*
 * Runs a settings tab's reads and writes as one command on the bus. The constructor first halts
 * the live reader when one is given; each read turns a Decode into shown text plus the raw cells
 * it came from, and each write either sends a field's unchanged cells back or encodes its typed
 * text. Every outcome is passed to command_.track, and finish resets the stop request and returns
 * command_.finish(), so a command is built, used for rows, then finished.
 */
#include "ui/settings_command.h"

#include <cstdint>

#include "link/device_library.h"
#include "link/number_text.h"
#include "ui/live_reader.h"

namespace tamris::ui {

namespace {

// The text for the field and the raw cells behind it, so a field left untouched can later be
// written back exactly as read.
struct Shown {
    std::string text;
    RegisterCells cells;
};

// Reads by decode kind; with decimals of zero or more the text is parsed and scaled, e.g. 1234
// with times 1, over 10 and decimals 1 becomes 123.4 shown to one decimal.
std::optional<Shown> shown(const Decode& decode, int reference) {
    std::string text;
    RegisterCells cells;
    switch (decode.kind) {
    case Decode::Kind::holding_pair:
    case Decode::Kind::input_pair: {
        const TextReading reading = decode.kind == Decode::Kind::holding_pair
                                        ? read_entry(reference, decode.format)
                                        : read_entry_input(reference, decode.format);
        if (!reading.ok()) return std::nullopt;
        text = reading.value();
        cells = reading.cells();
        break;
    }
    case Decode::Kind::holding: {
        const auto value = read_discrete(reference);
        if (!value) return std::nullopt;
        text = std::to_string(*value);
        // One 16-bit cell; the cast keeps only the low 16 bits of the value.
        cells = RegisterCells{{static_cast<std::uint16_t>(*value), 0}, 1};
        break;
    }
    case Decode::Kind::signed_pair:
    case Decode::Kind::holding16:
    case Decode::Kind::input: {
        const IntReading reading = decode.kind == Decode::Kind::signed_pair ? read_discrete32(reference)
                                   : decode.kind == Decode::Kind::holding16 ? read_16(reference)
                                                                            : read_16_input(reference);
        if (!reading.ok()) return std::nullopt;
        text = reading.text();
        cells = reading.cells();
        break;
    }
    }
    // Negative decimals: the text is shown as read, unscaled.
    if (decode.decimals < 0) return Shown{text, cells};
    // A device's register may hold nan or inf; they are shown as such.
    const auto value = parse_number(text, false);
    // Text that does not parse as a number fails the row like a failed read.
    if (!value) return std::nullopt;
    return Shown{format_fixed(*value * decode.times / decode.over, decode.decimals), cells};
}

WriteResult typed(const std::string& text, int reference, const Encode& encode) {
    switch (encode.kind) {
    case Encode::Kind::single: {
        if (encode.times == 1 && encode.over == 1) return write_entry(text, reference);  // parsed as a single directly
        // Otherwise the typed number is scaled first: 5 with times 10 and over 1 writes 50.
        const auto value = parse_number(text);
        return value ? write_entry(*value * encode.times / encode.over, reference) : WriteResult::invalid;
    }
    case Encode::Kind::whole8: return write_discrete(text, reference);
    case Encode::Kind::whole16: return write_discrete_16(text, reference);
    case Encode::Kind::whole32: return write_discrete_32(text, reference);
    }
    // Reached only for an Encode kind outside the cases above.
    return WriteResult::invalid;
}

}  // namespace

// With no reader nothing is stopped. The reader is asked to stop only when running is 1; the
// pauses come before and after that request, and waitForEnd, when asked for, comes last.
SettingsCommand::SettingsCommand(TextVariable& button, const LiveStop& stop) : command_(button), stop_(stop) {
    if (stop_.reader == nullptr) return;
    pause_seconds(stop_.pause);
    if (stop_.running != nullptr && stop_.running->load() == 1) stop_.reader->stopForCommand();
    pause_seconds(stop_.pause);
    if (stop_.wait_for_end) stop_.reader->waitForEnd();
}

bool SettingsCommand::read(const ReadRow& row) {
    const auto value = shown(row.decode, row.reference);
    // Every read is tracked, success or not, before the row's failure rule applies.
    command_.track(value.has_value());
    if (value) {
        row.field.fill(QString::fromStdString(value->text), value->cells);
        return true;
    }
    // OnFailure::end abandons the remaining rows; otherwise the field shows "error" and reading
    // goes on.
    if (row.failure == OnFailure::end) return false;
    row.field.setText(QStringLiteral("error"));
    return true;
}

bool SettingsCommand::read(std::initializer_list<ReadRow> rows) {
    for (const ReadRow& row : rows)
        if (!read(row)) return false;
    return true;
}

bool SettingsCommand::write(const WriteRow& row) {
    // An unchanged field goes back as its raw cells, avoiding any rounding through text.
    const auto cells = row.field.unchangedCells();
    const WriteResult result =
        cells ? write_cells(*cells, row.reference) : typed(row.field.text().toStdString(), row.reference, row.encode);
    command_.track(result);
    // Only invalid stops the caller; other results are left to command_ through track.
    return result != WriteResult::invalid;
}

bool SettingsCommand::write(std::initializer_list<WriteRow> rows) {
    for (const WriteRow& row : rows)
        if (!write(row)) return false;
    return true;
}

bool SettingsCommand::writeValue(long long value, int reference, Encode encode) {
    WriteResult result = WriteResult::invalid;
    switch (encode.kind) {
    case Encode::Kind::single:
        result = write_entry(static_cast<double>(value) * encode.times / encode.over, reference);
        break;
    case Encode::Kind::whole8: result = write_discrete(value, reference); break;
    case Encode::Kind::whole16: result = write_discrete_16(value, reference); break;
    case Encode::Kind::whole32: result = write_discrete_32(value, reference); break;
    }
    command_.track(result);
    return result != WriteResult::invalid;
}

// Word and other non-single kinds go as whole numbers; a typed single is checked by
// settings::refusal on its scaled value, and a refusal is tracked as invalid. Unchanged cells and
// unparsable text skip the check.
bool SettingsCommand::write(const settings::Field& row, Field field) {
    if (row.kind != settings::Kind::single)
        return write(
            WriteRow{field, row.reference, row.kind == settings::Kind::word ? Encode::whole16() : Encode::whole8()});
    if (!field.unchangedCells()) {
        const auto typed = parse_number(field.text().toStdString());
        if (typed && !settings::refusal(row, *typed * row.times / row.over).empty()) {
            command_.track(WriteResult::invalid);
            return false;
        }
    }
    return write(WriteRow{field, row.reference, Encode::number(row.times, row.over)});
}

// Only the low 16 bits of value are sent, in one cell.
bool SettingsCommand::writeValue(const settings::Field& row, long long value, bool all_bits) {
    // The schema's own write, so its rules (the zero first) hold for the tabs and tamris-cli alike.
    const WriteResult result =
        settings::write(row, RegisterCells{{static_cast<std::uint16_t>(value & 0xFFFF), 0}, 1}, all_bits);
    command_.track(result);
    return result != WriteResult::invalid;
}

bool SettingsCommand::finish() {
    // The stop request is reset to 0 before the command's result is returned.
    if (stop_.stop_request != nullptr) stop_.stop_request->store(0);
    return command_.finish();
}

}  // namespace tamris::ui
