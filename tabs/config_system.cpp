/*
 * Builds the configuration tab, which shows and edits a meter's settings: where each channel takes
 * its pressure and temperature points, the heat-system formulas, the total-heat formula and the
 * sensors of each point. Each visible value lives in a TextVariable, and the widgets are bound to
 * those variables. The read commands fill the variables from registers and the write commands read
 * them back, check them against the settings schema and send them. The heat-system and point
 * notebooks build their pages on demand through SubTabs. `observeFields` must be wired for a
 * channel chosen in one field to reach the other fields of its group.
 */
#include "tabs/config_system.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/config.h"
#include "link/number_text.h"
#include "link/registers.h"
#include "settings/schema.h"
#include "ui/accessible_names.h"
#include "ui/bind.h"
#include "ui/command.h"
#include "ui/field.h"
#include "ui/message_box.h"
#include "ui/settings_command.h"
#include "ui/sub_tabs.h"
#include "ui/widgets.h"

using tamris::ui::choice_box;
using tamris::ui::command_button;
using tamris::ui::named;
using tamris::ui::TextVariable;

namespace config_system {

// Formats a pulse weight stored as the weight times 1000 in a single-precision float. It takes the
// shortest text of 2 to 5 decimals that, parsed, multiplied by 1000 and rounded to a float, gives
// back exactly `stored`. For example, 100000 gives "100.00" at once, while 1234.5 fails as "1.23"
// (1230) and "1.235" (1235) and is shown as "1.2345".
QString weight_text(float stored) {
    // Divided as a double, so the division adds no float rounding of its own.
    const double shown = static_cast<double>(stored) / 1000;
    // Only finite values can round-trip; infinities and NaN skip the search.
    if (std::isfinite(stored))
        for (int decimals = 2; decimals < 6; ++decimals) {
            // The candidate text with `decimals` places, which is the same text a user would type
            // back.
            const std::string text = tamris::format_fixed(shown, decimals);
            // Written back, the text is multiplied by 1000 and rounded to a single.
            const auto back = tamris::parse_number(text);
            // `back` is checked first because text that fails to parse cannot stand for the value.
            if (back && static_cast<float>(*back * 1000) == stored) return QString::fromStdString(text);
        }
    // Reached when no candidate of up to 5 decimals round-trips: six decimals for finite values,
    // two for the rest.
    return QString::fromStdString(tamris::format_fixed(shown, std::isfinite(stored) ? 6 : 2));
}

}  // namespace config_system

using namespace config_system;

// The choice lists shown in the point view. For the thermometer type, W100, R0 and pressure type,
// the stored code is the position in the list.
const QStringList Tab9::list_type_sensors1 = {"Pt", "Cu"};
// Compared as numbers on write, so a variable holding "1.3850" still picks index 0.
const QStringList Tab9::list_w100 = {"1.385", "1.391", "1.426", "1.428"};
const QStringList Tab9::list_r0 = {"10", "50", "100", "500"};
// Thirteen pressure sensor types, indexed 0 to 12 in the stored field.
const QStringList Tab9::list_type_sensors2 = {"0.1", "0.16", "0.25", "0.4", "0.6", "0.63", "1.0",
                                              "1.6", "2.5",  "4.0",  "6.0", "6.3", "10.0"};
// The range lists are stored as codes one above the list index, so "0" is code 1 and "4" is code
// 2.
const QStringList Tab9::list_minimum_sensors = {"0", "4"};
// Likewise "5" is code 1, "20" code 2 and "24" code 3.
const QStringList Tab9::list_maximum_sensors = {"5", "20", "24"};

namespace {

// A whole number from `low` to `high`, or none.
std::optional<int> whole_in(const QString& text, int low, int high) {
    // Parses the whole text, so anything that is not a whole number, including an empty field,
    // gives none.
    const auto value = tamris::parse_whole(text.toStdString());
    // Both bounds are inclusive: with low 0 and high 15, "15" passes and "16" is refused.
    if (!value || *value < low || *value > high) return std::nullopt;
    // The range check above keeps the narrowing within `low`..`high`.
    return static_cast<int>(*value);
}

// A channel's source point as typed: a number its four bits hold. Anything else is refused rather than cut to four
// bits, which would send the meter a point nobody typed.
std::optional<int> source_point(const QString& text, const tamris::settings::BitField& bits) {
    // The bounds come from the schema's bit field, so a field with a different width needs no
    // change here.
    return whole_in(text, bits.low, bits.high);
}

// A whole number the schema lets the setting take, or none.
std::optional<int> allowed(const QString& text, const tamris::settings::Field& row) {
    // An empty field or text is refused before the schema is asked.
    const auto value = tamris::parse_whole(text.toStdString());
    // `refusal` returns an empty text when the schema accepts the value. Any text means refusal,
    // so the caller sees none.
    if (!value || !tamris::settings::refusal(row, *value, {}).empty()) return std::nullopt;
    // Accepted values are whole numbers that `refusal` let through, so they fit the setting's
    // range in the schema.
    return static_cast<int>(*value);
}

// The position of a list choice, compared as numbers ("1.0" and "1" are the same pressure).
std::optional<int> numeric_index(const QStringList& list, const QString& text) {
    // Text that does not parse as a number matches no entry, so the caller treats it as no choice.
    const auto value = tamris::parse_number(text.toStdString());
    if (!value) return std::nullopt;
    // Returns the first entry whose parsed value is equal. For example, "1" against
    // list_type_sensors2 matches "1.0" at index 6.
    for (int i = 0; i < list.size(); ++i)
        if (tamris::parse_number(list[i].toStdString()) == value) return i;
    // A number that is in no entry gives none, which the writer treats as no setting to send.
    return std::nullopt;
}

}  // namespace

// Creates every variable before the views, because the views bind to them, and builds the
// heat-system and point notebooks at once.
Tab9::Tab9(int index, QWidget* parent) : TabFrame(index, parent) {
    // The caption variables are shared between a command's button and the command, which uses them
    // to show its state.
    textvariable_read_configuration = commandVariable(QStringLiteral("Считать конфигурацию каналов"));
    textvariable_write_configuration = commandVariable(QStringLiteral("Записать"));
    textvariable_read_summa = commandVariable(QStringLiteral("Прочитать"));
    textvariable_write_summa = commandVariable(QStringLiteral("Записать"));
    textvariable_read_configuration_temp = commandVariable(QStringLiteral("Считать конфигурацию теплосистем"));
    textvariable_write_configuration_temp = commandVariable(QStringLiteral("Записать"));
    textvariable_read_config_point = commandVariable(QStringLiteral("Считать конфигурацию точки"));
    textvariable_write_config_point = commandVariable(QStringLiteral("Записать конфигурацию"));
    textvariable_write_weight = commandVariable(QStringLiteral("<--Записать"));

    // Every variable is parented to the tab, so it lives as long as the tab, and its object name
    // lets it be found by name.
    const auto variable = [this](const QString& initial, const QString& name) {
        auto* created = new TextVariable(initial, this);
        created->setObjectName(name);
        return created;
    };
    // "0" selects the "not set" total-heat radio until a read replaces it.
    summa_ = variable(QStringLiteral("0"), QStringLiteral("textvariable_summa"));
    // Selectors for W1, W2 and W3. Slot 2 is the W3 formula; "0" selects the first formula button
    // of each.
    for (int w = 1; w <= 3; ++w)
        textvariable_checkbutton_w[w - 1] =
            variable(QStringLiteral("0"), QStringLiteral("textvariable_Checkbutton_w%1").arg(w));
    // One variable per channel field of W1 and W2. Fields in the same group are kept equal by
    // `observeFields`.
    for (int w = 1; w <= 2; ++w)
        for (int field = 0; field < field_count; ++field)
            textvariable_w[w - 1][field] =
                variable(QStringLiteral("0"),
                         QStringLiteral("textvariable_w%1_%2").arg(w).arg(QLatin1String(field_names[field])));
    // The sensor choices start at the first entry of their lists.
    type_sensors1_ = variable(list_type_sensors1[0], QStringLiteral("textvariable_type_sensors1"));
    w100_ = variable(list_w100[0], QStringLiteral("textvariable_w100"));
    r0_ = variable(list_r0[0], QStringLiteral("textvariable_r0"));
    type_sensors2_ = variable(list_type_sensors2[0], QStringLiteral("textvariable_type_sensors2"));
    minimum_sensors_ = variable(list_minimum_sensors[0], QStringLiteral("textvariable_minimum_sensors"));
    maximum_sensors_ = variable(list_maximum_sensors[0], QStringLiteral("textvariable_maximum_sensors"));
    // The weight shows this text until the first read replaces it.
    weight_impulse_ = variable(QStringLiteral("100.00"), QStringLiteral("textvariable_weight_impulse"));
    // The connection flags are "0" or "1". On write, anything but "1" counts as off.
    enabled_temp_ = variable(QStringLiteral("0"), QStringLiteral("textvariable_enabled_temp"));
    enabled_pressure_ = variable(QStringLiteral("0"), QStringLiteral("textvariable_enabled_pressure"));
    enabled_flow_ = variable(QStringLiteral("0"), QStringLiteral("textvariable_enabled_flow"));

    // Channels on the left; heat systems above the point configuration on the right.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    // Top-aligned, so the channel column keeps its own height beside the taller right side.
    layout->addWidget(buildChannels(), 0, Qt::AlignTop);

    // The right-hand column: heat systems above the point configuration.
    auto* right = new QVBoxLayout;
    auto* systems = new QGroupBox(QStringLiteral("Теплосистемы"));
    auto* systems_layout = new QVBoxLayout(systems);
    // A plain QTabWidget that SubTabs fills. Its object name lets the pages be found.
    auto* temp_notebook = new QTabWidget(systems);
    temp_notebook->setObjectName(QStringLiteral("notebook_temp"));
    systems_layout->addWidget(temp_notebook);
    right->addWidget(systems);

    auto* points = new QGroupBox(QStringLiteral("Конфигурация точек:"));
    auto* points_layout = new QVBoxLayout(points);
    auto* point_notebook = new QTabWidget(points);
    point_notebook->setObjectName(QStringLiteral("notebook_config_point"));
    points_layout->addWidget(point_notebook);
    right->addWidget(points);
    // The stretch keeps both group boxes at the top of the column.
    right->addStretch();
    layout->addLayout(right);
    // The last stretch takes any spare width, so both columns keep their size hints.
    layout->addStretch();

    // The notebooks are made here, not on first show, so that the entry point's wiring finds them.
    notebook_temp_ = new tamris::ui::SubTabs(temp_notebook,
                                             {QStringLiteral("Теплосистема 1"), QStringLiteral("Теплосистема 2"),
                                              QStringLiteral("Теплосистема 3"), QStringLiteral("Суммарная теплота")},
                                             [this](int page) { return buildTempView(page); });
    // Six point pages captioned 1 to 6. Page i configures point i + 1.
    notebook_config_point_ = new tamris::ui::SubTabs(point_notebook, {"1", "2", "3", "4", "5", "6"},
                                                     [this](int page) { return buildPointView(page); });
    // The heat-system view is the largest; the smaller total-heat view must not pull the point area up under the
    // pointer.
    systems->setMinimumSize(systems->sizeHint());
    // After the helper's own handler, so that the read fills the new view.
    connect(temp_notebook, &QTabWidget::currentChanged, this, [this](int page) { select_tab_notebook_temp(page); });
}

// Makes the channel fields of W1 and W2 follow each other within a group. It is called separately
// from the constructor.
void Tab9::observeFields() {
    for (int w = 1; w <= 2; ++w)
        for (int field = 0; field < field_count; ++field)
            textvariable_w[w - 1][field]->observe(
                [this, w, field](const QString&, int) { change_textvariable_w(w, static_cast<FieldName>(field)); });
}

// Copies the field's value to every other field of W`w` in the same group. Each set fires that
// field's own observer, which finds the group already equal and stops.
void Tab9::change_textvariable_w(int w, FieldName field) {
    const auto& fields = textvariable_w[w - 1];
    // The group's new value, taken from the field that changed.
    const QString value = fields[field]->get();
    // Only fields that differ are set, so the wave ends where the group already agrees instead of the observers
    // calling each other for ever.
    for (int other = 0; other < field_count; ++other)
        if (other != field && group_of(static_cast<FieldName>(other)) == group_of(field) &&
            fields[other]->get() != value)
            fields[other]->set(value);
}

// ---- views --------------------------------------------------------------------------------------------------

QWidget* Tab9::buildChannels() {
    // One box per channel, with a read and a write button shared by all channels below them.
    auto* frame = new QGroupBox(QStringLiteral("Конфигурации"));
    // Maximum policy, so the frame does not grow past its contents.
    frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(frame);
    column->setSpacing(4);
    // Channel boxes are captioned from 0. Entries are named with the same number, such as
    // "pressure_point0".
    for (int n = 0; n < tamris::channel_count; ++n) {
        auto* channel = new QGroupBox(QStringLiteral("Конфигурация канала %1").arg(n));
        auto* grid = new QGridLayout(channel);
        grid->setContentsMargins(6, 2, 6, 2);
        grid->setVerticalSpacing(2);
        // The name pattern gets the channel number through `arg`, so each field's object name is
        // unique.
        const auto entry = [&](const QString& name) {
            return named(tamris::ui::entry(channel, 10, QString::number(n)), name.arg(n));
        };
        // The entry widgets are kept per channel; the read and write commands reach them through
        // these arrays.
        pressure_point_[n] = entry(QStringLiteral("pressure_point%1"));
        temperature_point_[n] = entry(QStringLiteral("temperature_point%1"));
        grid->addWidget(new QLabel(QStringLiteral("Давление из точки")), 0, 0);
        grid->addWidget(pressure_point_[n], 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Температура из точки")), 1, 0);
        grid->addWidget(temperature_point_[n], 1, 1);
        column->addWidget(channel);
    }
    auto* read = command_button(frame, QStringLiteral("readconfiguration"), *textvariable_read_configuration,
                                [this] { readconfiguration(); });
    auto* write = command_button(frame, QStringLiteral("writeconfiguration"), *textvariable_write_configuration,
                                 [this] { writeconfiguration(); });
    column->addWidget(read);
    column->addWidget(write);
    return frame;
}

// Asks the helper to build its pages again.
void Tab9::create_base_notebook_temp() { notebook_temp_->rebuild(); }

// Asks the point notebook helper to build its pages again.
void Tab9::create_base_notebook_config_point() { notebook_config_point_->rebuild(); }

// Builds page `index` of the heat-system notebook. Pages past the last heat system show the
// total-heat formula instead.
QWidget* Tab9::buildTempView(int index) {
    // Set on every build, including the total-heat page.
    config::flag_notebook_temp = 1;
    // With four captions, the fourth page (index 3) takes this path if heat_system_count is 3.
    if (index >= tamris::heat_system_count) return buildSummaView();
    auto* view = new QWidget;
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(4, 4, 4, 4);
    // W1 and W2 side by side. Each frame binds to its own selector and channel variables.
    grid->addWidget(buildFormulaFrame(1), 0, 0);
    grid->addWidget(buildFormulaFrame(2), 0, 1);

    auto* w3 = new QGroupBox(QStringLiteral("Формула вычисления W3"));
    auto* w3_column = new QVBoxLayout(w3);
    // Each radio stands for its value: 0 for the sum, 1 for the difference.
    const QString w3_texts[] = {QStringLiteral("W3 = W1 + W2"), QStringLiteral("W3 = W1 - W2")};
    for (int value = 0; value < 2; ++value) {
        auto* radio = new QRadioButton(w3_texts[value], w3);
        radio->setObjectName(QStringLiteral("w3_%1").arg(value));
        tamris::ui::name_by_caption(radio, QStringLiteral("W3, формула %1").arg(value));
        // Slot 2 holds the W3 selector; the radio is checked when it holds "0" or "1".
        tamris::ui::bind_radio(radio, *textvariable_checkbutton_w[2], QString::number(value));
        w3_column->addWidget(radio);
    }
    grid->addWidget(w3, 1, 0, Qt::AlignTop);

    auto* read = command_button(view, QStringLiteral("readconfiguration_temp"), *textvariable_read_configuration_temp,
                                [this] { readconfiguration_temp(); });
    auto* write = command_button(view, QStringLiteral("writeconfiguration_temp"),
                                 *textvariable_write_configuration_temp, [this] { writeconfiguration_temp(); });
    // The buttons sit under W2, next to the W3 box.
    grid->addLayout(tamris::ui::packed(new QVBoxLayout, {read, write}), 1, 1, Qt::AlignLeft | Qt::AlignTop);
    // Column 2 and row 2 are empty and take the spare space, so the frames keep their natural size
    // at the top left.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);
    return view;
}

// One group box with six formula rows for W`w`. Each row has a radio button bound to the W`w`
// selector, with the formula's number as its value.
QWidget* Tab9::buildFormulaFrame(int w) {
    const QString wn = QStringLiteral("W%1").arg(w);
    auto* frame = new QGroupBox(QStringLiteral("Формула вычисления %1").arg(wn));
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(3);
    // Each row: the radio button's text after "Wn = ", then labels and channel fields (-1 ends the row).
    struct Item {
        const char* label;  // nullptr: a field
        int field;
    };
    struct Row {
        const char* radio;
        // Eight slots per row. Rows shorter than eight end with field -1; the last row fills all
        // eight and ends at the array's end.
        Item items[8];
    };
    // Row i is formula i, so the radio's value is also the selector value the meter keeps.
    static const Row rows[6] = {
        {"0", {{nullptr, -1}}},
        {"m", {{nullptr, t1m}, {"*h", 0}, {nullptr, t1h}, {nullptr, -1}}},
        {"m",
         {{nullptr, t2m},
          {"*h", 0},
          {nullptr, t2xh},
          {"-m", 0},
          {nullptr, t2_minusm},
          {"*h", 0},
          {nullptr, t2xh2},
          {nullptr, -1}}},
        {"m", {{nullptr, t3m}, {"*(h", 0}, {nullptr, t3xh}, {"-h", 0}, {nullptr, t3_minush}, {")", 0}, {nullptr, -1}}},
        {"( m", {{nullptr, t4xh}, {"-m", 0}, {nullptr, t4_minusm}, {")*h", 0}, {nullptr, t4_bracket_h}, {nullptr, -1}}},
        {"( m",
         {{nullptr, t5xh},
          {"-m", 0},
          {nullptr, t5_minusm},
          {")*h", 0},
          {nullptr, t5_bracket_h},
          {"-h", 0},
          {nullptr, t5_minush},
          {")", 0}}},
    };
    // Read aloud, the symbols between the fields say nothing and three rows start "W1 = m": each radio button is named
    // by its whole formula, each field by the formula's number (the selector the meter keeps) and the group whose
    // channel it chooses.
    static const QString group_names[] = {QStringLiteral("масса 1"), QStringLiteral("энтальпия 1"),
                                          QStringLiteral("масса 2"), QStringLiteral("энтальпия 2")};
    // Six rows, one per entry of `rows`.
    for (int formula = 0; formula < 6; ++formula) {
        const Row& row = rows[formula];
        // The accessible context, for example "W1, формула 2", is shared by the radio and its
        // fields.
        const QString context = QStringLiteral("%1, формула %2").arg(wn).arg(formula);
        // The caption shows only the text up to the first field, such as "W1 = ( m".
        auto* radio = new QRadioButton(QStringLiteral("%1 = %2").arg(wn, QLatin1String(row.radio)), frame);
        radio->setObjectName(QStringLiteral("w%1_%2").arg(w).arg(formula));
        // The radio is checked when the selector holds its row number as text.
        tamris::ui::bind_radio(radio, *textvariable_checkbutton_w[w - 1], QString::number(formula));
        grid->addWidget(radio, formula, 0);
        // Collects the row's symbols without the fields, for the radio's spoken name.
        QString shown = QLatin1String(row.radio);
        // Column 0 is the radio; items follow from column 1 in the same grid row.
        int column = 1;
        // Labels and fields share the grid row, each taking the next free column.
        for (const Item& item : row.items) {
            if (item.label != nullptr) {
                // Each label is placed and added to the spoken text, then the loop moves to the
                // next item.
                grid->addWidget(new QLabel(QString::fromLatin1(item.label), frame), formula, column++);
                shown += QLatin1String(item.label);
                continue;
            }
            // Checked after the label test, because labels carry field 0.
            if (item.field < 0) break;
            // A combo box over the channel list `w_list`, bound to that field's variable and named
            // such as "w1_t2m".
            auto* box = named(choice_box(frame, w_list, 5, *textvariable_w[w - 1][item.field]),
                              QStringLiteral("w%1_%2").arg(w).arg(QLatin1String(field_names[item.field])));
            // Named by the formula and the group whose channel the field chooses, such as "W1,
            // формула 1" and "энтальпия 1".
            tamris::ui::name(box, context, group_names[group_of(static_cast<FieldName>(item.field))]);
            // Fields take the same column counter as labels, keeping the row in reading order.
            grid->addWidget(box, formula, column++);
        }
        // Spaces are removed, so row 4 is named "W1 = (m-m)*h" and row 1 "W1 = m*h".
        tamris::ui::name(radio, context, QStringLiteral("%1 = %2").arg(wn, shown.remove(QLatin1Char(' '))));
    }
    // Columns 1 to 8 hold the items, so column 9 is the first free one and takes the spare width.
    grid->setColumnStretch(9, 1);
    return frame;
}

// The total-heat page: five radios bound to `summa_`, values 0 to 4, with its own read and write
// buttons.
QWidget* Tab9::buildSummaView() {
    auto* view = new QWidget;
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(4, 4, 4, 4);
    auto* frame = new QGroupBox(QStringLiteral("Формула расчета суммарной теплоты"));
    auto* column = new QVBoxLayout(frame);
    const QString choices[] = {QStringLiteral("Не задана"), QStringLiteral("W = W31 + W32"),
                               QStringLiteral("W = W31 + W33"), QStringLiteral("W = W32 + W33"),
                               QStringLiteral("W = W31 + W32 + W33")};
    // Value 0 is "not set"; 1 to 4 are the sums in the order listed.
    for (int value = 0; value < 5; ++value) {
        auto* radio = new QRadioButton(choices[value], frame);
        radio->setObjectName(QStringLiteral("summa_%1").arg(value));
        tamris::ui::name_by_caption(radio, QStringLiteral("Суммарная теплота"));
        // Checked when `summa_` holds the value as text, so an empty or unlisted value checks
        // none.
        tamris::ui::bind_radio(radio, *summa_, QString::number(value));
        column->addWidget(radio);
    }
    row->addWidget(frame, 0, Qt::AlignTop);
    auto* read = command_button(view, QStringLiteral("readsumma"), *textvariable_read_summa, [this] { readsumma(); });
    auto* write =
        command_button(view, QStringLiteral("writesumma"), *textvariable_write_summa, [this] { writesumma(); });
    row->addLayout(tamris::ui::packed(new QVBoxLayout, {read, write}));
    // The stretch keeps the frame and buttons at the left.
    row->addStretch();
    return view;
}

// Reads the formulas of the heat system the user has just switched to.
void Tab9::select_tab_notebook_temp(int index) {
    // Once a link was opened, and only while it is: after it is closed every read would fail and blank the
    // formulas the engineer still sees.
    if (index < 0 || index >= tamris::heat_system_count || config::flag_connection != 1 || config::return_code != 0)
        return;
    // As a command, so that a switch made while one runs reads after it; and only while that view still stands.
    tamris::ui::run_command([tab = QPointer<Tab9>(this), token = notebook_temp_->token()] {
        // The guard runs when the command runs, not when it is queued. The tab may be gone by
        // then, or the page rebuilt.
        if (tab && tab->notebook_temp_->shows(token)) tab->readconfiguration_temp();
    });
}

// Builds one point page. Every page binds to the same variables, so the page index is not used
// here; the commands take the point from the notebook's current index.
QWidget* Tab9::buildPointView(int) {
    // Set on every build of a point page.
    config::flag_notebook_point = 1;
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* frame = new QGroupBox(QStringLiteral("Конфигурации точек"));
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    // Helpers for plain labels, bold headings and check boxes bound to a variable.
    const auto label = [frame](const QString& text) { return new QLabel(text, frame); };
    const auto bold = [](const QString& text) {
        return tamris::ui::bold_label(text, QFont(QStringLiteral("Arial"), 10));
    };
    const auto check = [frame](TextVariable& variable, const QString& name) {
        auto* created = new QCheckBox(frame);
        created->setObjectName(name);
        // The check box is bound to the variable, so ticking it sets the variable and a read
        // updates the box.
        tamris::ui::bind_check(created, variable);
        return created;
    };

    // Row 0 holds the column headings for the temperature row; the pressure headings are in row 2.
    grid->addWidget(bold(QStringLiteral("Датчики")), 0, 0);
    grid->addWidget(label(QStringLiteral("Тип датчика")), 0, 1);
    grid->addWidget(label(QStringLiteral("W100")), 0, 2);
    grid->addWidget(label(QStringLiteral("R0, Ом")), 0, 3);
    grid->addWidget(label(QStringLiteral("Подключение")), 0, 4);

    grid->addWidget(bold(QStringLiteral("Температуры")), 1, 0);
    grid->addWidget(named(choice_box(frame, list_type_sensors1, 12, *type_sensors1_), QStringLiteral("type_sensors1")),
                    1, 1);
    grid->addWidget(named(choice_box(frame, list_w100, 12, *w100_), QStringLiteral("w100")), 1, 2);
    grid->addWidget(named(choice_box(frame, list_r0, 12, *r0_), QStringLiteral("r0")), 1, 3);
    // Column 4 holds the connected flags for each kind of sensor.
    grid->addWidget(check(*enabled_temp_, QStringLiteral("enabled_temp")), 1, 4, Qt::AlignHCenter);

    grid->addWidget(label(QStringLiteral("Тип датчика")), 2, 1);
    grid->addWidget(label(QStringLiteral("Минимум, мА")), 2, 2);
    grid->addWidget(label(QStringLiteral("Максимум, мА")), 2, 3);

    grid->addWidget(bold(QStringLiteral("Давления")), 3, 0);
    grid->addWidget(named(choice_box(frame, list_type_sensors2, 12, *type_sensors2_), QStringLiteral("type_sensors2")),
                    3, 1);
    grid->addWidget(
        named(choice_box(frame, list_minimum_sensors, 12, *minimum_sensors_), QStringLiteral("minimum_sensors")), 3, 2);
    grid->addWidget(
        named(choice_box(frame, list_maximum_sensors, 12, *maximum_sensors_), QStringLiteral("maximum_sensors")), 3, 3);
    grid->addWidget(check(*enabled_pressure_, QStringLiteral("enabled_pressure")), 3, 4, Qt::AlignHCenter);

    grid->addWidget(label(QStringLiteral("Вес импульса, имп/л")), 4, 1);
    grid->addWidget(bold(QStringLiteral("Расхода")), 5, 0);
    // A free text entry, not a list: the value is checked only when written.
    grid->addWidget(named(tamris::ui::entry(frame, 10, *weight_impulse_), QStringLiteral("weight_impulse")), 5, 1);
    // Writes only the weight, without the rest of the point.
    auto* write_weight =
        command_button(frame, QStringLiteral("writeweight"), *textvariable_write_weight, [this] { writeweight(); });
    grid->addWidget(write_weight, 5, 2);
    grid->addWidget(check(*enabled_flow_, QStringLiteral("enabled_flow")), 5, 4, Qt::AlignHCenter);

    auto* read = command_button(frame, QStringLiteral("readconfigpoint"), *textvariable_read_config_point,
                                [this] { readconfigpoint(); });
    auto* write = command_button(frame, QStringLiteral("writeconfigpoint"), *textvariable_write_config_point,
                                 [this] { writeconfigpoint(); });
    // Read and write each span two columns of the bottom row.
    grid->addWidget(read, 6, 0, 1, 2);
    grid->addWidget(write, 6, 2, 1, 2);
    // One heading names a column of boxes for temperatures, pressures and flow: each is called by its row and column.
    tamris::ui::name_cells(grid);

    outer->addWidget(frame, 0, Qt::AlignLeft | Qt::AlignTop);
    outer->addStretch();
    return view;
}

// ---- channel sources and total heat ---------------------------------------------------------------------------

void Tab9::readconfiguration() {
    // The Command shows its progress in the button caption, and `finish` marks it done.
    tamris::ui::Command command(*textvariable_read_configuration);
    // One schema row per channel, indexed by channel number.
    const auto rows = tamris::settings::command_fields(tamris::settings::Tab::channel_sources);
    // Channel by channel: a failed read leaves that channel and the later ones as they were.
    for (int n = 0; n < tamris::channel_count; ++n) {
        // One register per channel holds both source points as bit fields.
        const auto value = tamris::read_discrete(rows[n]->reference);
        // `track` records the outcome and returns false on failure, ending the read without
        // `finish`.
        if (!command.track(value.has_value())) return;
        // Each entry shows the number the bit field holds.
        pressure_point_[n]->setText(QString::number(rows[n]->bit("pressure").of(*value)));
        temperature_point_[n]->setText(QString::number(rows[n]->bit("temperature").of(*value)));
    }
    // Reached only when every channel was read.
    command.finish();
}

// Checks and writes channel by channel. A bad entry fails the command after the channels before it
// were written.
void Tab9::writeconfiguration() {
    // A SettingsCommand writes through the schema and reports refusals itself.
    tamris::ui::SettingsCommand command(*textvariable_write_configuration, {});
    const auto rows = tamris::settings::command_fields(tamris::settings::Tab::channel_sources);
    for (int n = 0; n < tamris::channel_count; ++n) {
        // Each point must fit its own bit field in the schema, so a typed 16 is refused rather
        // than cut to four bits.
        const auto pressure = source_point(pressure_point_[n]->text(), rows[n]->bit("pressure"));
        const auto temperature = source_point(temperature_point_[n]->text(), rows[n]->bit("temperature"));
        if (!pressure || !temperature) {
            // Fails the command without writing this channel or the ones after it.
            command.command().fail();
            return;
        }
        // Both points are packed into the channel's register in the order temperature, then
        // pressure.
        command.writeValue(*rows[n], tamris::settings::pack(*rows[n], {*temperature, *pressure}));
    }
    command.finish();
}

// Reads the total-heat formula into `summa_`.
void Tab9::readsumma() {
    tamris::ui::Command command(*textvariable_read_summa);
    const auto value = tamris::read_discrete(Checkbutton_summa_reg);
    // Set before the outcome is tracked, so a failed read clears the radios instead of leaving the
    // old choice.
    summa_->set(value ? QString::number(*value) : QString());
    if (!command.track(value.has_value())) return;
    // Marks the command done after a successful read.
    command.finish();
}

void Tab9::writesumma() {
    tamris::ui::SettingsCommand command(*textvariable_write_summa, {});
    // Nothing chosen (a failed read): nothing to write.
    const auto value = tamris::parse_whole(summa_->get().toStdString());
    if (!value) {
        command.command().fail();
        return;
    }
    // A device value no choice stands for goes back as read, all sixteen bits of it.
    command.writeValue(tamris::settings::field(tamris::settings::Tab::total_heat, 0, "formula"), *value);
    // Reached when the value was sent.
    command.finish();
}

// ---- heat-system formulas -------------------------------------------------------------------------------------

void Tab9::readconfiguration_temp() {
    // Reads the heat system on the current page. The total-heat page, past the heat systems, is
    // left alone.
    const int k = notebook_temp_->index() + 1;
    if (k > tamris::heat_system_count) return;
    tamris::ui::Command command(*textvariable_read_configuration_temp);
    // Reads the W`w` selector. A failure is tracked but does not stop the later reads.
    const auto selector = [&](int w) {
        const auto value = tamris::read_discrete(selector_reg(k, w));
        command.track(value.has_value());
        // A value with no radio button, or none at all, shows none selected.
        textvariable_checkbutton_w[w - 1]->set(value ? QString::number(*value) : QString());
    };
    // Reads the channel W`w` takes for `group`.
    const auto channel = [&](int w, Group group) {
        const auto value = tamris::read_discrete(channel_reg(k, w, group));
        // A channel the list has not leaves the group showing what it held before, which was not read: not done.
        if (!command.track(value.has_value() && *value < static_cast<unsigned>(w_list.size()))) return;
        // Into the group's first field; its observer carries the number to the others.
        textvariable_w[w - 1][*row_field(group == M2 || group == H2 ? 2 : 1, group)]->set(QString::number(*value));
    };
    // For each of W1 and W2: its selector, then its four channels.
    for (int w = 1; w <= 2; ++w) {
        selector(w);
        channel(w, M1);
        channel(w, H1);
        channel(w, M2);
        channel(w, H2);
    }
    // The W3 formula comes last; it has only a selector.
    selector(3);
    // Runs even after a tracked failure.
    command.finish();
}

// Writes the heat system on the current page, after checking every value against the schema.
void Tab9::writeconfiguration_temp() {
    using namespace tamris::settings;
    // k is counted from 1 for the first heat system.
    const int k = notebook_temp_->index() + 1;
    if (k > tamris::heat_system_count) return;
    tamris::ui::SettingsCommand command(*textvariable_write_configuration_temp, {});
    // Any refused value shows an error box and fails the command.
    const auto failed = [&] {
        command.command().fail();
        tamris::ui::show_error(this, QStringLiteral("Ошибка"), QStringLiteral("Ошибка записи"));
    };
    // The chosen W1 and W2 formulas decide which channel fields belong to the write.
    std::optional<int> formulas[2];
    for (int w = 1; w <= 2; ++w)
        formulas[w - 1] = allowed(textvariable_checkbutton_w[w - 1]->get(),
                                  field(Tab::formulas, k, "w" + std::to_string(w) + "_formula"));
    // Without both formulas the registers to write are unknown.
    if (!formulas[0] || !formulas[1]) return failed();
    // Every selector and channel is checked before the first write, so a bad one leaves the device as it was.
    std::vector<std::pair<const Field*, int>> plan;
    // `write_order` lists the rows of heat system k for the chosen formulas. Each row carries its
    // W and channel group.
    for (const Field* row : write_order(
             command_fields(Tab::formulas, k), [&](int, int w) { return *formulas[w - 1]; }, false)) {
        const int w = row->formula.w;
        // Channel rows take the chosen formula's field for their group. Selector rows take the
        // W`w` selector, where w 0 means W3, slot 2.
        const TextVariable* shown =
            row->formula.group >= 0
                ? textvariable_w[w - 1][*row_field(*formulas[w - 1], static_cast<Group>(row->formula.group))]
                : textvariable_checkbutton_w[(w == 0 ? 3 : w) - 1];
        // Each value is checked by the schema row it goes to.
        const auto value = allowed(shown->get(), *row);
        if (!value) return failed();
        plan.emplace_back(row, *value);
    }
    // A refused write does not stop the others.
    for (const auto& [row, value] : plan) command.writeValue(*row, value);
    // Marks the command done after the writes.
    command.finish();
}

// ---- point configuration --------------------------------------------------------------------------------------

void Tab9::readconfigpoint() {
    using namespace tamris;
    // Points are counted from 1, so page 0 is point 1.
    const int point = notebook_config_point_->index() + 1;
    // The schema row of this point with the given key.
    const auto row = [point](std::string_view key) -> const settings::Field& {
        return settings::field(settings::Tab::point_configuration, point, key);
    };
    ui::SettingsCommand command(*textvariable_read_config_point, ui::LiveStop{});
    ui::Command& status = command.command();
    // An index its list has not leaves the field showing what it held before, which was not read: not done.
    bool listed = true;
    // Shows the list entry at a stored index. An index outside the list leaves the variable alone
    // and marks the read as not done.
    const auto show = [&](TextVariable* variable, const QStringList& list, long long index) {
        if (index >= 0 && index < list.size())
            variable->set(list[static_cast<int>(index)]);
        else
            listed = false;
    };

    // One register holds the thermometer type, W100 and R0 as bit fields.
    const settings::Field& thermometer_row = row("thermometer");
    const auto thermometer = read_discrete(thermometer_row.reference);
    // A failed read ends the command, leaving the later fields as they were.
    if (!status.track(thermometer.has_value())) return;
    show(type_sensors1_, list_type_sensors1, thermometer_row.bit("type").of(*thermometer));
    show(w100_, list_w100, thermometer_row.bit("w100").of(*thermometer));

    // The weight is read between the thermometer fields, before R0 is shown. It is kept as two
    // 16-bit words of a float.
    const TextReading weight = read_entry(row("pulse_weight_x1000").reference, format_float3);
    if (!status.track(weight)) return;
    const RegisterCells& cells = weight.cells();
    // High word first: words[0] is bits 31 to 16 of the float.
    const float stored = std::bit_cast<float>(static_cast<std::uint32_t>(cells.words[0]) << 16 | cells.words[1]);
    // Shows the shortest text that round-trips and keeps the raw cells with the field.
    ui::Field(weight_impulse_).fill(weight_text(stored), cells);

    // R0 comes from the thermometer register read above, so it needs no new read.
    show(r0_, list_r0, thermometer_row.bit("r0").of(*thermometer));

    const settings::Field& pressure_row = row("pressure_sensor");
    // Sensor type and range codes of the pressure sensor share one register.
    const auto pressure = read_discrete(pressure_row.reference);
    if (!status.track(pressure.has_value())) return;
    show(type_sensors2_, list_type_sensors2, pressure_row.bit("type").of(*pressure));
    // The range ends are kept as codes, one above their list's index.
    show(minimum_sensors_, list_minimum_sensors, pressure_row.bit("minimum").of(*pressure) - 1);
    show(maximum_sensors_, list_maximum_sensors, pressure_row.bit("maximum").of(*pressure) - 1);

    const settings::Field& connected_row = row("connected");
    const auto enabled = read_discrete(connected_row.reference);
    if (!status.track(enabled.has_value())) return;
    // Each connection flag shows as "0" or "1", which the check boxes match.
    const auto bit = [&](const char* name) { return QString::number(connected_row.bit(name).of(*enabled)); };
    enabled_temp_->set(bit("temperature"));
    enabled_pressure_->set(bit("pressure"));
    enabled_flow_->set(bit("flow"));

    // Fails the command if any index was outside its list, after every field that could be shown
    // was shown.
    status.track(listed);
    command.finish();
}

// Writes the thermometer, pulse weight, pressure sensor and connection flags of the current point,
// in the order the schema lists its rows.
void Tab9::writeconfigpoint() {
    using namespace tamris;
    const int point = notebook_config_point_->index() + 1;
    ui::SettingsCommand command(*textvariable_write_config_point, ui::LiveStop{});
    // The type is matched as text, unlike the numeric lists below.
    const int type = static_cast<int>(list_type_sensors1.indexOf(type_sensors1_->get()));
    const auto w100 = numeric_index(list_w100, w100_->get());
    const auto r0 = numeric_index(list_r0, r0_->get());
    const auto type2 = numeric_index(list_type_sensors2, type_sensors2_->get());
    const auto minimum = numeric_index(list_minimum_sensors, minimum_sensors_->get());
    // Each numeric choice must equal, as a number, an entry of its list.
    const auto maximum = numeric_index(list_maximum_sensors, maximum_sensors_->get());
    // The lists offer nothing else; a variable holding something else is no setting to send.
    if (type < 0 || !w100 || !r0 || !type2 || !minimum || !maximum) {
        command.command().fail();
        return;
    }
    // Only "1" counts as on; any other text, including empty, gives 0.
    const auto on = [](const TextVariable* variable) { return variable->get() == QLatin1String("1") ? 1 : 0; };
    // Each row is handled by its key, so a row with no matching key is skipped.
    for (const settings::Field* row : settings::command_fields(settings::Tab::point_configuration, point)) {
        // The thermometer row packs type, W100 index and R0 index, in that order.
        if (row->key == "thermometer") command.writeValue(*row, settings::pack(*row, {type, *w100, *r0}));
        // A pulse weight that is no number, or none a meter can count by, ends the command here, the thermometer
        // already written.
        if (row->key == "pulse_weight_x1000" && !command.write(*row, weight_impulse_)) return;
        // The ranges go back as codes: index 1 of the minimum list is written as 2.
        if (row->key == "pressure_sensor")
            command.writeValue(*row, settings::pack(*row, {*type2, *minimum + 1, *maximum + 1}));
        // Packed in the order pressure, temperature, flow, which differs from the order of the
        // check boxes.
        if (row->key == "connected")
            command.writeValue(*row,
                               settings::pack(*row, {on(enabled_pressure_), on(enabled_temp_), on(enabled_flow_)}));
    }
    // Reached when every row was handled without the weight ending the command.
    command.finish();
}

// Writes only the pulse weight of the current point.
void Tab9::writeweight() {
    using namespace tamris;
    const int point = notebook_config_point_->index() + 1;
    ui::SettingsCommand command(*textvariable_write_weight, ui::LiveStop{});
    // `write` checks and sends the weight text. A false return ends the command without `finish`.
    if (!command.write(settings::field(settings::Tab::point_configuration, point, "pulse_weight_x1000"),
                       weight_impulse_))
        return;
    // Marks the command done after the weight was written.
    command.finish();
}
