// A settings command written once: the opening every settings command shares (status 0, the pause, stop the tab's
// live reading, the pause), its reads and writes as rows {field, register, format, what a failure does}, and its
// ending (clear the stop request, then the success test of Command: its own results and error.txt).
//
//   SettingsCommand command(*textvariable_read_button_point[n], stopper_);
//   if (!command.read({{view.mult_r, reg.mult_r, Decode::pair(format_float6)},
//                      {view.add_i, reg.add_i, Decode::pair(format_float9).scaled(1000, 1, 6), OnFailure::end}}))
//       return;  // a row that ends the command ended it
//   command.finish();
#pragma once
#include <atomic>
#include <initializer_list>

#include "link/registers.h"
#include "settings/schema.h"
#include "ui/command.h"
#include "ui/field.h"

namespace tamris::ui {

class LiveReader;

// How a settings command asks its tab's live reading to stop; a tab without one leaves `reader` empty.
struct LiveStop {
    LiveReader* reader = nullptr;
    std::atomic<int>* stop_request = nullptr;
    std::atomic<int>* running = nullptr;
    double pause = 0;  // seconds, before and after asking
    // After the pauses, wait (the window painting) until the reading has ended, so that no cycle under way
    // interleaves with the command's own bus calls.
    bool wait_for_end = false;
};

// How registers become a field's text.
struct Decode {
    enum class Kind { holding_pair, input_pair, signed_pair, holding, holding16, input };
    Kind kind = Kind::holding_pair;
    Format format = format_float6;  // pairs: the float's text with this many decimals
    double times = 1, over = 1;     // with `decimals`: the text is value × times ÷ over with that many decimals
    int decimals = -1;

    static Decode pair(Format f) { return {Kind::holding_pair, f}; }
    static Decode input_pair(Format f) { return {Kind::input_pair, f}; }
    static Decode signed_pair() { return {Kind::signed_pair}; }  // read_discrete32: a signed 32-bit number
    static Decode holding() { return {Kind::holding}; }          // read_discrete: the register as a whole number
    static Decode holding16() { return {Kind::holding16}; }      // read_16: the same, through its own wrapper
    static Decode input() { return {Kind::input}; }              // read_16_input
    Decode scaled(double multiply, double divide, int digits) const {
        Decode d = *this;
        d.times = multiply;
        d.over = divide;
        d.decimals = digits;
        return d;
    }
};

// How a field's text becomes registers.
struct Encode {
    enum class Kind { single, whole8, whole16, whole32 };
    Kind kind = Kind::single;
    double times = 1, over = 1;  // single: the number typed × times ÷ over is written

    // write_entry
    static Encode number(double multiply = 1, double divide = 1) { return {Kind::single, multiply, divide}; }
    static Encode whole8() { return {Kind::whole8}; }    // write_discrete
    static Encode whole16() { return {Kind::whole16}; }  // write_discrete_16
    static Encode whole32() { return {Kind::whole32}; }  // write_discrete_32
};

enum class OnFailure {
    mark,  // the field shows "error" and the command goes on (and fails at its end)
    end,   // the command ends at this row
};

struct ReadRow {
    Field field;
    int reference;
    Decode decode;
    OnFailure failure = OnFailure::mark;
};

struct WriteRow {
    Field field;
    int reference;
    Encode encode = Encode::number();
};

class SettingsCommand {
public:
    SettingsCommand(TextVariable& button, const LiveStop& stop);  // the opening

    // Rows in order; false as soon as a row ends the command (a read with OnFailure::end that failed, or a text that
    // is no number of the kind the row writes: nothing is sent for it, nor for any later row). A write the device
    // refused does not end the command: the remaining writes are still made.
    bool read(std::initializer_list<ReadRow> rows);
    bool read(const ReadRow& row);
    bool write(std::initializer_list<WriteRow> rows);
    bool write(const WriteRow& row);
    bool writeValue(long long value, int reference, Encode encode);  // a value no field holds

    // A setting's row from the schema, from the field that shows it: its text (a single × the row's scale, refused
    // as the schema refuses it, which ends the command like a text that is no number) or, while unchanged, the
    // cells it was read from.
    bool write(const settings::Field& row, Field field);
    // A setting's value the tab made (a packed byte, a choice's code); `all_bits`: a code read from the device that
    // goes back with all sixteen bits. A row written 0 first gets its 0 before the value. Whole kinds only.
    bool writeValue(const settings::Field& row, long long value, bool all_bits = false);

    Command& command() { return command_; }
    // Clears the stop request, then status 1 when every result of the command succeeded; true then.
    bool finish();

private:
    Command command_;
    LiveStop stop_;
};

}  // namespace tamris::ui
