#include "tabs/archives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <span>
#include <string>

#include "archive/csv.h"
#include "archive/request.h"
#include "archive/table_model.h"
#include "charts/archive_chart.h"
#include "ledger/window.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/registers.h"
#include "link/session.h"
#include "store/keeper.h"
#include "store/store.h"
#include "ui/bind.h"
#include "ui/command.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/port_lost.h"
#include "ui/sub_tabs.h"
#include "ui/text_cells.h"
#include "ui/widgets.h"

using tamris::ui::Command;
namespace archive = tamris::archive;

namespace {

const QString error_title = QStringLiteral("Ошибка");
const QString empty_progress = QStringLiteral("Пусто...");
const QString done_progress = QStringLiteral("Чтение завершено");
QString reading_progress(int percent) { return QStringLiteral("Чтение %1 %").arg(percent); }

// The list of sources is read again each time it opens: a collector may have stored another meter meanwhile.
class SourceChoice final : public QComboBox {
public:
    SourceChoice(QWidget* parent, std::function<void()> refresh) : QComboBox(parent), refresh_(std::move(refresh)) {}
    void showPopup() override {
        refresh_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> refresh_;
};

QString day_text(long long seconds) {
    return QString::fromStdString(tamris::seconds_to_date(seconds)).left(8);  // DD/MM/YY
}

// The labels of the two date fields, as the form shows them above the entries.
const QString from_label = QStringLiteral("От");
const QString to_label = QStringLiteral("До");

}  // namespace

QString archive_read_failure_text(const ArchiveReadFailure& failure) {
    const QString heading = QStringLiteral("Ошибка чтения архива\n");
    const QString record = QStringLiteral("за %1 (запись %2 из %3)")
                               .arg(QString::fromStdString(tamris::seconds_to_date(failure.date)))
                               .arg(failure.record + 1)
                               .arg(failure.count);
    switch (failure.cause) {
    case ArchiveReadFailure::Cause::no_link: return heading + QStringLiteral("Нет соединения: нажмите «Соединение».");
    case ArchiveReadFailure::Cause::no_record:
        return heading + QStringLiteral(
                             "Прибор не прислал запись %1, попыток: %2 (нет ответа или прибор отказал в "
                             "запросе): проверьте линию связи и питание прибора и нажмите «Прочитать» "
                             "снова.")
                             .arg(record)
                             .arg(failure.attempts);
    case ArchiveReadFailure::Cause::refused:
        return heading + QStringLiteral("Запись %1 не принята: %2").arg(record, failure.reason);
    }
    return heading;
}

Tab5::Tab5(int index, QWidget* parent)
    : TabFrame(index, parent),
      textvariable_date_from(QString::fromLatin1(config::unix_starting_date)),
      textvariable_date_to(QString::fromLatin1(config::unix_starting_date)),
      enabled1(QStringLiteral("0")),
      enabled2(QStringLiteral("0")),
      enabled3(QStringLiteral("0")) {
    textvariable_read_archive = commandVariable(QStringLiteral("Прочитать"));
    textvariable_cancel_archive = commandVariable(QStringLiteral("Отмена"));
    textvariable_save_archive = commandVariable(QStringLiteral("Сохранить архив"));
    enabled1.observe([this](const QString& text, int) { show_absent_ = text == QLatin1String("1"); });
    enabled2.observe([this](const QString& text, int) { difference_ = text == QLatin1String("1"); });

    model_ = new archive::TableModel(this);
    // Every insertion repaints the table's visible cells, which costs more than the rows themselves: rows that
    // pour in enter it a few times a second, not after each slice of the hand-over.
    row_flush_.setObjectName(QStringLiteral("row_flush"));
    row_flush_.setSingleShot(true);
    row_flush_.setInterval(rows_shown_every);
    connect(&row_flush_, &QTimer::timeout, this, [this] { flushRows(); });
    queue_.setSliceEnd([this] {
        if (!pending_rows_.empty() && !row_flush_.isActive()) row_flush_.start();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    notebook_ = new QTabWidget(this);
    notebook_->setObjectName(QStringLiteral("archive_kinds"));
    notebook_->setMaximumHeight(750);
    layout->addWidget(notebook_, 1);
    sub_tabs_ = new tamris::ui::SubTabs(
        notebook_, {QStringLiteral("Часовой"), QStringLiteral("Суточный"), QStringLiteral("Месячный")},
        [this](int sub_tab) { return create_frame_date(sub_tab); });
}

// The worker must be gone before the queue and the widgets its changes go to. It ends after the bus call it is
// in: no further attempt or record once `closing_` is set.
Tab5::~Tab5() {
    delete chart_;  // before the model it follows
    closing_ = true;
    if (current_) current_->stop = true;
    if (worker_.joinable()) worker_.join();
}

QWidget* Tab5::create_frame_date(int sub_tab) {
    auto* frame = new QWidget;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 4, 0, 0);
    auto* form = new QGridLayout;
    form->setContentsMargins(5, 0, 5, 0);
    auto* from_heading = new QLabel(from_label, frame);
    auto* to_heading = new QLabel(to_label, frame);
    form->addWidget(from_heading, 0, 0);
    form->addWidget(to_heading, 0, 1);

    using tamris::ui::command_button;
    auto* from = tamris::ui::named(tamris::ui::entry(frame, 20, textvariable_date_from), QStringLiteral("date_from"));
    auto* to = tamris::ui::named(tamris::ui::entry(frame, 20, textvariable_date_to), QStringLiteral("date_to"));
    // The headings name the dates, and the form reads the dates before "Прочитать" beside the headings.
    from_heading->setBuddy(from);
    to_heading->setBuddy(to);
    form->addWidget(from, 1, 0);
    form->addWidget(to, 1, 1);

    read_button_ = command_button(frame, QStringLiteral("read_archive"), *textvariable_read_archive,
                                  [this, sub_tab] { process_archive_settings(sub_tab); });
    cancel_button_ = command_button(frame, QStringLiteral("cancel_archive"), *textvariable_cancel_archive,
                                    [this] { cancelarchive(); });
    auto* save = command_button(frame, QStringLiteral("save_archive"), *textvariable_save_archive,
                                [this, sub_tab] { write_data_to_file(sub_tab); });
    form->addWidget(read_button_, 0, 2);
    form->addWidget(cancel_button_, 0, 3);
    form->addWidget(save, 1, 2, 1, 2);

    auto* with_errors = new QCheckBox(QStringLiteral("Выводить записи с ошибками"), frame);
    auto* difference = new QCheckBox(QStringLiteral("Выводить разность"), frame);
    auto* missing_only = new QCheckBox(QStringLiteral("Только недостающие"), frame);
    tamris::ui::bind_check(with_errors, enabled1);
    tamris::ui::bind_check(difference, enabled2);
    tamris::ui::bind_check(missing_only, enabled3);
    form->addWidget(with_errors, 0, 4);
    form->addWidget(difference, 1, 4);
    form->addWidget(missing_only, 2, 4);

    report_button_ =
        command_button(frame, QStringLiteral("report"), QStringLiteral("Отчет"), [this] { open_report(); });
    auto* chart =
        tamris::ui::window_button(frame, QStringLiteral("chart"), QStringLiteral("График"), [this] { showChart(); });
    for (QPushButton* button : {read_button_, report_button_, chart})
        button->setMinimumWidth(tamris::ui::button_width(button, 10));
    form->addWidget(report_button_, 0, 5);
    form->addWidget(chart, 1, 5);

    progress_ = new QLabel(empty_progress, frame);
    // Of a fixed size, so that a new figure repaints the label alone: a label that may change size makes each text
    // lay the whole tab out again, several milliseconds a time while the table fills.
    {
        int widest = 0;
        for (const QString& text : {reading_progress(100), done_progress, empty_progress}) {
            progress_->setText(text);
            widest = std::max(widest, progress_->sizeHint().width());
        }
        progress_->setFixedSize(widest, progress_->sizeHint().height());
    }
    form->addWidget(progress_, 2, 0, 1, 4, Qt::AlignLeft | Qt::AlignVCenter);

    auto* source_row = new QHBoxLayout;
    source_row->addWidget(new QLabel(QStringLiteral("Источник записей"), frame));
    source_archive_ = sub_tab + 1;
    source_ = new SourceChoice(frame, [this] { fillSources(); });
    source_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    source_row->addWidget(source_);
    source_row->addStretch(1);
    form->addLayout(source_row, 3, 0, 1, 6);
    fillSources();
    // The choice follows the box's value, however it was changed (a click, the keyboard, assistive technology).
    connect(source_, &QComboBox::currentIndexChanged, this, [this, box = source_](int index) {
        const QVariant serial = box->itemData(index);
        chosen_meter_ = serial.isValid() ? std::optional(static_cast<tamris::store::MeterSerial>(serial.toLongLong()))
                                         : std::nullopt;
    });
    form->setColumnStretch(6, 1);
    column->addLayout(form);

    auto* table_area = new QVBoxLayout;
    table_area->setContentsMargins(5, 15, 25, 50);
    table_area->addWidget(create_table_date(frame));
    column->addLayout(table_area, 1);

    // Names by which tests and accessibility tools find the fields.
    with_errors->setObjectName(QStringLiteral("enabled1"));
    difference->setObjectName(QStringLiteral("enabled2"));
    missing_only->setObjectName(QStringLiteral("enabled3"));
    progress_->setObjectName(QStringLiteral("progress"));
    source_->setObjectName(QStringLiteral("source"));

    showReading();
    return frame;
}

QTableView* Tab5::create_table_date(QWidget* frame) {
    // A new view starts empty; the kept rows stay for saving, the rows read meanwhile among them.
    flushRows();
    model_->clearShown();
    // A list of rows without a grid or row headings. A table view rather than a tree: a tree lays out an item per
    // row again on every insertion, over 10 ms at 12,000 rows, while the table's rows are a height each.
    auto* table = new QTableView(frame);
    table->setObjectName(QStringLiteral("archive_table"));
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTabKeyNavigation(false);  // arrows go through the cells; Tab leaves the table for the next control
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setItemDelegate(new tamris::ui::TextCellDelegate(table));
    table->setModel(model_);
    // Row heights from one line, column widths fixed: nothing is measured per row, whatever the archive's length.
    QHeaderView* rows = table->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(tamris::ui::TextCellDelegate::rowHeight(table));
    table->setHorizontalHeader(new tamris::ui::ElidedHeader(table));
    QHeaderView* header = table->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < archive::column_count; ++c) header->resizeSection(c, c == 0 ? 80 : 137);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    return table;
}

void Tab5::fillSources() {
    const int archive = source_archive_;
    if (!source_) return;
    // Held until the choice is made again below: the emptied box is no choice of the user's.
    const QSignalBlocker quiet(source_);
    source_->clear();
    source_->addItem(QStringLiteral("Прибор на линии"));
    namespace store = tamris::store;
    QString error;  // a store that cannot be read offers no meter; a read from it would say why
    if (const auto kept = store::open_local_store_for_reading(&error)) {
        std::map<tamris::store::MeterSerial, std::optional<store::StoredMeter>>
            meters;  // with its records of `archive`
        if (const auto listed = kept->meters(&error))
            for (const store::StoredMeter& meter : *listed) {
                auto& entry = meters[meter.serial];
                if (meter.archive == archive) entry = meter;
            }
        for (const auto& [serial, meter] : meters) {
            const QString held = meter ? QStringLiteral("%1 – %2").arg(day_text(meter->first), day_text(meter->last))
                                       : QStringLiteral("нет записей этого архива");
            source_->addItem(QStringLiteral("Хранилище: зав. № %1 (%2)").arg(serial).arg(held),
                             QVariant::fromValue(static_cast<qlonglong>(serial)));
        }
    }
    const int chosen =
        chosen_meter_ ? source_->findData(QVariant::fromValue(static_cast<qlonglong>(*chosen_meter_))) : 0;
    if (chosen < 0) chosen_meter_.reset();
    source_->setCurrentIndex(std::max(chosen, 0));
}

void Tab5::showReading() {
    if (read_button_) read_button_->setEnabled(!current_);
    if (cancel_button_) cancel_button_->setEnabled(current_ && !current_->stop.load());
    if (report_button_) report_button_->setEnabled(!current_);
}

void Tab5::setProgress(const QString& text) {
    if (progress_) progress_->setText(text);
}

void Tab5::process_archive_settings(int sub_tab) {
    if (current_) return;  // a press that waited for a command while a read started
    Command::report(*textvariable_read_archive, 2);
    if (config::tab_num.load() != tabIndex()) {
        cancelarchive();
        return;
    }
    // Both dates are checked before the kept rows go, so a mistyped date does not discard a finished read. A date
    // typed the usual Russian way is taken, and the field shows it in the program's own form from then on.
    const auto checked = [this](tamris::ui::TextVariable& field, int number, const QString& label) {
        const QString typed = field.get();
        const auto text = tamris::typed_date_text(typed.toStdString());
        if (!text) {
            tamris::ui::show_error(this, error_title,
                                   QStringLiteral("Дата %1 введена неверно\nВ поле «%2» введено «%3»: ожидается дата "
                                                  "в виде ДД/ММ/ГГ ЧЧ:ММ:СС, например 16/12/26 00:00:00 (можно и "
                                                  "16.12.2026).")
                                       .arg(number)
                                       .arg(label, typed));
            return std::optional<long long>();
        }
        if (const QString program = QString::fromStdString(*text); program != typed) field.set(program);
        return tamris::date_to_seconds(*text);
    };
    const std::optional<long long> from = checked(textvariable_date_from, 1, from_label);
    if (!from) return;
    const std::optional<long long> to = checked(textvariable_date_to, 2, to_label);
    if (!to) return;
    if (*to < *from) {
        tamris::ui::show_error(this, error_title,
                               QStringLiteral("Дата 'До' меньше даты 'От'\nУкажите в поле «%1» дату не раньше, чем в "
                                              "поле «%2».")
                                   .arg(to_label, from_label));
        return;
    }
    const int archive_number = sub_tab + 1;
    config::status_command_archive = 0;
    config::flag_stop_read_arch = 0;
    model_->setArchive(archive_number);
    model_->clear();
    records_.clear();
    records_archive_ = archive_number;
    // The previous run's end has been applied, so its thread has nothing left but to return.
    if (worker_.joinable()) worker_.join();
    records_serial_ = chosen_meter_;
    records_stored_ = chosen_meter_.has_value();
    records_address_ = config::device_num.load();
    current_ = std::make_shared<Run>(
        archive::ArchiveRange{archive_number, *from, archive::record_count(archive_number, *from, *to)},
        enabled3.get() == QLatin1String("1"), chosen_meter_);
    // Room for the rows at the start: growing a vector of thousands of rows copies them all on the GUI thread
    // while the table fills. Only what a meter can hold; a wider range grows as it comes.
    const auto room = static_cast<std::size_t>(std::clamp(current_->range.count, 0, 100'000));
    model_->reserve(room);
    records_.reserve(room);
    showReading();
    worker_ = std::thread([this, run = current_] { th_read_process_archive_settings(run); });
}

void Tab5::cancelarchive() {
    Command::report(*textvariable_cancel_archive, 0);
    config::flag_stop_read_arch = 1;
    // The run finishes the request it is in; "Прочитать" comes back when it has ended (endRun).
    if (current_) current_->stop = true;
    showReading();
    Command::report(*textvariable_cancel_archive, 1);
}

void Tab5::stopBeforeClose() {
    if (!current_) return;
    // As "Отмена": the records read so far stay in the table, and the run ends after its request, without a box.
    config::flag_stop_read_arch = 1;
    current_->stop = true;
    showReading();
    // The run's end comes through the hand-over queue after its last request; the window paints meanwhile.
    QEventLoop waiting;
    connect(this, &Tab5::readEnded, &waiting, &QEventLoop::quit);
    while (current_)
        if (waiting.exec(QEventLoop::ExcludeUserInputEvents) == -1) break;  // quitting: the destructor joins
}

void Tab5::post(const std::shared_ptr<Run>& run, std::function<void()> change) {
    queue_.post([this, run, change = std::move(change)] {
        if (run == current_) change();
    });
}

void Tab5::postRecord(const std::shared_ptr<Run>& run, std::optional<archive::Row> row, tamris::ledger::Record record) {
    queue_.post([this, run, row = std::move(row), record = std::move(record)]() mutable {
        if (run != current_) return;
        if (row) pending_rows_.push_back(std::move(*row));
        records_.push_back(record);
    });
}

void Tab5::flushRows() {
    row_flush_.stop();
    if (pending_rows_.empty()) return;
    model_->append(std::move(pending_rows_));
    pending_rows_.clear();
}

namespace {

// A read's records in the local store, on the worker thread that opened it (a Qt SQL connection is its thread's).
// Nothing here fails a read of the meter: the store's first failure is kept as the reason and the store let go.
class RecordKeeping {
public:
    explicit RecordKeeping(const archive::ArchiveRange& range) : range_(range) {}

    // The meter's serial number and clock (read from it), or the stored meter chosen, then the store. The records
    // of a meter whose serial number cannot be read are not kept: under no key of their own they would pass for
    // another meter's.
    void start(std::optional<tamris::store::MeterSerial> stored_meter) {
        from_meter_ = !stored_meter;
        const auto serial = from_meter_ ? tamris::store::read_meter_serial() : stored_meter;
        if (!serial) return;
        serial_ = serial;
        QString error;
        store_ = tamris::store::Store::open(tamris::store::local_store_path(), &error,
                                            from_meter_ ? tamris::store::Access::write : tamris::store::Access::read);
        if (!store_) return fail(error);
        keeper_.emplace(*store_, *serial_, range_, tamris::store::RecordKeeper::Batching{});
    }
    // The key the records are kept under; none when the meter did not tell it.
    std::optional<tamris::store::MeterSerial> serial() const { return serial_; }

    bool held(int record, long long date, std::span<std::uint8_t, archive::response_size> response) {
        if (!keeper_) return false;
        if (keeper_->held(record, date, response)) return true;
        if (!keeper_->error().isEmpty()) fail(keeper_->error());
        return false;
    }

    void keep(long long date, archive::Response response) {
        if (!keeper_) return;
        // Which absences the meter reported before their period was over is judged by its own clock, read once the
        // first record is to be kept: a read the store answers whole asks the meter for nothing but its serial.
        if (from_meter_ && !clock_asked_) {
            clock_asked_ = true;
            if (const tamris::ClockReading clock = tamris::read_clock();
                clock.outcome == tamris::ClockReading::Outcome::ok)
                keeper_->meterClock(clock.seconds);
        }
        if (!keeper_->keep(date, response)) fail(keeper_->error());
    }

    void finish() {
        if (keeper_ && !keeper_->flush()) fail(keeper_->error());
        if (keeper_) conflicts_ = static_cast<int>(keeper_->totals().conflicts.size());
    }
    const QString& error() const { return error_; }
    int conflicts() const { return conflicts_; }

private:
    void fail(const QString& error) {
        if (error_.isEmpty()) error_ = error.isEmpty() ? QStringLiteral("неизвестная ошибка") : error;
        if (keeper_) conflicts_ = static_cast<int>(keeper_->totals().conflicts.size());
        keeper_.reset();
        store_.reset();
    }

    const archive::ArchiveRange range_;
    bool from_meter_ = true;
    bool clock_asked_ = false;
    std::optional<tamris::store::MeterSerial> serial_;
    std::unique_ptr<tamris::store::Store> store_;
    std::optional<tamris::store::RecordKeeper> keeper_;  // over store_
    int conflicts_ = 0;
    QString error_;
};

}  // namespace

// Everything the reader hands on goes to the GUI thread through the queue, as values, and only while the run is
// the tab's current one.
class Tab5::RunSink final : public archive::ReadSink {
public:
    RunSink(Tab5& tab, std::shared_ptr<Run> run) : tab_(tab), run_(std::move(run)), keeping_(run_->range) {}

    // Only the missing records are asked for: what the store holds must be known before the first.
    void startKeeping() {
        keeping_started_ = true;
        keeping_.start(run_->stored_meter);
        if (const auto serial = keeping_.serial())
            tab_.post(run_, [tab = &tab_, serial] { tab->records_serial_ = serial; });
    }
    // The records still waiting written, and the store's failure told to the GUI thread.
    void finish() {
        keeping_.finish();
        if (!keeping_.error().isEmpty())
            tab_.post(run_, [run = run_, error = keeping_.error()] { run->store_error = error; });
        if (keeping_.conflicts() > 0)
            tab_.post(run_, [run = run_, conflicts = keeping_.conflicts()] { run->conflicts = conflicts; });
    }

    bool stop(int, int attempt) override {
        // A cancel or a left tab is seen before a record, not between its repeats; the tab going away anywhere.
        if (attempt == 0) {
            if (config::tab_num.load() != tab_.tabIndex()) {
                tab_.post(run_, [tab = &tab_] { tab->cancelarchive(); });
                return true;
            }
            if (run_->stop.load() || config::flag_stop_read_arch.load() == 1) return true;
        }
        return tab_.closing_.load();
    }
    void asking(int record, int count, int attempt) override {
        if (attempt == 0) showPercent(record, count);
        tab_.post(run_, [tab = &tab_] { Command::reportLive(*tab->textvariable_read_archive, 2); });
    }
    bool held(int record, long long date, std::span<std::uint8_t, archive::response_size> response) override {
        if (!(run_->missing_only || run_->stored_meter) || !keeping_.held(record, date, response)) return false;
        showPercent(record, run_->range.count);
        return true;
    }
    void received(int, long long date, archive::Response response) override {
        // The serial number is asked for after the first record came, not before the range: a meter that does not
        // answer fails the read at its first exchange, as it always did. Nothing more goes out after "Отмена".
        if (!keeping_started_ && (run_->stop.load() || config::flag_stop_read_arch.load() == 1)) return;
        if (!keeping_started_) startKeeping();
        keeping_.keep(date, response);
    }
    // A period the store has no record of, in a stored meter's read: the ledger has no data for it.
    void lacking(int, long long date, const archive::Row* shown) override {
        tab_.postRecord(run_, shown ? std::optional(*shown) : std::nullopt, {date, {}});
        tab_.post(run_, [run = run_] { ++run->lacking; });
    }
    archive::Options options() override { return {tab_.show_absent_.load(), tab_.difference_.load()}; }
    // The ledger takes every period, whatever the table shows: the record's own values or its absence.
    bool record(long long date, const archive::Row& shown, const archive::Row& own, QString&) override {
        tab_.postRecord(run_, shown, {date, own});
        return true;
    }
    bool absent(long long date, const archive::Row* shown, QString&) override {
        tab_.postRecord(run_, shown ? std::optional(*shown) : std::nullopt, {date, {}});
        return true;
    }

private:
    void showPercent(int record, int count) {
        // A new text only when the figure moves: each text costs the form a new layout.
        if (const int percent = archive::progress_percent(record, count); percent != shown_percent_) {
            shown_percent_ = percent;
            tab_.post(run_, [tab = &tab_, text = reading_progress(percent)] { tab->setProgress(text); });
        }
    }

    Tab5& tab_;
    const std::shared_ptr<Run> run_;
    int shown_percent_ = -1;
    RecordKeeping keeping_;
    bool keeping_started_ = false;
};

void Tab5::th_read_process_archive_settings(const std::shared_ptr<Run>& run) {
    post(run, [this] { Command::report(*textvariable_read_archive, 2); });
    readarchive(run);
    queue_.post([this, run] { endRun(run); });
}

void Tab5::readarchive(const std::shared_ptr<Run>& run) {
    archive::ReadSettings settings;
    settings.address = config::device_num.load();
    settings.attempts = config::number_of_retries.load();
    settings.held_only = run->stored_meter.has_value();
    RunSink sink(*this, run);
    if (run->missing_only || run->stored_meter) sink.startKeeping();
    const archive::ReadResult result = archive::read_archive_range(run->range, settings, sink);
    sink.finish();
    // Told now, on the reading thread: the line may be closed by the time the box is shown.
    const auto failure = [&](ArchiveReadFailure::Cause cause) {
        return ArchiveReadFailure{cause,
                                  archive::record_date(run->range.archive, run->range.from, result.next),
                                  result.next,
                                  run->range.count,
                                  settings.attempts,
                                  result.error};
    };
    switch (result.end) {
    case archive::ReadEnd::complete:
        post(run, [this, run] {
            setProgress(done_progress);
            config::flag_stop_read_arch = 0;
            // A stored meter's read is done when the store had a record of every period.
            if (!run->stored_meter || (run->lacking == 0 && run->store_error.isEmpty()))
                config::status_command_archive = 1;
        });
        break;
    case archive::ReadEnd::failed:
    case archive::ReadEnd::port_lost: {
        const auto cause =
            tamris::line_open() ? ArchiveReadFailure::Cause::no_record : ArchiveReadFailure::Cause::no_link;
        post(run, [run, told = failure(cause)] {
            run->failed = true;
            run->failure = told;
        });
        break;
    }
    case archive::ReadEnd::refused:
        post(run, [run, told = failure(ArchiveReadFailure::Cause::refused)] {
            run->failed = true;
            run->failure = told;
        });
        break;
    case archive::ReadEnd::stopped: break;
    }
}

void Tab5::endRun(const std::shared_ptr<Run>& run) {
    flushRows();
    if (run != current_) return;
    current_.reset();
    showReading();
    if (run->failed) config::error_archive = 1;
    Command::report(*textvariable_read_archive, config::status_command_archive.load() == 1 ? 1 : 0);
    config::flag_stop_read_arch = 0;
    // Last, so that a modal box finds the tab in its final state. A port that is gone gets the window's one box
    // instead, which names the port and closes the link.
    if (run->failed && run->failure && !tamris::ui::report_port_lost())
        tamris::ui::show_error(this, error_title, archive_read_failure_text(*run->failure));
    if (run->stored_meter) {
        if (!run->store_error.isEmpty()) {
            tamris::ui::show_error(this, error_title,
                                   QStringLiteral("Записи не прочитаны из хранилища\n") + run->store_error);
        } else if (run->lacking > 0) {
            tamris::ui::show_warning(this, QStringLiteral("Предупреждение"),
                                     QStringLiteral("В хранилище нет записей за %1 из %2 периодов: прочитайте их из "
                                                    "прибора (источник «Прибор на линии»)")
                                         .arg(run->lacking)
                                         .arg(run->range.count));
        }
    } else if (run->conflicts > 0) {
        tamris::ui::show_warning(
            this, QStringLiteral("Предупреждение"),
            QStringLiteral("Записи за %1 периодов отличаются от сохраненных ранее в хранилище для зав. № %2: "
                           "сохраненные записи не заменены, прочитанные сохранены отдельно как расхождения. Проверьте, "
                           "не сообщают ли два прибора один заводской номер.")
                .arg(run->conflicts)
                .arg(records_serial_ ? QString::number(*records_serial_) : QStringLiteral("?")));
    } else if (!run->store_error.isEmpty() && !store_warned_) {
        // The read itself stands; a store that cannot keep records is told once, not after every read.
        store_warned_ = true;
        tamris::ui::show_warning(this, QStringLiteral("Предупреждение"),
                                 QStringLiteral("Прочитанные записи не сохранены в хранилище\n") + run->store_error);
    }
    if (!run->stored_meter && records_serial_) fillSources();  // the meter may be new to the store
    emit readEnded();
}

void Tab5::open_report() {
    if (current_) return;  // a press that waited for a command while a read started
    if (records_.size() < 2) {
        tamris::ui::show_error(this, error_title,
                               QStringLiteral("Нет записей для отчета: прочитайте архив за период вместе с записью "
                                              "перед ним (начальные показания)"));
        return;
    }
    auto* window =
        new LedgerWindow(records_archive_, records_, {records_serial_, records_stored_, records_address_}, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::WindowModal);
    window->show();
}

tamris::charts::ArchiveChartWindow* Tab5::showChart() {
    // A window of its own that goes with the main window; one for the tab, raised when asked for again.
    if (!chart_) chart_ = new tamris::charts::ArchiveChartWindow(model_, this);
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
    return chart_;
}

void Tab5::write_data_to_file(int) {
    Command::report(*textvariable_save_archive, 2);
    const QString path = tamris::ui::choose_save_file(
        this, {QStringLiteral("CSV Files (*.csv);;All Files (*.*)"), QStringLiteral("csv")});
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) && !tamris::ui::ask_yes_no(this, QStringLiteral("Предупреждение"),
                                                           QStringLiteral("Файл существует. Перезаписать ?")))
        return;
    // Written beside the old file and renamed into place, so a failure leaves the old file as it was.
    QString error;
    if (!archive::save_archive_csv(path, model_->kept(), &error)) {
        Command::report(*textvariable_save_archive, 0);
        tamris::ui::show_error(this, error_title, QStringLiteral("Архив не сохранен\n") + error);
        return;
    }
    tamris::ui::show_info(this, QStringLiteral("Информация"), QStringLiteral("Архив сохранен"));
    Command::report(*textvariable_save_archive, 1);
}
