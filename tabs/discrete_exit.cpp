#include "tabs/discrete_exit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "link/number_text.h"
#include "link/registers.h"
#include "settings/schema.h"
#include "ui/accessible_names.h"
#include "ui/bind.h"
#include "ui/command.h"
#include "ui/field.h"
#include "ui/settings_command.h"
#include "ui/widgets.h"

using tamris::ui::Field;

namespace {

using namespace discrete_exit;

tamris::RegisterCells one_cell(long long code) { return {{static_cast<std::uint16_t>(code), 0}, 1}; }

// The register value an index entry's text is written as, or none when the text is no whole number. A number
// beyond long long keeps its low bits, all that a one-byte write sends.
std::optional<long long> typed_index(const QString& text, int param) {
    const std::string typed = text.toStdString();
    if (const auto whole = tamris::parse_whole(typed)) return index_code(*whole, param);
    const auto wrapped = tamris::parse_whole_wrapped(typed);
    if (!wrapped) return std::nullopt;
    return static_cast<long long>(*wrapped - 1);  // far outside 0 to 6: one less
}

}  // namespace

int Tab4::Group::value() const { return variable->get().toInt(); }

bool Tab4::Group::shown() const { return value() >= 0 && value() < count; }

void Tab4::Group::select(long long value, long long code) {
    read_code = code;
    variable->set(QString::number(value));
}

Tab4::Tab4(int index, QWidget* parent) : TabFrame(index, parent) {
    textvariable_read_exit = commandVariable(QStringLiteral("Прочитать"));
    textvariable_write_exit = commandVariable(QStringLiteral("Записать"));
    for (Group* group : {&type_signal_, &param_, &action_, &action2_})
        group->variable = new tamris::ui::TextVariable(QStringLiteral("0"), this);
    type_signal_.count = type_signal_count;
    param_.count = param_count;
    action_.count = action_count;
    action2_.count = action2_count;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* read =
        tamris::ui::command_button(this, QStringLiteral("readexit"), *textvariable_read_exit, [this] { readexit(); });
    auto* write = tamris::ui::command_button(this, QStringLiteral("writeexit"), *textvariable_write_exit,
                                             [this] { writeexit(); });
    layout->addLayout(tamris::ui::packed(new QHBoxLayout, {read, write}));

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(buildGroup(QStringLiteral("Тип сигнала"), type_signal_,
                              {QStringLiteral("Не задан"), QStringLiteral("Частотный"), QStringLiteral("Логический")},
                              QStringLiteral("type_signal")));
    row->addWidget(
        buildGroup(QStringLiteral("Параметр"), param_,
                   {QStringLiteral("Расход"), QStringLiteral("Температура"), QStringLiteral("Давление"),
                    QStringLiteral("T-система 1"), QStringLiteral("T-система 2"), QStringLiteral("T-система 3")},
                   QStringLiteral("param")));
    row->addWidget(
        buildEntry(QStringLiteral("Индекс 1-ого параметра"), index_1_, QStringLiteral("0"), QStringLiteral("index_1")));
    row->addWidget(buildGroup(QStringLiteral("Действие"), action_,
                              {QStringLiteral("Нет"), QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"),
                               QStringLiteral("/"), QStringLiteral("<"), QStringLiteral(">")},
                              QStringLiteral("action"), QStringLiteral("Действие 1")));
    row->addWidget(
        buildEntry(QStringLiteral("Индекс 2-ого параметра"), index_2_, QStringLiteral("0"), QStringLiteral("index_2")));
    row->addWidget(buildGroup(QStringLiteral("Действие"), action2_,
                              {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("/")},
                              QStringLiteral("action2"), QStringLiteral("Действие 2")));
    row->addWidget(buildEntry(QStringLiteral("Коэффициент"), coe_, QStringLiteral("1.00"), QStringLiteral("coe")));
    // Frames and entries hang from the top of the row instead of centring on the tallest frame.
    for (int i = 0; i < row->count(); ++i) row->setAlignment(row->itemAt(i)->widget(), Qt::AlignTop);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

QWidget* Tab4::buildGroup(const QString& title, Group& group, const QStringList& captions, const QString& name,
                          const QString& spoken) {
    auto* box = new QGroupBox(title);
    box->setObjectName(name);
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(box);
    for (int value = 0; value < captions.size(); ++value) {
        auto* radio = new QRadioButton(captions[value], box);
        radio->setObjectName(QStringLiteral("%1_%2").arg(name).arg(value));
        if (!spoken.isEmpty()) tamris::ui::name_by_caption(radio, spoken);
        tamris::ui::bind_radio(radio, *group.variable, QString::number(value));
        column->addWidget(radio);
    }
    return box;
}

QWidget* Tab4::buildEntry(const QString& title, QLineEdit*& entry, const QString& initial, const QString& name) {
    auto* holder = new QWidget;
    holder->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 6, 0, 0);
    column->addWidget(new QLabel(title, holder));
    entry = tamris::ui::named(tamris::ui::entry(holder, 10, initial), name);
    column->addWidget(entry);
    column->addStretch();
    return holder;
}

void Tab4::readexit() {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_read_exit, ui::LiveStop{});
    ui::Command& status = command.command();

    // The signal type and the parameter decide how the later registers are decoded: without them the read ends.
    const auto type = read_discrete(type_signal_reg);
    if (!status.track(type.has_value())) return;
    type_signal_.select(*type, *type);
    const auto param = read_discrete(param_reg);
    if (!status.track(param.has_value())) return;
    param_.select(param_value(*param), *param);

    // An index that gave no value says so rather than keep a number that looks read; the read is then not done.
    const auto show_index = [&](QLineEdit* entry, std::optional<unsigned> code, unsigned param_code,
                                std::optional<long long>& read_with) {
        status.track(code.has_value());
        read_with.reset();
        if (!code) {
            Field(entry).setText(QStringLiteral("error"));
            return;
        }
        Field(entry).fill(QString::number(index_shown(*code, param_code)), one_cell(*code));
        read_with = param_code;
    };

    const auto param_1 = read_discrete(param_reg);
    if (!status.track(param_1.has_value())) return;
    show_index(index_1_, read_discrete(index_1_reg), *param_1, index_1_param_);

    // A radio group cannot show "error": a failed action leaves its group as it was and ends the read.
    const auto action = read_discrete(action_reg);
    if (!status.track(action.has_value())) return;
    action_.select(action_value(*action, static_cast<int>(*type)), *action);

    const auto index_2 = read_discrete(index_2_reg);
    const auto param_2 = read_discrete(param_reg);
    if (!status.track(param_2.has_value())) return;
    show_index(index_2_, index_2, *param_2, index_2_param_);

    const auto action2 = read_discrete(action2_reg);
    if (!status.track(action2.has_value())) return;
    action2_.select(action2_value(*action2, static_cast<int>(*type)), *action2);

    command.read({coe_, coe_reg, ui::Decode::pair(format_float2)});
    command.finish();
}

void Tab4::writeexit() {
    using namespace tamris;
    ui::SettingsCommand command(*textvariable_write_exit, ui::LiveStop{});
    const int type = type_signal_.value();
    const int param = param_.value();

    // A value no button stands for came from the device and goes back as the code it was read from.
    const auto code_of = [](const Group& group, int code) {
        return group.shown() ? code : group.read_code.value_or(code);
    };
    const long long type_code = code_of(type_signal_, type);
    const long long param_written = code_of(param_, param_code(param));
    const long long action_written = code_of(action_, action_code(action_.value(), type));
    const long long action2_written = code_of(action2_, action2_code(action2_.value(), type));

    // An index the user left alone goes back as it was read, as long as the parameter it was counted by is
    // written as it was read too; otherwise its text is written by the index rule.
    struct Index {
        long long code;
        bool as_read;
    };
    const auto index_of = [&](QLineEdit* entry, const std::optional<long long>& read_with) -> std::optional<Index> {
        const auto cells = Field(entry).unchangedCells();
        if (cells && read_with == param_written) return Index{cells->words[0], true};
        const auto typed = typed_index(entry->text(), param);
        if (!typed) return std::nullopt;
        return Index{*typed, false};
    };
    const auto index_1 = index_of(index_1_, index_1_param_);
    const auto index_2 = index_of(index_2_, index_2_param_);
    const bool coe_ok = Field(coe_).unchangedCells() || parse_single(coe_->text().toStdString());

    // Every entry is checked before the first register is sent, so a bad one never leaves half a setting behind.
    if (!index_1 || !index_2 || !coe_ok) {
        command.command().fail();
        return;
    }

    // A code read from the device may need all sixteen bits to go back unchanged; typed codes fit in one byte.
    const std::map<std::string_view, std::pair<long long, bool>> codes = {
        {"signal_type", {type_code, !type_signal_.shown()}}, {"parameter", {param_written, !param_.shown()}},
        {"index_1", {index_1->code, index_1->as_read}},      {"action_1", {action_written, !action_.shown()}},
        {"action_2", {action2_written, !action2_.shown()}},  {"index_2", {index_2->code, index_2->as_read}}};
    for (const settings::Field* row : settings::command_fields(settings::Tab::discrete_output)) {
        const auto code = codes.find(row->key);
        if (code == codes.end())
            command.write(*row, coe_);
        else
            command.writeValue(*row, code->second.first, code->second.second);
    }
    command.finish();
}
