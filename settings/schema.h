// Every setting the tabs write, described once: its name in a settings file, its register, how the register holds
// it, the bits of a packed byte, which values may be written and the order the tabs write it in. The tabs' write
// commands are rows over this table and tamris-cli config is a view of it, so the two cannot drift apart.
#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/registers.h"

namespace tamris::settings {

// The tab whose command writes a field; with `Field::instance` it names one write command.
enum class Tab {
    points,
    filter,
    channels,
    channel_sources,
    total_heat,
    formulas,
    point_configuration,
    situations,
    discrete_output,
    device
};

enum class Kind {
    byte,    // one holding register written with its low 8 bits, as the tabs write it
    word,    // one holding register, all 16 bits
    single,  // a float in a register pair, high word first
};

// A number kept in some bits of a byte register, and the values the tab's list offers for it.
struct BitField {
    const char* name;
    int shift, width;
    int low, high;
    long long of(long long raw) const { return raw >> shift & ((1LL << width) - 1); }
};

// The value another field will hold, where a rule depends on it (the discrete output's actions on its signal type).
using Lookup = std::function<std::optional<long long>(const std::string& name)>;

struct Field {
    std::string name;  // as a settings file names it, e.g. "points.1.mult_r"
    int reference = 0;
    Kind kind = Kind::byte;
    Tab tab = Tab::points;
    int instance = 0;  // the point, channel or heat system of the command; 0 where the tab has one
    int member = 0;    // the situation within a heat system; 0 elsewhere
    std::string key;   // the field within its command, e.g. "mult_r", "condition_kind"
    // A byte packed from these; the register's other bits are written as 0.
    std::vector<BitField> bits;
    // Whole kinds: empty when any value of the kind may be written, else what a write may send ("0 to 6").
    std::function<std::string(long long value, const Lookup& others)> refuse;
    // Singles: the register holds the tab's entry × times ÷ over; `positive`: only a value above 0 means anything.
    double times = 1, over = 1;
    bool positive = false;
    // A heat formula's field: heat system k, formula w (1, 2), its channel group, or -1 for the selector.
    struct {
        int k = 0, w = 0, group = -1;
    } formula;
    // Written as 0 before its value, as the device's documented order has it for heat system 1's situation kinds.
    bool zero_first = false;

    const BitField& bit(std::string_view bit_name) const;
};

// Every field, in the order the tabs write them.
const std::vector<Field>& fields();
const Field* find(std::string_view name);
// One write command's fields in its order (a heat system's situations: `instance` the heat system).
std::vector<const Field*> command_fields(Tab tab, int instance = 0);
const Field& field(Tab tab, int instance, std::string_view key, int member = 0);
int cell_count(Kind kind);

// `rows` in the order they are sent: as listed, but a formula's channel groups after its selector in the order the
// formula writes them (`formula(k, w)` the formula W1 or W2 of heat system k will hold); the groups it leaves
// unused after those, or left out when `unused` is false (a tab writes only what its formula shows).
std::vector<const Field*> write_order(const std::vector<const Field*>& rows,
                                      const std::function<int(int k, int w)>& formula, bool unused = true);
// Every field in the order a settings file is loaded.
std::vector<const Field*> write_order(const std::function<int(int k, int w)>& formula);

// Why a field may not take a value, empty when it may: a whole number against the field's kind, bits and rule; a
// single (the value the register is to hold) against being finite and, where so, above 0.
std::string refusal(const Field& field, long long value, const Lookup& others);
std::string refusal(const Field& field, double single);

// The byte of a packed field from its bit fields' values in their order.
long long pack(const Field& field, std::initializer_list<long long> values);

// A field's cells from the meter, as many as its kind holds; none when the read failed.
std::optional<RegisterCells> read(const Field& field);
// The field's cells to the meter (a 0 first where the field's order has one); `all_bits`: a byte read from the
// device that goes back with all sixteen bits.
WriteResult write(const Field& field, const RegisterCells& cells, bool all_bits = false);

// What a settings file shows of the meter beside its settings: read, never written.
struct Fact {
    const char* name;
    int reference;
    enum class Kind { signed_pair, word, hex_word } kind;
};
const std::vector<Fact>& facts();

}  // namespace tamris::settings
