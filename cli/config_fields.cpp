/*
 * Builds, once, the table of named settings that the config commands work from. Each entry pairs a
 * name with a register reference, a storage kind and an optional refusal rule, which returns an
 * empty text for an acceptable value or else a text naming what is accepted. build() appends the
 * fields tab by tab in the order the tabs write them. config_fields() keeps that list in a
 * function-local static that is never changed, so pointers handed out by find_field and
 * write_order stay valid. write_order reorders only the heat-formula channel fields, and rules
 * that depend on other fields read them through a FieldLookup.
 */
#include "cli/config_fields.h"

#include <algorithm>
#include <initializer_list>

#include "link/families.h"
#include "settings/channel_settings.h"
#include "settings/device_parameters.h"
#include "settings/discrete_output.h"
#include "settings/heat_formulas.h"
#include "settings/point_settings.h"
#include "settings/situations.h"
#include "settings/system_configuration.h"

namespace tamris::cli {

namespace {

using Refuse = std::function<std::string(long long, const FieldLookup&)>;

// For example {0, 2} gives "one of 0, 2"; an empty list gives just "one of ".
std::string list_text(const std::vector<long long>& values) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out;
}

// Inclusive at both ends: range(0, 6) accepts 6 and refuses 7 with the text "0 to 6".
Refuse range(long long low, long long high) {
    return [low, high](long long v, const FieldLookup&) {
        return v >= low && v <= high ? std::string() : std::to_string(low) + " to " + std::to_string(high);
    };
}

// The list is captured by value inside the rule, and the refusal text names the values in the
// order given.
Refuse one_of(std::vector<long long> values) {
    return [values](long long v, const FieldLookup&) {
        return std::find(values.begin(), values.end(), v) != values.end() ? std::string() : list_text(values);
    };
}

// The predicate sees only the value, never other fields, and every refusal gets the same fixed
// text.
Refuse rule(bool (*ok)(long long), std::string text) {
    return [ok, text](long long v, const FieldLookup&) { return ok(v) ? std::string() : text; };
}

// Shared rules, copied into each field that uses them.
const Refuse byte_any = range(0, 255);
const Refuse channel_number = range(0, config_system::formula_channel_max);
const Refuse parameter_number = range(0, 6);
const Refuse operator_code = one_of({0, 3, 4, 5, 6, 7});
const Refuse kind_code = range(0, 3);

// The discrete output's actions are coded by signal type; a type the device holds above 2 codes as "Не задан".
int signal_type(const FieldLookup& others) {
    const auto type = others("discrete_output.signal_type");
    return type && *type >= 1 && *type <= 2 ? static_cast<int>(*type) : 0;
}
// The accepted set is rebuilt on every check from the signal type the lookup reports. It holds
// code(value, type) for value 0 to count-1, sorted and deduplicated because several values may
// share a code. A refusal therefore names both the set and the type it was built for.
Refuse action_codes(int (*code)(int, int), int count) {
    return [code, count](long long v, const FieldLookup& others) {
        const int type = signal_type(others);
        std::vector<long long> codes;
        for (int value = 0; value < count; ++value) codes.push_back(code(value, type));
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        if (std::find(codes.begin(), codes.end(), v) != codes.end()) return std::string();
        return list_text(codes) + " with signal type " + std::to_string(type);
    };
}

// add leaves formula at its default (w 0, group -1), which write_order treats as a plain field.
// The heat-formula loop marks its fields right after each add, through out.back().
std::vector<FieldSpec> build() {
    std::vector<FieldSpec> out;
    const auto add = [&](std::string name, int reference, FieldKind kind, Refuse refuse = {}) {
        out.push_back({std::move(name), reference, kind, std::move(refuse), {}});
    };
    // Floats get no refusal rule here.
    const auto single = [&](std::string name, int reference) { add(std::move(name), reference, FieldKind::single); };

    // Points tab: each point's corrections (the current ones in amperes, as stored), then the filter settings.
    for (int p = 1; p <= point_count; ++p) {
        // Points count from 1, giving names such as "points.1.mult_r".
        const std::string at = "points." + std::to_string(p) + ".";
        single(at + "mult_r", points::mult_rpoint(p));
        single(at + "add_r", points::add_rpoint(p));
        single(at + "mult_i", points::mult_ipoint(p));
        single(at + "add_i", points::add_ipoint(p));
    }
    add("filter.resistance", points::settings_exp_reg, FieldKind::byte, byte_any);
    add("filter.current", points::settings_exp_current_reg, FieldKind::byte, byte_any);
    // Only 0 and 2 are accepted.
    add("filter.flow2_inversion", points::signal_inversion_reg, FieldKind::byte, one_of({0, 2}));

    // Channels tab: each channel's twelve parameters in the order the tab writes them.
    for (int c = 0; c < channel_count; ++c) {
        // Channels count from 0, unlike points and heat systems.
        const std::string at = "channels." + std::to_string(c) + ".";
        single(at + "contract_flow", channels::consamption_contract(c));
        single(at + "contract_temperature", channels::temp_contract(c));
        single(at + "contract_pressure", channels::pressure_contract(c));
        single(at + "temperature_hourly", channels::temp_hour(c));
        single(at + "temperature_daily", channels::temp_day(c));
        single(at + "temperature_monthly", channels::temp_month(c));
        single(at + "pressure_hourly", channels::pressure_hour(c));
        single(at + "pressure_daily", channels::pressure_day(c));
        single(at + "pressure_monthly", channels::pressure_month(c));
        single(at + "weight_hourly", channels::koe_hour(c));
        single(at + "weight_daily", channels::koe_day(c));
        single(at + "weight_monthly", channels::koe_month(c));
    }

    // System configuration: channel sources (temperature point in bits 0-3, pressure point in bits 4-7), total heat,
    // heat formulas, point configuration.
    for (int c = 0; c < channel_count; ++c)
        add("channel_sources." + std::to_string(c), config_system::point_source(c), FieldKind::byte, byte_any);
    // The only word field in the list: all 16 bits, 0 to 4.
    add("total_heat.formula", config_system::Checkbutton_summa_reg, FieldKind::word, range(0, 4));
    for (int k = 1; k <= heat_system_count; ++k) {
        const std::string at = "heat_systems." + std::to_string(k) + ".";
        for (int w = 1; w <= 2; ++w) {
            const std::string f = at + "w" + std::to_string(w) + "_";
            add(f + "formula", config_system::selector_reg(k, w), FieldKind::byte,
                range(0, config_system::formula_max));
            // A selector has w set and group -1, which is what write_order takes as the start of a
            // formula block.
            out.back().formula = {k, w, -1};
            // Indexed by the Group value itself, so a name matches its register only while M1, H1,
            // M2, H2 are 0 to 3 in that order.
            const char* group_names[] = {"m1", "h1", "m2", "h2"};
            for (config_system::Group group :
                 {config_system::M1, config_system::H1, config_system::M2, config_system::H2}) {
                add(f + group_names[group], config_system::channel_reg(k, w, group), FieldKind::byte, channel_number);
                // The group mark lets write_order pull this channel out of list order and send it
                // after its selector.
                out.back().formula = {k, w, group};
            }
        }
        // W3 gets no formula mark (w stays 0), so it is sent where it stands in the list.
        add(at + "w3_formula", config_system::selector_reg(k, 3), FieldKind::byte,
            range(0, config_system::w3_formula_max));
    }
    for (int p = 1; p <= point_count; ++p) {
        // Thermometer example: 19 is type 1, W100 index 1, R0 index 1 and is accepted; 14 has W100
        // index 7 and is refused.
        const std::string at = "point_configuration." + std::to_string(p) + ".";
        // Type in bit 0, W100 index 0-3 in bits 1-3, R0 index 0-3 in bits 4-5.
        add(at + "thermometer", config_system::type_sensors(p), FieldKind::byte,
            rule([](long long v) { return v >= 0 && v < 64 && (v >> 1 & 7) <= 3; },
                 "type 0-1 | W100 index 0-3 << 1 | R0 index 0-3 << 4"));
        single(at + "pulse_weight_x1000", config_system::weight_impulse(p));
        // Type index 0-12 in bits 0-3, minimum code 1-2 in bits 4-5, maximum code 1-3 in bits 6-7.
        add(at + "pressure_sensor", config_system::minimum_sensors(p), FieldKind::byte,
            rule(
                [](long long v) {
                    // Example: 0x5C is type 12 with minimum code 1 and maximum code 1, so it is
                    // accepted. 0x0C has minimum code 0 and is refused.
                    return v >= 0 && v < 256 && (v & 15) <= 12 && (v >> 4 & 3) >= 1 && (v >> 4 & 3) <= 2 &&
                           (v >> 6 & 3) >= 1;
                },
                "type 0-12 | minimum code 1-2 << 4 | maximum code 1-3 << 6"));
        // Only bits 0, 2 and 4 may be set (mask 0x15): 5 (pressure and temperature) passes, while
        // 2 and any negative value are refused.
        add(at + "connected", config_system::enabled_sensors(p), FieldKind::byte,
            rule([](long long v) { return v >= 0 && (v & ~0x15LL) == 0; },
                 "pressure bit 0 | temperature bit 2 | flow bit 4"));
    }

    // Abnormal situations, in the order the tab writes each heat system.
    using namespace warnings_situation;
    for (int h = 1; h <= heat_system_count; ++h) {
        const std::string flags = "situations." + std::to_string(h) + ".enable_flags";
        // Bits 0 and 4 in any combination.
        const auto add_flags = [&] { add(flags, resolution(h), FieldKind::byte, one_of({0, 1, 16, 17})); };
        // A heat system's enable flags go either here, before its situations, or right after
        // situation 1 (below), depending on the heat system.
        if (!enable_flags_after_first_situation(h)) add_flags();
        for (int s = 1; s <= situation_count; ++s) {
            const SituationRegisters reg = situation_registers(h, s);
            const std::string at = "situations." + std::to_string(h) + "." + std::to_string(s) + ".";
            add(at + "condition_number", reg.at(condition_number), FieldKind::byte, parameter_number);
            // Only comparison_base or the value after it.
            add(at + "comparison", reg.at(comparison), FieldKind::byte, range(comparison_base, comparison_base + 1));
            add(at + "condition_second_number", reg.at(condition_second_number), FieldKind::byte, parameter_number);
            add(at + "condition_operator", reg.at(condition_operator), FieldKind::byte, operator_code);
            add(at + "condition_kind", reg.at(condition_kind), FieldKind::byte, kind_code);
            single(at + "condition_constant", reg.condition_constant);
            add(at + "reaction_number", reg.at(reaction_number), FieldKind::byte, parameter_number);
            add(at + "reaction_second_number", reg.at(reaction_second_number), FieldKind::byte, parameter_number);
            add(at + "reaction_operator", reg.at(reaction_operator), FieldKind::byte, operator_code);
            // The order of constant and kind varies per situation, so the load sends them as the
            // tab does.
            if (reaction_constant_before_kind(h, s)) {
                single(at + "reaction_constant", reg.reaction_constant);
                add(at + "reaction_kind", reg.at(reaction_kind), FieldKind::byte, kind_code);
            } else {
                add(at + "reaction_kind", reg.at(reaction_kind), FieldKind::byte, kind_code);
                single(at + "reaction_constant", reg.reaction_constant);
            }
            // For the heat systems that write their flags later, they come between situation 1 and
            // situation 2.
            if (enable_flags_after_first_situation(h) && s == 1) add_flags();
        }
    }

    // Discrete output, in the order the tab writes it.
    add("discrete_output.signal_type", discrete_exit::type_signal_reg, FieldKind::byte,
        range(0, discrete_exit::type_signal_count - 1));
    // The accepted codes come from param_code for each value below param_count; unlike the
    // actions, they do not depend on other fields.
    add("discrete_output.parameter", discrete_exit::param_reg, FieldKind::byte, [](long long v, const FieldLookup&) {
        std::vector<long long> codes;
        for (int value = 0; value < discrete_exit::param_count; ++value)
            codes.push_back(discrete_exit::param_code(value));
        return std::find(codes.begin(), codes.end(), v) != codes.end() ? std::string() : list_text(codes);
    });
    add("discrete_output.index_1", discrete_exit::index_1_reg, FieldKind::byte, byte_any);
    add("discrete_output.action_1", discrete_exit::action_reg, FieldKind::byte,
        action_codes(discrete_exit::action_code, discrete_exit::action_count));
    add("discrete_output.action_2", discrete_exit::action2_reg, FieldKind::byte,
        action_codes(discrete_exit::action2_code, discrete_exit::action2_count));
    add("discrete_output.index_2", discrete_exit::index_2_reg, FieldKind::byte, byte_any);
    single("discrete_output.coefficient", discrete_exit::coe_reg);

    // Device parameters but the bus address and rate (which would cut the link) and the clock, serial number and
    // journal (the meter's own, not settings to copy).
    add("device.reply_delay_ms", system_settings::delay_reg, FieldKind::byte, byte_any);
    // The rule index must name an entry of rules_tc.
    add("device.summer_rule", system_settings::rule_tc_reg, FieldKind::byte,
        range(0, static_cast<long long>(system_settings::rules_tc.size()) - 1));
    single("device.ns0_coefficient", system_settings::ns0_reg);
    return out;
}

}  // namespace

// Built on the first call. C++ runs the initialisation of a function-local static once, even under
// concurrent first calls.
const std::vector<FieldSpec>& config_fields() {
    static const std::vector<FieldSpec> fields = build();
    return fields;
}

// A linear search that returns the first field with this name, or nullptr for a name not in the
// list.
const FieldSpec* find_field(const std::string& name) {
    for (const FieldSpec& field : config_fields())
        if (field.name == name) return &field;
    return nullptr;
}

// Register cells a field occupies: two for a float pair, one for byte and word fields.
int cell_count(FieldKind kind) { return kind == FieldKind::single ? 2 : 1; }

// Fields with w 0 keep their list position. Channel fields (group >= 0) are skipped where they
// stand and sent after their selector instead.
std::vector<const FieldSpec*> write_order(const std::function<int(int k, int w)>& formula) {
    std::vector<const FieldSpec*> out;
    const auto& fields = config_fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldSpec& field = fields[i];
        if (field.formula.w == 0 || field.formula.group >= 0) {
            if (field.formula.w == 0) out.push_back(&field);
            continue;
        }
        // A formula's selector, then its channel groups in the order the formula writes them, the unused ones after.
        out.push_back(&field);
        // For example, if the formula writes {H1, M1}, the order becomes selector, h1, m1, then
        // the unused m2 and h2.
        std::vector<config_system::Group> groups =
            config_system::written_groups(formula(field.formula.k, field.formula.w));
        // Groups the formula does not write are appended in M1, H1, M2, H2 order, so every group's
        // field is still sent.
        for (config_system::Group group : {config_system::M1, config_system::H1, config_system::M2, config_system::H2})
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        // For each group, scans the whole list for the channel field with the same k, w and group.
        for (config_system::Group group : groups)
            for (const FieldSpec& other : fields)
                if (other.formula.k == field.formula.k && other.formula.w == field.formula.w &&
                    other.formula.group == group)
                    out.push_back(&other);
    }
    return out;
}

}  // namespace tamris::cli
