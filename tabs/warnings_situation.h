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
#include "settings/situations.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QTabWidget;

namespace tamris::settings {
struct Field;
}
namespace tamris::ui {
class SettingsCommand;
class SubTabs;
}  // namespace tamris::ui

namespace warnings_situation {

// Choice lists: the stored code is the index plus kind_base, comparison_base or operator_base.
inline const QStringList warning_1_1_list = {QStringLiteral("Qm"), QStringLiteral("T"), QStringLiteral("P")};
inline const QStringList warning_1_2_list = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                             QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                             QStringLiteral("6")};
inline const QStringList warning_1_3_list = {QStringLiteral("<"), QStringLiteral(">")};
inline const QStringList warning_1_9_list = {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"),
                                             QStringLiteral("/")};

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
    bool writeRow(tamris::ui::SettingsCommand& command, const tamris::settings::Field& row);

    tamris::ui::TextVariable* textvariable_read_warning;
    tamris::ui::TextVariable* textvariable_write_warning;
    tamris::ui::TextVariable* enabled1;
    tamris::ui::TextVariable* enabled2;
    std::array<Situation, warnings_situation::situation_count> situations_{};
    tamris::ui::SubTabs* sub_tabs_ = nullptr;
    bool observing_ = false;
};
