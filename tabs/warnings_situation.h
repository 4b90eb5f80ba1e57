// The abnormal situations tab: for each heat system, the enable flags of situation 0 and the condition and
// reaction of situations 1 to 3.
//
// One set of fields serves all three heat-system sub-tabs: the view is rebuilt on every sub-tab switch over the
// same text variables, and the selected sub-tab alone decides which heat system a read or a write uses. So what
// was read from one heat system can be written into another.
#pragma once
#include <QStringList>
#include <array>

#include "link/families.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QTabWidget;

namespace tamris::ui {
class SettingsCommand;
class SubTabs;
}  // namespace tamris::ui

namespace warnings_situation {

inline constexpr int situation_count = 3;  // situations 1 to 3; situation 0 has only its enable flags

// Enable flags of situation 0: bit 0 its condition, bit 4 its reaction.
inline constexpr tamris::RegisterFamily resolution = tamris::heat_system(400224, 1);
inline constexpr int resolution1_reg = resolution(1), resolution2_reg = resolution(2), resolution3_reg = resolution(3);

// Each situation S of heat system H is a block of ten holding registers in the heat system's block of 41, after
// the eleven formula registers, and two float pairs among the heat system's twelve constant registers.
constexpr int situation_block(int heat_system, int situation) {
    return tamris::heat_system(400023, 41)(heat_system) + 10 * (situation - 1);
}
constexpr int condition_constant(int heat_system, int situation) {
    return tamris::heat_system(449189, 12)(heat_system) + 4 * (situation - 1);
}

// Offsets within a situation block. Offset 7 belongs to the device: it is neither shown nor written.
enum Offset : int {
    condition_kind = 0,
    condition_number = 1,
    comparison = 2,
    condition_second_number = 3,
    condition_operator = 4,
    reaction_kind = 5,
    reaction_number = 6,
    device_own = 7,
    reaction_second_number = 8,
    reaction_operator = 9,
};

struct SituationRegisters {
    int block;               // offset 0
    int condition_constant;  // float pair
    int reaction_constant;   // float pair, two registers after the condition's
    constexpr int at(Offset offset) const { return block + offset; }
};
constexpr SituationRegisters situation_registers(int heat_system, int situation) {
    return {situation_block(heat_system, situation), condition_constant(heat_system, situation),
            condition_constant(heat_system, situation) + 2};
}

// The register names, one per stored value (the other fields of a mirror group name the same register):
// warning_S_condition_reg_H is offset 0 of situation S in heat system H, and so on.
#define TAMRIS_SITUATION_REGISTERS(s, h)                                                                  \
    inline constexpr int warning_##s##_condition_reg_##h = situation_registers(h, s).at(condition_kind);  \
    inline constexpr int warning_##s##_2_reg_##h = situation_registers(h, s).at(condition_number);        \
    inline constexpr int warning_##s##_3_reg_##h = situation_registers(h, s).at(comparison);              \
    inline constexpr int warning_##s##_8_reg_##h = situation_registers(h, s).at(condition_second_number); \
    inline constexpr int warning_##s##_9_reg_##h = situation_registers(h, s).at(condition_operator);      \
    inline constexpr int warning_##s##_reaction_reg_##h = situation_registers(h, s).at(reaction_kind);    \
    inline constexpr int reaction_##s##_2_reg_##h = situation_registers(h, s).at(reaction_number);        \
    inline constexpr int reaction_##s##_9_reg_##h = situation_registers(h, s).at(reaction_second_number); \
    inline constexpr int reaction_##s##_10_reg_##h = situation_registers(h, s).at(reaction_operator);     \
    inline constexpr int warning_##s##_10_reg_##h = situation_registers(h, s).condition_constant;         \
    inline constexpr int reaction_##s##_4_reg_##h = situation_registers(h, s).reaction_constant;
TAMRIS_SITUATION_REGISTERS(1, 1)
TAMRIS_SITUATION_REGISTERS(2, 1)
TAMRIS_SITUATION_REGISTERS(3, 1)
TAMRIS_SITUATION_REGISTERS(1, 2)
TAMRIS_SITUATION_REGISTERS(2, 2)
TAMRIS_SITUATION_REGISTERS(3, 2)
TAMRIS_SITUATION_REGISTERS(1, 3)
TAMRIS_SITUATION_REGISTERS(2, 3)
TAMRIS_SITUATION_REGISTERS(3, 3)
#undef TAMRIS_SITUATION_REGISTERS

// Choice lists: the stored code is the index plus kind_base, comparison_base or operator_base.
inline const QStringList warning_1_1_list = {QStringLiteral("Qm"), QStringLiteral("T"), QStringLiteral("P")};
inline const QStringList warning_1_2_list = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                             QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                             QStringLiteral("6")};
inline const QStringList warning_1_3_list = {QStringLiteral("<"), QStringLiteral(">")};
inline const QStringList warning_1_9_list = {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"),
                                             QStringLiteral("/")};
inline constexpr int kind_base = 1, comparison_base = 2, operator_base = 4;
// Mode 2 with no operator chosen is stored as this operator code.
inline constexpr int no_operator = 3;

// Fields that show one stored value, by field number; the fields of no group are written on their own.
inline constexpr int group_end = 0;
using Group = std::array<int, 4>;  // field numbers, ended by group_end
inline constexpr std::array<Group, 4> condition_groups = {
    {{1, 4, 7, group_end}, {2, 5, group_end}, {3, 6, group_end}, {10, 11, group_end}}};
inline constexpr std::array<Group, 3> reaction_groups = {{{1, 5, 8, group_end}, {2, 6, group_end}, {4, 11, group_end}}};

}  // namespace warnings_situation

class Tab3 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab3(int index, QWidget* parent = nullptr);

    void readwarning();
    void writewarning();
    // Attaches the mirror handlers; run once by the entry point after the window is built.
    void observeFields() override;

    // Mirror handlers: every other field of the group of condition (reaction) field `field` of situation
    // `situation` takes its text.
    void change_textvariable_warning(int situation, int field);
    void change_textvariable_reaction(int situation, int field);

    QTabWidget* notebook_warning = nullptr;  // "Теплосистема 1" to "Теплосистема 3"
    QWidget* cont_warning() const;           // the content of the selected sub-tab

private:
    struct Situation {
        // Indexed by field number; condition 1 to 11, reaction 1, 2, 4, 5, 6, 8, 9, 10, 11 (3 and 7 are labels).
        std::array<tamris::ui::TextVariable*, 12> warning{};
        std::array<tamris::ui::TextVariable*, 12> reaction{};
        tamris::ui::TextVariable* condition_mode = nullptr;  // 0 "Не задано", 1 first row, 2 second row
        tamris::ui::TextVariable* reaction_mode = nullptr;   // 0 "Отказ", 1 first row, 2 second row
    };

    QWidget* create_base_notebook_warning(int index);
    QWidget* buildSituation(int situation, QWidget* parent);
    int selectedHeatSystem() const;
    void clearFields();
    bool readSituation(tamris::ui::SettingsCommand& command, int heat_system, int situation);
    bool writeCondition(tamris::ui::SettingsCommand& command, int heat_system, int situation);
    bool writeReaction(tamris::ui::SettingsCommand& command, int heat_system, int situation);
    void writeEnableFlags(tamris::ui::SettingsCommand& command, int heat_system);

    tamris::ui::TextVariable* textvariable_read_warning;
    tamris::ui::TextVariable* textvariable_write_warning;
    tamris::ui::TextVariable* enabled1;
    tamris::ui::TextVariable* enabled2;
    std::array<Situation, warnings_situation::situation_count> situations_{};
    tamris::ui::SubTabs* sub_tabs_ = nullptr;
    bool observing_ = false;
};
