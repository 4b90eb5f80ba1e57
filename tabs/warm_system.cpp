#include "tabs/warm_system.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "link/config.h"
#include "link/number_text.h"
#include "ui/command.h"
#include "ui/lamp.h"
#include "ui/live_reader.h"
#include "ui/sub_tabs.h"
#include "ui/widgets.h"

using tamris::RegisterCells;
using tamris::ui::Command;
using tamris::ui::LiveCycle;
using tamris::ui::LiveExit;
using tamris::ui::TextVariable;

using tamris::ui::command_button;
using tamris::ui::named;
using tamris::ui::value_label;

namespace {

const QString zero = QStringLiteral("0.000");
const QString forward = QStringLiteral("Прямой");

const QStringList indicator_texts = {
    QStringLiteral("Отказ 1-ого ПР для W1"),
    QStringLiteral("Отказ 2-ого ПР для W1"),
    QStringLiteral("Отказ 1-ого ПР для W2"),
    QStringLiteral("Отказ 2-ого ПР для W2"),
    QStringLiteral("Отказ ПТ, определяющего энтальпию для 1-ого члена в формуле W1"),
    QStringLiteral("Отказ ПТ, определяющего энтальпию для 2-ого члена в формуле W1"),
    QStringLiteral("Отказ ПТ, определяющего энтальпию для 1-ого члена в формуле W2"),
    QStringLiteral("Отказ ПТ, определяющего энтальпию для 2-ого члена в формуле W2"),
    QStringLiteral("Отказ ПД, определяющего энтальпию для 1-ого члена в формуле W1"),
    QStringLiteral("Отказ ПД, определяющего энтальпию для 2-ого члена в формуле W1"),
    QStringLiteral("Отказ ПД, определяющего энтальпию для 1-ого члена в формуле W2"),
    QStringLiteral("Отказ ПД, определяющего энтальпию для 2-ого члена в формуле W2"),
};
const QStringList indicator_texts2 = {
    QStringLiteral("Нештатная ситуация 0"), QStringLiteral("Нештатная ситуация 1"),
    QStringLiteral("Нештатная ситуация 2"), QStringLiteral("Нештатная ситуация 3"),
    QStringLiteral("Отказ EEPROM"),         QStringLiteral("Простой теплосистемы"),
};

std::optional<double> number(const tamris::TextReading& reading) {
    if (!reading.ok()) return std::nullopt;
    return tamris::parse_number(reading.value(), false);  // a device's register may hold nan or inf
}

// The shortest text that reads back as the same double, in plain decimals and with at least one digit after the
// point (12.0, not 12 or 1.2e+01).
QString shortest_decimal(double value) {
    if (!std::isfinite(value)) return QString::fromStdString(tamris::format_shortest(value));
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string shown(text, result.ptr);
    if (shown.find('.') == std::string::npos) shown += ".0";
    return QString::fromStdString(shown);
}

// A heat total as typed: a decimal number with a point, nothing else. Whole parts beyond 2^24 have no exact single,
// so the device would keep another total than the one typed.
std::optional<double> typed_total(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.\\d*|\\.\\d+)$"));
    const std::string trimmed(tamris::trim_blanks(text.toStdString()));
    if (!decimal.match(QString::fromStdString(trimmed)).hasMatch()) return std::nullopt;
    const auto value = tamris::parse_number(trimmed);
    if (!value || std::fabs(std::floor(*value)) > 16777216.0) return std::nullopt;
    return value;
}

}  // namespace

Tab2::Tab2(int index, QWidget* parent) : TabFrame(index, parent) {
    textvariable_write_button = commandVariable(QStringLiteral("Записать"));
    textvariable_start_read = commandVariable(QStringLiteral("Старт чтения"));
    for (auto& variable : textvariable_warm) variable = new TextVariable(zero, this);
    for (auto& variable : textvariable_power) variable = new TextVariable(zero, this);
    textvariable_summa_warm = new TextVariable(zero, this);
    textvariable_direction_stream = new TextVariable(forward, this);
    for (int term = 0; term < 3; ++term) {
        sources_[term].text = zero;
        // A user's edit; the program's own writes clear the mark again.
        textvariable_warm[term]->observe([this, term](const QString&, int) { sources_[term].typed = true; });
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    notebook_ = new QTabWidget(this);
    notebook_->setObjectName(QStringLiteral("warm_notebook"));
    layout->addWidget(notebook_);

    tamris::ui::LiveReaderSetup setup;
    setup.context = this;
    setup.tab_index = tabIndex();
    setup.stop_request = &config::flag_stopread_warm_power;
    setup.status_variable = textvariable_start_read;
    setup.error_text = QStringLiteral("Во время чтения возникли ошибки. Периодическое чтение остановлено.");
    setup.view_current = [this](int token) { return sub_tabs_->shows(token); };
    setup.show_reading = [this](bool reading) { showReading(reading); };
    setup.on_exit = [this](LiveExit why) {
        if (why == LiveExit::view_changed) showDefaults();
    };
    setup.cycle = [this](LiveCycle& cycle) { return startread_tread(cycle); };
    reader_ = std::make_unique<tamris::ui::LiveReader>(std::move(setup));
    setLiveReader(reader_.get());

    sub_tabs_ = new tamris::ui::SubTabs(notebook_, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
                                        [this](int page) { return create_channel_warm(page); });
}

// The worker must be gone before the variables and views its changes point at.
Tab2::~Tab2() { reader_.reset(); }

int Tab2::page() const { return sub_tabs_->index(); }

QWidget* Tab2::create_channel_warm(int page) {
    view_ = View{};
    auto* frame = new QFrame;
    auto* columns = new QHBoxLayout(frame);
    columns->setContentsMargins(6, 6, 6, 6);
    auto* left = new QVBoxLayout;
    columns->addLayout(left);

    view_.start =
        command_button(frame, QStringLiteral("startread"), *textvariable_start_read, [this, page] { startread(page); });
    view_.stop = command_button(frame, QStringLiteral("stopread"), QStringLiteral("Останов"), [this] { stopread(); });
    left->addLayout(tamris::ui::packed(new QHBoxLayout, {view_.start, view_.stop}));

    // A frame of three terms: each a caption padded with blanks ("Тепло 1   ") and its field.
    const auto terms = [&](const QString& title, const QString& caption, const auto& field) {
        auto* box = new QGroupBox(title, frame);
        auto* grid = new QGridLayout(box);
        for (int term = 0; term < 3; ++term) {
            grid->addWidget(new QLabel(caption.arg(term + 1)), term, 0);
            grid->addWidget(field(term), term, 1);
        }
        left->addWidget(box);
        return grid;
    };
    QGridLayout* heat = terms(QStringLiteral("Тепло, ГДж"), QStringLiteral("Тепло %1   "), [&](int term) {
        return named(tamris::ui::entry(frame, 12, *textvariable_warm[term]), QStringLiteral("warm%1").arg(term + 1));
    });
    heat->addWidget(
        command_button(frame, QStringLiteral("write"), *textvariable_write_button, [this, page] { write(page); }), 3,
        1);
    terms(QStringLiteral("Мощность, МВт"), QStringLiteral("Мощность %1   "), [&](int term) {
        return named(value_label(frame, 12, *textvariable_power[term]), QStringLiteral("power%1").arg(term + 1));
    });

    left->addWidget(new QLabel(QStringLiteral("Суммарное тепло, ГДж")));
    left->addWidget(named(value_label(frame, 17, *textvariable_summa_warm), QStringLiteral("summa_warm")));
    left->addWidget(new QLabel(QStringLiteral("Направление потока")));
    left->addWidget(named(value_label(frame, 17, *textvariable_direction_stream), QStringLiteral("direction_stream")));
    left->addStretch();

    // Two columns of lights, each with its text beside it, as the device's documents draw them.
    auto* state = new QGroupBox(QStringLiteral("Состояние"), frame);
    auto* state_column = new QVBoxLayout(state);
    const auto group = [&](const QStringList& texts, auto bit_of) {
        auto* grid = new QGridLayout;
        grid->setVerticalSpacing(2);
        grid->setHorizontalSpacing(8);
        for (int row = 0; row < texts.size(); ++row) {
            const int bit = bit_of(row);
            auto* lamp = new tamris::ui::Lamp(frame, 20);
            lamp->setObjectName(QStringLiteral("bit%1").arg(bit));
            view_.lamps[static_cast<std::size_t>(bit)] = lamp;
            grid->addWidget(lamp, row, 0);
            grid->addWidget(new QLabel(texts[row]), row, 1);
        }
        state_column->addLayout(grid);
    };
    group(indicator_texts, [](int row) { return row; });
    state_column->addSpacing(12);
    group(indicator_texts2, [](int row) { return warm_system::second_group_bits[static_cast<std::size_t>(row)]; });
    state_column->addStretch();
    columns->addWidget(state, 0, Qt::AlignTop);
    columns->addStretch(1);  // the spare width goes here, not into the columns

    config::warm = 1;
    return frame;
}

void Tab2::showReading(bool reading) {
    if (view_.start != nullptr) view_.start->setEnabled(!reading);
    if (view_.stop != nullptr) view_.stop->setEnabled(reading);
}

void Tab2::showTotal(int term, const QString& text, int system, const RegisterCells& whole,
                     const RegisterCells& fraction) {
    textvariable_warm[term]->set(text);
    sources_[term] = TotalSource{text, system, whole, fraction, false};
}

void Tab2::showDefaults() {
    for (int term = 0; term < 3; ++term) {
        showTotal(term, zero, 0, {}, {});
        textvariable_power[term]->set(zero);
    }
    textvariable_summa_warm->set(zero);
    textvariable_direction_stream->set(forward);
}

void Tab2::startread(int page) {
    // A press from a view that is already gone (queued behind a command) starts nothing.
    if (page != this->page()) return;
    reader_->start(sub_tabs_->token());
}

void Tab2::stopread() {
    reader_->requestStop();
    showReading(false);
}

bool Tab2::startread_tread(LiveCycle& cycle) {
    using namespace tamris;
    const int token = cycle.view();
    const int system = ui::SubTabs::indexOf(token) + 1;
    const warm_system::HeatSystemRegisters& reg = warm_system::heat_system_registers[system - 1];
    // What a cycle hands over is applied only while its page is still the one shown: the variables are shared by
    // the three pages.
    const auto post = [&](std::function<void()> change) {
        cycle.post([this, token, change = std::move(change)] {
            if (sub_tabs_->shows(token)) change();
        });
    };

    for (int term = 0; term < 3; ++term) {
        if (cycle.cancelled()) return true;
        const TextReading whole = read_entry(reg.whole[term], format_float3);
        const auto whole_value = number(whole);
        if (!whole_value) return false;
        const TextReading fraction = read_entry(reg.fraction[term], format_float3);
        const auto fraction_value = number(fraction);
        if (!fraction_value) return false;
        post([this, term, system, text = shortest_decimal(*whole_value + *fraction_value), w = whole.cells(),
              f = fraction.cells()] { showTotal(term, text, system, w, f); });
    }
    for (int term = 0; term < 3; ++term) {
        if (cycle.cancelled()) return true;
        // Watts from the device, megawatts on screen.
        const auto watts = number(read_entry_input(reg.power[term], format_float3));
        if (!watts) return false;
        post([this, term, text = QString::fromStdString(format_fixed(*watts * 0.000001, 3))] {
            textvariable_power[term]->set(text);
        });
    }
    // The first reading lights the first group, the second the second group.
    const IntReading first = read_discrete32_input(reg.state);
    if (!first.ok()) return false;
    const IntReading second = read_discrete32_input(reg.state);
    if (!second.ok()) return false;
    post([this, first = first.value(), second = second.value()] {
        for (int bit = 0; bit < warm_system::first_group_size; ++bit)
            view_.lamps[static_cast<std::size_t>(bit)]->setOn(((first >> bit) & 1) != 0);
        for (const int bit : warm_system::second_group_bits)
            view_.lamps[static_cast<std::size_t>(bit)]->setOn(((second >> bit) & 1) != 0);
    });

    if (cycle.cancelled()) return true;
    const QString summa = QString::fromStdString(read_entry_input(warm_system::summa_warm_reg, format_float3).text());
    post([this, summa] { textvariable_summa_warm->set(summa); });
    if (cycle.cancelled()) return true;
    const IntReading direction = read_discrete_input(warm_system::direction_stream_reg);
    static const QString directions[] = {forward, QStringLiteral("Обратный"), QStringLiteral("Не определен")};
    if (direction.ok() && direction.value() >= 0 && direction.value() <= 2)
        post([this, text = directions[direction.value()]] { textvariable_direction_stream->set(text); });
    return true;
}

void Tab2::write(int page) {
    using namespace tamris;
    Command command(*textvariable_write_button);
    // The cycle refreshes the entries: the texts are taken only once it can no longer replace them, so that an
    // untouched entry still stands for the cells it was read from.
    if (reader_->reading()) {
        reader_->stopForCommand();
        reader_->waitForEnd();
    }
    // A press queued behind another command may come from a view that is gone.
    if (page != this->page()) return command.fail();
    const int system = page + 1;
    const warm_system::HeatSystemRegisters& reg = warm_system::heat_system_registers[page];

    // Every text is checked before anything is sent: a total is never left half written.
    struct Plan {
        enum class Kind { cells, typed, program } kind;
        double value = 0;
    };
    std::array<Plan, 3> plans{};
    for (int term = 0; term < 3; ++term) {
        const TotalSource& source = sources_[term];
        const QString text = textvariable_warm[term]->get();
        if (text == source.text && source.system == system && source.whole.count > 0 && source.fraction.count > 0) {
            plans[term] = {Plan::Kind::cells};
        } else if (source.typed) {
            const auto value = typed_total(text);
            if (!value) return command.fail();
            plans[term] = {Plan::Kind::typed, *value};
        } else {
            // A default, or another heat system's value left from before a page change: not this system's total.
            plans[term] = {Plan::Kind::program};
        }
    }

    for (int term = 0; term < 3; ++term) {
        const Plan& plan = plans[term];
        const TotalSource& source = sources_[term];
        if (plan.kind == Plan::Kind::program) {
            command.fail();
            continue;
        }
        // Whole part = floor, so that whole + fraction is the total for negative values too (-5.25 is -6 and
        // 0.75); the fraction is not written after a failed whole part.
        const double whole = std::floor(plan.value);
        const WriteResult whole_result = plan.kind == Plan::Kind::cells ? write_cells(source.whole, reg.whole[term])
                                                                        : write_entry(whole, reg.whole[term]);
        if (!command.track(whole_result)) continue;
        command.track(plan.kind == Plan::Kind::cells ? write_cells(source.fraction, reg.fraction[term])
                                                     : write_entry(plan.value - whole, reg.fraction[term]));
    }
    command.finish();
}
