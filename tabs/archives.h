// The archives tab: reading the device's hourly, daily and monthly archives record by record into a table, and
// saving the rows of the last read to a file. Every record read is kept in the local store under the meter's serial
// number; with "Только недостающие" a read asks the meter only for the records the store lacks and takes the others
// from it, so that the table is the same as after a full read. A stored meter chosen as the source is read from the
// store alone, with no link: its table, chart and ledger are those of a read of the meter.
//
// Each read is a run of its own with its own stop token and decoder, like a live reading: a cancel stops the
// run's token, the run finishes the request it is in, and "Прочитать" comes back only when the run has ended, so
// a new read never receives an old read's record and an old run never touches the new one's state. Every change
// the worker makes reaches the widgets through the ordered hand-over queue, as values; the destructor stops the
// run and joins its thread before anything it could post to is gone.
#pragma once
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "archive/reader.h"
#include "archive/record.h"
#include "ledger/ledger.h"
#include "store/store.h"
#include "ui/gui_queue.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;

namespace tamris::archive {
class TableModel;
}
namespace tamris::ui {
class SubTabs;
}
namespace tamris::charts {
class ArchiveChartWindow;
}

namespace archives {

inline constexpr const char* date_format = "%d/%m/%y %H:%M:%S";
inline constexpr const char* no_archive_entry = tamris::archive::no_archive_entry;

}  // namespace archives

// Why a read of the meter ended before its last record, as its box tells the engineer.
struct ArchiveReadFailure {
    enum class Cause {
        no_link,    // no line is open: nothing was asked
        no_record,  // the meter sent no record for it: no answer or a refusal (the library returns the same for both)
        refused,    // the record came and was not taken; `reason` says why
    };
    Cause cause = Cause::no_record;
    long long date = 0;  // the record's period, as asked for
    int record = 0;      // from 0, of `count`
    int count = 0;
    int attempts = 1;  // requests made for it
    QString reason;
};
// The box's text: "Ошибка чтения архива", then the cause and the next step.
QString archive_read_failure_text(const ArchiveReadFailure& failure);

class Tab5 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab5(int index, QWidget* parent = nullptr);
    ~Tab5() override;

    // Commands; `sub_tab` is 0 hourly, 1 daily, 2 monthly.
    void process_archive_settings(int sub_tab);  // "Прочитать"
    void cancelarchive();                        // "Отмена"
    void stopBeforeClose() override;             // a cancel, then waits for the run's end
    void write_data_to_file(int sub_tab);        // "Сохранить архив"
    void open_report();                          // "Отчет": the ledger window over the last read

    // "График": opens the chart window or raises it.
    tamris::charts::ArchiveChartWindow* showChart();

    bool reading() const { return current_ != nullptr; }  // GUI thread
    const tamris::archive::TableModel& table() const { return *model_; }
    // Every period of the last read with its record's own values, shown or not, for the ledger.
    const std::vector<tamris::ledger::Record>& records() const { return records_; }

signals:
    void readEnded();  // a read's end has been applied: the buttons are back and its status is shown

private:
    struct Run {
        Run(const tamris::archive::ArchiveRange& r, bool missing, std::optional<tamris::store::MeterSerial> stored)
            : range(r), missing_only(missing), stored_meter(stored) {}
        const tamris::archive::ArchiveRange range;
        const bool missing_only;  // "Только недостающие" as it was when the read began
        const std::optional<tamris::store::MeterSerial>
            stored_meter;  // the store alone is read, for this serial number
        std::atomic<bool> stop{false};
        bool failed = false;                        // GUI thread: a record could not be read
        std::optional<ArchiveReadFailure> failure;  // GUI thread: why, when the port is still there
        QString store_error;                        // GUI thread: why the records were not kept, when the store failed
        int lacking = 0;    // GUI thread: periods the store has no record of (a stored meter's read)
        int conflicts = 0;  // GUI thread: records that differ from the ones stored before, kept apart
    };
    class RunSink;  // the worker's side of the archive reader: every record and figure posted to the GUI thread

    QWidget* create_frame_date(int sub_tab);
    void fillSources();  // the meter on the line, then the meters the local store holds records of
    QTableView* create_table_date(QWidget* frame);
    void showReading();
    void setProgress(const QString& text);

    void th_read_process_archive_settings(const std::shared_ptr<Run>& run);    // worker thread
    void readarchive(const std::shared_ptr<Run>& run);                         // worker thread: the archive reader
    void post(const std::shared_ptr<Run>& run, std::function<void()> change);  // runs while `run` is current
    // A record read: its row waits in `pending_rows_` until the rows that came meanwhile enter the table (and the
    // chart) in one insertion.
    void postRecord(const std::shared_ptr<Run>& run, std::optional<tamris::archive::Row> row,
                    tamris::ledger::Record record);
    void flushRows();                              // GUI thread
    void endRun(const std::shared_ptr<Run>& run);  // GUI thread

    tamris::ui::TextVariable* textvariable_read_archive;
    tamris::ui::TextVariable* textvariable_cancel_archive;
    tamris::ui::TextVariable* textvariable_save_archive;
    tamris::ui::TextVariable textvariable_date_from;
    tamris::ui::TextVariable textvariable_date_to;
    tamris::ui::TextVariable enabled1;  // "Выводить записи с ошибками"
    tamris::ui::TextVariable enabled2;  // "Выводить разность"
    tamris::ui::TextVariable enabled3;  // "Только недостающие"
    // The check buttons as the worker reads them for each record.
    std::atomic<bool> show_absent_{false};
    std::atomic<bool> difference_{false};

    QTabWidget* notebook_ = nullptr;
    tamris::ui::SubTabs* sub_tabs_ = nullptr;
    tamris::archive::TableModel* model_ = nullptr;
    // The widgets of the view now shown; rebuilt with it.
    QPushButton* read_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* report_button_ = nullptr;
    QLabel* progress_ = nullptr;
    QComboBox* source_ = nullptr;
    int source_archive_ = tamris::archive::hourly;  // the archive of the view shown
    std::optional<tamris::store::MeterSerial>
        chosen_meter_;  // the source: a stored meter's serial number, none the line

    tamris::ui::GuiQueue queue_{this};
    std::shared_ptr<Run> current_;                    // GUI thread
    std::vector<tamris::ledger::Record> records_;     // GUI thread
    std::vector<tamris::archive::Row> pending_rows_;  // GUI thread
    static constexpr std::chrono::milliseconds rows_shown_every{50};
    QTimer row_flush_;
    int records_archive_ = tamris::archive::hourly;
    std::optional<tamris::store::MeterSerial> records_serial_;  // the meter the records are of, when known
    bool records_stored_ = false;                               // read from the store alone
    int records_address_ = 0;                                   // the bus address they were read at
    std::thread worker_;
    std::atomic<bool> closing_{false};
    bool store_warned_ = false;  // a failing store is told once, not after every read
    QPointer<tamris::charts::ArchiveChartWindow> chart_;
};
