// The ledger's files read back by tools nobody here wrote: the spreadsheet by openpyxl (numbers as numbers with
// their formats, dates as dates, totals and averages as formulas over the rows, merged headings, A4 landscape one
// page wide) and the PDF by pdftotext (header, totals, the count of days without data, the signature lines), for a
// month of the virtual meter's daily archive with two days lost. Failed saves leave the old file as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "archive/record.h"
#include "ledger/ledger.h"
#include "ledger/pages.h"
#include "ledger/xlsx.h"
#include "link/dates.h"
#include "sim/archive.h"
#include "sim/device_model.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/gui_support.h"
#include "tests/support/sim_process.h"

namespace tamris::ledger {
namespace ledger_files_test {

// Parses the text and dereferences the result unchecked, so each text passed here must be a date
// the parser accepts; each one in this file is a fixed "dd/mm/yy hh:mm:ss" string.
long long at(const char* text) { return *date_to_seconds(text); }

// 29/02/24 to 31/03/24 as the meter holds it, 10/03 and 11/03 lost (and those the meter itself lost): the starting
// reading and 31 rows.
std::vector<Record> march_records() {
    // The model's clock is set after the last day asked for, and the two days are marked absent in
    // its daily archive, so their records come back carrying the absent marker; the third argument
    // is passed as it stands.
    sim::DeviceModel model(1, false);
    model.setClock(static_cast<std::uint32_t>(at("10/04/24 12:00:00")));
    for (const char* lost : {"10/03/24 00:00:00", "11/03/24 00:00:00"})
        model.markAbsent(sim::Daily, static_cast<std::uint32_t>(at(lost)), 831586304);
    // One decoder runs over every day in order. A day's own record is taken from last_valid() only
    // when its time is not the absent marker, so a lost day keeps an empty own.
    archive::RecordDecoder decoder;
    decoder.reset();
    std::vector<Record> records;
    // Steps of 86400 s from 29/02/24 through 31/03/24 inclusive give 1 + 31 = 32 records, the
    // first being the starting reading.
    for (long long day = at("29/02/24 00:00:00"); day <= at("31/03/24 00:00:00"); day += 86400) {
        // The three leading bytes are passed as given; the model's record is copied in from offset
        // 3, and the rest of the buffer stays zero.
        std::array<std::uint8_t, archive::response_size> response{1, 0x43, 250};
        const auto record = model.archiveRecord(sim::Daily, static_cast<std::uint32_t>(day));
        std::copy(record.begin(), record.end(), response.begin() + 3);
        decoder.add(archive::Response(response), archive::daily, {});
        Record r{day, {}};
        if (!archive::is_absent_marker(archive::daily, archive::record_time(archive::Response(response))))
            r.own = decoder.last_valid();
        records.push_back(r);
    }
    return records;
}

// The ledger covers channels {1, 2} under a fixed identity; its made time is the one the PDF test
// finds as "Дата составления: 02/04/24 09:15".
Ledger march_ledger() {
    const Identity id{.device = "ОКФЛ-310 вер. 2.07",
                      .serial = "20240117",
                      .address = 1,
                      .heat_system = 1,
                      .made = at("02/04/24 09:15:00")};
    return make_ledger(archive::daily, march_records(), {1, 2}, id);
}

// One letter per index: 0 gives "A", 18 gives "S". columns(ledger) has 18 entries and column 0
// holds dates, so no index used here goes past "S".
std::string column_name(int c) { return std::string(1, static_cast<char>('A' + c)); }  // fewer than 27 here

class LedgerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test::gui_app();  // fonts for the pages
        ASSERT_TRUE(dir.isValid());
        const std::vector<Record> records = march_records();
        // The count skips records[0], the starting reading, so only the 31 ledger rows are
        // counted. It is at least 2 because both marked days count, plus any day the meter itself
        // lost.
        absent =
            static_cast<int>(std::count_if(records.begin() + 1, records.end(), [](const Record& r) { return !r.own; }));
        ASSERT_GE(absent, 2);
        ledger = march_ledger();
        // 31 rows: the 32 records less the starting reading.
        ASSERT_EQ(ledger.rows.size(), 31u);
        ASSERT_EQ(ledger.absent_count, absent);
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // Gives an empty array when the file cannot be opened, so a missing file never compares equal
    // to "the old ledger".
    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    Ledger ledger;
    int absent = 0;
};

TEST_F(LedgerFiles, SpreadsheetHoldsTheNumbersFormatsAndTotalsFormulas) {
    QString error;
    ASSERT_TRUE(save_xlsx(path("march.xlsx"), ledger, &error)) << error.toStdString();
    // A Python script from the source tree reads the workbook and prints JSON holding "cells",
    // "merged" and the page settings, within 60 s.
    const auto read = test::runProcess(
        {"/usr/bin/python3", TAMRIS_SOURCE_DIR "/tests/support/xlsx_cells.py", path("march.xlsx").toStdString()},
        std::chrono::seconds(60));
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // Output that is not JSON gives an empty object, which the next assertion reports together
    // with the script's output.
    const QJsonObject book = QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object();
    ASSERT_FALSE(book.isEmpty()) << read.output;
    const QJsonObject cells = book["cells"].toObject();
    // Builds a cell reference from a row and a column index, e.g. name(8, 1) = "B8".
    const auto name = [](int row, int column) {
        return QString::fromStdString(column_name(column) + std::to_string(row));
    };
    const auto cell = [&](int row, int column) { return cells.value(name(row, column)).toObject(); };

    const auto cols = columns(ledger);
    ASSERT_EQ(cols.size(), 18u);
    // The rightmost sheet column: dates sit in column 0 and the data in columns 1 to 18, so last
    // is "S" and the heading ranges run "A1:S1" and "A2:S2".
    const std::string last = column_name(static_cast<int>(cols.size()));
    EXPECT_EQ(cell(1, 0)["value"].toString().toStdString(), title(ledger));
    EXPECT_EQ(cell(6, 1)["value"].toString(), QStringLiteral("Теплота, ГДж"));
    EXPECT_EQ(cell(7, 4)["value"].toString(), QStringLiteral("W1"));
    const QJsonArray merged = book["merged"].toArray();
    for (const std::string& range :
         std::vector<std::string>{"A1:" + last + "1", "A2:" + last + "2", "A6:A7", "B6:D6", "E6:G6", "H6:M6", "N6:P6"})
        EXPECT_TRUE(merged.contains(QString::fromStdString(range))) << range;

    // Data rows start at 8, under the two heading rows 6 and 7 that are also the print titles.
    constexpr int first = 8;
    for (std::size_t i = 0; i < ledger.rows.size(); ++i) {
        const Row& row = ledger.rows[i];
        const int r = first + static_cast<int>(i);
        SCOPED_TRACE(date_text(ledger, row.time));
        // An absent day holds only "нет данных" in B, merged across to the last column, so no
        // number cells are checked for it.
        if (row.state == Row::State::absent) {
            EXPECT_EQ(cell(r, 1)["value"].toString(), QStringLiteral("нет данных"));
            EXPECT_TRUE(
                merged.contains(QString::fromStdString("B" + std::to_string(r) + ":" + last + std::to_string(r))));
            continue;
        }
        // Rows marked after_gap skip the date check. Every other row needs a real datetime whose
        // day matches date_text, e.g. "12/03/24" gives a value starting "2024-03-12".
        if (!row.after_gap) {
            EXPECT_EQ(cell(r, 0)["type"].toString(), QStringLiteral("datetime"));
            EXPECT_TRUE(cell(r, 0)["value"].toString().startsWith(
                QString::fromStdString("2024-03-" + date_text(ledger, row.time).substr(0, 2))));
            EXPECT_EQ(cell(r, 0)["format"].toString(), QStringLiteral("dd/mm/yy"));
        }
        // Data column c sits in sheet column c + 1 as a number within 1e-9 of value(); 2 decimals
        // give the format "0.00", any other count "0.000".
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const QJsonObject v = cell(r, static_cast<int>(c) + 1);
            ASSERT_TRUE(v["value"].isDouble()) << cols[c].group << " " << cols[c].heading;
            EXPECT_NEAR(v["value"].toDouble(), *value(ledger, row, static_cast<int>(c)), 1e-9);
            EXPECT_EQ(v["format"].toString(), QLatin1String(cols[c].decimals == 2 ? "0.00" : "0.000"));
        }
    }
    // With 31 rows the totals fall on row 8 + 31 = 39, so the sums run over rows 8 to 38. The
    // averages are on row 40 and the count of days without data on row 42.
    const int totals = first + static_cast<int>(ledger.rows.size());
    const std::string rows = std::to_string(first) + ":";
    EXPECT_EQ(cell(totals, 0)["value"].toString(), QStringLiteral("Итого"));
    EXPECT_EQ(cell(totals, 1)["value"].toString().toStdString(), "=SUM(B8:B" + std::to_string(totals - 1) + ")");
    EXPECT_EQ(cell(totals, 13)["value"].toString().toStdString(), "=SUM(N8:N" + std::to_string(totals - 1) + ")")
        << "the mass of channel 1";
    // Sums and averages go by column kind: column O (index 14) has no sum, and column B has no
    // average.
    EXPECT_FALSE(cells.contains(name(totals, 14))) << "no sum of temperatures";
    EXPECT_EQ(cell(totals + 1, 0)["value"].toString(), QStringLiteral("Среднее"));
    EXPECT_EQ(cell(totals + 1, 14)["value"].toString().toStdString(),
              "=AVERAGE(O8:O" + std::to_string(totals - 1) + ")");
    EXPECT_FALSE(cells.contains(name(totals + 1, 1))) << "no average of heat";
    EXPECT_EQ(cell(totals + 3, 0)["value"].toString().toStdString(), "Суток без данных: " + std::to_string(absent));

    // Landscape, fitted one page wide, with rows 6 and 7 repeated as print titles.
    EXPECT_EQ(book["orientation"].toString(), QStringLiteral("landscape"));
    EXPECT_EQ(book["paper"].toInt(), 9) << "A4";
    EXPECT_EQ(book["fit_width"].toInt(), 1);
    EXPECT_TRUE(book["fit_to_page"].toBool());
    EXPECT_EQ(book["title_rows"].toString(), QStringLiteral("$6:$7"));
}

TEST_F(LedgerFiles, PdfTextHoldsTheHeaderTotalsCountAndSignatures) {
    QString error;
    ASSERT_TRUE(save_pdf(path("march.pdf"), ledger, &error)) << error.toStdString();
    // -layout keeps each table row on one text line, and "-" sends the text to standard output.
    const auto text =
        test::runProcess({"pdftotext", "-layout", path("march.pdf").toStdString(), "-"}, std::chrono::seconds(60));
    ASSERT_EQ(text.exitCode, 0) << text.output;
    const std::string& t = text.output;
    // "12/03/24 *" is the first day after the lost 10/03 and 11/03.
    for (const std::string& expected : std::vector<std::string>{
             title(ledger), "Прибор: ОКФЛ-310 вер. 2.07", "Заводской номер: 20240117", "Адрес на шине: 1",
             "Теплосистема 1", "Период: с 01/03/24 по 31/03/24", "Дата составления: 02/04/24 09:15", "Итого", "Среднее",
             "Суток без данных: " + std::to_string(absent), "12/03/24 *",
             "Представитель потребителя:", "Представитель теплоснабжающей организации:", "нет данных", "Лист 1 из 1"})
        EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;
    // Columns 0 to 3, 12 and 15 are found by their totals at 3 decimals, and columns 13, 14, 16
    // and 17 by their averages at 2 decimals, all formatted by number().
    for (int c : {0, 1, 2, 3, 12, 15})
        EXPECT_NE(t.find(number(*total(ledger, c), 3)), std::string::npos) << "total of column " << c;
    for (int c : {13, 14, 16, 17})
        EXPECT_NE(t.find(number(*total(ledger, c), 2)), std::string::npos) << "average of column " << c;
}

// save_pdf and save_xlsx share this signature, so one parameterised test runs over both.
struct SaveRow {
    const char* name;
    bool (*save)(const QString&, const Ledger&, QString*, const Progress&);
    const char* magic;  // how the file begins
};
// gtest prints a row by its name instead of its bytes.
void PrintTo(const SaveRow& row, std::ostream* out) { *out << row.name; }

class LedgerSave : public LedgerFiles, public ::testing::WithParamInterface<SaveRow> {};

// A save replaces an old file whole; one that cannot be written whole (a full disk, a missing directory) leaves
// the old file byte for byte and no temporary beside it, and says why.
TEST_P(LedgerSave, ReplacesWholeOrLeavesTheOldFile) {
    const SaveRow& row = GetParam();
    // The file a failing save must leave untouched.
    QFile old(path("ledger"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old ledger");
    old.close();
    QString error;
    {
        // The file size limit holds only inside this scope, so the later saves are not capped.
        const tamris::test::FileSizeLimit room(64);
        const bool saved_whole = row.save(path("ledger"), ledger, &error, {});
        EXPECT_FALSE(saved_whole);
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(path("ledger")), QByteArray("the old ledger"));
    error.clear();
    // A path in a directory that does not exist.
    EXPECT_FALSE(row.save(path("missing/ledger"), ledger, &error, {}));
    EXPECT_FALSE(error.isEmpty());
    // Stopped by its progress at the first ask, and at the last one before the file is put in place.
    for (const double stop_at : {0.0, 1.0}) {
        SCOPED_TRACE(stop_at);
        int asked = 0;
        // The callback returns done < stop_at. With 0.0 it refuses at the first ask; with 1.0 it
        // refuses only once done reaches 1.0, the last ask.
        EXPECT_FALSE(row.save(path("ledger"), ledger, &error, [&asked, stop_at](double done) {
            ++asked;
            return done < stop_at;
        }));
        // At least one ask shows the stop came from the progress callback.
        EXPECT_GT(asked, 0);
        EXPECT_EQ(contents(path("ledger")), QByteArray("the old ledger"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ledger")})
        << "no temporary left behind";

    // With no limit and no stop, the save succeeds and the file begins with its format's magic
    // bytes.
    ASSERT_TRUE(row.save(path("ledger"), ledger, &error, {})) << error.toStdString();
    EXPECT_TRUE(contents(path("ledger")).startsWith(row.magic));
}

// Tests are named "pdf" and "xlsx" after the row names.
INSTANTIATE_TEST_SUITE_P(Rows, LedgerSave,
                         ::testing::Values(SaveRow{"pdf", &save_pdf, "%PDF-"}, SaveRow{"xlsx", &save_xlsx, "PK"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace ledger_files_test
}  // namespace tamris::ledger
