/*
 * Builds, once, the table of every setting the tabs write, each with its register, cell kind, tab,
 * instance and validation, and answers lookups over it. build() walks the tabs in their write
 * order, copying the current tab, name prefix, instance and member into each new field.
 * write_order then moves each heat formula's channel fields behind their selector. refusal checks
 * a value before write sends it as cells, and read brings the cells back. facts lists registers
 * that are reported but are not settings to copy.
 */
#include "settings/schema.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "link/families.h"
#include "settings/channel_settings.h"
#include "settings/device_parameters.h"
#include "settings/discrete_output.h"
#include "settings/heat_formulas.h"
#include "settings/point_settings.h"
#include "settings/situations.h"
#include "settings/system_configuration.h"

namespace tamris::settings {

namespace {

using Refuse = std::function<std::string(long long, const Lookup&)>;

// For {0, 3, 4} this gives "one of 0, 3, 4".
std::string list_text(const std::vector<long long>& values) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out;
}

// A Refuse returns an empty string to accept a value, and otherwise the text of what is accepted.
// For example, range(0, 4) applied to 5 gives "0 to 4".
Refuse range(long long low, long long high) {
    return [low, high](long long v, const Lookup&) {
        return v >= low && v <= high ? std::string() : std::to_string(low) + " to " + std::to_string(high);
    };
}

Refuse one_of(std::vector<long long> values) {
    return [values](long long v, const Lookup&) {
        return std::find(values.begin(), values.end(), v) != values.end() ? std::string() : list_text(values);
    };
}

const Refuse channel_number = range(0, config_system::formula_channel_max);
const Refuse parameter_number = range(0, 6);
const Refuse operator_code = one_of({0, 3, 4, 5, 6, 7});
const Refuse kind_code = range(0, 3);

// The discrete output's actions are coded by signal type; a type the device holds above 2 codes as "Не задан".
int signal_type(const Lookup& others) {
    const auto type = others("discrete_output.signal_type");
    return type && *type >= 1 && *type <= 2 ? static_cast<int>(*type) : 0;
}
// Accepted codes are the images of every radio value under the translation for the current type,
// sorted so that unique can drop repeats. For example, action_code with type 1 maps 0 to 6 onto 0,
// 4, 5, 6, 7, 5, 6, giving "one of 0, 4, 5, 6, 7 with signal type 1".
Refuse action_codes(int (*code)(int, int), int count) {
    return [code, count](long long v, const Lookup& others) {
        const int type = signal_type(others);
        std::vector<long long> codes;
        for (int value = 0; value < count; ++value) codes.push_back(code(value, type));
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        if (std::find(codes.begin(), codes.end(), v) != codes.end()) return std::string();
        return list_text(codes) + " with signal type " + std::to_string(type);
    };
}

// The bit layouts of the packed bytes. Sensor types and ranges are indices into the configuration tab's lists.
const std::vector<BitField> source_bits = {{"temperature", 0, 4, 0, 15}, {"pressure", 4, 4, 0, 15}};
// Each BitField gives the name, shift, width, and the lowest and highest part accepted; bits
// outside every field must be zero. Here bit 0 is the type, bits 1-3 are w100 and bits 4-5 are r0,
// so bits 6-7 must stay clear.
const std::vector<BitField> thermometer_bits = {{"type", 0, 1, 0, 1}, {"w100", 1, 3, 0, 3}, {"r0", 4, 2, 0, 3}};
// The range ends are stored one above their list index, so a minimum part of 0 is refused.
const std::vector<BitField> pressure_sensor_bits = {
    {"type", 0, 4, 0, 12}, {"minimum", 4, 2, 1, 2}, {"maximum", 6, 2, 1, 3}};  // range ends as codes: index + 1
// Only bits 0, 2 and 4 are used; a set bit 1, 3 or 5 to 7 gets the byte refused.
const std::vector<BitField> connected_bits = {
    {"pressure", 0, 1, 0, 1}, {"temperature", 2, 1, 0, 1}, {"flow", 4, 1, 0, 1}};
// Bit 1 is the only field, so the byte may be 0 or 2, and 1 is refused as a stray bit.
const std::vector<BitField> flow2_inversion_bits = {{"inverted", 1, 1, 0, 1}};

// Fields are appended in the order the tabs write them, which is the order fields(),
// command_fields and write_order's plain fields keep.
std::vector<Field> build() {
    std::vector<Field> out;
    Tab tab = Tab::points;
    int instance = 0, member = 0;
    std::string prefix;
    // The returned reference points into out and holds only until the next add, which may
    // reallocate; each caller sets its extra member at once.
    const auto add = [&](const std::string& key, int reference, Kind kind, Refuse refuse = {}) -> Field& {
        Field field;
        field.name = prefix + key;
        field.reference = reference;
        field.kind = kind;
        field.tab = tab;
        field.instance = instance;
        field.member = member;
        field.key = key;
        field.refuse = std::move(refuse);
        out.push_back(std::move(field));
        return out.back();
    };
    const auto single = [&](const std::string& key, int reference) -> Field& {
        return add(key, reference, Kind::single);
    };
    const auto packed = [&](const std::string& key, int reference, const std::vector<BitField>& bits) -> Field& {
        Field& field = add(key, reference, Kind::byte);
        field.bits = bits;
        return field;
    };
    // Later fields take this tab, prefix and instance, and member starts again from 0.
    const auto start = [&](Tab t, std::string p, int n = 0) {
        tab = t;
        prefix = std::move(p);
        instance = n;
        member = 0;
    };

    // Points tab: each point's corrections (the current ones in amperes, as stored; the entry shows milliamperes),
    // then the filter settings.
    for (int p = 1; p <= point_count; ++p) {
        // Points count from 1, giving names such as "points.1.mult_r".
        start(Tab::points, "points." + std::to_string(p) + ".", p);
        single("mult_r", points::mult_rpoint(p));
        single("add_r", points::add_rpoint(p));
        single("mult_i", points::mult_ipoint(p));
        // Of the four corrections only add_i gets over = 1000, which pairs the stored amperes with
        // the milliamperes the entry shows.
        single("add_i", points::add_ipoint(p)).over = 1000;
    }
    start(Tab::filter, "filter.");
    add("resistance", points::settings_exp_reg, Kind::byte, range(0, 255));
    add("current", points::settings_exp_current_reg, Kind::byte, range(0, 255));
    packed("flow2_inversion", points::signal_inversion_reg, flow2_inversion_bits);

    // Channels tab: each channel's twelve parameters in the order the tab writes them.
    for (int c = 0; c < channel_count; ++c) {
        start(Tab::channels, "channels." + std::to_string(c) + ".", c);
        static constexpr std::pair<const char*, RegisterFamily> parameters[] = {
            {"contract_flow", channels::consamption_contract},
            {"contract_temperature", channels::temp_contract},
            {"contract_pressure", channels::pressure_contract},
            {"temperature_hourly", channels::temp_hour},
            {"temperature_daily", channels::temp_day},
            {"temperature_monthly", channels::temp_month},
            {"pressure_hourly", channels::pressure_hour},
            {"pressure_daily", channels::pressure_day},
            {"pressure_monthly", channels::pressure_month},
            {"weight_hourly", channels::koe_hour},
            {"weight_daily", channels::koe_day},
            {"weight_monthly", channels::koe_month}};
        // Channels count from 0. The block has fourteen pairs, but the full_watrer ones are not
        // listed and so are not settings here.
        for (const auto& [key, family] : parameters) single(key, family(c));
    }

    // System configuration: channel sources, total heat, heat formulas, point configuration.
    start(Tab::channel_sources, "channel_sources.");
    // One packed byte per channel, named by the channel number alone, all under instance 0.
    for (int c = 0; c < channel_count; ++c) packed(std::to_string(c), config_system::point_source(c), source_bits);
    start(Tab::total_heat, "total_heat.");
    add("formula", config_system::Checkbutton_summa_reg, Kind::word, range(0, 4));
    for (int k = 1; k <= heat_system_count; ++k) {
        start(Tab::formulas, "heat_systems." + std::to_string(k) + ".", k);
        for (int w = 1; w <= 2; ++w) {
            const std::string f = "w" + std::to_string(w) + "_";
            // The selector carries group -1, which write_order reads as the head of formula w of
            // system k. The four channel fields carry their group, and write_order places them
            // after it.
            add(f + "formula", config_system::selector_reg(k, w), Kind::byte, range(0, config_system::formula_max))
                .formula = {k, w, -1};
            const char* group_names[] = {"m1", "h1", "m2", "h2"};
            for (config_system::Group group :
                 {config_system::M1, config_system::H1, config_system::M2, config_system::H2})
                add(f + group_names[group], config_system::channel_reg(k, w, group), Kind::byte, channel_number)
                    .formula = {k, w, group};
        }
        // W3 has no channel groups, so it is given no formula mark.
        add("w3_formula", config_system::selector_reg(k, 3), Kind::byte, range(0, config_system::w3_formula_max));
    }
    for (int p = 1; p <= point_count; ++p) {
        start(Tab::point_configuration, "point_configuration." + std::to_string(p) + ".", p);
        packed("thermometer", config_system::type_sensors(p), thermometer_bits);
        // Stored as the weight times 1000; positive makes the float refusal require a value above
        // 0.
        Field& weight = single("pulse_weight_x1000", config_system::weight_impulse(p));
        weight.times = 1000;
        weight.positive = true;  // pulses per litre
        packed("pressure_sensor", config_system::minimum_sensors(p), pressure_sensor_bits);
        packed("connected", config_system::enabled_sensors(p), connected_bits);
    }

    // Abnormal situations, in the order the tab writes each heat system.
    using namespace warnings_situation;
    for (int h = 1; h <= heat_system_count; ++h) {
        start(Tab::situations, "situations." + std::to_string(h) + ".", h);
        // Resetting member and prefix names the flags at heat-system level, as in
        // "situations.2.enable_flags", even when they are added inside the situation loop.
        const auto add_flags = [&] {
            member = 0;
            prefix = "situations." + std::to_string(h) + ".";
            add("enable_flags", resolution(h), Kind::byte, one_of({0, 1, 16, 17}));
        };
        // Depending on the heat system, the flags are added either before situation 1 or right
        // after it.
        if (!enable_flags_after_first_situation(h)) add_flags();
        for (int s = 1; s <= situation_count; ++s) {
            const SituationRegisters reg = situation_registers(h, s);
            member = s;
            prefix = "situations." + std::to_string(h) + "." + std::to_string(s) + ".";
            add("condition_number", reg.at(condition_number), Kind::byte, parameter_number);
            add("comparison", reg.at(comparison), Kind::byte, range(comparison_base, comparison_base + 1));
            add("condition_second_number", reg.at(condition_second_number), Kind::byte, parameter_number);
            add("condition_operator", reg.at(condition_operator), Kind::byte, operator_code);
            // In heat system 1 the condition kind is set to zero before each value is written; see
            // write.
            add("condition_kind", reg.at(condition_kind), Kind::byte, kind_code).zero_first = h == 1;
            single("condition_constant", reg.condition_constant);
            add("reaction_number", reg.at(reaction_number), Kind::byte, parameter_number);
            add("reaction_second_number", reg.at(reaction_second_number), Kind::byte, parameter_number);
            add("reaction_operator", reg.at(reaction_operator), Kind::byte, operator_code);
            const auto kind = [&] {
                // Reaction kinds are zeroed first only in situations 1 and 2 of heat system 1.
                add("reaction_kind", reg.at(reaction_kind), Kind::byte, kind_code).zero_first = h == 1 && s < 3;
            };
            // Whether the constant comes before the kind depends on the heat system and situation.
            if (reaction_constant_before_kind(h, s)) {
                single("reaction_constant", reg.reaction_constant);
                kind();
            } else {
                kind();
                single("reaction_constant", reg.reaction_constant);
            }
            if (enable_flags_after_first_situation(h) && s == 1) add_flags();
        }
    }

    // Discrete output, in the order the tab writes it.
    start(Tab::discrete_output, "discrete_output.");
    // The signal type comes first, and the action refusals read it through the Lookup, so a
    // changed type changes which action codes pass.
    add("signal_type", discrete_exit::type_signal_reg, Kind::byte, range(0, discrete_exit::type_signal_count - 1));
    std::vector<long long> parameter_codes;
    for (int value = 0; value < discrete_exit::param_count; ++value)
        parameter_codes.push_back(discrete_exit::param_code(value));
    // param_code of 0 to 5 gives 1, 2, 3, 5, 6, 7, so code 4 is refused.
    add("parameter", discrete_exit::param_reg, Kind::byte, one_of(parameter_codes));
    add("index_1", discrete_exit::index_1_reg, Kind::byte, range(0, 255));
    add("action_1", discrete_exit::action_reg, Kind::byte,
        action_codes(discrete_exit::action_code, discrete_exit::action_count));
    // With signal type 0 the second action accepts codes 0 to 3; with types 1 and 2 it accepts 4
    // to 7.
    add("action_2", discrete_exit::action2_reg, Kind::byte,
        action_codes(discrete_exit::action2_code, discrete_exit::action2_count));
    add("index_2", discrete_exit::index_2_reg, Kind::byte, range(0, 255));
    single("coefficient", discrete_exit::coe_reg);

    // Device parameters but the bus address and rate (which would cut the link) and the clock, serial number and
    // journal (the meter's own, not settings to copy).
    start(Tab::device, "device.");
    add("reply_delay_ms", system_settings::delay_reg, Kind::byte, range(0, 255));
    // rules_tc has five entries, so the accepted range is 0 to 4.
    add("summer_rule", system_settings::rule_tc_reg, Kind::byte,
        range(0, static_cast<long long>(system_settings::rules_tc.size()) - 1));
    single("ns0_coefficient", system_settings::ns0_reg);
    return out;
}

}  // namespace

// A missing bit name is a programming error, which is why it throws logic_error instead of
// returning a refusal.
const BitField& Field::bit(std::string_view bit_name) const {
    for (const BitField& b : bits)
        if (bit_name == b.name) return b;
    throw std::logic_error("no bit field " + std::string(bit_name) + " in " + name);
}

// The table is built on the first call and never changes afterwards, so pointers and references
// into it stay valid for the rest of the run.
const std::vector<Field>& fields() {
    static const std::vector<Field> all = build();
    return all;
}

// A linear search by full name, such as "channels.3.temperature_daily"; returns nullptr when
// nothing matches.
const Field* find(std::string_view name) {
    for (const Field& field : fields())
        if (field.name == name) return &field;
    return nullptr;
}

// Returns the fields of one tab instance in build order; for situations this includes every
// situation's members together with the enable flags.
std::vector<const Field*> command_fields(Tab tab, int instance) {
    std::vector<const Field*> out;
    for (const Field& field : fields())
        if (field.tab == tab && field.instance == instance) out.push_back(&field);
    return out;
}

// Matches by key and member rather than by full name, e.g. field(Tab::situations, 2, "comparison",
// 3).
const Field& field(Tab tab, int instance, std::string_view key, int member) {
    for (const Field& f : fields())
        if (f.tab == tab && f.instance == instance && f.member == member && f.key == key) return f;
    throw std::logic_error("no setting " + std::string(key));
}

int cell_count(Kind kind) { return kind == Kind::single ? 2 : 1; }

// Fields with w 0 pass through in place. Channel fields are skipped where they stand and emitted
// behind their selector, in the order written_groups gives for the formula the callback returns
// for k and w. When unused is set, the groups that formula leaves out follow. For example, formula
// 3 yields the selector, M1, H1, H2, then M2 if unused is set. A channel field reaches the output
// only through a selector among rows.
std::vector<const Field*> write_order(const std::vector<const Field*>& rows,
                                      const std::function<int(int k, int w)>& formula, bool unused) {
    std::vector<const Field*> out;
    for (const Field* field : rows) {
        if (field->formula.w == 0) out.push_back(field);
        if (field->formula.w == 0 || field->formula.group >= 0) continue;
        out.push_back(field);
        std::vector<config_system::Group> groups =
            config_system::written_groups(formula(field->formula.k, field->formula.w));
        if (unused)
            for (config_system::Group group :
                 {config_system::M1, config_system::H1, config_system::M2, config_system::H2})
                if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        for (config_system::Group group : groups)
            for (const Field* other : rows)
                if (other->formula.k == field->formula.k && other->formula.w == field->formula.w &&
                    other->formula.group == group)
                    out.push_back(other);
    }
    return out;
}

// Orders the whole table, leaving unused at its declared default.
std::vector<const Field*> write_order(const std::function<int(int k, int w)>& formula) {
    std::vector<const Field*> all;
    for (const Field& field : fields()) all.push_back(&field);
    return write_order(all, formula);
}

// For a packed field, the value must be a byte, each part must lie within its range, and no bit
// may be set outside the fields; otherwise the layout is returned. For example, flow2_inversion
// with 3 has a part of 1 but leaves bit 0 in rest, so it returns "inverted 0-1 << 1". A value that
// passes goes on to the field's own refuse, if it has one; an empty result means accepted.
std::string refusal(const Field& field, long long value, const Lookup& others) {
    if (!field.bits.empty()) {
        long long rest = value;
        std::string layout;
        bool fits = value >= 0 && value <= 0xFF;
        for (const BitField& b : field.bits) {
            const long long part = b.of(value);
            fits = fits && part >= b.low && part <= b.high;
            rest &= ~(((1LL << b.width) - 1) << b.shift);
            layout += std::string(layout.empty() ? "" : " | ") + b.name + " " + std::to_string(b.low) + "-" +
                      std::to_string(b.high) + (b.shift ? " << " + std::to_string(b.shift) : std::string());
        }
        if (!fits || rest != 0) return layout;
    }
    return field.refuse ? field.refuse(value, others) : std::string();
}

// Positivity is tested after rounding to float, so 1e-50, which becomes 0, is refused as not above
// 0.
std::string refusal(const Field& field, double single) {
    if (!std::isfinite(single) || std::fabs(single) > std::numeric_limits<float>::max())
        return "a finite number within the meter's single precision";
    if (field.positive && !(static_cast<float>(single) > 0)) return "above 0";
    return {};
}

// Values go to the bit fields in order: missing ones leave their bits at 0, extra ones are
// dropped, and each is masked to its width, so 5 in a 2-bit field stores 1. For the thermometer
// byte, {1, 2, 3} packs to 1 + 4 + 48 = 53.
long long pack(const Field& field, std::initializer_list<long long> values) {
    long long out = 0;
    auto value = values.begin();
    for (const BitField& b : field.bits) {
        if (value == values.end()) break;
        out |= (*value++ & ((1LL << b.width) - 1)) << b.shift;
    }
    return out;
}

// A float comes back as the entry's cells; every other kind reads one value, cut to a 16-bit word
// with a count of 1.
std::optional<RegisterCells> read(const Field& field) {
    if (field.kind == Kind::single) {
        const TextReading reading = read_entry(field.reference, format_float9);
        if (!reading.ok()) return std::nullopt;
        return reading.cells();
    }
    const auto value = read_discrete(field.reference);
    if (!value) return std::nullopt;
    return RegisterCells{{static_cast<std::uint16_t>(*value), 0}, 1};
}

WriteResult write(const Field& field, const RegisterCells& cells, bool all_bits) {
    // A failed zero does not keep the value back, as a tab's command goes on after a refused write; it still fails.
    const WriteResult zero = field.zero_first ? write_discrete(0, field.reference) : WriteResult::ok;
    // The result stays invalid only if the kind matches no case.
    WriteResult value = WriteResult::invalid;
    switch (field.kind) {
    case Kind::byte:
        // all_bits sends the full word; otherwise the byte write is used.
        value = all_bits ? write_discrete_16(cells.words[0], field.reference)
                         : write_discrete(cells.words[0], field.reference);
        break;
    case Kind::word: value = write_discrete_16(cells.words[0], field.reference); break;
    case Kind::single: value = write_cells(cells, field.reference); break;
    }
    // A failed value write is reported first; if the value was written, a failed zero is still
    // returned.
    return value != WriteResult::ok ? value : zero;
}

// These registers are only reported: they are not in fields(), so they are never checked or
// written.
const std::vector<Fact>& facts() {
    static const std::vector<Fact> all = {
        {"serial_number", system_settings::serialnumber_reg, Fact::Kind::signed_pair},
        {"firmware_crc", system_settings::crc_reg, Fact::Kind::hex_word},
        {"journal_last_entry", system_settings::journal_reg, Fact::Kind::word},
    };
    return all;
}

}  // namespace tamris::settings
