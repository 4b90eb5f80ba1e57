/*
 * Builds the ledger dialog's side panel of choices and its preview, and keeps one immutable Ledger
 * in step with them. Every change to the heat system, the fields or the channel ticks ends in
 * rebuild(), which makes a new Ledger from the records and the choices and hands the preview new
 * Pages laid out for printer_. readScheme() decides whose formulas tick the channels for the
 * chosen heat system: the line's, the local store's or the user's. filling_ keeps the program's
 * own changes to the combo box and the ticks from counting as the user's. Printing and both saves
 * use the Ledger last built, so they match the preview.
 */
#include "ledger/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ledger/device.h"
#include "ledger/pages.h"
#include "ledger/preview.h"
#include "ledger/xlsx.h"
#include "link/config.h"
#include "ui/command.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/port_lost.h"
#include "ui/progress_job.h"
#include "ui/widgets.h"

namespace ledger = tamris::ledger;

namespace {

// One chooser is shared by every window and made on first use; while it is empty, print() opens
// the print dialog.
LedgerWindow::PrintChooser& print_chooser() {
    static LedgerWindow::PrintChooser chooser;
    return chooser;
}

bool link_open() { return config::flag_connection.load() == 1 && config::return_code.load() == 0; }

// The workstation's wall clock, as the ledger shows dates: its local time read as if it were UTC.
long long local_now() {
    // Adding the offset shifts the instant by the zone's difference. At UTC+3, 15:00 local is
    // 12:00 UTC, and adding 10800 seconds gives the count of 15:00 UTC.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toSecsSinceEpoch() + now.offsetFromUtc();
}

}  // namespace

void LedgerWindow::set_print_chooser(PrintChooser chooser) { print_chooser() = std::move(chooser); }

// ledger_ starts as an empty Ledger so it is never null; rebuild() reads it before replacing it.
LedgerWindow::LedgerWindow(int archive, std::vector<ledger::Record> records, LedgerSource source, QWidget* parent)
    : QDialog(parent),
      archive_(archive),
      records_(std::move(records)),
      source_(source),
      ledger_(std::make_shared<const ledger::Ledger>()),
      printer_(QPrinter::HighResolution) {
    setWindowTitle(QStringLiteral("Ведомость учета тепловой энергии"));
    setObjectName(QStringLiteral("ledger_window"));
    // The layout is set before any Pages is built, since showPages() lays the preview out by the
    // printer's layout and resolution.
    printer_.setPageLayout(ledger::page_layout());
    printer_.setDocName(windowTitle());

    auto* side = new QVBoxLayout;
    auto* form = new QFormLayout;
    heat_system_ = new QComboBox(this);
    heat_system_->addItems(
        {QStringLiteral("Теплосистема 1"), QStringLiteral("Теплосистема 2"), QStringLiteral("Теплосистема 3")});
    heat_system_->setObjectName(QStringLiteral("heat_system"));
    form->addRow(QStringLiteral("Теплосистема"), heat_system_);
    device_ = new QLineEdit(QString::fromStdString(config::device_name()), this);
    device_->setObjectName(QStringLiteral("device"));
    form->addRow(QStringLiteral("Прибор"), device_);
    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("serial"));
    form->addRow(QStringLiteral("Заводской номер"), serial_);
    // Records from the store carry no bus address, so a dash stands in its place.
    form->addRow(QStringLiteral("Адрес на шине"),
                 new QLabel(source_.stored ? QStringLiteral("—") : QString::number(busAddress()), this));
    side->addLayout(form);

    auto* channel_box = new QGroupBox(QStringLiteral("Каналы формул теплосистемы"), this);
    auto* channel_grid = new QVBoxLayout(channel_box);
    for (int c = 0; c < 7; ++c) {
        channels_[static_cast<std::size_t>(c)] = new QCheckBox(QStringLiteral("Канал %1").arg(c), channel_box);
        channels_[static_cast<std::size_t>(c)]->setObjectName(QStringLiteral("channel_%1").arg(c));
        channel_grid->addWidget(channels_[static_cast<std::size_t>(c)]);
        connect(channels_[static_cast<std::size_t>(c)], &QCheckBox::toggled, this, [this] {
            // Ticks set by showScheme() arrive while filling_ is set and rebuild nothing. A tick
            // by the user marks all ticks as the user's, so readScheme() no longer clears them
            // when the heat system changes.
            if (filling_) return;
            ticked_from_formulas_ = false;
            rebuild();
        });
    }
    scheme_state_ = new QLabel(channel_box);
    scheme_state_->setObjectName(QStringLiteral("scheme_state"));
    scheme_state_->setWordWrap(true);
    channel_grid->addWidget(scheme_state_);
    side->addWidget(channel_box);

    period_ = new QLabel(this);
    period_->setObjectName(QStringLiteral("period"));
    period_->setWordWrap(true);
    side->addWidget(period_);
    side->addStretch(1);

    using tamris::ui::command_button;
    for (QPushButton* button :
         {command_button(this, QStringLiteral("print"), QStringLiteral("Печать"), [this] { print(); }),
          command_button(this, QStringLiteral("save_pdf"), QStringLiteral("Сохранить PDF"), [this] { savePdf(); }),
          command_button(this, QStringLiteral("save_xlsx"), QStringLiteral("Сохранить XLSX"), [this] { saveXlsx(); }),
          tamris::ui::window_button(this, QStringLiteral("close"), QStringLiteral("Закрыть"), [this] { reject(); })}) {
        button->setAutoDefault(false);  // Enter in a field is no press of a button
        side->addWidget(button);
    }

    preview_ = new LedgerPreview(this);
    preview_->setObjectName(QStringLiteral("preview"));

    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    sideWidget->setFixedWidth(300);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(sideWidget);
    layout->addWidget(preview_, 1);
    resize(1400, 800);

    // The pages follow what the fields show, however they were changed (typing, paste, assistive technology).
    connect(device_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(serial_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(heat_system_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // selectHeatSystem() sets the index with filling_ on, so its own change is not handled
        // here a second time; index -1 comes when the box has no selection. The command holds a
        // guarded pointer and does nothing if the window is gone by the time it runs. The box
        // counts from 0, heat systems from 1.
        if (filling_ || index < 0) return;
        tamris::ui::run_command([this, index, alive = QPointer<LedgerWindow>(this)] {
            if (alive) selectHeatSystem(index + 1);
        });
    });

    // made is set only here. rebuild() copies it from the previous Ledger, so every Ledger of this
    // window keeps the time the window opened.
    ledger::Ledger opening;
    opening.identity.made = local_now();
    ledger_ = std::make_shared<const ledger::Ledger>(std::move(opening));
    // Setting the text rebuilds the ledger through textChanged. The source's serial wins;
    // otherwise the meter on the line is asked while the link is open. With neither, the field
    // stays empty.
    if (source_.serial) {
        serial_->setText(QString::number(*source_.serial));
    } else if (link_open()) {
        if (const auto serial = tamris::store::read_meter_serial()) serial_->setText(QString::number(*serial));
    }
    // Every path through readScheme() ends in rebuild(), so the window opens with a ledger built
    // from its channel ticks.
    readScheme();
}

LedgerWindow::~LedgerWindow() = default;

void LedgerWindow::selectHeatSystem(int heat_system) {
    // filling_ keeps the combo box's handler from queueing this same selection again.
    filling_ = true;
    heat_system_->setCurrentIndex(heat_system - 1);
    filling_ = false;
    readScheme();
}

void LedgerWindow::readScheme() {
    const int k = heat_system_->currentIndex() + 1;
    // Ticks that came from another heat system's formulas are not this one's; the user's own stay.
    if (ticked_from_formulas_) showScheme({});
    // The formulas are the records' meter's: read from the line only while the meter there is that one.
    std::optional<tamris::store::MeterSerial> on_line;
    // The line's formulas are used only for records not from the store, with the link open, and
    // with either no known serial or a line serial equal to it. on_line is read only in the last
    // case, so below it holds a serial only when the line answered with a different one. For
    // example, records of meter 500 with meter 600 on the line fall back to the store.
    const bool line_is_theirs =
        !source_.stored && link_open() &&
        (!source_.serial || ((on_line = tamris::store::read_meter_serial()) && *on_line == *source_.serial));
    if (!line_is_theirs) {
        QString error;
        // The store is searched by serial, so records of an unknown meter have no stored formulas.
        const auto kept = source_.serial ? ledger::stored_heat_scheme(*source_.serial, k, &error) : std::nullopt;
        if (kept) {
            showScheme(*kept);
            scheme_state_->setText(
                QStringLiteral("Отмечены каналы формул теплосистемы %1, сохраненных в хранилище при чтении из прибора.")
                    .arg(k));
        } else if (on_line) {
            scheme_state_->setText(QStringLiteral("На линии другой прибор (зав. № %1), а формулы теплосистемы %2 "
                                                  "прибора зав. № %3 не сохранены в хранилище: отметьте каналы, "
                                                  "которые они используют.")
                                       .arg(*on_line)
                                       .arg(k)
                                       .arg(*source_.serial));
        } else if (source_.stored || link_open()) {
            // Reached when the store or the link is there but no formulas were found for this heat
            // system.
            scheme_state_->setText(
                QStringLiteral("Формулы теплосистемы %1 не сохранены в хранилище: отметьте каналы, которые они "
                               "используют.")
                    .arg(k));
        } else {
            scheme_state_->setText(QStringLiteral("Нет соединения с прибором: отметьте каналы, которые используют "
                                                  "формулы теплосистемы %1.")
                                       .arg(k));
        }
        // Ticks the user set stay in the ledger; ticks from another heat system's formulas were
        // cleared above.
        rebuild();
        tamris::ui::report_port_lost();
        return;
    }
    const auto scheme = ledger::read_heat_scheme(k);
    if (!scheme) {
        scheme_state_->setText(
            QStringLiteral("Конфигурация теплосистемы %1 не прочитана: отметьте каналы ее формул.").arg(k));
        rebuild();
        tamris::ui::report_port_lost();
        return;
    }
    showScheme(*scheme);
    scheme_state_->setText(QStringLiteral("Отмечены каналы формул теплосистемы %1, прочитанных из прибора.").arg(k));
    rebuild();
    // Kept for a ledger made later without a link, under the serial number just confirmed on the line; the ledger
    // shown does not depend on it.
    QString error;
    if (source_.serial) ledger::keep_heat_scheme(*source_.serial, k, *scheme, &error);
}

// A positive address from the source wins; 0 falls back to the connection settings' device number.
int LedgerWindow::busAddress() const { return source_.address > 0 ? source_.address : config::device_num.load(); }

void LedgerWindow::showScheme(const ledger::HeatScheme& scheme) {
    const auto used = ledger::scheme_channels(scheme);
    // filling_ keeps each setChecked from rebuilding the ledger, so the caller rebuilds once. A
    // scheme that uses no channels leaves ticked_from_formulas_ false, so the empty ticks count as
    // the user's.
    filling_ = true;
    for (int c = 0; c < 7; ++c)
        channels_[static_cast<std::size_t>(c)]->setChecked(std::find(used.begin(), used.end(), c) != used.end());
    filling_ = false;
    ticked_from_formulas_ = !used.empty();
}

void LedgerWindow::rebuild() {
    ledger::Identity identity;
    identity.device = device_->text().toStdString();
    identity.serial = serial_->text().toStdString();
    identity.address = source_.stored ? 0 : busAddress();  // the store keeps no bus address
    identity.heat_system = heat_system_->currentIndex() + 1;
    // The creation time is carried over from the Ledger being replaced.
    identity.made = ledger_->identity.made;
    std::vector<int> channels;
    for (int c = 0; c < 7; ++c)
        if (channels_[static_cast<std::size_t>(c)]->isChecked()) channels.push_back(c);
    // A new Ledger each time: Pages already handed to the preview share the previous one and keep
    // it alive.
    ledger_ = std::make_shared<const ledger::Ledger>(
        ledger::make_ledger(archive_, records_, std::move(channels), std::move(identity)));
    period_->setText(QStringLiteral("Период: %1\n%2")
                         .arg(QString::fromStdString(ledger::period_text(*ledger_)),
                              QString::fromStdString(ledger::notes(*ledger_).front())));
    showPages();
}

void LedgerWindow::showPages() {
    preview_->setPages(std::make_shared<const ledger::Pages>(ledger_, printer_.pageLayout(), printer_.resolution()));
}

void LedgerWindow::print() {
    // A chooser set through set_print_chooser() answers in place of the dialog. Either way, the
    // choice is made on printer_ itself, which keeps it for later prints and for the preview's
    // layout.
    const bool chosen = print_chooser() ? print_chooser()(printer_) : [this] {
        QPrintDialog dialog(&printer_, this);
        return dialog.exec() == QDialog::Accepted;
    }();
    if (!chosen) return;
    if (!ledger::paint_ledger(printer_, *ledger_))
        tamris::ui::show_error(this, QStringLiteral("Ошибка"), QStringLiteral("Отчет не напечатан"));
    showPages();  // the printer chosen may lay the pages out otherwise
}

void LedgerWindow::savePdf() {
    save(QStringLiteral("PDF Files (*.pdf);;All Files (*.*)"), QStringLiteral("pdf"), &ledger::save_pdf);
}

void LedgerWindow::saveXlsx() {
    save(QStringLiteral("XLSX Files (*.xlsx);;All Files (*.*)"), QStringLiteral("xlsx"), &ledger::save_xlsx);
}

void LedgerWindow::save(const QString& filters, const QString& suffix,
                        bool (*write)(const QString&, const ledger::Ledger&, QString*, const ledger::Progress&)) {
    const QString path = tamris::ui::choose_save_file(this, {filters, suffix});
    // An empty path means the file dialog was cancelled; an existing file is overwritten only
    // after a yes.
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) && !tamris::ui::ask_yes_no(this, QStringLiteral("Предупреждение"),
                                                           QStringLiteral("Файл существует. Перезаписать ?")))
        return;
    // A long ledger takes seconds to write: off the GUI thread, from a copy of the ledger shown, cancellable.
    const tamris::ui::JobEnd end =
        tamris::ui::run_job(this, QStringLiteral("Сохранение…"),
                            [path, write, ledger = *ledger_](const tamris::ui::JobProgress& progress, QString* error) {
                                return write(path, ledger, error, progress);
                            });
    if (end.cancelled) return;  // the old file stays as it was
    if (!end.done) {
        tamris::ui::show_error(this, QStringLiteral("Ошибка"), QStringLiteral("Отчет не сохранен\n") + end.error);
        return;
    }
    tamris::ui::show_info(this, QStringLiteral("Информация"), QStringLiteral("Отчет сохранен"));
}
