/*
 * The points tab shows six measuring points, each with live flow, temperature, pressure, frequency
 * and pulse weight, its sensor presence and failure checks, and correction entries, plus a frame
 * of filter settings. A LiveReader runs startread_tread over and over on a worker; each value is
 * handed to the widgets through cycle.post, and at the end of a cycle one flow and temperature
 * sample per point is added to trend_. The trend window over that buffer is built on the first
 * showTrend. Per-point and filter buttons run one-shot SettingsCommand reads and writes that are
 * given liveStop(), which carries the reader, its shared flags and the points timeout.
 */
#include "tabs/points.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "charts/trend_window.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/number_text.h"
#include "link/registers.h"
#include "settings/schema.h"
#include "ui/accessible_names.h"
#include "ui/command.h"
#include "ui/live_reader.h"
#include "ui/widgets.h"

using tamris::ui::Command;
using tamris::ui::LiveCycle;
using tamris::ui::LiveExit;
using tamris::ui::TextVariable;

using tamris::ui::command_button;
using tamris::ui::entry;
using tamris::ui::label;
using tamris::ui::named;
using tamris::ui::value_label;

namespace {

// Caption colours: temperature captions use blue, while flow, pressure, frequency and weight
// captions use green.
const QString blue = QStringLiteral("#0000ff");
const QString green = QStringLiteral("#008000");

// No value when the read failed or its text does not parse, so the caller can end the cycle.
std::optional<double> number(const tamris::TextReading& reading) {
    if (!reading.ok()) return std::nullopt;
    return tamris::parse_number(reading.value(), false);  // a device's register may hold nan or inf
}

// The value written with `decimals` places, for example 45.0 with 3 gives "45.000".
QString fixed_text(double value, int decimals) { return QString::fromStdString(tamris::format_fixed(value, decimals)); }

// Whatever text the reading carries, even after a failed read, for fields whose failure does not
// end the cycle.
template <class T>
QString shown(const tamris::Reading<T>& reading) {
    return QString::fromStdString(reading.text());
}

// One row of three check buttons, each followed by its coloured label, which names it within the point's frame of
// that title: every point has its "ПД".
QGroupBox* converters(const QString& point, const QString& title, std::array<QCheckBox*, 3>& checks) {
    auto* box = new QGroupBox(title);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    const QString names[] = {QStringLiteral("ПД"), QStringLiteral("ПТ"), QStringLiteral("ПР")};
    // ПД's caption gets an empty colour and keeps the default, ПТ is blue and ПР is green.
    const QString colours[] = {QString(), blue, green};
    for (int i = 0; i < 3; ++i) {
        checks[i] = new QCheckBox;
        QLabel* caption = label(names[i], colours[i]);
        // The accessible name joins point and frame title, so the ПД of "Отказы" in "Точка 2"
        // differs from every other ПД.
        tamris::ui::label_for(caption, checks[i], QStringLiteral("%1, %2").arg(point, title));
        row->addWidget(checks[i]);
        row->addWidget(caption);
        // The extra gap separates the three pairs, so none follows the last one.
        if (i < 2) row->addSpacing(6);
    }
    return box;
}

// Bits `first`, first + 2, first + 4 of a state register onto ПД, ПТ, ПР.
void show_bits(const std::array<QCheckBox*, 3>& checks, long long bits, int first) {
    // With first 0, bits 0, 2 and 4 are read; with first 1, bits 1, 3 and 5. For example bits 5
    // with first 0 checks ПД and ПТ and clears ПР.
    for (int i = 0; i < 3; ++i) checks[i]->setChecked(((bits >> (first + 2 * i)) & 1) != 0);
}

}  // namespace

Tab1::Tab1(int index, QWidget* parent) : TabFrame(index, parent) {
    // Two point frames side by side are wider than the window at the program's usual font size.
    QFont small = font();
    // One point smaller than the inherited font, set on the tab so every child widget takes it.
    small.setPointSizeF(small.pointSizeF() - 1);
    setFont(small);

    textvariable_read_button = commandVariable(QStringLiteral("Чтение данных"));
    // Each of the six points gets its own pair of status variables, so one point's command does
    // not overwrite another's text.
    for (auto& variable : textvariable_read_button_point) variable = commandVariable(QStringLiteral("Прочитать"));
    for (auto& variable : textvariable_write_button_point) variable = commandVariable(QStringLiteral("Записать"));
    textvariable_read_filter_button = commandVariable(QStringLiteral("Прочитать"));
    textvariable_write_filter_button = commandVariable(QStringLiteral("Записать"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    read_button_ =
        command_button(this, QStringLiteral("readbutton"), *textvariable_read_button, [this] { readbutton(); });
    stop_button_ =
        command_button(this, QStringLiteral("stopbutton"), QStringLiteral("Останов"), [this] { stopbutton(); });
    auto* trend =
        tamris::ui::window_button(this, QStringLiteral("trend"), QStringLiteral("Тренд"), [this] { showTrend(); });
    layout->addLayout(tamris::ui::packed(new QHBoxLayout, {read_button_, stop_button_, trend}));

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    // Points 1 to 4 fill the left column; points 5 and 6 and the filter frame fill the right.
    for (int point = 1; point <= 4; ++point) left->addWidget(buildPoint(point));
    for (int point = 5; point <= 6; ++point) right->addWidget(buildPoint(point));
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(buildFilter());
    filter_row->addStretch();
    right->addLayout(filter_row);
    left->addStretch();
    right->addStretch();
    columns->addLayout(left);
    columns->addLayout(right);
    columns->addStretch();
    layout->addLayout(columns);
    layout->addStretch();

    tamris::ui::LiveReaderSetup setup;
    setup.context = this;
    setup.tab_index = tabIndex();
    // The stop request and running flags are shared through config, so liveStop() can hand the
    // same flags to one-shot commands.
    setup.stop_request = &config::flag_stopread_points;
    setup.running = &config::flag_read_points;
    setup.status_variable = textvariable_read_button;
    setup.error_text = QStringLiteral("Во время чтения обнаружены ошибки. Периодическое чтение остановлено.");
    setup.show_reading = [this](bool reading) { showReading(reading); };
    setup.on_exit = [this](LiveExit why) {
        // The reading's last cycle is in: what comes next is after a gap.
        trend_.pause();
        // Leaving the tab stops the reading the same way the stop button does.
        if (why == LiveExit::tab_left) stopbutton();
    };
    setup.cycle = [this](LiveCycle& cycle) { return startread_tread(cycle); };
    reader_ = std::make_unique<tamris::ui::LiveReader>(std::move(setup));
    // The reader is registered with the frame; reader_ keeps ownership.
    setLiveReader(reader_.get());
}

// The worker must be gone before the widgets its changes point at, and the trend window before its buffer.
Tab1::~Tab1() {
    // reset() comes first: the reader's cycles post changes to the views and to trend_, so it is
    // destroyed while those still exist.
    reader_.reset();
    delete trend_window_;
}

QWidget* Tab1::buildPoint(int point) {
    // point runs from 1 to 6, and views_ is indexed from 0.
    PointView& view = views_[point - 1];
    const QString n = QString::number(point);
    auto* frame = new QGroupBox(QStringLiteral("Точка %1").arg(point));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);

    // Each check row spans two grid rows in column 0, beside the value fields.
    grid->addWidget(converters(frame->title(), QStringLiteral("Преобразователи"), view.present), 0, 0, 2, 1);
    grid->addWidget(converters(frame->title(), QStringLiteral("Отказы"), view.failed), 2, 0, 2, 1);

    // A caption and, beside it, its field with the point's number in its name.
    const auto field = [&](int row, int column, const QString& caption, const QString& colour, auto* widget,
                           const char* name) {
        grid->addWidget(label(caption, colour), row, column);
        // The object name takes the point number, for example "flow3" for point 3.
        grid->addWidget(named(widget, QLatin1String(name) + n), row, column + 1);
        return widget;
    };
    const QString value = QStringLiteral("0.000"), correction = QStringLiteral("0.000000");
    view.flow = field(0, 1, QStringLiteral("Расход, м3/ч"), green, value_label(this, 8, value), "flow");
    view.temp = field(1, 1, QStringLiteral("Температура, С"), blue, value_label(this, 8, value), "temp");
    view.pressure = field(2, 1, QStringLiteral("Давление, МПа"), green, value_label(this, 8, value), "pressure");
    view.mult_r = field(0, 3, QStringLiteral("Мульт. поправка R"), blue, entry(this, 8, correction), "mult_r");
    view.add_r = field(1, 3, QStringLiteral("Аддит. поправка R, Ом"), blue, entry(this, 8, correction), "add_r");
    view.mult_i = field(2, 3, QStringLiteral("Мульт. поправка I"), {}, entry(this, 8, correction), "mult_i");
    view.add_i = field(3, 3, QStringLiteral("Аддит. поправка I, мА"), {}, entry(this, 8, correction), "add_i");
    view.freq = field(0, 5, QStringLiteral("Частота, Гц"), green, value_label(this, 5, QStringLiteral("0")), "freq");
    // The pulse weight's caption spans both columns; its field is under it.
    view.weight = named(value_label(this, 7, QStringLiteral("0.00")), QStringLiteral("weight") + n);
    grid->addWidget(label(QStringLiteral("Вес импульса, имп/л"), green), 1, 5, 1, 2);
    // The weight field sits in column 6 under the caption, which spans columns 5 and 6 of row 1.
    grid->addWidget(view.weight, 2, 6);
    auto* read = command_button(this, QStringLiteral("readpoint") + n, *textvariable_read_button_point[point - 1],
                                [this, point] { readpoint(point); });
    auto* write = command_button(this, QStringLiteral("writepoint") + n, *textvariable_write_button_point[point - 1],
                                 [this, point] { writepoint(point); });
    // Six points have a "Прочитать" and a "Записать" each.
    tamris::ui::name_by_caption(read, frame->title());
    tamris::ui::name_by_caption(write, frame->title());
    grid->addWidget(read, 3, 5);
    grid->addWidget(write, 3, 6);

    // Names by which tests and accessibility tools find the converter checks.
    const QString names[] = {QStringLiteral("pd"), QStringLiteral("pt"), QStringLiteral("pr")};
    for (int i = 0; i < 3; ++i) {
        // Names such as "present_pt2" or "failed_pr6" are set after converters() has created the
        // checks.
        view.present[i]->setObjectName(QStringLiteral("present_") + names[i] + n);
        view.failed[i]->setObjectName(QStringLiteral("failed_") + names[i] + n);
    }
    return frame;
}

QWidget* Tab1::buildFilter() {
    auto* frame = new QGroupBox(QStringLiteral("Настройки фильтров"));
    frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(3);
    filter_r_ = named(entry(this, 10, QStringLiteral("0")), QStringLiteral("filter_r"));
    filter_i_ = named(entry(this, 10, QStringLiteral("0")), QStringLiteral("filter_i"));
    inversion_ = named(tamris::ui::choice_box(this, {QStringLiteral("нет"), QStringLiteral("да")}, 10),
                       QStringLiteral("inversion"));
    column->addWidget(label(QStringLiteral("Настройки эксп.\nфильтра сопр.")));
    column->addWidget(filter_r_);
    column->addWidget(label(QStringLiteral("Настройки эксп.\nфильтра тока")));
    column->addWidget(filter_i_);
    column->addWidget(label(QStringLiteral("Инверсия сигнала\nнаправления потока 2")));
    column->addWidget(inversion_);
    auto* read =
        command_button(this, QStringLiteral("readfilter"), *textvariable_read_filter_button, [this] { readfilter(); });
    auto* write = command_button(this, QStringLiteral("writefilter"), *textvariable_write_filter_button,
                                 [this] { writefilter(); });
    tamris::ui::name_by_caption(read, frame->title());
    tamris::ui::name_by_caption(write, frame->title());
    column->addWidget(read);
    column->addWidget(write);
    return frame;
}

void Tab1::showReading(bool reading) {
    // Only one of read and stop is enabled at a time, and an open trend window is told the same
    // state.
    read_button_->setEnabled(!reading);
    stop_button_->setEnabled(reading);
    if (trend_window_) trend_window_->setReading(reading);
}

tamris::charts::TrendWindow* Tab1::showTrend() {
    // The window is created once, parented to the tab, and then reused; it starts with the
    // reader's current state.
    if (!trend_window_) {
        trend_window_ = new tamris::charts::TrendWindow(&trend_, this);
        trend_window_->setReading(reader_->reading());
    }
    trend_window_->show();
    trend_window_->raise();
    trend_window_->activateWindow();
    return trend_window_;
}

void Tab1::readbutton() { reader_->start(); }

void Tab1::stopbutton() {
    // The stop is only requested; the buttons and the status code 1 on the read variable change at
    // once, without waiting for the cycle to end.
    reader_->requestStop();
    showReading(false);
    Command::report(*textvariable_read_button, 1);
}

// Returns false when a required read fails: state, flow or pulse weight. It returns true when the
// cycle completes or is cancelled, and values already posted stay shown either way.
bool Tab1::startread_tread(LiveCycle& cycle) {
    using namespace tamris;
    // The trend's sample: the values as the fields show them; a temperature that could not be read is a gap.
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    // Flow is always set before a sample is used, because a failed flow returns early. Temperature
    // can be NaN.
    std::array<double, 6> trend_flow{}, trend_temp{};
    for (int i = 0; i < 6; ++i) {
        // Cancellation is checked at the start of each point and before each read that may fail
        // without ending the cycle.
        if (cycle.cancelled()) return true;
        const points::PointRegisters& reg = points::point_registers[i];
        const PointView* view = &views_[i];

        // Presence and failure bits come from two separate reads of the same register.
        const IntReading presence = read_discrete_input(reg.state);
        if (!presence.ok()) return false;
        // The view pointer and the value are captured by copy, because the lambda runs later on
        // the widgets' thread.
        cycle.post([view, bits = presence.value()] { show_bits(view->present, bits, 0); });
        const IntReading failures = read_discrete_input(reg.state);
        if (!failures.ok()) return false;
        cycle.post([view, bits = failures.value()] { show_bits(view->failed, bits, 1); });

        // Flow comes in m3/s.
        const auto flow = number(read_entry_input(reg.consumption, format_float7));
        if (!flow) return false;
        // m3/s to m3/h: 0.0125 × 3600 gives "45.000". The trend parses this text back, so it holds
        // the rounding the field shows.
        const QString flow_text = fixed_text(*flow * 3600, 3);
        trend_flow[i] = tamris::parse_number(flow_text.toStdString(), false).value_or(none);
        cycle.post([view, flow_text] { view->flow->setText(flow_text); });

        // These may fail without ending the cycle, so a closing window must not wait for all of them.
        if (cycle.cancelled()) return true;
        const QString temp = shown(read_entry_input(reg.temp, format_float3));
        // A failed temperature gives text that does not parse, so the sample holds NaN, a gap in
        // the trend.
        trend_temp[i] = tamris::parse_number(temp.toStdString(), false).value_or(none);
        cycle.post([view, temp] { view->temp->setText(temp); });
        if (cycle.cancelled()) return true;
        const QString pressure = shown(read_entry_input(reg.pressure, format_float3));
        cycle.post([view, pressure] { view->pressure->setText(pressure); });
        if (cycle.cancelled()) return true;
        const QString freq = shown(read_16_input(reg.freq));
        cycle.post([view, freq] { view->freq->setText(freq); });

        // The first point is read with two places and the others with six. Dividing by 1000 shows
        // the register's value per litre: 2500 shows "2.50".
        const auto weight = number(read_entry(reg.weight_imp, i == 0 ? format_float2 : format_float6));
        if (!weight) return false;
        cycle.post([view, text = fixed_text(*weight / 1000, 2)] { view->weight->setText(text); });
    }
    // The sample is posted once, after all six points, so a cycle that ends early or is cancelled
    // adds no sample.
    cycle.post([this, trend_flow, trend_temp] {
        trend_.add(trend_flow, trend_temp);
        if (trend_window_) trend_window_->changed();
    });
    return true;
}

tamris::ui::LiveStop Tab1::liveStop() {
    // The same reader, flags and timeout for every one-shot command of this tab.
    return {reader_.get(), &config::flag_stopread_points, &config::flag_read_points, points::timeout};
}

void Tab1::readpoint(int point) {
    using namespace tamris;
    using tamris::ui::Decode;
    const points::PointRegisters& reg = points::point_registers[point - 1];
    PointView& view = views_[point - 1];
    // The command is tied to this point's read button variable.
    ui::SettingsCommand command(*textvariable_read_button_point[point - 1], liveStop());
    // The device keeps the current correction in amperes; the entry shows milliamperes. A failed current correction
    // or pulse weight ends the read there.
    if (!command.read(
            {{view.mult_r, reg.mult_r, Decode::pair(format_float6)},
             {view.add_r, reg.add_r, Decode::pair(format_float6)},
             {view.mult_i, reg.mult_i, Decode::pair(format_float6)},
             {view.add_i, reg.add_i, Decode::pair(format_float9).scaled(1000, 1, 6), ui::OnFailure::end},
             {view.freq, reg.freq, Decode::input()},
             {view.weight, reg.weight_imp, Decode::pair(format_float6).scaled(1, 1000, 2), ui::OnFailure::end}}))
        return;
    // Reached only when read returns true; otherwise the command ends without finish().
    command.finish();
}

void Tab1::writepoint(int point) {
    using namespace tamris;
    const PointView& view = views_[point - 1];
    // at() throws std::out_of_range for a key the map lacks, so the points schema rows may use
    // only these four keys.
    const std::map<std::string_view, QLineEdit*> entries = {
        {"mult_r", view.mult_r}, {"add_r", view.add_r}, {"mult_i", view.mult_i}, {"add_i", view.add_i}};
    ui::SettingsCommand command(*textvariable_write_button_point[point - 1], liveStop());
    for (const settings::Field* row : settings::command_fields(settings::Tab::points, point))
        if (!command.write(*row, entries.at(row->key))) return;
    command.finish();
}

void Tab1::readfilter() {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_read_filter_button, liveStop());
    // An entry whose register gave no value says so rather than keep a stale number that looks read.
    command.read({{filter_r_, points::settings_exp_reg, ui::Decode::holding()},
                  {filter_i_, points::settings_exp_current_reg, ui::Decode::holding()}});
    const settings::Field& inversion_row = settings::field(settings::Tab::filter, 0, "flow2_inversion");
    const auto inversion = read_discrete(inversion_row.reference);
    if (!command.command().track(inversion.has_value())) return;
    // The "inverted" bit chooses index 1, "да", when set; otherwise index 0, "нет".
    inversion_->setCurrentIndex(inversion_row.bit("inverted").of(*inversion) != 0 ? 1 : 0);
    command.finish();
}

void Tab1::writefilter() {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_write_filter_button, liveStop());
    for (const settings::Field* row : settings::command_fields(settings::Tab::filter)) {
        if (row->key == "resistance" && !command.write(*row, filter_r_)) return;
        if (row->key == "current" && !command.write(*row, filter_i_)) return;
        // Only the inversion bit is carried; the register's other bits are written as 0.
        if (row->key == "flow2_inversion") command.writeValue(*row, settings::pack(*row, {inversion_->currentIndex()}));
    }
    // Reached only when both entries were written.
    command.finish();
}
