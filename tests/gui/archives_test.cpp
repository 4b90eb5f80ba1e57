// The archives tab against the virtual device over the real library: reads of each archive with their dates,
// progress and statuses, absent records, cancel, repeats, bad dates, leaving the view, closing the tab during a
// read, and the export file with its overwrite question and failures; every record read kept in the local store, and
// reads of only the records the store lacks.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/csv.h"
#include "archive/record.h"
#include "archive/table_model.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "link/session.h"
#include "settings/device_parameters.h"
#include "sim/archive.h"
#include "store/store.h"
#include "tabs/archives.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"
#include "ui/file_dialog.h"

namespace archives_test {

using tamris::sim::FaultKind;
namespace archive = tamris::archive;

// The tab's own index. SetUp writes it to config::tab_num and builds Tab5 with it;
// LeavingTheTabEndsTheReadBeforeTheNextRecord shows that a read stops once tab_num no longer holds
// it.
constexpr int archives_index = 7;
// The function code that archiveRequests counts in the simulator's log. It is also the second byte
// of the response header that deviceRow builds and that the store tests expect at the front of a
// kept response.
constexpr int read_archive_function = 0x43;

// Dereferences the optional without checking it, so callers pass only texts that are valid dates
// in the DD/MM/YY HH:MM:SS form.
long long at(const char* text) { return *tamris::date_to_seconds(text); }

// The real read_archive, with every call's time argument recorded and, on request, one call held before it goes
// to the line until the test lets it go (so that a cancel lands while that request is in progress).
struct ArchiveCalls {
    // Guards every static field below. The reader's worker thread and the test thread both reach
    // them, the worker through read and the test through isHolding, letGo and calls.
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline std::vector<std::string> dates;  // the time argument as DD/MM/YY HH:MM:SS
    static inline int hold_call = -1;              // 0-based call to hold
    // holding is set by the held call once it has parked. let_go, once set, stays set until SetUp
    // clears it, so a later wait with the same hold_call would not park.
    static inline bool holding = false, let_go = false;
    // Captured in SetUp after the library is loaded. read forwards every call to it, and TearDown
    // installs it again in place of the gated copy.
    static inline tamris::DeviceLibrary real;

    // Runs on the reader's thread. The six time bytes are printed from index 3 down and then 2 to
    // 0, so the bytes {0, 0, 9, 15, 3, 24} are recorded as "15/03/24 09:00:00". That is the form
    // the tests compare against.
    static int read(const std::uint8_t* archive, const std::uint8_t* count, const std::uint8_t* time, int mode,
                    std::uint8_t* response, int address) {
        {
            std::unique_lock lock(mutex);
            char text[32];
            std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", time[3], time[4], time[5], time[2],
                          time[1], time[0]);
            dates.push_back(text);
            // The size less one is the 0-based index of the call just recorded, so hold_call = 29
            // parks the thirtieth call. The wait releases the mutex while it is parked, so the
            // test thread can still poll isHolding and read calls.
            if (static_cast<int>(dates.size()) - 1 == hold_call) {
                holding = true;
                released.wait(lock, [] { return let_go; });
            }
        }
        // Called after the lock is released, so a slow or silent line never blocks the test
        // thread's queries. A held call reaches the line only after letGo, which lets a cancel
        // land while that request is still to come.
        return real.read_archive(archive, count, time, mode, response, address);
    }
    // Tests poll this with wait_until to learn that the worker is parked inside a request before
    // they press a button, switch the tab or destroy the tab.
    static bool isHolding() {
        std::lock_guard lock(mutex);
        return holding;
    }
    // Has no effect when no call is held. TearDown calls it every time, so a worker left parked by
    // a failed assertion is released before tab.reset() waits for it.
    static void letGo() {
        std::lock_guard lock(mutex);
        let_go = true;
        released.notify_all();
    }
    // Returns a copy taken under the lock, so the caller can compare it while the worker goes on
    // recording.
    static std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return dates;
    }
};

class ArchivesTab : public tamris::test::SimTest {
protected:
    // The order matters. The line is opened and the real library captured before the gated copy is
    // installed, and every config flag the tests check is reset before the tab is built, so
    // nothing from an earlier test leaks in.
    void SetUp() override {
        tamris::test::gui_app();
        // An empty string means the library loaded. Any other text is the reason it did not, and
        // the assertion shows it.
        ASSERT_EQ(tamris::test::load_main_library(), "");
        // Through the session, as the connection tab opens it: a read tells a closed line from a silent meter by it.
        ASSERT_EQ(tamris::open_line(line()), tamris::LineResult::opened);
        // Taken after load_main_library, so its read_archive is the loaded one. The gated copy
        // below differs from it in that single entry point.
        ArchiveCalls::real = tamris::device_library();
        ArchiveCalls::dates.clear();
        ArchiveCalls::hold_call = -1;
        ArchiveCalls::holding = ArchiveCalls::let_go = false;
        tamris::DeviceLibrary gated = ArchiveCalls::real;
        gated.read_archive = &ArchiveCalls::read;
        tamris::set_device_library(gated);
        // The read continues only while this holds the tab's index. The tests that leave the tab
        // change it to another value.
        config::tab_num = archives_index;
        config::return_code = 0;  // connected, as the clock read asks
        // Cleared because the tests read error_archive, flag_stop_read_arch and
        // status_command_archive after a read, and a value left by an earlier test would pass or
        // fail them falsely.
        config::error_archive = 0;
        config::flag_stop_read_arch = 0;
        config::status_command_archive = 0;
        // The simulator's clock is fixed later than every period the other tests read, so those
        // periods lie in the meter's past. RecordLostBeforeItsPeriodEndedIsAskedForAgain sets its
        // own clock.
        sim.model().setClock(static_cast<std::uint32_t>(at("20/03/24 12:30:00")));
        tab = std::make_unique<Tab5>(archives_index);
        tab->resize(1400, 760);
        // The tab must expose exactly three command variables. Each observer appends the status it
        // reports, so statuses is the history across all three, and tests mostly read its last
        // value: 1 done, 0 not done, 2 emptied.
        const auto variables = tab->commandVariables();
        ASSERT_EQ(variables.size(), 3u);
        for (auto* variable : variables)
            variable->observe([this](const QString&, int status) { statuses.push_back(status); });
        // Clears the requests made by opening the line, so archiveRequests and serialReads count
        // only what the test itself causes.
        sim.clearLog();
    }
    // letGo comes first so that a worker parked in a request can finish before the tab's
    // destructor joins it. The library, line and save handler are then put back for the next test.
    void TearDown() override {
        ArchiveCalls::letGo();
        tab.reset();
        tamris::set_device_library(ArchiveCalls::real);
        tamris::close_line();
        tamris::ui::set_save_file_handler({});
    }

    // The virtual meter's line, a silent meter costing a tenth of a second an attempt.
    tamris::LineSettings line() const {
        tamris::LineSettings settings;
        settings.port = sim.path();
        // A short reply timeout keeps the failure rows quick, since each retry against a silent
        // meter costs this much.
        settings.reply_seconds = 0.1;
        return settings;
    }

    template <class W>
    W* widget(const char* name) {
        // Looks the child up by object name inside the tab, so a test breaks when a widget is
        // renamed.
        return tamris::test::find_widget<W>(tab.get(), QString::fromLatin1(name));
    }
    // As the user types: the entry's edit reaches its variable.
    void type(const char* name, const QString& text) {
        QLineEdit* entry = widget<QLineEdit>(name);
        // Selecting everything and then inserting replaces whatever the field held, the empty text
        // included, in a single edit.
        entry->selectAll();
        entry->insert(text);
    }
    void dates(const char* from, const char* to) {
        type("date_from", QString::fromLatin1(from));
        type("date_to", QString::fromLatin1(to));
    }
    // Index 0 is the hourly view, 1 the daily view and 2 the monthly view. Elsewhere the archive
    // kind is the index plus one.
    void subTab(int index) { widget<QTabWidget>("archive_kinds")->setCurrentIndex(index); }
    // A click toggles the box, so calling this twice unchecks it. onlyMissing reads the state
    // first for that reason.
    void check(const char* name) { widget<QCheckBox>(name)->click(); }
    void press(const char* name) { widget<QPushButton>(name)->click(); }
    // Presses "Прочитать" and waits for the read to end.
    void read(const char* from, const char* to) {
        dates(from, to);
        press("read_archive");
        // A read that has not ended within 30 seconds fails the test. settle then lets the
        // worker's queued updates reach the widgets before anything is checked.
        ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
        tamris::test::settle();
    }
    QString progress() { return widget<QLabel>("progress")->text(); }
    // A read that went through all its records: its progress, status and buttons, and no box.
    void expectDone() {
        EXPECT_EQ(progress(), QStringLiteral("Чтение завершено"));
        ASSERT_FALSE(statuses.empty());
        // The last status any command variable reported must be 1. status_command_archive must
        // agree with it.
        EXPECT_EQ(statuses.back(), 1);
        EXPECT_EQ(config::status_command_archive.load(), 1);
        EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
        EXPECT_FALSE(widget<QPushButton>("cancel_archive")->isEnabled());
        EXPECT_TRUE(boxes.boxes().empty());
    }
    // Counts the view's model, which can differ from what the tab keeps for saving. After a
    // sub-tab change it shows 0 while three records are still kept.
    int shownRows() { return widget<QTableView>("archive_table")->model()->rowCount(); }
    QString cell(int row, int column) {
        const QAbstractItemModel* model = widget<QTableView>("archive_table")->model();
        return model->data(model->index(row, column)).toString();
    }
    // Every attempt reaches the log, retries included. In
    // RecordThatComesAtTheSecondAttemptIsTaken, three records cost four requests.
    int archiveRequests() {
        int n = 0;
        for (const auto& entry : sim.log()) n += entry.function == read_archive_function;
        return n;
    }
    // The row the device's own record of that period decodes to, as text.
    std::vector<std::string> deviceRow(int kind, const char* period, long long number) {
        // The three header bytes sit in front of the device's record, the same three the store
        // test expects at the start of a kept response. The record itself is copied in after them.
        std::array<std::uint8_t, archive::response_size> response{1, 0x43, 250};
        const auto record = sim.model().archiveRecord(kind, static_cast<std::uint32_t>(at(period)));
        std::copy(record.begin(), record.end(), response.begin() + 3);
        // The last argument is the row number the record gets, counted from 1 within a read. The
        // result's shown row is dereferenced because a record that is present always decodes to a
        // row.
        const archive::Decoded decoded = archive::decode_record(response, kind, {}, nullptr, number);
        std::vector<std::string> texts;
        for (int c = 0; c < archive::column_count; ++c) texts.push_back(archive::cell_text(*decoded.shown, c));
        return texts;
    }
    std::vector<std::string> shownRow(int row) {
        std::vector<std::string> texts;
        // Reads every column through the view's model as text, so it compares element by element
        // with deviceRow.
        for (int c = 0; c < archive::column_count; ++c) texts.push_back(cell(row, c).toStdString());
        return texts;
    }

    // Owned through a pointer so that tests can destroy the tab in the middle of a read and
    // TearDown can reset it after letGo.
    std::unique_ptr<Tab5> tab;
    std::vector<int> statuses;
    // Records the message boxes the tab raises instead of showing them. Tests check their kind,
    // title and text, and can set the answer to questions.
    tamris::test::BoxRecorder boxes;
};

TEST_F(ArchivesTab, StartsEmptyWithItsFormAsWritten) {
    EXPECT_EQ(tab->tabIndex(), archives_index);
    auto* kinds = widget<QTabWidget>("archive_kinds");
    ASSERT_EQ(kinds->count(), 3);
    EXPECT_EQ(kinds->tabText(0), QStringLiteral("Часовой"));
    EXPECT_EQ(kinds->tabText(1), QStringLiteral("Суточный"));
    EXPECT_EQ(kinds->tabText(2), QStringLiteral("Месячный"));
    // Both date fields start at 01/01/70 00:00:00. The start_up_dates_ask_once row reads with
    // these dates unchanged.
    EXPECT_EQ(widget<QLineEdit>("date_from")->text(), QStringLiteral("01/01/70 00:00:00"));
    EXPECT_EQ(widget<QLineEdit>("date_to")->text(), QStringLiteral("01/01/70 00:00:00"));
    EXPECT_EQ(widget<QPushButton>("read_archive")->text(), QStringLiteral("Прочитать"));
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
    EXPECT_EQ(widget<QPushButton>("cancel_archive")->text(), QStringLiteral("Отмена"));
    EXPECT_FALSE(widget<QPushButton>("cancel_archive")->isEnabled());
    EXPECT_EQ(widget<QPushButton>("save_archive")->text(), QStringLiteral("Сохранить архив"));
    EXPECT_EQ(widget<QCheckBox>("enabled1")->text(), QStringLiteral("Выводить записи с ошибками"));
    EXPECT_EQ(widget<QCheckBox>("enabled2")->text(), QStringLiteral("Выводить разность"));
    EXPECT_EQ(widget<QCheckBox>("enabled3")->text(), QStringLiteral("Только недостающие"));
    EXPECT_FALSE(widget<QCheckBox>("enabled1")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("enabled2")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("enabled3")->isChecked());
    EXPECT_EQ(progress(), QStringLiteral("Пусто..."));
    auto* table = widget<QTableView>("archive_table");
    EXPECT_EQ(shownRows(), 0);
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(table->showGrid());
    // 61 columns, matching the 60 semicolons each CSV line carries in
    // ThreeRowsMakeFourLinesOfSixtyOneFields.
    EXPECT_EQ(table->model()->columnCount(), 61);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 80);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(60), 137);
    // The header text ends in a space, and the comparison keeps it.
    EXPECT_EQ(table->model()->headerData(33, Qt::Horizontal).toString(), QStringLiteral("Температура 0, °C "));
}

TEST_F(ArchivesTab, HourlyReadOfThreeRecordsGivesThreeRowsAsTheDeviceHoldsThem) {
    // From 09:00 to 12:00 asks for 09, 10 and 11 only, so the end of the range is not itself asked
    // for. The rows are numbered 1 to 3 in the order asked.
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    EXPECT_EQ(ArchiveCalls::calls(),
              (std::vector<std::string>{"15/03/24 09:00:00", "15/03/24 10:00:00", "15/03/24 11:00:00"}));
    EXPECT_EQ(archiveRequests(), 3);
    ASSERT_EQ(shownRows(), 3);
    EXPECT_EQ(shownRow(0), deviceRow(1, "15/03/24 09:00:00", 1));
    EXPECT_EQ(shownRow(1), deviceRow(1, "15/03/24 10:00:00", 2));
    EXPECT_EQ(shownRow(2), deviceRow(1, "15/03/24 11:00:00", 3));
    // Column 1 holds the record's period.
    EXPECT_EQ(cell(2, 1), QStringLiteral("15/03/24 11:00:00"));
    expectDone();
}

struct KindRow {
    const char* name;
    int sub_tab;
    const char* from;
    const char* to;
    // The time arguments read_archive receives, in order, in the form ArchiveCalls records them.
    std::vector<std::string> asked;
};
void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }

class ArchivesKinds : public ArchivesTab, public ::testing::WithParamInterface<KindRow> {};

// Each sub-tab asks its archive for the dates of its step; the request carries the archive number.
TEST_P(ArchivesKinds, AsksForEachDateOfTheRange) {
    subTab(GetParam().sub_tab);
    read(GetParam().from, GetParam().to);
    EXPECT_EQ(ArchiveCalls::calls(), GetParam().asked);
    EXPECT_EQ(progress(), QStringLiteral("Чтение завершено"));
    EXPECT_EQ(statuses.back(), 1);
}

// As the rows show: a range whose ends are equal still asks once; a daily range of one day and 23
// hours asks one day; the leap day is a day of its own; monthly steps from the 31st land on 29/02
// and then 31/03.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchivesKinds,
    ::testing::Values(
        KindRow{"start_up_dates_ask_once", 0, "01/01/70 00:00:00", "01/01/70 00:00:00", {"01/01/70 00:00:00"}},
        KindRow{"daily_one_day_23_hours", 1, "10/03/24 00:00:00", "11/03/24 23:00:00", {"10/03/24 00:00:00"}},
        KindRow{"daily_over_the_leap_day",
                1,
                "28/02/24 00:00:00",
                "01/03/24 00:00:00",
                {"28/02/24 00:00:00", "29/02/24 00:00:00"}},
        KindRow{"monthly_from_the_31st",
                2,
                "31/01/24 00:00:00",
                "01/04/24 00:00:00",
                {"31/01/24 00:00:00", "29/02/24 00:00:00", "31/03/24 00:00:00"}},
        KindRow{"monthly_calendar_months",
                2,
                "01/02/23 00:00:00",
                "01/04/23 00:00:00",
                {"01/02/23 00:00:00", "01/03/23 00:00:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivesTab, MonthlyRecordsAreTheDevicesOwn) {
    subTab(2);
    read("01/12/23 00:00:00", "01/03/24 00:00:00");
    ASSERT_EQ(shownRows(), 3);
    EXPECT_EQ(shownRow(0), deviceRow(3, "01/12/23 00:00:00", 1));
    EXPECT_EQ(shownRow(2), deviceRow(3, "01/02/24 00:00:00", 3));
    // The first call's recorded time is the monthly range's start, so the request carries the date
    // asked for and not a shifted one.
    const QByteArray request = QByteArray::fromStdString(ArchiveCalls::calls()[0]);
    EXPECT_EQ(request, "01/12/23 00:00:00");
}

struct AbsentRow {
    const char* name;
    bool show_absent;
    std::vector<QString> numbers;  // column 1 of each row
};
void PrintTo(const AbsentRow& row, std::ostream* out) { *out << row.name; }

class ArchivesAbsent : public ArchivesTab, public ::testing::WithParamInterface<AbsentRow> {};

// Five hours of which the second is lost on the device.
TEST_P(ArchivesAbsent, LostRecordShownOrLeftOut) {
    // Only the 10:00 hour is marked lost. The third argument is passed as given.
    sim.model().markAbsent(1, static_cast<std::uint32_t>(at("15/03/24 10:00:00")), 1769903999);
    // enabled1 is the box that adds rows for lost records.
    if (GetParam().show_absent) check("enabled1");
    read("15/03/24 09:00:00", "15/03/24 14:00:00");
    std::vector<QString> numbers;
    // The numbers are taken from column 0. Left out, the lost hour leaves no gap, 1 to 4; shown,
    // it puts its text in place of the number, and the later rows keep counting it, 3 to 5.
    for (int row = 0; row < shownRows(); ++row) numbers.push_back(cell(row, 0));
    EXPECT_EQ(numbers, GetParam().numbers);
    if (GetParam().show_absent) {
        // The lost row's text appears in the last column as well as the first.
        EXPECT_EQ(cell(1, 60), QStringLiteral("Архивная запись отсутствует"));
    }
    EXPECT_EQ(statuses.back(), 1);
}

const QString absent_text = QStringLiteral("Архивная запись отсутствует");
INSTANTIATE_TEST_SUITE_P(Rows, ArchivesAbsent,
                         ::testing::Values(AbsentRow{"left_out", false, {"1", "2", "3", "4"}},
                                           AbsentRow{"shown", true, {"1", absent_text, "3", "4", "5"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivesTab, DifferenceModeShowsIncreasesAfterTheFirstRecord) {
    check("enabled2");
    // With the difference box on, three hours still give three rows, and the first of them stays
    // absolute.
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    ASSERT_EQ(shownRows(), 3);
    const auto first = deviceRow(1, "15/03/24 09:00:00", 1);
    const auto second = deviceRow(1, "15/03/24 10:00:00", 2);
    EXPECT_EQ(shownRow(0), first);
    // The second row's column 2 is the device's second value minus its first, rounded to three
    // places and printed by number_text, exactly as the table is expected to print it.
    const double increase = archive::round_to(std::stod(second[2]) - std::stod(first[2]), 3);
    EXPECT_EQ(cell(1, 2).toStdString(), archive::number_text(increase));
    EXPECT_EQ(cell(1, 5).toStdString(), second[5]) << "work time stays absolute";
}

TEST_F(ArchivesTab, OddRecordShowsNegativeTemperaturesAndUnusualWords) {
    // Only the daily record of 15/03 is altered, and the daily view reads that one day.
    sim.model().markOdd(2, static_cast<std::uint32_t>(at("15/03/24 00:00:00")));
    subTab(1);
    read("15/03/24 00:00:00", "16/03/24 00:00:00");
    ASSERT_EQ(shownRows(), 1);
    // The expected texts are the table's own rendering of the altered record, compared as
    // literals.
    EXPECT_EQ(cell(0, 33), QStringLiteral("-5.12"));
    EXPECT_EQ(cell(0, 11), QStringLiteral("$8000000F"));
    EXPECT_EQ(cell(0, 35), QStringLiteral("$0000"));
    EXPECT_EQ(cell(0, 39), QStringLiteral("$FFFF"));
}

struct BadDateRow {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
};
void PrintTo(const BadDateRow& row, std::ostream* out) { *out << row.name; }

class ArchivesBadDates : public ArchivesTab, public ::testing::WithParamInterface<BadDateRow> {};

// Nothing is asked for, and the rows of the read before stay (a mistyped date does not discard them).
TEST_P(ArchivesBadDates, RefusedWithItsBoxBeforeAnything) {
    // A good read first, so there are two rows that the refused read must leave in place.
    read("15/03/24 09:00:00", "15/03/24 11:00:00");
    ASSERT_EQ(shownRows(), 2);
    const int requests = archiveRequests();
    // Cleared so that only the refused attempt's status changes remain. The expected history is a
    // single 2, the field emptied.
    statuses.clear();
    dates(GetParam().from, GetParam().to);
    press("read_archive");
    tamris::test::settle();
    // The box is the only result: no request, no read running, and both buttons as they were
    // before.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes()[0].text, QString::fromUtf8(GetParam().message));
    EXPECT_EQ(archiveRequests(), requests);
    EXPECT_FALSE(tab->reading());
    EXPECT_EQ(shownRows(), 2);
    EXPECT_EQ(tab->table().kept().size(), 2u);
    EXPECT_EQ(statuses, std::vector<int>{2}) << "the status field is emptied and stays so";
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("cancel_archive")->isEnabled());
}

// Each names its field by the label the form shows and the form it wants.
#define TAMRIS_FORM_WANTED ": ожидается дата в виде ДД/ММ/ГГ ЧЧ:ММ:СС, например 16/12/26 00:00:00 (можно и 16.12.2026)."

// The first row is a range a second short. The others show, each in its own field, a text that is
// not a date: 31 February, hour 24, a trailing digit, month 13, year 2069, dashes and the empty
// text. Each is quoted back in the box.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchivesBadDates,
    ::testing::Values(BadDateRow{"to_before_from", "15/03/24 09:00:00", "15/03/24 08:59:59",
                                 "Дата 'До' меньше даты 'От'\nУкажите в поле «До» дату не раньше, чем в поле «От»."},
                      BadDateRow{"from_not_a_date", "31/02/24 00:00:00", "15/03/24 10:00:00",
                                 "Дата 1 введена неверно\nВ поле «От» введено «31/02/24 00:00:00»" TAMRIS_FORM_WANTED},
                      BadDateRow{"from_with_a_trailing_character", "15/03/24 09:00:001", "15/03/24 10:00:00",
                                 "Дата 1 введена неверно\nВ поле «От» введено «15/03/24 09:00:001»" TAMRIS_FORM_WANTED},
                      BadDateRow{"to_not_a_date", "15/03/24 09:00:00", "15/03/24 24:00:00",
                                 "Дата 2 введена неверно\nВ поле «До» введено «15/03/24 24:00:00»" TAMRIS_FORM_WANTED},
                      BadDateRow{"from_russian_form_with_month_13", "16.13.2026", "15/03/24 10:00:00",
                                 "Дата 1 введена неверно\nВ поле «От» введено «16.13.2026»" TAMRIS_FORM_WANTED},
                      BadDateRow{"to_russian_form_beyond_2068", "15/03/24 09:00:00", "16.12.2069",
                                 "Дата 2 введена неверно\nВ поле «До» введено «16.12.2069»" TAMRIS_FORM_WANTED},
                      BadDateRow{"to_with_dashes", "15/03/24 09:00:00", "16-12-2026",
                                 "Дата 2 введена неверно\nВ поле «До» введено «16-12-2026»" TAMRIS_FORM_WANTED},
                      BadDateRow{"from_empty", "", "15/03/24 10:00:00",
                                 "Дата 1 введена неверно\nВ поле «От» введено «»" TAMRIS_FORM_WANTED}),
    [](const auto& info) { return std::string(info.param.name); });
#undef TAMRIS_FORM_WANTED

struct TypedDateRow {
    const char* name;
    int sub_tab;
    const char* from;
    const char* to;
    const char* from_shown;  // the fields after "Прочитать", in the program's own form
    const char* to_shown;
    std::vector<std::string> asked;  // the records asked for
};
void PrintTo(const TypedDateRow& row, std::ostream* out) { *out << row.name; }

class ArchivesTypedDates : public ArchivesTab, public ::testing::WithParamInterface<TypedDateRow> {};

// A date typed the usual Russian way is the date it names: the read asks for it, and the field shows it as the program
// writes dates.
TEST_P(ArchivesTypedDates, ReadAsTheDateTheyName) {
    // From and to are typed in the rows' forms. The read asks the dates they name, and afterwards
    // the fields show them rewritten.
    const TypedDateRow& row = GetParam();
    subTab(row.sub_tab);
    read(row.from, row.to);
    expectDone();
    EXPECT_EQ(ArchiveCalls::calls(), row.asked);
    EXPECT_EQ(widget<QLineEdit>("date_from")->text(), QString::fromLatin1(row.from_shown));
    EXPECT_EQ(widget<QLineEdit>("date_to")->text(), QString::fromLatin1(row.to_shown));
}

// Each row shows a form being accepted: a four-digit year with no time, a time included, a
// two-digit year, and the two forms mixed in one range. The daily rows ask one date per day before
// the end.
INSTANTIATE_TEST_SUITE_P(Rows, ArchivesTypedDates,
                         ::testing::Values(TypedDateRow{"day_month_year",
                                                        1,
                                                        "16.12.2026",
                                                        "17.12.2026",
                                                        "16/12/26 00:00:00",
                                                        "17/12/26 00:00:00",
                                                        {"16/12/26 00:00:00"}},
                                           TypedDateRow{"with_the_time",
                                                        0,
                                                        "15.03.2024 09:00:00",
                                                        "15.03.2024 11:00:00",
                                                        "15/03/24 09:00:00",
                                                        "15/03/24 11:00:00",
                                                        {"15/03/24 09:00:00", "15/03/24 10:00:00"}},
                                           TypedDateRow{"two_digit_year",
                                                        1,
                                                        "14.03.24",
                                                        "16.03.24",
                                                        "14/03/24 00:00:00",
                                                        "16/03/24 00:00:00",
                                                        {"14/03/24 00:00:00", "15/03/24 00:00:00"}},
                                           TypedDateRow{"program_form_beside_the_russian_one",
                                                        0,
                                                        "15/03/24 09:00:00",
                                                        "15.03.2024 10:00:00",
                                                        "15/03/24 09:00:00",
                                                        "15/03/24 10:00:00",
                                                        {"15/03/24 09:00:00"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivesTab, CancelAtRecord29Of100FinishesThatRequestAndAsksNoMore) {
    check("enabled1");  // every record a row, lost ones included
    // The thirtieth call is held. The range from 10/03 00:00 to 14/03 04:00 is 4 × 24 + 4 = 100
    // hours.
    ArchiveCalls::hold_call = 29;
    dates("10/03/24 00:00:00", "14/03/24 04:00:00");  // 100 hours
    press("read_archive");
    ASSERT_TRUE(tamris::test::wait_until([] { return ArchiveCalls::isHolding(); }, std::chrono::seconds(30)));
    tamris::test::settle();
    // The label the worker set before the held request; the test expects it unchanged after the
    // cancel too.
    EXPECT_EQ(progress(), QStringLiteral("Чтение 28 %"));
    press("cancel_archive");
    // "Прочитать" waits for the run's end: the request in progress is still to come.
    EXPECT_FALSE(widget<QPushButton>("read_archive")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("cancel_archive")->isEnabled());
    // The cancel's own status is 1 at once, though the read it stops will end with 0.
    EXPECT_EQ(statuses.back(), 1) << "the cancel itself is done";
    ArchiveCalls::letGo();
    ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
    tamris::test::settle();
    // Exactly 30 calls: the held one completed, and no thirty-first went out.
    EXPECT_EQ(ArchiveCalls::calls().size(), 30u);
    EXPECT_EQ(archiveRequests(), 30);
    EXPECT_EQ(shownRows(), 30) << "the record asked for when cancelled is shown";
    EXPECT_EQ(progress(), QStringLiteral("Чтение 28 %"));
    // The run ends not done, with no box, and the stop flag is cleared again so the next read is
    // not stopped at its start.
    EXPECT_EQ(statuses.back(), 0);
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(config::flag_stop_read_arch.load(), 0);
}

TEST_F(ArchivesTab, NothingOfACancelledReadReachesTheNextOne) {
    // The fourth call is held, after three records have been read.
    ArchiveCalls::hold_call = 3;
    dates("10/03/24 00:00:00", "14/03/24 04:00:00");
    press("read_archive");
    ASSERT_TRUE(tamris::test::wait_until([] { return ArchiveCalls::isHolding(); }, std::chrono::seconds(30)));
    tamris::test::settle();  // the three records before are in the table
    press("cancel_archive");
    press("read_archive");  // disabled: no second read while the first is in its request
    subTab(1);
    press("read_archive");  // the rebuilt view's button is disabled as well
    tamris::test::settle();
    // Neither disabled press started anything, so the count is still the four calls of the first
    // read.
    EXPECT_EQ(ArchiveCalls::calls().size(), 4u);
    ArchiveCalls::letGo();
    ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
    // subTab(1) rebuilt the view empty, so the held fourth record is that view's one row.
    EXPECT_EQ(shownRows(), 1) << "the record of the request in progress lands in the table now shown";
    // A fresh daily read of two days adds two calls, six in all. Its rows are numbered from 1, and
    // only its own two records are kept.
    read("10/03/24 00:00:00", "12/03/24 00:00:00");
    EXPECT_EQ(ArchiveCalls::calls().size(), 6u);
    ASSERT_EQ(shownRows(), 2);
    EXPECT_EQ(tab->table().kept().size(), 2u) << "the new read starts from nothing";
    EXPECT_EQ(shownRow(0), deviceRow(2, "10/03/24 00:00:00", 1));
    EXPECT_EQ(shownRow(1), deviceRow(2, "11/03/24 00:00:00", 2));
    EXPECT_EQ(statuses.back(), 1);
}

// The line as the read meets it.
enum class Line {
    open,
    closed,          // closed on purpose
    connect_failed,  // a connect whose meter did not answer: closed again, the connection result still 0
};

struct FailureRow {
    const char* name;
    Line line;
    std::optional<tamris::sim::FaultRule> fault;  // of the archive requests
    // Written to config::number_of_retries. The rows show it is the number of attempts per record:
    // three gives three requests for a record that never comes.
    int retries;
    // The expected count of archive requests in the simulator's log, attempts and retries
    // included.
    int requests;
    int rows;
    const char* box;
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class ArchivesFailure : public ArchivesTab, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ArchivesFailure, EndsTheReadWithABoxThatSaysWhy) {
    const FailureRow& row = GetParam();
    if (row.line == Line::closed) tamris::close_line();
    if (row.line == Line::connect_failed) {
        // A single lost reply to a function 3 request makes open_meter fail.
        sim.addFault({.kind = FaultKind::NoReply, .function = 3, .count = 1});
        ASSERT_FALSE(tamris::open_meter(line()).open());
        // Though the connect failed, return_code stays 0, the value SetUp uses for connected. The
        // read must still refuse with the no-link box.
        ASSERT_EQ(config::return_code.load(), 0) << "the trap: the result says connected";
        // Cleared so the failed connect's requests do not count, and the expected count of archive
        // requests is 0.
        sim.clearLog();
    }
    config::number_of_retries = row.retries;
    if (row.fault) sim.addFault(*row.fault);
    // Five hours, 09 to 14, so the boxes number the records out of 5.
    read("15/03/24 09:00:00", "15/03/24 14:00:00");
    EXPECT_EQ(archiveRequests(), row.requests);
    EXPECT_EQ(shownRows(), row.rows);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes()[0].text, QString::fromUtf8(row.box));
    EXPECT_EQ(statuses.back(), 0);
    EXPECT_EQ(config::error_archive.load(), 1);
    EXPECT_EQ(config::status_command_archive.load(), 0);
    EXPECT_NE(progress(), QStringLiteral("Чтение завершено"));
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("cancel_archive")->isEnabled());
}

constexpr const char* no_link = "Ошибка чтения архива\nНет соединения: нажмите «Соединение».";

// Traced through the rows: a fault on every request with three attempts gives 3 requests and 0
// rows; after = 2 with two attempts gives 2 good and 2 failed, 4 requests and 2 rows; an exception
// after the first with one attempt gives 2 requests and 1 row.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchivesFailure,
    ::testing::Values(
        FailureRow{"three_attempts_at_the_first_record", Line::open,
                   tamris::sim::FaultRule{.kind = FaultKind::NoReply, .function = read_archive_function}, 3, 3, 0,
                   "Ошибка чтения архива\nПрибор не прислал запись за 15/03/24 09:00:00 (запись 1 из 5), попыток: 3 "
                   "(нет ответа или прибор отказал в запросе): проверьте линию связи и питание прибора и нажмите "
                   "«Прочитать» снова."},
        FailureRow{"rows_before_the_failure_stay", Line::open,
                   tamris::sim::FaultRule{.kind = FaultKind::NoReply, .function = read_archive_function, .after = 2}, 2,
                   4, 2,
                   "Ошибка чтения архива\nПрибор не прислал запись за 15/03/24 11:00:00 (запись 3 из 5), попыток: 2 "
                   "(нет ответа или прибор отказал в запросе): проверьте линию связи и питание прибора и нажмите "
                   "«Прочитать» снова."},
        FailureRow{"record_refused_by_the_meter", Line::open,
                   tamris::sim::FaultRule{.kind = FaultKind::Exception, .function = read_archive_function, .after = 1},
                   1, 2, 1,
                   "Ошибка чтения архива\nПрибор не прислал запись за 15/03/24 10:00:00 (запись 2 из 5), попыток: 1 "
                   "(нет ответа или прибор отказал в запросе): проверьте линию связи и питание прибора и нажмите "
                   "«Прочитать» снова."},
        FailureRow{"link_closed", Line::closed, std::nullopt, 2, 0, 0, no_link},
        FailureRow{"after_a_connect_that_failed", Line::connect_failed, std::nullopt, 1, 0, 0, no_link}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureTextRow {
    const char* name;
    // Holds the cause, the period, the 0-based index shown plus one, the total, the attempts and
    // the reason. The rows show that index 31 of 40 is printed as "запись 32 из 40".
    ArchiveReadFailure failure;
    const char* text;
};
void PrintTo(const FailureTextRow& row, std::ostream* out) { *out << row.name; }

// A plain parameterised test with no fixture, simulator or tab: it checks only the text function.
class ArchivesFailureText : public ::testing::TestWithParam<FailureTextRow> {};

// The reader's refusal of a record (a sink that cannot take it) with its reason; the tab's own sink takes every
// record, so the rows above cannot meet it.
TEST_P(ArchivesFailureText, NamesTheRecordAndTheCause) {
    // The refused text names the record and the reader's reason and leaves out the attempts. The
    // no_record text gives the attempts and the advice.
    EXPECT_EQ(archive_read_failure_text(GetParam().failure), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ArchivesFailureText,
    ::testing::Values(
        FailureTextRow{"refused_with_the_readers_reason",
                       {ArchiveReadFailure::Cause::refused, at("01/02/24 00:00:00"), 31, 40, 1,
                        QStringLiteral("нет места на диске")},
                       "Ошибка чтения архива\nЗапись за 01/02/24 00:00:00 (запись 32 из 40) не принята: нет места на "
                       "диске"},
        FailureTextRow{"monthly_record",
                       {ArchiveReadFailure::Cause::no_record, at("01/12/23 00:00:00"), 11, 12, 3, {}},
                       "Ошибка чтения архива\nПрибор не прислал запись за 01/12/23 00:00:00 (запись 12 из 12), "
                       "попыток: 3 (нет ответа или прибор отказал в запросе): проверьте линию связи и питание прибора "
                       "и нажмите «Прочитать» снова."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivesTab, RecordThatComesAtTheSecondAttemptIsTaken) {
    config::number_of_retries = 3;
    // Only the second request gets no reply, and only once, so record 2 takes two attempts. Three
    // records then cost four requests.
    sim.addFault({.kind = FaultKind::NoReply, .function = read_archive_function, .count = 1, .after = 1});
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    EXPECT_EQ(archiveRequests(), 4);
    EXPECT_EQ(shownRows(), 3);
    EXPECT_EQ(statuses.back(), 1);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ArchivesTab, LeavingTheTabEndsTheReadBeforeTheNextRecord) {
    // The third call is held, so the tab switch lands while it is out.
    ArchiveCalls::hold_call = 2;
    dates("10/03/24 00:00:00", "14/03/24 04:00:00");
    press("read_archive");
    ASSERT_TRUE(tamris::test::wait_until([] { return ArchiveCalls::isHolding(); }, std::chrono::seconds(30)));
    // Any index other than 7 counts as leaving the tab. The held request still completes after
    // letGo.
    config::tab_num = 8;
    ArchiveCalls::letGo();
    ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
    tamris::test::settle();
    // Three calls and three rows: the record of the request in progress is shown, no fourth is
    // asked, and the status ends 0.
    EXPECT_EQ(ArchiveCalls::calls().size(), 3u);
    EXPECT_EQ(shownRows(), 3);
    EXPECT_EQ(statuses.back(), 0);
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
}

TEST_F(ArchivesTab, ClosingDuringAReadStopsAndJoinsTheWorker) {
    // The sixth call is held.
    ArchiveCalls::hold_call = 5;
    dates("10/03/24 00:00:00", "14/03/24 04:00:00");
    press("read_archive");
    ASSERT_TRUE(tamris::test::wait_until([] { return ArchiveCalls::isHolding(); }, std::chrono::seconds(30)));
    // Destroyed while the worker is in a request, with its changes still queued: the destructor stops the run and
    // joins it, and what was queued for the destroyed tab is dropped.
    std::thread release([] { ArchiveCalls::letGo(); });
    tab.reset();
    release.join();
    // Joined: every call it made has ended on the line, and none comes after.
    const std::size_t calls = ArchiveCalls::calls().size();
    // At least the six calls up to the held one. Each recorded call also appears in the line's
    // log, so none was cut off before reaching the line.
    EXPECT_GE(calls, 6u);
    EXPECT_EQ(static_cast<std::size_t>(archiveRequests()), calls);
    tamris::test::settle();
    // After the queued events settle, the count has not grown, so nothing ran after the join.
    EXPECT_EQ(ArchiveCalls::calls().size(), calls);
}

// Closing the link asks the tab first: the read ends after the request it is in, as a cancel does, with no box, and
// it is over when the close goes on.
TEST_F(ArchivesTab, ClosingTheLinkEndsAReadQuietlyFirst) {
    ArchiveCalls::hold_call = 3;
    dates("10/03/24 00:00:00", "14/03/24 04:00:00");
    press("read_archive");
    ASSERT_TRUE(tamris::test::wait_until([] { return ArchiveCalls::isHolding(); }, std::chrono::seconds(30)));
    // The timer fires only from the event loop, so stopBeforeClose has to process events while it
    // waits. If it did not, the held request would never end and the wait would not return.
    QTimer::singleShot(0, [] { ArchiveCalls::letGo(); });  // the held request ends while the close waits
    tab->stopBeforeClose();
    EXPECT_FALSE(tab->reading());
    tamris::test::settle();
    // The held fourth request completes and is shown as the fourth row. Nothing follows it, and no
    // box is raised.
    EXPECT_EQ(ArchiveCalls::calls().size(), 4u) << "nothing asked after the request in progress";
    EXPECT_EQ(shownRows(), 4);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
}

TEST_F(ArchivesTab, ChangingSubTabEmptiesTheTableButKeepsTheRowsForSaving) {
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    // Switching to the monthly view empties the table and its progress label, but keeps the typed
    // date and the three records kept for saving.
    subTab(2);
    EXPECT_EQ(shownRows(), 0);
    EXPECT_EQ(progress(), QStringLiteral("Пусто..."));
    EXPECT_EQ(widget<QLineEdit>("date_from")->text(), QStringLiteral("15/03/24 09:00:00"));
    EXPECT_EQ(tab->table().kept().size(), 3u);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.csv"));
    tamris::ui::set_save_file_handler([&](const tamris::ui::SaveFileRequest&) { return path; });
    press("save_archive");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The saved file holds the three rows that are no longer shown: the heading line plus three,
    // four CR LF pairs.
    EXPECT_EQ(file.readAll().count("\r\n"), 4);
}

// Drops, for the calling thread, what lets root write into any directory, so that a read-only directory is one
// for this test too; restored at the end.
class WithoutOverride {
public:
    WithoutOverride() {
        // Version 3 of the interface uses two data words, 64 capability bits, hence the arrays of
        // two. capget fills saved_ with the thread's current sets.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // The capability number divided by 32 picks the word and the remainder picks the bit. Only
        // the effective set is lowered, the permitted set is kept, so the destructor's capset can
        // raise them again.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        syscall(SYS_capset, &header_, lowered);
    }
    ~WithoutOverride() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
};

class ArchivesSave : public ArchivesTab {
protected:
    void SetUp() override {
        ArchivesTab::SetUp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("archive.csv"));
        // Records every request and answers with chosen. An empty chosen stands for a dialog the
        // user cancelled.
        tamris::ui::set_save_file_handler([this](const tamris::ui::SaveFileRequest& request) {
            requests.push_back(request);
            return chosen;
        });
    }
    void writeOld() {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    QByteArray contents() {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    void save() {
        // Cleared so that each check sees only this save's statuses and boxes, not those of the
        // read before it.
        statuses.clear();
        boxes.clear();
        press("save_archive");
        tamris::test::settle();
    }

    QTemporaryDir dir;
    QString path;
    QString chosen;
    std::vector<tamris::ui::SaveFileRequest> requests;
    // Ten bytes, ending in CR LF, written where the export goes. Tests check it survives byte for
    // byte when the save does not happen.
    const QByteArray old = "old file\r\n";
};

TEST_F(ArchivesSave, ThreeRowsMakeFourLinesOfSixtyOneFields) {
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    chosen = path;
    save();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].filters, QStringLiteral("CSV Files (*.csv);;All Files (*.*)"));
    EXPECT_EQ(requests[0].default_suffix, QStringLiteral("csv"));
    const QByteArray bytes = contents();
    // The file is exactly what archive_csv makes of the kept records. The checks below pin down
    // that form.
    EXPECT_EQ(bytes, archive::archive_csv(tab->table().kept()));
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 5);  // four lines, each ended by CR LF, and nothing after the last
    EXPECT_TRUE(lines[4].isEmpty());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i].endsWith('\r'));
        // 60 semicolons give 61 fields, one per table column.
        EXPECT_EQ(lines[i].count(';'), 60);
    }
    EXPECT_TRUE(lines[0].startsWith("\xB9 \xE7\xE0\xEF\xE8\xF1\xE8;"));  // "№ записи" in code page 1251
    // A data line starts with the row number and the period, separated by semicolons.
    EXPECT_TRUE(lines[3].startsWith("3;15/03/24 11:00:00;"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Информация"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Архив сохранен"));
    // The status is emptied when the save starts and set to 1 when it succeeds.
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
}

// A meter that stamps its records at the period's last second: the table shows its records as it sent them (each
// with its own stamp), the differences follow them, and the file holds what the table shows.
struct StampedRow {
    const char* name;
    int sub_tab;
    const char* from;
    const char* to;
    // The periods asked for, used to fetch the device's own records. stamps are the times the
    // meter puts on them, which the table shows instead.
    std::vector<const char*> periods;
    std::vector<QString> stamps;
};
void PrintTo(const StampedRow& row, std::ostream* out) { *out << row.name; }

class ArchivesStamped : public ArchivesSave, public ::testing::WithParamInterface<StampedRow> {};

TEST_P(ArchivesStamped, ShowsDiffersAndSavesTheMetersOwnStamps) {
    const StampedRow& row = GetParam();
    // The sub-tab index plus one is the archive kind that deviceRow and the simulator take.
    const int kind = row.sub_tab + 1;
    // From here on the meter stamps each record at the last second of its period rather than with
    // the time asked.
    sim.model().setRecordStamp(tamris::sim::RecordStamp::last_second);
    subTab(row.sub_tab);
    check("enabled2");
    read(row.from, row.to);
    expectDone();
    ASSERT_EQ(shownRows(), static_cast<int>(row.periods.size()));
    std::vector<QString> shown_stamps;
    for (int r = 0; r < shownRows(); ++r) shown_stamps.push_back(cell(r, 1));
    EXPECT_EQ(shown_stamps, row.stamps);
    EXPECT_EQ(shownRow(0), deviceRow(kind, row.periods[0], 1));
    // Row r's expected value is its own device value minus that of row r − 1, rounded to three
    // places. deviceRow numbers them r and r + 1, as the table does.
    for (std::size_t r = 1; r < row.periods.size(); ++r) {
        const auto before = deviceRow(kind, row.periods[r - 1], static_cast<long long>(r));
        const auto own = deviceRow(kind, row.periods[r], static_cast<long long>(r) + 1);
        const int at = static_cast<int>(r);
        for (int c : {2, 32, 60})  // heat 1 of heat system 1, mass 0, the total heat: increases
            EXPECT_EQ(
                cell(at, c).toStdString(),
                archive::number_text(archive::round_to(
                    std::stod(own[static_cast<std::size_t>(c)]) - std::stod(before[static_cast<std::size_t>(c)]), 3)))
                << "row " << r << " column " << c;
        EXPECT_EQ(cell(at, 5).toStdString(), own[5]) << "work time stays absolute";
    }

    chosen = path;
    save();
    const QByteArray bytes = contents();
    EXPECT_EQ(bytes, archive::archive_csv(tab->table().kept()));
    const QList<QByteArray> lines = bytes.split('\n');
    // The heading line, one line per period, and the empty piece after the last CR LF.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(row.periods.size()) + 2);
    for (std::size_t r = 0; r < row.periods.size(); ++r)
        EXPECT_TRUE(lines[static_cast<qsizetype>(r) + 1].startsWith(
            QStringLiteral("%1;%2;").arg(r + 1).arg(row.stamps[r]).toLatin1()))
            << lines[static_cast<qsizetype>(r) + 1].left(30).toStdString();
}

// The monthly stamps are the last second of each month, 29/02/24 included, while the periods asked
// are the 1st of each month.
INSTANTIATE_TEST_SUITE_P(Rows, ArchivesStamped,
                         ::testing::Values(StampedRow{"hourly",
                                                      0,
                                                      "15/03/24 09:00:00",
                                                      "15/03/24 12:00:00",
                                                      {"15/03/24 09:00:00", "15/03/24 10:00:00", "15/03/24 11:00:00"},
                                                      {"15/03/24 09:59:59", "15/03/24 10:59:59", "15/03/24 11:59:59"}},
                                           StampedRow{"daily",
                                                      1,
                                                      "12/03/24 00:00:00",
                                                      "15/03/24 00:00:00",
                                                      {"12/03/24 00:00:00", "13/03/24 00:00:00", "14/03/24 00:00:00"},
                                                      {"12/03/24 23:59:59", "13/03/24 23:59:59", "14/03/24 23:59:59"}},
                                           StampedRow{"monthly",
                                                      2,
                                                      "01/12/23 00:00:00",
                                                      "01/03/24 00:00:00",
                                                      {"01/12/23 00:00:00", "01/01/24 00:00:00", "01/02/24 00:00:00"},
                                                      {"31/12/23 23:59:59", "31/01/24 23:59:59", "29/02/24 23:59:59"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OverwriteRow {
    const char* name;
    bool yes;
};
class ArchivesOverwrite : public ArchivesSave, public ::testing::WithParamInterface<OverwriteRow> {};

TEST_P(ArchivesOverwrite, AskedFirst) {
    // Two hours, so there are two rows to write over the old file.
    read("15/03/24 09:00:00", "15/03/24 11:00:00");
    writeOld();
    chosen = path;
    // Sets the answer the recorder gives to the overwrite question before the save asks it.
    boxes.answerQuestions(GetParam().yes);
    save();
    ASSERT_FALSE(boxes.boxes().empty());
    // The first box is always the question, whatever the answer, so the tab asks before it writes
    // anything.
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::question);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Предупреждение"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Файл существует. Перезаписать ?"));
    if (GetParam().yes) {
        EXPECT_EQ(contents(), archive::archive_csv(tab->table().kept()));
        EXPECT_EQ(statuses.back(), 1);
    } else {
        // Answering no leaves the old bytes, raises no further box, and leaves the status at 2.
        EXPECT_EQ(contents(), old) << "left byte for byte";
        EXPECT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(statuses, std::vector<int>{2}) << "the status field stays empty";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchivesOverwrite,
                         ::testing::Values(OverwriteRow{"yes", true}, OverwriteRow{"no", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivesSave, CancelledDialogWritesNothing) {
    read("15/03/24 09:00:00", "15/03/24 10:00:00");
    // An empty answer from the handler acts as a cancelled dialog.
    chosen.clear();
    save();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(statuses, std::vector<int>{2});
    // No file at all is created in the directory, not even an empty one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

struct SaveFailureRow {
    const char* name;
    bool read_only_directory;  // otherwise the file may not grow past a few bytes (a full disk)
};
void PrintTo(const SaveFailureRow& row, std::ostream* out) { *out << row.name; }

class ArchivesSaveFailure : public ArchivesSave, public ::testing::WithParamInterface<SaveFailureRow> {};

// The old file stays byte for byte, the status says not done, and a box says so and why.
TEST_P(ArchivesSaveFailure, KeepsTheOldFile) {
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    writeOld();
    chosen = path;
    // Answering yes gets the save past the question, so it reaches the write that then fails.
    boxes.answerQuestions(true);
    {
        std::unique_ptr<WithoutOverride> no_override;
        std::unique_ptr<tamris::test::FileSizeLimit> room;
        if (GetParam().read_only_directory) {
            // Mode 0555 takes write permission off the directory, so no new file can be made in
            // it. WithoutOverride makes that hold for root as well.
            ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
            no_override = std::make_unique<WithoutOverride>();
        } else {
            // A 64-byte limit on file size. The old file fits within it, and the CSV of three rows
            // does not.
            room = std::make_unique<tamris::test::FileSizeLimit>(64);
        }
        save();
    }
    // Write permission is given back so that QTemporaryDir can remove the directory at the end.
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_EQ(contents(), old);
    ASSERT_EQ(boxes.boxes().size(), 2u);  // the overwrite question, then the failure
    EXPECT_EQ(boxes.boxes()[1].kind, tamris::ui::BoxKind::error);
    EXPECT_EQ(boxes.boxes()[1].title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes.boxes()[1].text.startsWith(QStringLiteral("Архив не сохранен\n")));
    EXPECT_GT(boxes.boxes()[1].text.size(), QStringLiteral("Архив не сохранен\n").size()) << "and why";
    EXPECT_EQ(statuses.back(), 0);
    // Only the old file remains, whichever failure was hit.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("archive.csv")})
        << "no temporary left behind";
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchivesSaveFailure,
                         ::testing::Values(SaveFailureRow{"read_only_directory", true},
                                           SaveFailureRow{"disk_full", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchivesSave, BeforeAnyReadTheHeadingLineOnly) {
    chosen = path;
    save();
    // With nothing read, the file is archive_csv of no records: the heading alone, one CR LF, and
    // the save counts as done.
    EXPECT_EQ(contents(), archive::archive_csv({}));
    EXPECT_EQ(contents().count("\r\n"), 1);
    EXPECT_EQ(statuses.back(), 1);
}

// The local store in a directory of the test's own, so that what one test keeps is not what another finds.
class ArchivesStore : public ArchivesTab {
protected:
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        // Saved and replaced before ArchivesTab::SetUp builds the tab, so the tab's store lives
        // under this test's directory. TearDown puts the old value back after the tab is gone.
        saved_data_home = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        ArchivesTab::SetUp();
    }
    void TearDown() override {
        ArchivesTab::TearDown();
        qputenv("XDG_DATA_HOME", saved_data_home);
    }
    // As the meter holds it: register 432769 and the next, high word first, unsigned.
    std::int64_t serial() {
        const auto high = sim.model().get(system_settings::serialnumber_reg);
        const auto low = sim.model().get(system_settings::serialnumber_reg + 1);
        EXPECT_TRUE(high && low);
        // The high word is shifted up 16 bits and the low word joined to it; 0x8000 and 0x0001
        // give 2147483649. value_or(0) follows the EXPECT so that a missing register fails the
        // test instead of throwing.
        return std::int64_t{high.value_or(0)} << 16 | low.value_or(0);
    }
    // What a second connection to the same file holds for the meter, oldest first.
    std::vector<tamris::store::StoredRecord> stored(int kind, const char* from, const char* to) {
        QString error;
        const auto store = tamris::store::Store::open(tamris::store::local_store_path(), &error);
        EXPECT_NE(store, nullptr) << error.toStdString();
        // A store that cannot be opened has already failed the EXPECT, and the caller then sees no
        // records.
        if (!store) return {};
        auto records = store->range(serial(), kind, at(from), at(to), &error);
        EXPECT_TRUE(records) << error.toStdString();
        return records.value_or(std::vector<tamris::store::StoredRecord>{});
    }
    int serialReads() {
        int n = 0;
        for (const auto& entry : sim.log())
            n += entry.function == 3 && entry.reference == system_settings::serialnumber_reg;
        return n;
    }
    QByteArray csv() { return archive::archive_csv(tab->table().kept()); }
    std::vector<std::pair<long long, QByteArray>> ledger() {
        std::vector<std::pair<long long, QByteArray>> out;
        // One entry per record of the tab's read, kept or lacking, with its time and the CSV of
        // its own row. The entry is an empty array where it has none, so reads can be compared
        // record by record.
        for (const auto& record : tab->records())
            out.emplace_back(record.time, record.own ? archive::archive_csv(std::span(&*record.own, 1)) : QByteArray());
        return out;
    }
    void onlyMissing(bool on) {
        // Clicks only when the state differs, since check toggles.
        if (widget<QCheckBox>("enabled3")->isChecked() != on) check("enabled3");
    }
    // As assistive technology sets it: the box's value, not a click.
    void chooseSource(std::int64_t stored_serial) {
        auto* box = widget<QComboBox>("source");
        const int index = box->findData(QVariant::fromValue(static_cast<qlonglong>(stored_serial)));
        // Index 0 is the line, so a stored meter's entry is at 1 or later.
        ASSERT_GE(index, 1) << stored_serial << " is not offered";
        box->setCurrentIndex(index);
    }
    // The counts of the next read from nothing.
    void restart() {
        sim.clearLog();
        // Takes the mutex directly because the worker of an earlier read records under it too.
        std::lock_guard lock(ArchiveCalls::mutex);
        ArchiveCalls::dates.clear();
    }

    QTemporaryDir data;
    QByteArray saved_data_home;
};

struct KeptRow {
    const char* name;
    int sub_tab;
    const char* from;
    const char* to;
    const char* lost;  // a period the meter has lost, or none
    std::vector<std::string> periods;
};
void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

class ArchivesKept : public ArchivesStore, public ::testing::WithParamInterface<KeptRow> {};

// Every response as it came, lost records too (flagged, with the period asked), read through a second connection.
TEST_P(ArchivesKept, EveryRecordReadIsInTheStore) {
    const KeptRow& row = GetParam();
    const int kind = row.sub_tab + 1;
    // Past 2^31: the key is the pair read as unsigned, as tamris-cli collect keys the same meter.
    sim.model().setU32(system_settings::serialnumber_reg, 0x80000001u);
    ASSERT_EQ(serial(), 2147483649);
    // The third argument is 0 here, unlike the other absent marks.
    if (row.lost) sim.model().markAbsent(kind, static_cast<std::uint32_t>(at(row.lost)), 0);
    subTab(row.sub_tab);
    // A second of slack on each side allows for read_at being stored to the second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    read(row.from, row.to);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    expectDone();
    // The serial number is asked once per read, not once per record.
    EXPECT_EQ(serialReads(), 1);
    const auto kept = stored(kind, row.from, row.to);
    std::vector<std::string> periods;
    for (const auto& record : kept) periods.push_back(tamris::seconds_to_date(record.period));
    EXPECT_EQ(periods, row.periods);
    for (const auto& record : kept) {
        SCOPED_TRACE(tamris::seconds_to_date(record.period));
        EXPECT_EQ(record.serial, serial());
        EXPECT_EQ(record.archive, kind);
        const bool lost = row.lost && record.period == at(row.lost);
        EXPECT_EQ(record.absent, lost);
        const auto own = sim.model().archiveRecord(kind, static_cast<std::uint32_t>(record.period));
        // Even a lost record is kept as the meter answered it: the three header bytes and then the
        // device's bytes for that period. Comparing hex strings makes a failure readable.
        QByteArray response("\x01\x43\xFA", 3);
        response.append(reinterpret_cast<const char*>(own.data()), static_cast<qsizetype>(own.size()));
        EXPECT_EQ(record.response.toHex().toStdString(), response.toHex().toStdString());
        EXPECT_GE(record.read_at, before);
        EXPECT_LE(record.read_at, after);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchivesKept,
                         ::testing::Values(KeptRow{"hourly_with_a_lost_record",
                                                   0,
                                                   "15/03/24 09:00:00",
                                                   "15/03/24 13:00:00",
                                                   "15/03/24 10:00:00",
                                                   {"15/03/24 09:00:00", "15/03/24 10:00:00", "15/03/24 11:00:00",
                                                    "15/03/24 12:00:00"}},
                                           KeptRow{"daily_with_a_lost_record",
                                                   1,
                                                   "10/03/24 00:00:00",
                                                   "13/03/24 00:00:00",
                                                   "12/03/24 00:00:00",
                                                   {"10/03/24 00:00:00", "11/03/24 00:00:00", "12/03/24 00:00:00"}},
                                           KeptRow{"monthly",
                                                   2,
                                                   "01/12/23 00:00:00",
                                                   "01/03/24 00:00:00",
                                                   "01/01/24 00:00:00",
                                                   {"01/12/23 00:00:00", "01/01/24 00:00:00", "01/02/24 00:00:00"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingRow {
    const char* name;
    bool show_absent;
    bool difference;
    tamris::sim::RecordStamp stamp = tamris::sim::RecordStamp::asked;  // where the meter stamps its records
};
void PrintTo(const MissingRow& row, std::ostream* out) { *out << row.name; }

class ArchivesOnlyMissing : public ArchivesStore, public ::testing::WithParamInterface<MissingRow> {};

// A range kept by a plain read, read again with the options of the row: first in full, then with "Только
// недостающие", which asks the meter for its serial number alone and shows what the full read showed.
TEST_P(ArchivesOnlyMissing, AStoredRangeCostsNoArchiveRequestAndShowsTheSameTable) {
    sim.model().setRecordStamp(GetParam().stamp);
    // Two hours lost, 10:00 and 13:00, each marked with its own third argument.
    sim.model().markAbsent(1, static_cast<std::uint32_t>(at("15/03/24 10:00:00")), 1769903999);
    sim.model().markAbsent(1, static_cast<std::uint32_t>(at("15/03/24 13:00:00")), 0);
    read("15/03/24 08:00:00", "15/03/24 16:00:00");
    if (GetParam().show_absent) check("enabled1");
    if (GetParam().difference) check("enabled2");
    // A plain read kept the range. This second full read, with the row's options, gives the
    // reference table, so there are 8 + 8 = 16 requests in all.
    read("15/03/24 08:00:00", "15/03/24 16:00:00");
    ASSERT_EQ(archiveRequests(), 16);
    const QByteArray full = csv();
    const auto full_ledger = ledger();
    const int full_rows = shownRows();
    // Eight entries, one per hour from 08 to 15, whether or not their rows are shown.
    ASSERT_EQ(full_ledger.size(), 8u);

    restart();
    statuses.clear();
    onlyMissing(true);
    read("15/03/24 08:00:00", "15/03/24 16:00:00");
    EXPECT_EQ(archiveRequests(), 0);
    EXPECT_TRUE(ArchiveCalls::calls().empty());
    EXPECT_EQ(serialReads(), 1);
    // The log holds only the serial number request: no archive request and no clock request.
    EXPECT_EQ(sim.log().size(), 1u) << "the serial number is the one request";
    EXPECT_EQ(csv(), full);
    EXPECT_EQ(ledger(), full_ledger);
    EXPECT_EQ(shownRows(), full_rows);
    // The heading plus eight lines when lost rows are shown, or plus six when the two lost hours
    // are left out.
    EXPECT_EQ(full.count("\r\n"), 1 + (GetParam().show_absent ? 8 : 6));
    expectDone();
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchivesOnlyMissing,
                         ::testing::Values(MissingRow{"as_at_start", false, false},
                                           MissingRow{"lost_records_shown", true, false},
                                           MissingRow{"differences", false, true},
                                           MissingRow{"lost_records_shown_with_differences", true, true},
                                           MissingRow{"stamped_at_the_hours_last_second", true, true,
                                                      tamris::sim::RecordStamp::last_second}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two stored pieces of a range: the meter is asked for the periods around and between them alone, and the table is
// the full read's.
TEST_F(ArchivesStore, PartOfTheRangeStoredAsksOnlyForTheMissingPeriods) {
    check("enabled2");
    read("15/03/24 09:00:00", "15/03/24 11:00:00");
    // The store now holds 09 and 10, and 12. The wider range lacks 08, 11, 13 and 14, the four
    // periods asked for below.
    read("15/03/24 12:00:00", "15/03/24 13:00:00");
    restart();
    onlyMissing(true);
    read("15/03/24 08:00:00", "15/03/24 15:00:00");
    EXPECT_EQ(ArchiveCalls::calls(), (std::vector<std::string>{"15/03/24 08:00:00", "15/03/24 11:00:00",
                                                               "15/03/24 13:00:00", "15/03/24 14:00:00"}));
    EXPECT_EQ(archiveRequests(), 4);
    EXPECT_EQ(statuses.back(), 1);
    const QByteArray pieced = csv();
    // The four new records join the three stored ones, seven periods from 08 to 14.
    EXPECT_EQ(stored(archive::hourly, "15/03/24 08:00:00", "15/03/24 15:00:00").size(), 7u) << "the new ones kept";

    restart();
    onlyMissing(false);
    read("15/03/24 08:00:00", "15/03/24 15:00:00");
    // The same range read in full asks all seven and gives the same CSV: the heading plus seven
    // lines.
    EXPECT_EQ(archiveRequests(), 7);
    EXPECT_EQ(csv(), pieced);
    EXPECT_EQ(pieced.count("\r\n"), 8);
}

// A record found lost before its period was over is asked for again, since the meter writes it when the period ends;
// one lost for good is not.
TEST_F(ArchivesStore, RecordLostBeforeItsPeriodEndedIsAskedForAgain) {
    // The meter's clock at the workstation's local time, as the clock is set.
    const QDateTime local = QDateTime::currentDateTime();
    // Adds the UTC offset to get local wall-clock seconds, and the hour below is that value cut to
    // the start of its hour.
    const long long now = local.toSecsSinceEpoch() + local.offsetFromUtc();
    const long long hour = now - now % 3600;
    sim.model().setClock(static_cast<std::uint32_t>(now));
    // The hour three before the current one is lost for good, which lies inside the first range.
    sim.model().markAbsent(1, static_cast<std::uint32_t>(hour - 3 * 3600), 1769903999);
    struct Range {
        std::string from, to;
        std::vector<std::string> asked_again;
    };
    // The first range covers three past hours, one of them lost, so nothing is asked again. The
    // second covers two hours still to come; the meter has no record of them yet, so both are
    // asked again.
    const std::vector<Range> ranges = {
        {tamris::seconds_to_date(hour - 4 * 3600), tamris::seconds_to_date(hour - 3600), {}},
        {tamris::seconds_to_date(hour + 3600),
         tamris::seconds_to_date(hour + 3 * 3600),
         {tamris::seconds_to_date(hour + 3600), tamris::seconds_to_date(hour + 2 * 3600)}},
    };
    for (const Range& range : ranges) {
        SCOPED_TRACE(range.from);
        onlyMissing(false);
        read(range.from.c_str(), range.to.c_str());
        const auto kept = stored(archive::hourly, range.from.c_str(), range.to.c_str());
        ASSERT_FALSE(kept.empty());
        // Only the future range ends in an absent record; the past range's last hour was read
        // normally.
        EXPECT_EQ(kept.back().absent, !range.asked_again.empty()) << "the future has no record yet";
        restart();
        onlyMissing(true);
        read(range.from.c_str(), range.to.c_str());
        EXPECT_EQ(ArchiveCalls::calls(), range.asked_again);
        EXPECT_EQ(statuses.back(), 1);
        restart();
    }
}

struct SerialFaultRow {
    const char* name;
    bool only_missing;
};
void PrintTo(const SerialFaultRow& row, std::ostream* out) { *out << row.name; }

class ArchivesNoSerial : public ArchivesStore, public ::testing::WithParamInterface<SerialFaultRow> {};

// A meter that does not give its serial number is read as ever, whole, and nothing of it is kept.
TEST_P(ArchivesNoSerial, ReadAsWrittenAndNothingKept) {
    if (GetParam().only_missing) {
        // When only_missing is set, three hours are kept first so the box has something it could
        // skip.
        read("15/03/24 09:00:00", "15/03/24 12:00:00");
        ASSERT_EQ(stored(archive::hourly, "15/03/24 09:00:00", "15/03/24 12:00:00").size(), 3u);
        onlyMissing(true);
    }
    const auto kept_before = stored(archive::hourly, "15/03/24 00:00:00", "16/03/24 00:00:00");
    restart();
    // An exception on the serial number read only. The archive requests still work.
    sim.addFault({.kind = FaultKind::Exception, .function = 3, .reference = system_settings::serialnumber_reg});
    read("15/03/24 09:00:00", "15/03/24 13:00:00");
    // All four hours are asked, the three stored ones included, since without a serial nothing in
    // the store can be matched.
    EXPECT_EQ(ArchiveCalls::calls(), (std::vector<std::string>{"15/03/24 09:00:00", "15/03/24 10:00:00",
                                                               "15/03/24 11:00:00", "15/03/24 12:00:00"}));
    EXPECT_EQ(serialReads(), 1);
    ASSERT_EQ(shownRows(), 4);
    EXPECT_EQ(shownRow(0), deviceRow(1, "15/03/24 09:00:00", 1));
    EXPECT_EQ(shownRow(3), deviceRow(1, "15/03/24 12:00:00", 4));
    expectDone();
    const auto kept_after = stored(archive::hourly, "15/03/24 00:00:00", "16/03/24 00:00:00");
    ASSERT_EQ(kept_after.size(), kept_before.size());
    // Every kept record's read_at is unchanged, so nothing was rewritten.
    for (std::size_t i = 0; i < kept_after.size(); ++i) EXPECT_EQ(kept_after[i].read_at, kept_before[i].read_at);
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchivesNoSerial,
                         ::testing::Values(SerialFaultRow{"full_read", false},
                                           SerialFaultRow{"only_missing_reads_the_whole_range", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chosen as the source, a stored meter is read from the store alone: with the link closed, the same table, CSV and
// ledger records as the read of the meter, in every setting of the check boxes.
TEST_P(ArchivesOnlyMissing, AStoredMeterIsReadFromTheStoreAloneWithoutALink) {
    sim.model().setRecordStamp(GetParam().stamp);
    sim.model().markAbsent(1, static_cast<std::uint32_t>(at("15/03/24 10:00:00")), 1769903999);
    if (GetParam().show_absent) check("enabled1");
    if (GetParam().difference) check("enabled2");
    read("15/03/24 08:00:00", "15/03/24 16:00:00");
    // Eight hours from the meter, the reference for table, CSV and ledger.
    ASSERT_EQ(archiveRequests(), 8);
    const QByteArray from_meter = csv();
    const auto meter_ledger = ledger();
    const int meter_rows = shownRows();

    tamris::test::close_link();
    restart();
    statuses.clear();
    // The meter's serial is read from the simulator's registers, which needs no line.
    chooseSource(serial());
    read("15/03/24 08:00:00", "15/03/24 16:00:00");
    expectDone();
    EXPECT_TRUE(sim.log().empty()) << "nothing asked of the meter";
    EXPECT_TRUE(ArchiveCalls::calls().empty());
    EXPECT_EQ(csv(), from_meter);
    EXPECT_EQ(ledger(), meter_ledger);
    EXPECT_EQ(shownRows(), meter_rows);
}

// The periods the store lacks are left out of the table, have no data in the ledger, and the read is not done.
TEST_F(ArchivesStore, AStoredMeterWithPeriodsTheStoreLacksIsNotDone) {
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    const QByteArray stored_rows = csv();
    restart();
    statuses.clear();
    chooseSource(serial());
    // Seven hours, 07 to 14, of which the store holds 09, 10 and 11. The ledger then shows data
    // for three and none for four, the "4 из 7" of the warning.
    read("15/03/24 07:00:00", "15/03/24 14:00:00");
    EXPECT_EQ(archiveRequests(), 0);
    EXPECT_EQ(csv(), stored_rows);
    std::vector<bool> with_data;
    for (const auto& [time, own] : ledger()) with_data.push_back(!own.isEmpty());
    EXPECT_EQ(with_data, (std::vector<bool>{false, false, true, true, true, false, false}));
    EXPECT_EQ(progress(), QStringLiteral("Чтение завершено"));
    // Progress says finished, yet the status is 0 and a warning is raised, because periods were
    // missing.
    EXPECT_EQ(statuses.back(), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::warning);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("В хранилище нет записей за 4 из 7 периодов")))
        << boxes.boxes()[0].text.toStdString();
    EXPECT_TRUE(widget<QPushButton>("read_archive")->isEnabled());
}

// "Отмена" while the first record is being asked for: that record ends as always, and nothing more goes out, not
// even the serial number and clock that keeping it would need.
TEST_F(ArchivesStore, ACancelDuringTheFirstRecordSendsNoSerialNumberRequest) {
    // The very first archive call is held, so the cancel lands before any record has been kept.
    ArchiveCalls::hold_call = 0;
    dates("10/03/24 00:00:00", "10/03/24 05:00:00");
    press("read_archive");
    ASSERT_TRUE(tamris::test::wait_until([] { return ArchiveCalls::isHolding(); }, std::chrono::seconds(30)));
    press("cancel_archive");
    ArchiveCalls::letGo();
    ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
    tamris::test::settle();
    // One archive request, the held one, and no serial number read after it.
    EXPECT_EQ(archiveRequests(), 1);
    EXPECT_EQ(serialReads(), 0);
    for (const auto& entry : sim.log()) EXPECT_NE(entry.function, 0x41) << "no clock request";
}

// A period the store lacks has its own row when absent rows are shown, which is not the meter's absence, and the first
// record after it shows no difference, in the table and in the file.
TEST_F(ArchivesStore, AStoredMeterShowsALackingPeriodAndNoDifferenceAcrossIt) {
    read("15/03/24 09:00:00", "15/03/24 10:00:00");
    // The store holds 09, then 11 and 12, so 10 is lacking in the range read below.
    read("15/03/24 11:00:00", "15/03/24 13:00:00");
    restart();
    check("enabled1");
    check("enabled2");
    chooseSource(serial());
    read("15/03/24 09:00:00", "15/03/24 13:00:00");
    EXPECT_EQ(archiveRequests(), 0);
    const auto text = [this](int row, int column) { return tab->table().index(row, column).data().toString(); };
    // Four rows, 09 to 12, since lost rows are shown and the lacking hour gets its own.
    ASSERT_EQ(tab->table().rowCount(), 4);
    for (int column : {0, 2, 60}) EXPECT_EQ(text(1, column), QStringLiteral("Нет записи в хранилище")) << column;
    EXPECT_EQ(text(2, 1), QStringLiteral("15/03/24 11:00:00"));
    // The first record after the gap has no difference, in every column checked, and no value in
    // value_role. Row 3 has both again.
    EXPECT_EQ(text(2, 2), QStringLiteral("нет разности"));
    EXPECT_EQ(text(2, 60), QStringLiteral("нет разности"));
    EXPECT_FALSE(tab->table().index(2, 2).data(archive::TableModel::value_role).isValid()) << "no point for a chart";
    EXPECT_NE(text(3, 2), QStringLiteral("нет разности"));
    EXPECT_TRUE(tab->table().index(3, 2).data(archive::TableModel::value_role).isValid());
    // The CSV is decoded from Windows-1251 to search it for the table's texts.
    const QString file = QStringDecoder("windows-1251").decode(csv());
    EXPECT_TRUE(file.contains(QStringLiteral("Нет записи в хранилище")));
    EXPECT_FALSE(file.contains(QStringLiteral("Архивная запись отсутствует")));
    EXPECT_EQ(statuses.back(), 0);
}

// A second read of a stored period that brings other bytes (here the meter's record changed under the same serial
// number) leaves the stored record as it was, keeps the new one apart, and says so.
TEST_F(ArchivesStore, ARereadThatDiffersFromTheStoredRecordIsKeptApartAndNamed) {
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    const auto before = stored(archive::hourly, "15/03/24 09:00:00", "15/03/24 12:00:00");
    ASSERT_EQ(before.size(), 3u);
    // Alters the meter's 10:00 record, so the second read brings different bytes for a period
    // already kept.
    sim.model().markOdd(1, static_cast<std::uint32_t>(at("15/03/24 10:00:00")));
    boxes.clear();
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    const auto after = stored(archive::hourly, "15/03/24 09:00:00", "15/03/24 12:00:00");
    ASSERT_EQ(after.size(), 3u);
    // All three kept responses are as they were before the second read.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].response, before[i].response) << i;
    QString error;
    const auto store = tamris::store::open_local_store_for_reading(&error);
    ASSERT_NE(store, nullptr) << error.toStdString();
    const auto conflicts = store->conflicts(static_cast<tamris::store::MeterSerial>(serial()), archive::hourly, &error);
    // Exactly one conflict, at 10:00, holding the new bytes.
    ASSERT_TRUE(conflicts && conflicts->size() == 1) << error.toStdString();
    EXPECT_EQ(conflicts->front().period, at("15/03/24 10:00:00"));
    EXPECT_NE(conflicts->front().response, before[1].response);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::warning);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("Записи за 1 периодов отличаются от сохраненных")))
        << boxes.boxes()[0].text.toStdString();
    // The warning names the changed period, yet the read counts as done.
    EXPECT_EQ(statuses.back(), 1) << "the read itself is done: the table is the meter's";
}

// The sources: the line first, then each stored meter with the days its records of the view's archive span; the
// choice stays with its meter while the view changes.
TEST_F(ArchivesStore, TheSourcesAreTheLineAndEveryStoredMeter) {
    auto* box = widget<QComboBox>("source");
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Прибор на линии"));
    // A serial beyond 2^31, read over a range that spans two days, 14/03 and 15/03.
    sim.model().setU32(system_settings::serialnumber_reg, 4000000000u);
    read("14/03/24 22:00:00", "15/03/24 02:00:00");
    sim.model().setU32(system_settings::serialnumber_reg, 77u);
    read("16/03/24 05:00:00", "16/03/24 06:00:00");
    box = widget<QComboBox>("source");
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("Прибор на линии"),
                                  QStringLiteral("Хранилище: зав. № 77 (16/03/24 – 16/03/24)"),
                                  QStringLiteral("Хранилище: зав. № 4000000000 (14/03/24 – 15/03/24)")}));
    chooseSource(4000000000);
    subTab(1);
    box = widget<QComboBox>("source");
    // The daily view has no records of that meter, and the box says so while keeping the meter
    // chosen.
    EXPECT_EQ(box->currentText(), QStringLiteral("Хранилище: зав. № 4000000000 (нет записей этого архива)"));
    subTab(0);
    // Back in the hourly view, the choice is still that meter's serial.
    EXPECT_EQ(widget<QComboBox>("source")->currentData().toLongLong(), 4000000000);
}

// A store that cannot be read fails a stored meter's read with the reason.
TEST_F(ArchivesStore, AStoredMeterWhoseStoreCannotBeOpenedFailsWithTheReason) {
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    chooseSource(serial());
    // A plain file is put where the data directory would go, so no store can be made under it.
    QFile blocker(data.filePath(QStringLiteral("not_a_directory")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Set after the first read, so the store is reachable for that read and not for the next.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
    statuses.clear();
    read("15/03/24 09:00:00", "15/03/24 12:00:00");
    EXPECT_EQ(shownRows(), 0);
    EXPECT_EQ(statuses.back(), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::error);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("Записи не прочитаны из хранилища\n")));
    EXPECT_GT(boxes.boxes()[0].text.size(), QStringLiteral("Записи не прочитаны из хранилища\n").size()) << "and why";
}

// A store that cannot be opened never fails a read: the read stands, and a warning after it says so, once.
TEST_F(ArchivesStore, StoreThatCannotBeOpenedIsToldOnceAndTheReadStands) {
    QFile blocker(data.filePath(QStringLiteral("not_a_directory")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
    // Both a full read and an only-missing read stand, with three requests and rows each.
    for (bool only_missing : {false, true}) {
        SCOPED_TRACE(only_missing);
        onlyMissing(only_missing);
        read("15/03/24 09:00:00", "15/03/24 12:00:00");
        EXPECT_EQ(archiveRequests(), 3);
        EXPECT_EQ(shownRows(), 3);
        EXPECT_EQ(progress(), QStringLiteral("Чтение завершено"));
        EXPECT_EQ(statuses.back(), 1);
        restart();
    }
    // One warning over both reads, not one per read.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::warning);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Предупреждение"));
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("Прочитанные записи не сохранены в хранилище\n")));
    EXPECT_GT(boxes.boxes()[0].text.size(), QStringLiteral("Прочитанные записи не сохранены в хранилище\n").size())
        << "and why";
}

TEST_F(ArchivesStore, OnlyMissingIsSharedByTheSubTabs) {
    check("enabled3");
    subTab(2);
    // The check box keeps its state through sub-tab changes, so one setting covers all three
    // archives.
    EXPECT_TRUE(widget<QCheckBox>("enabled3")->isChecked());
    subTab(0);
    EXPECT_TRUE(widget<QCheckBox>("enabled3")->isChecked());
}

TEST(ArchivesSaveDialog, AddsCsvToANameWithoutOneAndDoesNotAskAboutOverwriting) {
    tamris::test::gui_app();
    QTemporaryDir dir;
    QFile existing(dir.filePath(QStringLiteral("old.csv")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    struct Row {
        const char* typed;
        const char* chosen;
    };
    for (const Row& row : {Row{"archive", "archive.csv"}, Row{"old", "old.csv"}}) {
        // The dialog the save uses, with the same filters and default suffix as the tab's request.
        std::unique_ptr<QFileDialog> dialog(tamris::ui::make_save_dialog(
            nullptr, {QStringLiteral("CSV Files (*.csv);;All Files (*.*)"), QStringLiteral("csv")}));
        dialog->setDirectory(dir.path());
        // The dialog does not confirm overwriting itself; the tab asks its own question, as
        // ArchivesOverwrite shows.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->nameFilters(),
                  (QStringList{QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*.*)")}));
        dialog->open();
        dialog->selectFile(QString::fromLatin1(row.typed));
        // Accepted as its own button accepts it. "archive" comes back as archive.csv, and "old" as
        // the existing old.csv, with no question asked.
        QMetaObject::invokeMethod(dialog.get(), "accept");  // the dialog's own button
        ASSERT_EQ(dialog->selectedFiles().size(), 1);
        EXPECT_EQ(dialog->selectedFiles()[0], dir.filePath(QString::fromLatin1(row.chosen)));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
}

}  // namespace archives_test
