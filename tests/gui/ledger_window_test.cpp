// "Отчет" on the archives tab against the virtual meter over the real library: the ledger window over the daily
// records just read, its channels from the heat system's formulas read from the meter (or ticked by the user when
// there is no link or the read fails), the preview, "Печать", "Сохранить PDF" and "Сохранить XLSX".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "archive/record.h"
#include "ledger/ledger.h"
#include "ledger/preview.h"
#include "ledger/window.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "sim/archive.h"
#include "sim/device_model.h"
#include "store/store.h"
#include "tabs/archives.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/tab_fixture.h"
#include "ui/file_dialog.h"
#include "ui/progress_job.h"

namespace ledger_window_test {

namespace ledger = tamris::ledger;
// The index the tab is built with and the value config::tab_num is set to, so the tab counts as
// the selected one.
constexpr int archives_index = 7;

// Parses the text and dereferences the result unchecked; each text passed here is a fixed valid
// date.
long long at(const char* text) { return *tamris::date_to_seconds(text); }

// Each test runs against a simulated meter on an open link, with a fresh archives tab and a
// recorder of the message boxes shown.
class LedgerWindowTest : public tamris::test::SimTest {
protected:
    void SetUp() override {
        tamris::test::gui_app();
        ASSERT_TRUE(dir.isValid());
        // The fixed count is passed as given.
        ASSERT_NO_FATAL_FAILURE(tamris::test::open_tab_link(sim, 100'000));
        // These globals say the archives tab is current, a connection is up and the last call
        // returned 0. TearDown puts back 0 and -1.
        config::tab_num = archives_index;
        config::flag_connection = 1;
        config::return_code = 0;
        // The clock lies after the month, and only 10/03 is marked absent here, so every ledger
        // has an absent_count of at least 1.
        sim.model().setClock(static_cast<std::uint32_t>(at("10/04/24 12:00:00")));
        sim.model().markAbsent(tamris::sim::Daily, static_cast<std::uint32_t>(at("10/03/24 00:00:00")), 831586304);
        sim.model().set(432769, 0x0001);  // serial number 65536 + 2345
        sim.model().set(432770, 2345);
        // A new tab for each test, sized large enough for its table and buttons to be laid out.
        tab = std::make_unique<Tab5>(archives_index);
        tab->resize(1400, 760);
    }
    // The tab goes before the link closes. The save-file handler and the print chooser are reset
    // to empty so no test's stub reaches the next test.
    void TearDown() override {
        tab.reset();
        config::flag_connection = 0;
        config::return_code = -1;
        tamris::test::close_link();
        tamris::ui::set_save_file_handler({});
        LedgerWindow::set_print_chooser({});
    }

    // Finds a child by object name; the tests rely on these names as the widgets' handles.
    template <class W>
    static W* widget(QObject* in, const char* name) {
        return tamris::test::find_widget<W>(in, QString::fromLatin1(name));
    }
    // Reads the daily archive (kind index 1) from 29/02/24 to 01/04/24, waits up to 30 s for the
    // read to end, then expects 32 records.
    void readMarch() {
        widget<QTabWidget>(tab.get(), "archive_kinds")->setCurrentIndex(1);
        for (const auto& [name, text] :
             {std::pair{"date_from", "29/02/24 00:00:00"}, {"date_to", "01/04/24 00:00:00"}}) {
            auto* entry = widget<QLineEdit>(tab.get(), name);
            // selectAll followed by insert replaces the whole text, as typing over it would.
            entry->selectAll();
            entry->insert(QString::fromLatin1(text));
        }
        widget<QPushButton>(tab.get(), "read_archive")->click();
        ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
        tamris::test::settle();
        ASSERT_EQ(tab->records().size(), 32u);
    }
    // Returns the tab's LedgerWindow child, or null when clicking "report" made none.
    LedgerWindow* openReport() {
        widget<QPushButton>(tab.get(), "report")->click();
        tamris::test::settle();
        return tab->findChild<LedgerWindow*>();
    }
    // Indices of the checked boxes among "channel_0" to "channel_6".
    static std::vector<int> ticked(LedgerWindow* window) {
        std::vector<int> out;
        for (int c = 0; c < 7; ++c)
            if (widget<QCheckBox>(window, ("channel_" + std::to_string(c)).c_str())->isChecked()) out.push_back(c);
        return out;
    }
    // The ledger the meter's own records give, decoded here from its archive.
    ledger::Ledger expected(int heat_system, std::vector<int> channels) {
        tamris::archive::RecordDecoder decoder;
        decoder.reset();
        std::vector<ledger::Record> records;
        // The half-open loop up to 01/04/24 covers the same 32 days that readMarch reads.
        for (long long day = at("29/02/24 00:00:00"); day < at("01/04/24 00:00:00"); day += 86400) {
            std::array<std::uint8_t, tamris::archive::response_size> response{1, 0x43, 250};
            const auto record = sim.model().archiveRecord(tamris::sim::Daily, static_cast<std::uint32_t>(day));
            std::copy(record.begin(), record.end(), response.begin() + 3);
            decoder.add(tamris::archive::Response(response), tamris::archive::daily, {});
            // The first four record bytes are read big-endian as the time word; bytes 01 02 03 04
            // give 0x01020304.
            const bool absent = tamris::sim::isAbsentMarker(
                tamris::sim::Daily, record[0] << 24 | record[1] << 16 | record[2] << 8 | record[3]);
            records.push_back({day, absent ? std::nullopt : decoder.last_valid()});
        }
        // Only heat_system is set on the identity; expectSameRows compares no identity fields.
        ledger::Identity id;
        id.heat_system = heat_system;
        return ledger::make_ledger(tamris::archive::daily, records, std::move(channels), id);
    }
    // Compares each cell through value(), then the channels and the absent count. The size
    // assertion stops the loops before they index past the shorter ledger.
    static void expectSameRows(const ledger::Ledger& shown, const ledger::Ledger& wanted) {
        ASSERT_EQ(shown.rows.size(), wanted.rows.size());
        ASSERT_EQ(shown.channels, wanted.channels);
        const auto columns = ledger::columns(wanted).size();
        for (std::size_t r = 0; r < wanted.rows.size(); ++r)
            for (int c = 0; c < static_cast<int>(columns); ++c)
                EXPECT_EQ(ledger::value(shown, shown.rows[r], c), ledger::value(wanted, wanted.rows[r], c))
                    << "row " << r << " column " << c;
        EXPECT_EQ(shown.absent_count, wanted.absent_count);
    }
    // Returns the PDF's text laid out by pdftotext, failing the test without stopping it if the
    // tool exits non-zero.
    std::string pdfText(const QString& path) {
        const auto out =
            tamris::test::runProcess({"pdftotext", "-layout", path.toStdString(), "-"}, std::chrono::seconds(60));
        EXPECT_EQ(out.exitCode, 0) << out.output;
        return out.output;
    }
    // The save dialog is answered with path whatever it asks.
    void answerSaveWith(const QString& path) {
        tamris::ui::set_save_file_handler([path](const tamris::ui::SaveFileRequest&) { return path; });
    }

    QTemporaryDir dir;
    std::unique_ptr<Tab5> tab;
    // Records each message box shown, so tests can check that none came up or which one did.
    tamris::test::BoxRecorder boxes;
};

TEST_F(LedgerWindowTest, OverTheMonthReadWithTheChannelsOfTheFormulasReadFromTheMeter) {
    readMarch();
    LedgerWindow* window = openReport();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Window-modal, so the tab beneath takes no input while the ledger is open.
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    // The meter's heat system 1: W1 = m·h of channel 1, W2 = m·h of channel 2.
    EXPECT_EQ(ticked(window), (std::vector<int>{1, 2}));
    EXPECT_EQ(widget<QLineEdit>(window, "serial")->text(), QStringLiteral("67881"));
    expectSameRows(window->ledger(), expected(1, {1, 2}));
    // The marked 10/03 shows as at least one day without data.
    EXPECT_GE(window->ledger().absent_count, 1);
    EXPECT_EQ(window->ledger().identity.serial, "67881");
    EXPECT_TRUE(widget<QLabel>(window, "period")->text().contains(QStringLiteral("с 01/03/24 по 31/03/24")));
    EXPECT_GE(widget<LedgerPreview>(window, "preview")->pageCount(), 1);

    auto* systems = widget<QComboBox>(window, "heat_system");
    systems->setCurrentIndex(1);
    // activated is emitted by hand because setCurrentIndex alone does not emit it; this stands in
    // for the user picking heat system 2.
    emit systems->activated(1);
    tamris::test::settle();
    // Heat system 2's formulas tick channels 3 and 4, and the ledger is rebuilt over them.
    EXPECT_EQ(ticked(window), (std::vector<int>{3, 4}));
    EXPECT_EQ(window->ledger().identity.heat_system, 2);
    expectSameRows(window->ledger(), expected(2, {3, 4}));
    // Neither opening nor switching showed a message box.
    EXPECT_TRUE(boxes.boxes().empty());
}

struct OptionsRow {
    const char* name;
    bool with_errors;  // "Выводить записи с ошибками"
    bool difference;   // "Выводить разность"
};
void PrintTo(const OptionsRow& row, std::ostream* out) { *out << row.name; }

class LedgerWindowOptions : public LedgerWindowTest, public ::testing::WithParamInterface<OptionsRow> {};

// The ledger is made from every period's own record, whatever the table shows of them.
TEST_P(LedgerWindowOptions, TheTablesOptionsDoNotChangeTheLedger) {
    // The table's options are ticked before the read, so the records come in with them already
    // applied.
    if (GetParam().with_errors) widget<QCheckBox>(tab.get(), "enabled1")->click();
    if (GetParam().difference) widget<QCheckBox>(tab.get(), "enabled2")->click();
    readMarch();
    LedgerWindow* window = openReport();
    ASSERT_NE(window, nullptr);
    expectSameRows(window->ledger(), expected(1, {1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Rows, LedgerWindowOptions,
                         ::testing::Values(OptionsRow{"as_the_table_starts", false, false},
                                           OptionsRow{"absent_shown", true, false},
                                           OptionsRow{"differences_shown", false, true},
                                           OptionsRow{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LedgerWindowTest, SavesAndPrintsWhatItPreviews) {
    readMarch();
    LedgerWindow* window = openReport();
    ASSERT_NE(window, nullptr);
    // Heat system 2 is chosen through the window's method rather than the combo box.
    window->selectHeatSystem(2);
    // The same count must appear in the saved PDF and in the printout.
    const std::string absent = "Суток без данных: " + std::to_string(window->ledger().absent_count);

    // PDF save.
    answerSaveWith(dir.filePath(QStringLiteral("march.pdf")));
    widget<QPushButton>(window, "save_pdf")->click();
    tamris::test::settle();
    const std::string pdf = pdfText(dir.filePath(QStringLiteral("march.pdf")));
    for (const std::string& wanted :
         {std::string("Теплосистема 2"), absent, std::string("Канал 3"), std::string("Заводской номер: 67881")})
        EXPECT_NE(pdf.find(wanted), std::string::npos) << wanted;

    // XLSX save.
    answerSaveWith(dir.filePath(QStringLiteral("march.xlsx")));
    widget<QPushButton>(window, "save_xlsx")->click();
    tamris::test::settle();
    QFile xlsx(dir.filePath(QStringLiteral("march.xlsx")));
    ASSERT_TRUE(xlsx.open(QIODevice::ReadOnly));
    EXPECT_TRUE(xlsx.read(2) == "PK");
    // One box per save: the XLSX save's box is the second.
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text, QStringLiteral("Отчет сохранен"));

    // Saving again over it asks first; No leaves the file.
    boxes.clear();
    boxes.answerQuestions(false);
    // The XLSX button is pressed, but the stub answers with the existing march.pdf, so the
    // overwrite question comes up, and No keeps the PDF's bytes as read before.
    answerSaveWith(dir.filePath(QStringLiteral("march.pdf")));
    const QByteArray before = [&] {
        QFile f(dir.filePath(QStringLiteral("march.pdf")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    widget<QPushButton>(window, "save_xlsx")->click();
    tamris::test::settle();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Файл существует. Перезаписать ?"));
    QFile again(dir.filePath(QStringLiteral("march.pdf")));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);

    const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
    // The printer writes a PDF to printed.pdf instead of a printer; returning true accepts the
    // chooser.
    LedgerWindow::set_print_chooser([printed](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    widget<QPushButton>(window, "print")->click();
    tamris::test::settle();
    const std::string paper = pdfText(printed);
    EXPECT_NE(paper.find("Теплосистема 2"), std::string::npos);
    EXPECT_NE(paper.find(absent), std::string::npos);
    EXPECT_NE(paper.find("Представитель потребителя:"), std::string::npos);
}

struct SchemeRow {
    const char* name;
    bool link_open;
    bool read_fails;
    std::vector<int> ticked;  // on opening
    const char* state;        // part of the text under the channels
};
void PrintTo(const SchemeRow& row, std::ostream* out) { *out << row.name; }

class LedgerWindowScheme : public LedgerWindowTest, public ::testing::WithParamInterface<SchemeRow> {};

// Without the formulas from the meter the user ticks the channels, and the ledger follows the ticks.
TEST_P(LedgerWindowScheme, ChannelsComeFromTheMeterOrTheUser) {
    // The parameters decide whether the link is open and whether reading the formulas fails.
    const SchemeRow& row = GetParam();
    // A meter of its own: the formulas an earlier case kept in the store are another meter's.
    sim.model().set(432770, static_cast<std::uint16_t>(3000 + (row.link_open ? 0 : 1) + (row.read_fails ? 2 : 0)));
    readMarch();
    // The fault is added after the archive read, so only requests made while the report opens meet
    // it; its values are passed as given.
    if (row.read_fails)
        sim.addFault({.kind = tamris::sim::FaultKind::NoReply, .function = 3, .reference = 400016, .count = -1});
    // -1 is the same return code TearDown leaves when the link is closed.
    if (!row.link_open) config::return_code = -1;
    // After this, the log holds only what opening the report asked of the meter.
    sim.clearLog();
    LedgerWindow* window = openReport();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ticked(window), row.ticked);
    EXPECT_TRUE(widget<QLabel>(window, "scheme_state")->text().contains(QString::fromUtf8(row.state)))
        << widget<QLabel>(window, "scheme_state")->text().toStdString();
    if (!row.link_open) {
        EXPECT_TRUE(sim.log().empty()) << "nothing asked of the meter without a link";
    }

    // Ticking channel 5 appends it after the channels ticked on opening, and the ledger follows at
    // once.
    widget<QCheckBox>(window, "channel_5")->click();
    EXPECT_EQ(window->ledger().channels, [&] {
        auto c = row.ticked;
        c.push_back(5);
        return c;
    }());
    // The rows equal the meter's own records over whatever channels are now ticked.
    expectSameRows(window->ledger(), expected(1, window->ledger().channels));
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LedgerWindowScheme,
    ::testing::Values(
        SchemeRow{.name = "read_from_the_meter",
                  .link_open = true,
                  .read_fails = false,
                  .ticked = {1, 2},
                  .state = "прочитанных из прибора"},
        SchemeRow{.name = "read_fails", .link_open = true, .read_fails = true, .ticked = {}, .state = "не прочитана"},
        SchemeRow{.name = "no_link", .link_open = false, .read_fails = false, .ticked = {}, .state = "Нет соединения"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ledger of one meter's records never takes another meter's formulas: with another meter on the line it reads
// nothing from it and keeps nothing under the records' serial number; once the records' meter is back, its own
// formulas are read and kept, and are what the ledger ticks when the other meter is on the line again.
TEST_F(LedgerWindowTest, AnotherMeterOnTheLineLendsNoFormulasToTheRecords) {
    sim.model().set(432770, 3100);  // meter A: serial 65536 + 3100
    readMarch();
    // The two serials differ by one in the low word.
    const tamris::store::MeterSerial a = 65536 + 3100, b = 65536 + 3101;
    // Opens the local store for reading and asks for heat system 1's formulas under the serial; a
    // store that cannot be opened counts as nothing kept.
    const auto kept = [](tamris::store::MeterSerial serial) {
        QString error;
        const auto store = tamris::store::open_local_store_for_reading(&error);
        return store ? store->formulas(serial, 1, &error).has_value() : false;
    };
    // Puts the meter with that serial on the line, then opens the report over the records already
    // read from meter A.
    const auto open = [&](tamris::store::MeterSerial on_line) {
        sim.model().set(432770, static_cast<std::uint16_t>(on_line - 65536));
        LedgerWindow* window = openReport();
        EXPECT_NE(window, nullptr);
        return window;
    };

    // With B on the line: no channels are ticked, the state names B's serial, and the heading
    // keeps A's.
    LedgerWindow* window = open(b);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ticked(window), std::vector<int>{});
    EXPECT_TRUE(widget<QLabel>(window, "scheme_state")
                    ->text()
                    .contains(QStringLiteral("На линии другой прибор (зав. № %1)").arg(b)))
        << widget<QLabel>(window, "scheme_state")->text().toStdString();
    EXPECT_EQ(widget<QLineEdit>(window, "serial")->text(), QString::number(a)) << "the records' meter in the heading";
    EXPECT_FALSE(kept(a)) << "nothing of meter B kept under A's serial number";
    // Each window is deleted before the next is opened, so openReport's findChild finds the new
    // one.
    delete window;

    // With A back, its formulas are read, tick channels 1 and 2 and are kept under A.
    window = open(a);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ticked(window), (std::vector<int>{1, 2}));
    EXPECT_TRUE(kept(a));
    delete window;

    // With B on the line again, A's kept formulas come from the store, and nothing is kept under
    // B.
    window = open(b);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ticked(window), (std::vector<int>{1, 2}));
    EXPECT_TRUE(widget<QLabel>(window, "scheme_state")->text().contains(QStringLiteral("сохраненных в хранилище")));
    EXPECT_FALSE(kept(b));
    delete window;
}

// The formulas read for a ledger are kept with the records: with the link closed, the stored month read back from
// the store opens the same ledger, its channels ticked from the kept formulas, for each heat system they were read
// for; one never read is left to the user.
TEST_F(LedgerWindowTest, AStoredMonthsLedgerOpensWithoutALink) {
    readMarch();
    LedgerWindow* window = openReport();
    ASSERT_NE(window, nullptr);
    // Choosing the second heat system reads its formulas too, so the store holds both heat systems
    // 1 and 2.
    auto* systems = widget<QComboBox>(window, "heat_system");
    systems->setCurrentIndex(1);
    tamris::test::settle();
    ASSERT_EQ(ticked(window), (std::vector<int>{3, 4}));
    // The window is closed before the link goes down.
    window->close();
    tamris::test::settle();

    // From here on nothing can reach the meter; the log is cleared so any request made later would
    // show.
    tamris::test::close_link();
    config::flag_connection = 0;
    config::return_code = -1;
    sim.clearLog();
    // The source is picked by its data, the meter's serial 67881; an index of at least 1 means a
    // stored source was found and chosen.
    auto* source = widget<QComboBox>(tab.get(), "source");
    source->setCurrentIndex(source->findData(QVariant::fromValue(qlonglong{67881})));
    ASSERT_GE(source->currentIndex(), 1);
    widget<QPushButton>(tab.get(), "read_archive")->click();
    ASSERT_TRUE(tamris::test::wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
    tamris::test::settle();
    ASSERT_EQ(tab->records().size(), 32u);

    // The report opens from the stored month without a link.
    window = openReport();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(widget<QLineEdit>(window, "serial")->text(), QStringLiteral("67881"));
    EXPECT_EQ(ticked(window), (std::vector<int>{1, 2}));
    EXPECT_TRUE(widget<QLabel>(window, "scheme_state")->text().contains(QStringLiteral("сохраненных в хранилище")));
    expectSameRows(window->ledger(), expected(1, {1, 2}));
    // The store keeps no bus address: the tab's is no fact about this meter.
    EXPECT_EQ(window->ledger().identity.address, 0);
    // The first header line carries no bus address.
    EXPECT_EQ(ledger::header_lines(window->ledger()).front().find("Адрес на шине"), std::string::npos);
    systems = widget<QComboBox>(window, "heat_system");
    systems->setCurrentIndex(1);
    tamris::test::settle();
    EXPECT_EQ(ticked(window), (std::vector<int>{3, 4}));
    expectSameRows(window->ledger(), expected(2, {3, 4}));
    // Heat system 3 was never read, so nothing is ticked and the state says so.
    systems->setCurrentIndex(2);
    tamris::test::settle();
    EXPECT_EQ(ticked(window), (std::vector<int>{}));
    EXPECT_TRUE(widget<QLabel>(window, "scheme_state")->text().contains(QStringLiteral("не сохранены в хранилище")));
    // Both heat systems came from the store: the meter was asked nothing.
    EXPECT_TRUE(sim.log().empty()) << "nothing asked of the meter";
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(LedgerWindowTest, WithoutARecordReadThereIsNoLedger) {
    // With no records read the report makes no window and shows one error box.
    EXPECT_EQ(openReport(), nullptr);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::error);
}

// Without a link: the window over records made here from the virtual meter's archive, the channels ticked by hand.
std::vector<ledger::Record> hourly_records(int count) {
    // The clock is set count + 2 hours after the start, so every hour asked for lies before it.
    tamris::sim::DeviceModel model(1, false);
    const long long from = at("01/01/23 00:00:00");
    model.setClock(static_cast<std::uint32_t>(from + static_cast<long long>(count + 2) * 3600));
    tamris::archive::RecordDecoder decoder;
    decoder.reset();
    std::vector<ledger::Record> records;
    // count consecutive hours starting 01/01/23 00:00.
    for (int k = 0; k < count; ++k) {
        const long long hour = from + k * 3600LL;
        std::array<std::uint8_t, tamris::archive::response_size> response{1, 0x43, 250};
        const auto record = model.archiveRecord(tamris::sim::Hourly, static_cast<std::uint32_t>(hour));
        std::copy(record.begin(), record.end(), response.begin() + 3);
        decoder.add(tamris::archive::Response(response), tamris::archive::hourly, {});
        // Absence is judged from the decoded record time.
        const bool absent = tamris::archive::is_absent_marker(
            tamris::archive::hourly, tamris::archive::record_time(tamris::archive::Response(response)));
        records.push_back({hour, absent ? std::nullopt : decoder.last_valid()});
    }
    return records;
}

// The window is built straight from records, with no tab and no link.
class LedgerWindowAlone : public ::testing::Test {
protected:
    void SetUp() override {
        tamris::test::gui_app();
        ASSERT_TRUE(dir.isValid());
        config::flag_connection = 0;
    }
    void TearDown() override {
        tamris::ui::set_save_file_handler({});
        // The job dialog hook is restored to a 500 ms delay with no callback.
        tamris::ui::set_job_dialog_hook(std::chrono::milliseconds(500), {});
        LedgerWindow::set_print_chooser({});
    }
    // No formulas can be read without a link, so channels 1 and 2 are ticked by hand, as a user
    // would, before the tests look.
    std::unique_ptr<LedgerWindow> open(int hours) {
        auto window = std::make_unique<LedgerWindow>(tamris::archive::hourly, hourly_records(hours));
        window->resize(1400, 800);
        window->show();
        tamris::test::settle();
        for (const char* channel : {"channel_1", "channel_2"})
            window->findChild<QCheckBox*>(QLatin1String(channel))->click();
        tamris::test::settle();
        return window;
    }
    // A grab of the preview, so sheets can be compared pixel for pixel.
    static QImage shown(LedgerWindow& window) {
        return window.findChild<LedgerPreview*>(QStringLiteral("preview"))->grab().toImage();
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    tamris::test::BoxRecorder boxes;
};

// The preview shows as many sheets as are printed, the sheet scrolled to, and follows every tick: a sheet painted
// for the ledger before must not stay on screen.
TEST_F(LedgerWindowAlone, PreviewShowsThePagesPrintedAndFollowsTheTicks) {
    // 300 hourly rows are enough for more than three sheets.
    auto window = open(300);
    auto* preview = window->findChild<LedgerPreview*>(QStringLiteral("preview"));
    ASSERT_NE(preview, nullptr);

    const QString printed = path("printed.pdf");
    LedgerWindow::set_print_chooser([printed](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    // Prints at once through the stubbed chooser.
    window->print();
    const auto text =
        tamris::test::runProcess({"pdftotext", "-layout", printed.toStdString(), "-"}, std::chrono::seconds(60));
    ASSERT_EQ(text.exitCode, 0) << text.output;
    const int pages = preview->pageCount();
    ASSERT_GT(pages, 3);
    // "Лист N из N" is found, and no "Лист N+1 из" is found, so the printout has exactly the
    // preview's page count.
    const std::string last = "Лист " + std::to_string(pages) + " из " + std::to_string(pages);
    EXPECT_NE(text.output.find(last), std::string::npos) << last << "\n" << text.output.substr(0, 2000);
    EXPECT_EQ(text.output.find("Лист " + std::to_string(pages + 1) + " из"), std::string::npos);

    // The preview opens on sheet 1.
    EXPECT_EQ(preview->currentPage(), 1);
    const QImage first = shown(*window);
    preview->setCurrentPage(pages);
    EXPECT_EQ(preview->currentPage(), pages);
    EXPECT_NE(shown(*window), first) << "the last sheet is not the first";
    preview->setCurrentPage(1);
    // Going back to sheet 1 paints the same image as before.
    EXPECT_EQ(shown(*window), first);

    auto* tick = window->findChild<QCheckBox*>(QStringLiteral("channel_4"));
    // Ticking channel 4 adds a column, so sheet 1 must look different.
    tick->click();
    tamris::test::settle();
    EXPECT_EQ(window->ledger().channels, (std::vector<int>{1, 2, 4}));
    EXPECT_NE(shown(*window), first) << "a column more";
    // Unticking must restore the very same image.
    tick->click();
    tamris::test::settle();
    EXPECT_EQ(shown(*window), first);
}

struct SaveRow {
    const char* name;
    const char* button;
    const char* magic;  // how a file saved begins
};
void PrintTo(const SaveRow& row, std::ostream* out) { *out << row.name; }

class LedgerWindowSaves : public LedgerWindowAlone, public ::testing::WithParamInterface<SaveRow> {
protected:
    // The dialog shown at once; `cancel` presses its "Отмена".
    void watchDialog(bool cancel) {
        // A delay of 0 makes the dialog appear at once; the hook records how it looks and, when
        // cancel is set, presses its button.
        tamris::ui::set_job_dialog_hook(std::chrono::milliseconds(0), [this, cancel](QProgressDialog& dialog) {
            dialog_shown = dialog.isVisible();
            dialog_modal = dialog.windowModality() == Qt::WindowModal;
            dialog_label = dialog.labelText();
            // The first push button found in the dialog is taken as its cancel button.
            auto* button = dialog.findChild<QPushButton*>();
            dialog_cancel = button ? button->text() : QString();
            if (cancel && button) button->click();
        });
    }
    // Answers the save dialog with to, presses the row's button and settles, then checks that no
    // progress dialog is left.
    void save(LedgerWindow& window, const QString& to) {
        tamris::ui::set_save_file_handler([to](const tamris::ui::SaveFileRequest&) { return to; });
        window.findChild<QPushButton*>(QLatin1String(GetParam().button))->click();
        tamris::test::settle();
        EXPECT_EQ(window.findChildren<QProgressDialog*>().size(), 0) << "the dialog goes with the save";
    }
    // The dialog was visible and window-modal, with the label "Сохранение…" and the button
    // "Отмена".
    void expectDialog() const {
        EXPECT_TRUE(dialog_shown);
        EXPECT_TRUE(dialog_modal);
        EXPECT_EQ(dialog_label, QStringLiteral("Сохранение…"));
        EXPECT_EQ(dialog_cancel, QStringLiteral("Отмена"));
    }

    bool dialog_shown = false, dialog_modal = false;
    QString dialog_label, dialog_cancel;
};

TEST_P(LedgerWindowSaves, CompletesWithTheFile) {
    // 48 hourly rows.
    auto window = open(48);
    watchDialog(false);
    save(*window, path("ledger"));
    expectDialog();
    // The file begins with its format's magic bytes, and one information box reports the save.
    EXPECT_TRUE(contents(path("ledger")).startsWith(GetParam().magic));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::information);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Отчет сохранен"));
}

// Cancelled over a long ledger: the old file stays byte for byte, with no temporary beside it and nothing said.
TEST_P(LedgerWindowSaves, CancelledLeavesTheOldFile) {
    // 12000 hourly rows make the save run long enough for the cancel to land before it ends.
    auto window = open(12000);
    const QByteArray old = "the old ledger";
    {
        QFile f(path("ledger"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    boxes.answerQuestions(true);  // "Файл существует. Перезаписать ?"
    watchDialog(true);
    save(*window, path("ledger"));
    expectDialog();
    // The file keeps its old bytes and no other file is left in the directory.
    EXPECT_EQ(contents(path("ledger")), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ledger")});
    // The only box is the overwrite question; a cancelled save shows nothing more.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::question);
}

TEST_P(LedgerWindowSaves, FailedShowsWhy) {
    auto window = open(48);
    // A path inside a directory that does not exist.
    save(*window, path("missing/ledger"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::error);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    // The text starts with "Отчет не сохранен" and a line break, and the reason follows.
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("Отчет не сохранен\n")));
    EXPECT_GT(boxes.boxes()[0].text.size(), QStringLiteral("Отчет не сохранен\n").size()) << "and why";
    // The failed save does not create the missing directory.
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

// Tests are named "pdf" and "xlsx"; each row pairs a button with the magic bytes its file begins
// with.
INSTANTIATE_TEST_SUITE_P(Rows, LedgerWindowSaves,
                         ::testing::Values(SaveRow{"pdf", "save_pdf", "%PDF-"}, SaveRow{"xlsx", "save_xlsx", "PK"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace ledger_window_test
