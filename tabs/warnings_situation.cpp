/*
 * Builds and drives the abnormal-situations tab over text variables that the constructor creates
 * once: two enable flags for situation 0, and for each situation a condition and a reaction, each
 * with numbered fields and a mode. Each sub-tab switch rebuilds widgets bound to those same
 * variables. readwarning clears the fields, reads the flag register and then each situation's code
 * registers, derives each half's mode and fills the choice fields. writewarning walks the schema's
 * rows for the selected heat system, and writeRow turns each row back into a code taken from a
 * field. Once observeFields has run, mirror keeps the fields of a group equal.
 */
#include "tabs/warnings_situation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <vector>

#include "link/config.h"
#include "link/registers.h"
#include "settings/schema.h"
#include "ui/accessible_names.h"
#include "ui/bind.h"
#include "ui/command.h"
#include "ui/field.h"
#include "ui/settings_command.h"
#include "ui/sub_tabs.h"
#include "ui/widgets.h"

using namespace warnings_situation;
using tamris::ui::Field;
using tamris::ui::named;
using tamris::ui::TextVariable;

namespace {

// The text of a constant field with nothing read. The constructor and clearFields give it to
// condition fields 10 and 11 and reaction fields 4 and 11; choice fields get an empty string.
const QString empty_constant = QStringLiteral("0.0000");

// Condition fields 10, 11 and reaction fields 4, 11 are constant entries; the others are choices.
bool is_constant(bool condition, int field) { return condition ? field >= 10 : field == 4 || field == 11; }

// Condition fields 1, 4 and 7 offer the kinds, 3 and 6 the comparisons and 9 the operators; 2, 5
// and 8 fall to the number list. Fields 10 and 11 also reach the default but are built as entries,
// since is_constant is checked first.
const QStringList& condition_choices(int field) {
    switch (field) {
    case 1:
    case 4:
    case 7: return warning_1_1_list;
    case 3:
    case 6: return warning_1_3_list;
    case 9: return warning_1_9_list;
    default: return warning_1_2_list;
    }
}

// The reaction has no comparison, so only the kind fields and the operator field 10 differ from
// the number list.
const QStringList& reaction_choices(int field) {
    switch (field) {
    case 1:
    case 5:
    case 8: return warning_1_1_list;
    case 10: return warning_1_9_list;
    default: return warning_1_2_list;
    }
}

// The field numbers that own a text variable. The reaction lacks 3 and 7, which situation_half
// shows as "=" labels, so those slots stay null.
constexpr std::array<int, 11> condition_fields = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<int, 9> reaction_fields = {1, 2, 4, 5, 6, 8, 9, 10, 11};

// The list entry `code − base` when there is one; the field stays empty otherwise.
std::optional<QString> choice(const QStringList& list, unsigned code, int base) {
    // Widened before subtracting, so a code below `base` gives a negative index and no entry
    // instead of wrapping around as unsigned.
    const long long index = static_cast<long long>(code) - base;
    if (index < 0 || index >= list.size()) return std::nullopt;
    return list[static_cast<int>(index)];
}

// A failed read (no code) or a code outside the list leaves the field as clearFields left it.
void show_choice(TextVariable* field, const QStringList& list, std::optional<unsigned> code, int base) {
    if (!code) return;
    if (const auto text = choice(list, *code, base)) field->set(*text);
}

// A kind above 0 sets the half; an operator code of 3 or more puts it in the second row.
int mode_of(unsigned kind, std::optional<unsigned> operator_code) {
    // Kind 0 means mode 0 whatever the operator. A missing operator code counts as 0, which
    // readSituation allows only when the kind is 0.
    if (kind == 0) return 0;
    return operator_code.value_or(0) >= no_operator ? 2 : 1;
}

// What offset 4 or 9 stores: an operator only in mode 2.
int operator_code(int mode, const TextVariable* field) {
    if (mode != 2) return 0;
    // An operator text not in the list, such as an empty field, stores no_operator in mode 2.
    // Modes 0 and 1 always store 0.
    const int index = warning_1_9_list.indexOf(field->get());
    return index < 0 ? no_operator : operator_base + index;
}

// What offset 0 or 5 stores: the kind only in modes 1 and 2, else "not set".
int kind_code(int mode, const TextVariable* field) {
    // The kind text is looked up in every mode but used only in modes 1 and 2. A text not in the
    // list also stores 0.
    const int index = warning_1_1_list.indexOf(field->get());
    return (mode == 1 || mode == 2) && index >= 0 ? kind_base + index : 0;
}

// The mode variable holds the row number that the selected radio button wrote. toInt gives 0 for
// any other text.
int mode_value(const TextVariable* mode) { return mode->get().toInt(); }

// The condition or the reaction of a situation.
struct Half {
    // buildSituation holds one static Half per side, shared by every situation. rows[0] stays
    // empty because mode 0 shows only the `unset` label.
    const char* title;
    const char* name;        // of the frame and the mode's radio buttons
    const char* field_name;  // of the fields
    const char* unset;       // the text of mode 0
    const char* spoken;      // the half as a screen reader names its rows: "Ситуация 2, условие 1"
    bool condition;
    std::array<std::vector<int>, 3> rows;  // field numbers, by mode
    std::array<const char*, 12> roles;     // by field number: what a field is, since the rows have no labels
};

// A radio button a mode, each followed by its row of fields.
QGroupBox* situation_half(QWidget* parent, int situation, const Half& half, TextVariable& mode,
                          const std::array<TextVariable*, 12>& fields) {
    auto* frame = new QGroupBox(QString::fromUtf8(half.title), parent);
    frame->setObjectName(QLatin1String(half.name) + QString::number(situation));
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(4);
    // Each of the three radio buttons gets this name followed by its row, 0 to 2.
    const QString mode_name = QStringLiteral("Checkbutton_warning_%1_%2").arg(situation).arg(QLatin1String(half.name));
    const auto field_widget = [&](int field) -> QWidget* {
        // The reaction's fields 3 and 7 have no text variable, so they must become labels before
        // `fields[field]` is dereferenced.
        if (!half.condition && (field == 3 || field == 7)) return new QLabel(QStringLiteral("="), frame);
        const QString name = QStringLiteral("%1_%2_%3").arg(QLatin1String(half.field_name)).arg(situation).arg(field);
        if (is_constant(half.condition, field)) return named(tamris::ui::entry(frame, 7, *fields[field]), name);
        const QStringList& choices = half.condition ? condition_choices(field) : reaction_choices(field);
        return named(tamris::ui::choice_box(frame, choices, 7, *fields[field]), name);
    };
    // For situation 2, "Ситуация %1, условие" becomes "Ситуация 2, условие".
    const QString spoken = QString::fromUtf8(half.spoken).arg(situation);
    for (int row = 0; row < 3; ++row) {
        auto* radio = new QRadioButton(frame);
        radio->setObjectName(QStringLiteral("%1_%2").arg(mode_name).arg(row));
        // Selecting a row stores its number as text in `mode`, which mode_value reads back when
        // writing.
        tamris::ui::bind_radio(radio, mode, QString::number(row));
        grid->addWidget(radio, row, 0);
        // Row 0 has no fields: the "unset" label spans three columns and gives the radio its
        // spoken name.
        if (row == 0) {
            auto* unset = new QLabel(QString::fromUtf8(half.unset), frame);
            tamris::ui::label_for(unset, radio, spoken);
            grid->addWidget(unset, 0, 1, 1, 3);
            continue;
        }
        // The mode button has no text: it is the row, and each field is named within it.
        const QString row_name = QStringLiteral("%1 %2").arg(spoken).arg(row);
        radio->setAccessibleName(row_name);
        int column = 1;
        for (int field : half.rows[row]) {
            QWidget* input = field_widget(field);
            // Fields with a null role, such as the reaction's "=" labels, get no accessible name.
            if (half.roles[field] != nullptr) tamris::ui::name(input, row_name, QString::fromUtf8(half.roles[field]));
            // Columns start at 1, after the radio. The condition's second row has seven fields and
            // fills columns 1 to 7.
            grid->addWidget(input, row, column++);
        }
    }
    // Column 8, past the widest row, takes the spare width, so the fields stay packed to the left.
    grid->setColumnStretch(8, 1);
    return frame;
}

}  // namespace

Tab3::Tab3(int index, QWidget* parent) : TabFrame(index, parent) {
    textvariable_read_warning = commandVariable(QStringLiteral("Прочитать"));
    textvariable_write_warning = commandVariable(QStringLiteral("Записать"));
    enabled1 = new TextVariable(QStringLiteral("0"), this);
    enabled2 = new TextVariable(QStringLiteral("0"), this);
    // The variables are parented to the tab, not to a view, so they outlive every rebuilt sub-tab.
    for (Situation& situation : situations_) {
        for (int field : condition_fields)
            situation.warning[field] = new TextVariable(is_constant(true, field) ? empty_constant : QString(), this);
        for (int field : reaction_fields)
            situation.reaction[field] = new TextVariable(is_constant(false, field) ? empty_constant : QString(), this);
        situation.condition_mode = new TextVariable(QStringLiteral("0"), this);
        situation.reaction_mode = new TextVariable(QStringLiteral("0"), this);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    notebook_warning = new QTabWidget;
    notebook_warning->setObjectName(QStringLiteral("notebook_warning"));
    layout->addWidget(notebook_warning);
    // The view comes and goes with the sub-tab; the variables above stay, so a switch keeps every value.
    sub_tabs_ = new tamris::ui::SubTabs(
        notebook_warning,
        {QStringLiteral("Теплосистема 1"), QStringLiteral("Теплосистема 2"), QStringLiteral("Теплосистема 3")},
        [this](int page) { return create_base_notebook_warning(page); });
}

// The widget that SubTabs built for the selected sub-tab.
QWidget* Tab3::cont_warning() const { return sub_tabs_->view(); }

// Sub-tab index 0 to 2 gives heat system 1 to 3. Read and write use it at the moment they run.
int Tab3::selectedHeatSystem() const { return sub_tabs_->index() + 1; }

// SubTabs calls this each time it builds the view of sub-tab `index`; the new widget is parented
// to that page.
QWidget* Tab3::create_base_notebook_warning(int index) {
    config::flag_notebook_warning = 1;
    auto* cont = new QWidget(notebook_warning->widget(index));
    cont->setObjectName(QStringLiteral("cont_warning"));
    auto* column = new QVBoxLayout(cont);
    column->setContentsMargins(6, 6, 6, 6);

    auto* read = tamris::ui::command_button(cont, QStringLiteral("readwarning"), *textvariable_read_warning,
                                            [this] { readwarning(); });
    auto* write = tamris::ui::command_button(cont, QStringLiteral("writewarning"), *textvariable_write_warning,
                                             [this] { writewarning(); });
    column->addLayout(tamris::ui::packed(new QHBoxLayout, {read, write}));

    auto* zero = new QGroupBox(QStringLiteral("Нештатная ситуация 0"), cont);
    zero->setObjectName(QStringLiteral("situation0"));
    auto* checks = new QVBoxLayout(zero);
    auto* condition =
        new QCheckBox(QStringLiteral("Разрешение условия (Qп < Qо < Qп*Кпр, см. Параметры прибора)"), zero);
    auto* reaction = new QCheckBox(QStringLiteral("Разрешение реакции"), zero);
    condition->setObjectName(QStringLiteral("enabled1"));
    reaction->setObjectName(QStringLiteral("enabled2"));
    // The check boxes follow enabled1 and enabled2, which readwarning sets to "0" or "1" and
    // writeRow tests against "1".
    tamris::ui::bind_check(condition, *enabled1);
    tamris::ui::bind_check(reaction, *enabled2);
    checks->addWidget(condition);
    checks->addWidget(reaction);
    auto* zero_row = new QHBoxLayout;
    zero_row->addWidget(zero);
    zero_row->addStretch();
    column->addLayout(zero_row);

    // Each situation frame sits in its own row with a stretch after it, so it keeps its natural
    // width.
    for (int situation = 1; situation <= situation_count; ++situation) {
        auto* row = new QHBoxLayout;
        row->addWidget(buildSituation(situation, cont));
        row->addStretch();
        column->addLayout(row);
    }
    column->addStretch();
    return cont;
}

QWidget* Tab3::buildSituation(int situation, QWidget* parent) {
    // Situations are numbered from 1; situations_ is indexed from 0.
    Situation& fields = situations_[situation - 1];
    auto* frame = new QGroupBox(QStringLiteral("Нештатная ситуация %1").arg(situation), parent);
    frame->setObjectName(QStringLiteral("situation%1").arg(situation));
    auto* halves = new QHBoxLayout(frame);
    // Row 1 of the condition reads like "T 2 > 95.0000", row 2 like "T 1 < T 2 + 3.0000"; reaction fields 3 and 7
    // are the "=" between its sides.
    static const Half condition{
        "Условие",
        "condition",
        "warning",
        "Не задано",
        "Ситуация %1, условие",
        true,
        {{{}, {1, 2, 3, 10}, {4, 5, 6, 7, 8, 9, 11}}},
        {nullptr, "параметр", "номер параметра", "сравнение", "параметр", "номер параметра", "сравнение",
         "второй параметр", "номер второго параметра", "операция", "константа", "константа"}};
    static const Half reaction{
        "Реакция",
        "reaction",
        "reaction",
        "Отказ",
        "Ситуация %1, реакция",
        false,
        {{{}, {1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11}}},
        {nullptr, "параметр", "номер параметра", nullptr, "константа", "параметр", "номер параметра", nullptr,
         "второй параметр", "номер второго параметра", "операция", "константа"}};
    // The halves bind to the situation's own mode variables and field arrays, so rebuilding the
    // view keeps every value.
    halves->addWidget(situation_half(frame, situation, condition, *fields.condition_mode, fields.warning));
    halves->addWidget(situation_half(frame, situation, reaction, *fields.reaction_mode, fields.reaction));
    return frame;
}

void Tab3::observeFields() {
    // A second call returns at once, so no variable gets two handlers and no change runs mirror
    // twice.
    if (observing_) return;
    observing_ = true;
    for (int situation = 1; situation <= situation_count; ++situation) {
        Situation& fields = situations_[situation - 1];
        // Only fields in a group get a handler; group_end entries are skipped, so the other fields
        // change alone.
        for (const Group& group : condition_groups)
            for (int field : group)
                if (field != group_end)
                    fields.warning[field]->observe([this, situation, field](const QString&, int) {
                        // The handler ignores the new text passed to it; mirror reads it back from
                        // the variable.
                        change_textvariable_warning(situation, field);
                    });
        for (const Group& group : reaction_groups)
            for (int field : group)
                if (field != group_end)
                    fields.reaction[field]->observe([this, situation, field](const QString&, int) {
                        change_textvariable_reaction(situation, field);
                    });
    }
}

namespace {

// Only fields that differ are written: each write runs that field's handler, which finds the group equal and
// stops, so the handlers never call each other for ever.
template <std::size_t N>
void mirror(const std::array<Group, N>& groups, const std::array<TextVariable*, 12>& fields, int field) {
    // The first group that holds `field` decides. A field in no group, such as condition field 8,
    // changes nothing. Setting condition field 4 to "T" sets fields 1 and 7 to "T"; their handlers
    // then find the group equal.
    for (const Group& group : groups) {
        if (std::find(group.begin(), group.end(), field) == group.end()) continue;
        const QString text = fields[field]->get();
        for (int other : group)
            if (other != group_end && other != field && fields[other]->get() != text) fields[other]->set(text);
        return;
    }
}

}  // namespace

void Tab3::change_textvariable_warning(int situation, int field) {
    mirror(condition_groups, situations_[situation - 1].warning, field);
}

void Tab3::change_textvariable_reaction(int situation, int field) {
    mirror(reaction_groups, situations_[situation - 1].reaction, field);
}

void Tab3::clearFields() {
    // The reset runs before each read, so a field whose value cannot be read keeps the default
    // text instead of another heat system's value.
    for (Situation& situation : situations_) {
        for (int field : condition_fields)
            Field(situation.warning[field]).setText(is_constant(true, field) ? empty_constant : QString());
        for (int field : reaction_fields)
            Field(situation.reaction[field]).setText(is_constant(false, field) ? empty_constant : QString());
    }
}

void Tab3::readwarning() {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_read_warning, ui::LiveStop{});
    clearFields();
    const int heat_system = selectedHeatSystem();
    // Bit 0 is the condition flag and bit 4 the reaction flag. A value of 17 gives "1" for both;
    // the write rebuilds the value from the same bits.
    const auto flags = read_discrete(resolution(heat_system));
    // If the flag register cannot be read, the read ends before any situation and finish is never
    // called.
    if (!command.command().track(flags.has_value())) return;
    enabled1->set(QString::number(*flags & 1));
    enabled2->set(QString::number((*flags & 16) >> 4));
    // The first situation that returns false stops the rest, and finish is skipped.
    for (int situation = 1; situation <= situation_count; ++situation)
        if (!readSituation(command, heat_system, situation)) return;
    // A number that could not be read left its field empty or "error": the read is then not done.
    command.finish();
}

// False when a register that decides the half's mode or coding could not be read: the read ends there.
bool Tab3::readSituation(tamris::ui::SettingsCommand& command, int heat_system, int situation) {
    using namespace tamris;
    ui::Command& status = command.command();
    const SituationRegisters reg = situation_registers(heat_system, situation);
    Situation& fields = situations_[situation - 1];
    // Each register read records its success on the command before its value is used.
    const auto read = [&](Offset offset) {
        const auto value = read_discrete(reg.at(offset));
        status.track(value.has_value());
        return value;
    };

    const auto kind = read(condition_kind);
    // Without the kind, the mode cannot be decided, so the read stops.
    if (!kind) return false;
    const auto number = read(condition_number);
    const auto compare = read(comparison);
    // Comparison and operator matter only when the kind is above 0, so in mode 0 their failure is
    // tolerated. Number reads never stop the read: a failed one leaves its field empty.
    if (!compare && *kind > 0) return false;
    const auto second = read(condition_second_number);
    const auto operation = read(condition_operator);
    if (!operation && *kind > 0) return false;
    // The mode is set before the choices, so the radio row matches the fields that follow.
    fields.condition_mode->set(QString::number(mode_of(*kind, operation)));
    show_choice(fields.warning[1], warning_1_1_list, kind, kind_base);
    // With kind 0 the other choice fields keep their cleared text.
    if (*kind > 0) {
        show_choice(fields.warning[2], warning_1_2_list, number, 0);
        show_choice(fields.warning[3], warning_1_3_list, compare, comparison_base);
        show_choice(fields.warning[8], warning_1_2_list, second, 0);
        show_choice(fields.warning[9], warning_1_9_list, operation, operator_base);
    }
    // The constant is read in every mode, as a register pair shown with four decimals.
    command.read({fields.warning[10], reg.condition_constant, ui::Decode::pair(format_float4)});

    // The reaction follows the same steps, without a comparison.
    const auto reaction = read(reaction_kind);
    if (!reaction) return false;
    const auto reaction_num = read(reaction_number);
    const auto reaction_second = read(reaction_second_number);
    const auto reaction_operation = read(reaction_operator);
    if (!reaction_operation && *reaction > 0) return false;
    fields.reaction_mode->set(QString::number(mode_of(*reaction, reaction_operation)));
    show_choice(fields.reaction[1], warning_1_1_list, reaction, kind_base);
    if (*reaction > 0) {
        show_choice(fields.reaction[2], warning_1_2_list, reaction_num, 0);
        show_choice(fields.reaction[9], warning_1_2_list, reaction_second, 0);
        show_choice(fields.reaction[10], warning_1_9_list, reaction_operation, operator_base);
    }
    command.read({fields.reaction[4], reg.reaction_constant, ui::Decode::pair(format_float4)});
    return true;
}

void Tab3::writewarning() {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_write_warning, ui::LiveStop{});
    // The documented order (heat system 3's flags after situation 1's reaction, the reaction's constant before or
    // after its kind, heat system 1's kinds written 0 first) is the schema's row order.
    for (const settings::Field* row : settings::command_fields(settings::Tab::situations, selectedHeatSystem()))
        if (!writeRow(command, *row)) return;
    command.finish();
}

// False when a constant is no number: nothing more is written.
bool Tab3::writeRow(tamris::ui::SettingsCommand& command, const tamris::settings::Field& row) {
    using namespace tamris;
    // Member 0 is the flags row. Bits 1 and 16 invert the decoding in readwarning.
    if (row.member == 0) {
        const int flags =
            (enabled1->get() == QLatin1String("1") ? 1 : 0) | (enabled2->get() == QLatin1String("1") ? 16 : 0);
        command.writeValue(row, flags);
        return true;
    }
    // Every other row's member is its situation number, from 1.
    const Situation& fields = situations_[row.member - 1];
    // Keys that start with "condition_", and "comparison", belong to the condition. Every other
    // key is taken as the reaction.
    const bool condition = row.key.rfind("condition_", 0) == 0 || row.key == "comparison";
    const auto& shown = condition ? fields.warning : fields.reaction;
    const int mode = mode_value(condition ? fields.condition_mode : fields.reaction_mode);
    // An empty choice leaves the device's register as it is.
    const auto write_choice = [&](const QStringList& list, const TextVariable* field, int base) {
        const int index = list.indexOf(field->get());
        if (index >= 0) command.writeValue(row, index + base);
        return true;
    };
    // These field numbers match the ones readSituation fills for the same registers.
    if (row.key == "condition_number") return write_choice(warning_1_2_list, shown[2], 0);
    if (row.key == "comparison") return write_choice(warning_1_3_list, shown[3], comparison_base);
    if (row.key == "condition_second_number") return write_choice(warning_1_2_list, shown[8], 0);
    if (row.key == "reaction_number") return write_choice(warning_1_2_list, shown[2], 0);
    if (row.key == "reaction_second_number") return write_choice(warning_1_2_list, shown[9], 0);
    // The operator sits in condition field 9 and reaction field 10, and is encoded by the half's
    // current mode.
    if (row.key == "condition_operator" || row.key == "reaction_operator")
        return command.writeValue(row, operator_code(mode, shown[condition ? 9 : 10])), true;
    if (row.key == "condition_kind" || row.key == "reaction_kind")
        return command.writeValue(row, kind_code(mode, shown[1])), true;
    // Every remaining key is treated as the constant: condition field 10 or reaction field 4. The
    // result of command.write decides whether writing goes on.
    return command.write(row, shown[condition ? 10 : 4]);  // the constant
}
