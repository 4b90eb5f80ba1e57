/*
 * Builds the channels tab, one sub-tab view per channel, over variables that every view shares:
 * live values, twelve parameters and the two source points. A LiveReader runs startread_tread on
 * its worker, and each cycle posts copied values back tagged with the view's token, so results for
 * a view that has been replaced are dropped. The parameter commands go through SettingsCommand
 * with liveStop(), which makes a cycle under way finish before the command's own reads begin. The
 * constructor creates the variables before any view binds to them, and the destructor removes the
 * reader before they are gone.
 */
#include "tabs/channels.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "link/config.h"
#include "link/number_text.h"
#include "link/registers.h"
#include "settings/schema.h"
#include "ui/accessible_names.h"
#include "ui/command.h"
#include "ui/field.h"
#include "ui/lamp.h"
#include "ui/live_reader.h"
#include "ui/sub_tabs.h"
#include "ui/widgets.h"

using tamris::ui::Decode;
using tamris::ui::label;
using tamris::ui::LiveCycle;
using tamris::ui::named;
using tamris::ui::TextVariable;
using tamris::ui::value_label;

namespace {

// Flow captions are green and temperature captions blue, in both the "Данные" group and the
// "Параметры" group.
const QString blue = QStringLiteral("#0000ff");
const QString green = QStringLiteral("#008000");

// The text each live value holds before its first reading and again after setDefaults.
const QString value_default = QStringLiteral("0.000");

// Defaults and read formats of the twelve parameters, in their order.
struct ParamKind {
    // The entry's object name, which is also what name_cells and tests find it by.
    const char* name;  // object name of the entry
    // Both the text the entry starts with and the text setDefaults puts back.
    const char* initial;
    tamris::Format format;
};
// Index i is parameter i in ChannelRegisters::params and in the schema's command rows; readparams
// pairs entry i with rows[i] and this format.
constexpr ParamKind param_kinds[channels::param_count] = {
    {"contract_flow", "0.000", tamris::format_float3},    {"contract_temp", "0.00", tamris::format_float2},
    {"contract_pressure", "0.00", tamris::format_float2}, {"temp_hour", "0.00", tamris::format_float2},
    {"temp_day", "0.00", tamris::format_float2},          {"temp_month", "0.00", tamris::format_float2},
    {"pressure_hour", "0.00", tamris::format_float2},     {"pressure_day", "0.00", tamris::format_float2},
    {"pressure_month", "0.00", tamris::format_float2},    {"koe_hour", "0.0000000", tamris::format_float6},
    {"koe_day", "0.0000000", tamris::format_float6},      {"koe_month", "0.0000000", tamris::format_float6},
};

// Object names of the "Данные" value labels, indexed by the Value enum.
const char* const value_names[] = {"flow", "temp", "pressure", "density", "enthalpy", "mass"};

// A failed read gives nullopt, and the caller then ends the cycle by returning false.
std::optional<double> number(const tamris::TextReading& reading) {
    if (!reading.ok()) return std::nullopt;
    return tamris::parse_number(reading.value(), false);  // a device's register may hold nan or inf
}

QString text_of(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Tab10::Tab10(int index, QWidget* parent) : TabFrame(index, parent) {
    textvariable_read_params = commandVariable(QStringLiteral("Прочитать параметры"));
    textvariable_write_params = commandVariable(QStringLiteral("Записать параметры"));
    textvariable_start_read = commandVariable(QStringLiteral("Старт чтения данных"));
    // Parented to the tab, so they outlive each view that binds to them.
    for (auto& value : values_) value = new TextVariable(value_default, this);
    for (int i = 0; i < channels::param_count; ++i)
        params_[i] = new TextVariable(QString::fromLatin1(param_kinds[i].initial), this);
    temp_source_ = new TextVariable(QString(), this);
    pressure_source_ = new TextVariable(QString(), this);

    tamris::ui::LiveReaderSetup setup;
    setup.context = this;
    setup.tab_index = tabIndex();
    setup.stop_request = &config::flag_stopread_channels;
    setup.running = &config::flag_read_channels;
    setup.status_variable = textvariable_start_read;
    setup.error_text = QStringLiteral("Во время чтения возникли ошибки. Периодическое чтение остановлено.");
    // The defaults of a changed sub-tab were set when its view was built; the end of the old reading, which may
    // come seconds later, leaves the new view alone.
    setup.view_current = [this](int token) { return sub_tabs_->shows(token); };
    setup.show_reading = [this](bool reading) { showReading(reading); };
    // Runs once per cycle on the reader's worker; its result is the cycle's success.
    setup.cycle = [this](LiveCycle& cycle) { return startread_tread(cycle); };
    reader_ = std::make_unique<tamris::ui::LiveReader>(std::move(setup));
    setLiveReader(reader_.get());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    notebook_ = new QTabWidget;
    notebook_->setObjectName(QStringLiteral("channel_notebook"));
    layout->addWidget(notebook_);
    QStringList titles;
    for (int n = 0; n < tamris::channel_count; ++n) titles << QStringLiteral("Канал %1").arg(n);
    sub_tabs_ = new tamris::ui::SubTabs(notebook_, titles, [this](int n) { return create_channel_channels(n); });
}

// The worker must be gone before the widgets and variables its changes point at.
Tab10::~Tab10() { reader_.reset(); }

int Tab10::channel() const { return sub_tabs_->index(); }

// Resets every shared value and parameter to its initial text, clears both source points and turns
// all lamps off.
void Tab10::setDefaults() {
    for (TextVariable* value : values_) value->set(value_default);
    for (int i = 0; i < channels::param_count; ++i)
        tamris::ui::Field(params_[i]).setText(QString::fromLatin1(param_kinds[i].initial));
    temp_source_->set(QString());
    pressure_source_->set(QString());
    showState(0);
}

// Builds a view for `channel` and points start_button_, stop_button_ and lamps_ at its widgets. It
// ends with setDefaults, so a new view never shows the previous channel's values.
QWidget* Tab10::create_channel_channels(int channel) {
    config::channels = 1;
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(6, 6, 6, 6);

    using tamris::ui::command_button;
    start_button_ = command_button(view, QStringLiteral("startread"), *textvariable_start_read,
                                   [this, channel] { startread(channel); });
    stop_button_ = command_button(view, QStringLiteral("stopread"), QStringLiteral("Останов"), [this] { stopread(); });
    auto* read = command_button(view, QStringLiteral("readparams"), *textvariable_read_params,
                                [this, channel] { readparams(channel); });
    auto* write = command_button(view, QStringLiteral("writeparams"), *textvariable_write_params,
                                 [this, channel] { writeparams(channel); });
    column->addLayout(tamris::ui::packed(new QHBoxLayout, {start_button_, stop_button_, read, write}));

    auto* middle = new QHBoxLayout;
    auto* data = new QGroupBox(QStringLiteral("Данные"), view);
    auto* data_grid = new QGridLayout(data);
    const QString captions[] = {QStringLiteral("Расход, т/ч"),       QStringLiteral("Температура, C"),
                                QStringLiteral("Давление, МПа"),     QStringLiteral("Плотность, кг/м3"),
                                QStringLiteral("Энтальпия, кДж/кг"), QStringLiteral("Полная масса воды, т")};
    const QString colours[] = {green, blue, {}, {}, {}, {}};
    int row = 0;
    // Channel 0 measures no flow, so its rows start at temp: five rows, against six for the other
    // channels. `row` counts grid rows on its own because of this.
    for (int v = channel == 0 ? temp : flow; v < value_count; ++v, ++row) {
        data_grid->addWidget(label(captions[v], colours[v]), row, 0);
        data_grid->addWidget(named(value_label(view, 14, *values_[v]), QString::fromLatin1(value_names[v])), row, 1);
    }
    // An empty stretching row under the last value keeps the values at the top of the group.
    data_grid->setRowStretch(row, 1);
    middle->addWidget(data, 0, Qt::AlignTop);

    auto* situations = new QGroupBox(QStringLiteral("Исключительные ситуации"), view);
    auto* lamp_grid = new QGridLayout(situations);
    lamp_grid->setVerticalSpacing(12);
    // One lamp per state bit 0 to 7, labelled in bit order.
    for (int bit = 0; bit < 8; ++bit) {
        lamps_[bit] = new tamris::ui::Lamp(view, 19);
        lamps_[bit]->setObjectName(QStringLiteral("lamp%1").arg(bit));
        lamp_grid->addWidget(lamps_[bit], bit, 0);
        lamp_grid->addWidget(label(QString::fromUtf8(channels::indicator_texts[bit])), bit, 1);
    }
    middle->addWidget(situations, 0, Qt::AlignTop);
    middle->addStretch();
    column->addLayout(middle);

    auto* params = new QGroupBox(QStringLiteral("Параметры"), view);
    auto* grid = new QGridLayout(params);
    std::array<QLineEdit*, channels::param_count> entries{};
    for (int i = 0; i < channels::param_count; ++i)
        entries[i] = named(tamris::ui::entry(view, 10, *params_[i]), QString::fromLatin1(param_kinds[i].name));
    grid->addWidget(label(QStringLiteral("Расход договорной, т/ч"), green), 0, 0);
    grid->addWidget(entries[0], 0, 1);
    grid->addWidget(label(QStringLiteral("Температура договорная, C"), blue), 1, 0);
    grid->addWidget(entries[1], 1, 1);
    grid->addWidget(label(QStringLiteral("Давление договорное, МПа")), 2, 0);
    grid->addWidget(entries[2], 2, 1);
    grid->addWidget(label(QStringLiteral("Температура из точки:"), blue), 1, 2);
    grid->addWidget(named(value_label(view, 3, *temp_source_), QStringLiteral("temp_source")), 1, 3);
    grid->addWidget(label(QStringLiteral("Давление из точки:")), 2, 2);
    grid->addWidget(named(value_label(view, 3, *pressure_source_), QStringLiteral("pressure_source")), 2, 3);
    grid->addWidget(label(QStringLiteral("Среднечасовое")), 3, 1);
    grid->addWidget(label(QStringLiteral("Среднесуточное")), 3, 2);
    grid->addWidget(label(QStringLiteral("Среднемесячное")), 3, 3);
    const QString rows[] = {QStringLiteral("Температура, C"), QStringLiteral("Давление, МПа"),
                            QStringLiteral("Весовой коэф.")};
    // Parameters 3 to 11 form a 3×3 grid: row r is temperature, pressure or coefficient, and
    // column c is hour, day or month. For example r=1, c=2 gives entries[8], pressure_month, at
    // grid cell (5, 3).
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(label(rows[r]), 4 + r, 0);
        for (int c = 0; c < 3; ++c) grid->addWidget(entries[3 + 3 * r + c], 4 + r, 1 + c);
    }
    // The averages are a table: "Температура, C: Среднесуточное", not the row's heading three times.
    tamris::ui::name_cells(grid);
    grid->setColumnStretch(4, 1);
    column->addWidget(params);
    column->addStretch();

    setDefaults();
    return view;
}

// The bits are kept, and lamps that do not exist yet (before the first view) are skipped.
void Tab10::showState(int bits) {
    state_bits_ = bits;
    for (int bit = 0; bit < 8; ++bit)
        if (lamps_[bit] != nullptr) lamps_[bit]->setOn(((bits >> bit) & 1) != 0);
}

void Tab10::showReading(bool reading) {
    start_button_->setEnabled(!reading);
    stop_button_->setEnabled(reading);
}

void Tab10::startread(int channel) {
    // Only the view now shown may start a reading, and it starts under that view's token.
    if (channel != sub_tabs_->index()) return;  // a press from a view that is gone
    reader_->start(sub_tabs_->token());
}

void Tab10::stopread() {
    // The buttons are switched at once, without waiting for the worker's cycle to end.
    reader_->requestStop();
    showReading(false);
}

// The channel comes from the token the cycle started with, not from the sub-tab shown now. Failed
// reads of flow, enthalpy, mass or state end the cycle with false; temperature, pressure and
// density do not.
bool Tab10::startread_tread(LiveCycle& cycle) {
    using namespace tamris;
    const int token = cycle.view();
    const channels::ChannelRegisters& reg = channels::channel_registers.at(ui::SubTabs::indexOf(token));
    // Values, never pointers into the view: applied only while the view the reading was started for is shown.
    const auto show = [&](Value value, QString text) {
        cycle.post([this, token, value, text = std::move(text)] {
            if (sub_tabs_->shows(token)) values_[value]->set(text);
        });
    };

    if (reg.flow != 0) {
        // The device gives kg/s; the view shows t/h.
        const auto flow = number(read_entry_input(reg.flow, format_float3));
        if (!flow) return false;
        show(Value::flow, text_of(format_fixed(*flow * 3.6, 3)));
    }
    // These may fail without ending the cycle, so a closing window must not wait for all of them.
    for (const auto& [value, reference] :
         {std::pair{temp, reg.temp}, std::pair{pressure, reg.pressure}, std::pair{density, reg.density}}) {
        // A cancel between reads counts as a successful cycle.
        if (cycle.cancelled()) return true;
        show(value, text_of(read_entry_input(reference, format_float3).text()));
    }
    // J/kg on the device, kJ/kg in the view.
    const auto enthalpy_value = number(read_entry_input(reg.enthalpy, format_float3));
    if (!enthalpy_value) return false;
    // For example, 2 500 000 J/kg is shown as 2500.000.
    show(enthalpy, text_of(format_fixed(*enthalpy_value / 1000, 3)));

    // The total mass is split over two registers, a whole part and a fractional part, and their
    // sum is shown. For example, 120 and 0.25 give "120.25".
    const auto whole = number(read_entry(reg.mass, format_float4));
    if (!whole) return false;
    const auto fraction = number(read_entry(reg.mass_fraction, format_float4));
    if (!fraction) return false;
    show(mass, text_of(format_shortest_decimal(*whole + *fraction)));

    const IntReading state = read_16_input(reg.state);
    if (!state.ok()) return false;
    // Only the low eight bits, the state flags, reach the lamps.
    cycle.post([this, token, bits = static_cast<int>(state.value() & 0xFF)] {
        if (sub_tabs_->shows(token)) showState(bits);
    });
    return true;
}

tamris::ui::LiveStop Tab10::liveStop() {
    tamris::ui::LiveStop stop{reader_.get(), &config::flag_stopread_channels, &config::flag_read_channels,
                              channels::timeout};
    // A cycle under way still reads; the command's reads wait for its end rather than interleave with it.
    stop.wait_for_end = true;
    return stop;
}

void Tab10::readparams(int channel) {
    using namespace tamris;
    const channels::ChannelRegisters& reg = channels::channel_registers.at(channel);
    // The command pauses the live reading through liveStop for as long as it runs.
    ui::SettingsCommand command(*textvariable_read_params, liveStop());
    // The schema's rows are the parameters in the entries' order.
    const auto rows = settings::command_fields(settings::Tab::channels, channel);
    // These reads are queued in parameter order, each paired with its schema row and decoded with
    // that parameter's format.
    for (int i = 0; i < channels::param_count; ++i)
        command.read({params_[i], rows[i]->reference, Decode::pair(param_kinds[i].format)});
    // Shown only; the system configuration tab edits it.
    const auto sources = read_discrete(reg.sources);
    // When the sources read fails, the command returns without finish().
    if (!command.command().track(sources.has_value())) return;
    const settings::Field& source = settings::field(settings::Tab::channel_sources, 0, std::to_string(channel));
    // The "pressure" and "temperature" bits of the channel's sources field give the points shown,
    // as 0 or 1.
    pressure_source_->set(QString::number(source.bit("pressure").of(*sources)));
    temp_source_->set(QString::number(source.bit("temperature").of(*sources)));
    command.finish();
}

void Tab10::writeparams(int channel) {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_write_params, liveStop());
    const auto rows = settings::command_fields(settings::Tab::channels, channel);
    // Parameters are written in order, and the first failed write returns without finish(),
    // leaving the later parameters unwritten.
    for (int i = 0; i < channels::param_count; ++i)
        if (!command.write(*rows[i], params_[i])) return;
    command.finish();
}
