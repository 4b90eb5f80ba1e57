/*
 * The device-parameters tab lays out rows and frames of fields, each with its read or write
 * buttons, and every button runs one member handler. Each handler wraps its register exchange in a
 * Command or SettingsCommand, whose caption comes from commandVariable. Several handlers return
 * before finish() when a step fails. Both clock writes share write_date with a different mode. The
 * system-time write first fills the date field from workstation_clock_, converted by
 * local_seconds.
 */
#include "tabs/system_settings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>
#include <string>

#include "link/config.h"
#include "link/dates.h"
#include "link/number_text.h"
#include "link/registers.h"
#include "link/session.h"
#include "settings/schema.h"
#include "ui/accessible_names.h"
#include "ui/command.h"
#include "ui/message_box.h"
#include "ui/settings_command.h"
#include "ui/widgets.h"

using tamris::ui::Command;
using tamris::ui::Encode;
using tamris::ui::Field;
using tamris::ui::SettingsCommand;

using tamris::ui::choice_box;
using tamris::ui::entry;

namespace {

// The title of every warning box that read_date shows.
const QString warning_title = QStringLiteral("Предупреждение");

// The device's list of texts as a drop-down list's items.
QStringList texts(const auto& items) {
    QStringList list;
    for (const char* item : items) list << QString::fromUtf8(item);
    return list;
}

}  // namespace

// localtime_r fills tm_gmtoff with the zone's offset east of UTC in seconds, and adding it gives
// the local wall clock counted as if UTC. For example, at UTC+3 the offset is 10800, so now = 0
// becomes 10800, which reads as 03:00 of the same day.
long long system_settings::local_seconds(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<long long>(now) + local.tm_gmtoff;
}

// workstation_clock_ defaults to the system clock, and setWorkstationClock can replace it. The
// captions are made first because button() dereferences them.
Tab8::Tab8(int index, QWidget* parent)
    : TabFrame(index, parent), workstation_clock_([] { return std::time(nullptr); }) {
    const QString read = QStringLiteral("Прочитать"), write = QStringLiteral("Записать");
    textvariable_version_button = commandVariable(QStringLiteral("Версия прибора "));
    textvariable_readserialnumber = commandVariable(read);
    textvariable_writeserialnumber = commandVariable(write);
    textvariable_read_crc = commandVariable(read);
    textvariable_read_settings = commandVariable(read);
    textvariable_write_adress = commandVariable(write);
    textvariable_write_rate = commandVariable(write);
    textvariable_write_rts = commandVariable(write);
    textvariable_read_time = commandVariable(read);
    textvariable_write_time = commandVariable(write);
    textvariable_write_system_time = commandVariable(QStringLiteral("Записать системное время"));
    textvariable_read_rule_tc = commandVariable(read);
    textvariable_write_rule_tc = commandVariable(write);
    textvariable_read_journal = commandVariable(read);
    textvariable_write_journal = commandVariable(write);
    textvariable_read_ns0 = commandVariable(read);
    textvariable_write_ns0 = commandVariable(write);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    // Every setting has its "Прочитать" or "Записать": a screen reader calls each by the label of its row or frame.
    const auto named_after = [](QPushButton* button, const QString& what) {
        tamris::ui::name_by_caption(button, what);
        return button;
    };

    // 1. Version.
    auto* version_row = new QHBoxLayout;
    version_ = tamris::ui::value_label(this, 20, QString(32, QLatin1Char(' ')));
    version_row->addWidget(button(textvariable_version_button, "version_command", &Tab8::version_command));
    version_row->addWidget(version_);
    version_row->addStretch();
    layout->addLayout(version_row);

    // 2. Serial number and firmware checksum.
    auto* serial_row = new QHBoxLayout;
    serialnumber_ = entry(this, 12, QStringLiteral("0"));
    // The starting text has the same "$" plus hex form that readcrc writes.
    crc_ = entry(this, 10, QStringLiteral("$0001"));
    const QString serial = QStringLiteral("Серийный номер"), crc = QStringLiteral("CRC прибора");
    serial_row->addWidget(new QLabel(serial));
    serial_row->addWidget(serialnumber_);
    serial_row->addWidget(
        named_after(button(textvariable_readserialnumber, "readserialnumber", &Tab8::readserialnumber), serial));
    serial_row->addWidget(
        named_after(button(textvariable_writeserialnumber, "writeserialnumber", &Tab8::writeserialnumber), serial));
    serial_row->addSpacing(40);
    serial_row->addWidget(new QLabel(crc));
    serial_row->addWidget(crc_);
    serial_row->addWidget(named_after(button(textvariable_read_crc, "readcrc", &Tab8::readcrc), crc));
    serial_row->addStretch();
    layout->addLayout(serial_row);

    // 3. Bus settings, clock, journal.
    auto* frames = new QHBoxLayout;
    auto* link = new QGroupBox(QStringLiteral("Настройка связи прибора"));
    auto* link_grid = new QGridLayout(link);
    adress_ = entry(this, 10, QStringLiteral("1"));
    // The rate box's items are system_settings::rates in order; the item index is what the rate
    // register holds.
    rate_ = choice_box(this, texts(system_settings::rates));
    delay_ = entry(this, 10, QStringLiteral("0"));
    const QString adress = QStringLiteral("Адрес"), rate = QStringLiteral("Скорость, бод"),
                  delay = QStringLiteral("RTS, мс");
    link_grid->addWidget(new QLabel(adress), 0, 0);
    link_grid->addWidget(adress_, 0, 1);
    link_grid->addWidget(named_after(button(textvariable_write_adress, "writeadress", &Tab8::writeadress), adress), 0,
                         2);
    link_grid->addWidget(new QLabel(rate), 1, 0);
    link_grid->addWidget(rate_, 1, 1);
    link_grid->addWidget(named_after(button(textvariable_write_rate, "writerate", &Tab8::writerate), rate), 1, 2);
    link_grid->addWidget(new QLabel(delay), 2, 0);
    link_grid->addWidget(delay_, 2, 1);
    link_grid->addWidget(named_after(button(textvariable_write_rts, "writedelay", &Tab8::writedelay), delay), 2, 2);
    // One read button serves the whole frame; it sits under the fields in column 1 and is named
    // after the frame's title.
    link_grid->addWidget(
        named_after(button(textvariable_read_settings, "readsettings", &Tab8::readsettings), link->title()), 3, 1);
    frames->addWidget(link, 0, Qt::AlignTop);

    auto* clock = new QGroupBox(QStringLiteral("Дата/Время"));
    auto* clock_grid = new QGridLayout(clock);
    date_ = entry(this, 19, QString());
    date_->setAccessibleName(QStringLiteral("Дата и время прибора"));  // the frame's title is its only label
    clock_grid->addWidget(date_, 0, 0, 1, 2);
    clock_grid->addWidget(named_after(button(textvariable_read_time, "read_date", &Tab8::read_date), clock->title()), 1,
                          0);
    clock_grid->addWidget(named_after(button(textvariable_write_time, "writetime", &Tab8::writetime), clock->title()),
                          1, 1);
    // This button spans both columns and is not passed through named_after, because its own
    // caption already says what it writes.
    clock_grid->addWidget(button(textvariable_write_system_time, "writesystemtime", &Tab8::writesystemtime), 2, 0, 1,
                          2);
    frames->addWidget(clock, 0, Qt::AlignTop);

    auto* journal = new QGroupBox(QStringLiteral("Журнал действий пользователя"));
    auto* journal_grid = new QGridLayout(journal);
    journal_ = entry(this, 10, QStringLiteral("0"));
    journal_grid->addWidget(journal_, 0, 0);
    journal_grid->addWidget(new QLabel(QStringLiteral("Номер последней записи")), 0, 1);
    journal_grid->addWidget(
        named_after(button(textvariable_read_journal, "readjournal", &Tab8::readjournal), journal->title()), 1, 0);
    journal_grid->addWidget(
        named_after(button(textvariable_write_journal, "writejournal", &Tab8::writejournal), journal->title()), 1, 1,
        Qt::AlignLeft);
    frames->addWidget(journal, 0, Qt::AlignTop);
    frames->addStretch();
    layout->addLayout(frames);

    // 4. Summer-season rule.
    auto* rule_column = new QVBoxLayout;
    const QString rule = QStringLiteral("Управление ТС (условие летнего сезона)");
    rule_column->addWidget(new QLabel(rule));
    auto* rule_row = new QHBoxLayout;
    rule_tc_ = choice_box(this, texts(system_settings::rules_tc), 22);
    rule_row->addWidget(rule_tc_);
    rule_row->addWidget(named_after(button(textvariable_read_rule_tc, "readruletc", &Tab8::readruletc), rule));
    rule_row->addWidget(named_after(button(textvariable_write_rule_tc, "writeruletc", &Tab8::writeruletc), rule));
    rule_row->addStretch();
    rule_column->addLayout(rule_row);
    layout->addLayout(rule_column);

    // 5. "НС0 Кпр".
    auto* ns0_row = new QHBoxLayout;
    ns0_ = entry(this, 10, QStringLiteral("1.00"));
    const QString ns0 = QStringLiteral("НС0 Кпр");
    ns0_row->addWidget(new QLabel(ns0));
    ns0_row->addWidget(ns0_);
    ns0_row->addWidget(named_after(button(textvariable_read_ns0, "readns0", &Tab8::readns0), ns0));
    ns0_row->addWidget(named_after(button(textvariable_write_ns0, "writens0", &Tab8::writens0), ns0));
    ns0_row->addStretch();
    layout->addLayout(ns0_row);
    layout->addStretch();

    // Names by which tests and accessibility tools find the fields.
    version_->setObjectName(QStringLiteral("version"));
    serialnumber_->setObjectName(QStringLiteral("serialnumber"));
    crc_->setObjectName(QStringLiteral("crc"));
    adress_->setObjectName(QStringLiteral("adress"));
    rate_->setObjectName(QStringLiteral("rate"));
    delay_->setObjectName(QStringLiteral("delay"));
    date_->setObjectName(QStringLiteral("date"));
    journal_->setObjectName(QStringLiteral("journal"));
    rule_tc_->setObjectName(QStringLiteral("rule_tc"));
    ns0_->setObjectName(QStringLiteral("ns0"));
}

// The member-function pointer is wrapped in a lambda that captures this, so the button calls the
// handler on this tab. The caption must already exist, since it is dereferenced here.
QPushButton* Tab8::button(tamris::ui::TextVariable* caption, const char* name, void (Tab8::*handler)()) {
    return tamris::ui::command_button(this, QString::fromLatin1(name), *caption,
                                      [this, handler] { (this->*handler)(); });
}

// The version comes from config::device_name(), not from a register read. The caption is reset to
// the text without the trailing blank it was created with.
void Tab8::version_command() {
    Command command(*textvariable_version_button);
    version_->setText(QString::fromStdString(config::device_name()));
    textvariable_version_button->set(QStringLiteral("Версия прибора"));
    command.finish();
}

void Tab8::readserialnumber() {
    SettingsCommand command(*textvariable_readserialnumber, {});
    command.read({serialnumber_, system_settings::serialnumber_reg, tamris::ui::Decode::signed_pair()});
    command.finish();
}

void Tab8::writeserialnumber() {
    SettingsCommand command(*textvariable_writeserialnumber, {});
    // A false write leaves without finish(), so the command is not marked done.
    if (!command.write({serialnumber_, system_settings::serialnumber_reg, Encode::whole32()})) return;
    command.finish();
}

void Tab8::readcrc() {
    SettingsCommand command(*textvariable_read_crc, {});
    // The value is shown as "$" plus uppercase hex with no padding: 0x1A2B shows "$1A2B", and 0xAB
    // shows "$AB".
    const tamris::IntReading reading = tamris::read_16(system_settings::crc_reg);
    if (!command.command().track(reading)) return;
    crc_->setText(QStringLiteral("$") + QString::number(reading.value(), 16).toUpper());
    command.finish();
}

void Tab8::readsettings() {
    using tamris::ui::Decode;
    SettingsCommand command(*textvariable_read_settings, {});
    // Each register in its turn; the command is done only when all three gave a value.
    command.read({adress_, system_settings::adress_reg, Decode::holding()});
    // A rate beyond the list's end is still tracked as a reading, but the box keeps its current
    // choice.
    const auto rate = tamris::read_discrete(system_settings::rate_reg);
    if (command.command().track(rate.has_value()) && *rate < system_settings::rates.size())
        rate_->setCurrentIndex(static_cast<int>(*rate));
    command.read({delay_, system_settings::delay_reg, Decode::holding()});
    command.finish();
}

void Tab8::writeadress() {
    SettingsCommand command(*textvariable_write_adress, {});
    // Written modulo 256, 300 would move the device to 44 and 256 to the broadcast address: refused before the bus.
    const auto adress = tamris::parse_whole(adress_->text().toStdString());
    // A text that does not parse, or falls outside first_adress..last_adress, fails the command
    // with nothing sent.
    if (!adress || *adress < system_settings::first_adress || *adress > system_settings::last_adress) {
        command.command().fail();
        return;
    }
    command.writeValue(*adress, system_settings::adress_reg, Encode::whole8());
    command.finish();
}

void Tab8::writerate() {
    SettingsCommand command(*textvariable_write_rate, {});
    // The selected item's index is sent as an 8-bit value.
    command.writeValue(rate_->currentIndex(), system_settings::rate_reg, Encode::whole8());
    command.finish();
}

void Tab8::writedelay() {
    SettingsCommand command(*textvariable_write_rts, {});
    // The delay goes through the settings schema's field "reply_delay_ms" of the device tab, not
    // through a register constant of this file. False leaves before finish().
    if (!command.write(tamris::settings::field(tamris::settings::Tab::device, 0, "reply_delay_ms"), delay_)) return;
    command.finish();
}

void Tab8::readjournal() {
    SettingsCommand command(*textvariable_read_journal, {});
    command.read({journal_, system_settings::journal_reg, tamris::ui::Decode::holding16()});
    command.finish();
}

void Tab8::writejournal() {
    SettingsCommand command(*textvariable_write_journal, {});
    // "Запись" stays as the caption if the write fails, because the restore below runs only after
    // success.
    textvariable_write_journal->set(QStringLiteral("Запись"));
    if (!command.write({journal_, system_settings::journal_reg, Encode::whole16()})) return;
    // The caption goes back only once the write is known to have passed: its observer empties error.txt.
    if (!command.command().succeeded()) return;
    textvariable_write_journal->set(QStringLiteral("Записать"));
    command.finish();
}

void Tab8::readruletc() {
    SettingsCommand command(*textvariable_read_rule_tc, {});
    // A missing value fails the command. An out-of-range value still finishes, leaving the box
    // unchanged.
    const auto rule = tamris::read_discrete(system_settings::rule_tc_reg);
    if (!command.command().track(rule.has_value())) return;
    if (*rule < system_settings::rules_tc.size()) rule_tc_->setCurrentIndex(static_cast<int>(*rule));
    command.finish();
}

void Tab8::writeruletc() {
    SettingsCommand command(*textvariable_write_rule_tc, {});
    // The rule is written through the schema's "summer_rule" field with the chosen index as its
    // value.
    command.writeValue(tamris::settings::field(tamris::settings::Tab::device, 0, "summer_rule"),
                       rule_tc_->currentIndex());
    command.finish();
}

void Tab8::readns0() {
    SettingsCommand command(*textvariable_read_ns0, {});
    // The coefficient is formatted by format_float2, the same two-decimal form as the field's
    // starting "1.00".
    command.read({ns0_, system_settings::ns0_reg, tamris::ui::Decode::pair(tamris::format_float2)});
    command.finish();
}

void Tab8::writens0() {
    SettingsCommand command(*textvariable_write_ns0, {});
    if (!command.write(tamris::settings::field(tamris::settings::Tab::device, 0, "ns0_coefficient"), ns0_)) return;
    command.finish();
}

void Tab8::read_date() {
    Command command(*textvariable_read_time);
    using Outcome = tamris::ClockReading::Outcome;
    const tamris::ClockReading clock = tamris::read_clock();
    // Each outcome shows at most one box. Only ok fills the field, and only ok lets finish() run
    // below.
    switch (clock.outcome) {
    case Outcome::ok: date_->setText(QString::fromStdString(tamris::seconds_to_date(clock.seconds))); break;
    case Outcome::no_link: tamris::ui::show_warning(this, warning_title, QStringLiteral("Нет соединения")); break;
    case Outcome::failed:
        // A port that is gone has its own box, which the window shows once the command has ended.
        if (!tamris::port_lost())
            tamris::ui::show_warning(this, warning_title, QStringLiteral("Ошибка чтения времени"));
        break;
    case Outcome::invalid:
        // The field keeps what it showed, and the command did not read a date.
        tamris::ui::show_warning(this, warning_title, QStringLiteral("Считанная дата\n недопустима"));
        break;
    }
    if (command.track(clock.outcome == Outcome::ok)) command.finish();
}

// The mode is passed through to write_clock unchanged: writetime gives 1 and writesystemtime gives
// 0. The date text is whatever the field holds at this moment.
bool Tab8::write_date(Command& command, int mode) {
    // A text that names no moment sends nothing: the command has not set the clock either.
    return command.track(tamris::write_clock(date_->text().toStdString(), mode));
}

void Tab8::writetime() {
    Command command(*textvariable_write_time);
    if (!write_date(command, 1)) return;
    command.finish();
}

void Tab8::writesystemtime() {
    Command command(*textvariable_write_system_time);
    // The field is overwritten with the workstation's local time before the write, so it shows
    // what is sent. It keeps that text even when the write fails.
    date_->setText(
        QString::fromStdString(tamris::seconds_to_date(system_settings::local_seconds(workstation_clock_()))));
    if (!write_date(command, 0)) return;
    command.finish();
}
