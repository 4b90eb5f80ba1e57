// Every setting the tabs write, as a named field: its register, how it is held, which values a write may send and
// the order the tabs send it in. The field list is in that order; a load writes the differing fields in it.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/registers.h"

namespace tamris::cli {

enum class FieldKind {
    byte,    // one holding register written with its low 8 bits, as the tabs write it
    word,    // one holding register, all 16 bits
    single,  // a float in a register pair, high word first
};

// The target value of other fields, where a rule depends on them (the discrete output's actions on its signal type).
using FieldLookup = std::function<std::optional<long long>(const std::string& name)>;

struct FieldSpec {
    std::string name;
    int reference = 0;
    FieldKind kind = FieldKind::byte;
    // Empty when `value` may be written; otherwise what a write may send, e.g. "0 to 6". Singles need only be
    // finite, which the file reader checks.
    std::function<std::string(long long value, const FieldLookup& others)> refuse;
    // A heat formula's field: heat system k, formula w (1, 2), and its channel group, or -1 for the selector.
    struct {
        int k = 0, w = 0, group = -1;
    } formula;
};

const std::vector<FieldSpec>& config_fields();
const FieldSpec* find_field(const std::string& name);
int cell_count(FieldKind kind);

// The order a load sends the fields in: the field list, but a heat system's formula channels in the order its
// formula writes them (`formula(k, w)` the formula W1 or W2 of heat system k will hold), the unused ones after.
std::vector<const FieldSpec*> write_order(const std::function<int(int k, int w)>& formula);

}  // namespace tamris::cli
