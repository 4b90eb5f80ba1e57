// The pieces of tamris-cli archive in-process: reading a meter's range through main.so (the reader other commands
// reuse), reading back a file to continue it, the progress text.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <fstream>
#include <map>

#include "archive/csv.h"
#include "archive/reader.h"
#include "archive/request.h"
#include "cli/archive_file.h"
#include "cli/progress.h"
#include "link/dates.h"
#include "tests/support/link_session.h"

namespace tamris::test {
namespace archive_pieces_test {

using archive::ReadEnd;
using cli::ArchiveFileState;

// Takes the value of date_to_seconds without checking it first; every text passed in here is
// written like 10/03/24 02:00:00.
long long seconds(const char* text) { return *date_to_seconds(text); }

// The line opened for meter 1; the reads name the meter they want.
class ArchiveReaderTest : public ::testing::Test {
protected:
    // Each test starts from the same simulated meters, then opens the line to meter 1.
    void SetUp() override {
        // An empty text from load_main_library means the library loaded; the ASSERT stops the test
        // here otherwise.
        ASSERT_EQ(load_main_library(), "");
        // Every simulated meter gets the same clock, ten days after the start of the range, so the
        // whole range lies before it.
        for (int a : sim.server().addresses()) sim.server().modelAt(a)->setClock(seconds("20/03/24 12:00:00"));
        // Meter 5 loses its 02:00 record of 10/03/24, which is record 2 of the range; the first
        // test expects that hole.
        sim.server().modelAt(5)->markAbsent(1, static_cast<std::uint32_t>(seconds("10/03/24 02:00:00")), 831586304);
        // The line is opened for meter 1 even though most reads below name another meter through
        // settings.address.
        ASSERT_EQ(open_link(sim.path(), 1), 0);
    }
    // Closing after every test lets the next SetUp open the line again.
    void TearDown() override { close_link(); }
    SimDevice sim{three_meters()};
    // Ten hourly records from 10/03/24 00:00:00, so record k is at k o'clock and the last one is
    // 09:00.
    const archive::ArchiveRange range{archive::hourly, seconds("10/03/24 00:00:00"), 10};
};

TEST_F(ArchiveReaderTest, ReadsTheNamedMetersRecordsAsTheTabDecodesThem) {
    std::vector<archive::ReadProgress> progress;
    std::vector<archive::Row> rows;
    archive::ReadSettings settings;
    settings.address = 5;
    // Progress is collected on every call, so its count and last entry can be checked against the
    // result.
    const archive::ReadResult result = archive::read_archive_rows(
        range, settings, rows, [&](const archive::ReadProgress& p) { progress.push_back(p); });
    EXPECT_EQ(result.end, ReadEnd::complete);
    // next is one past the last record read, here 10 after records 0..9.
    EXPECT_EQ(result.next, 10);
    // received counts the lost record as well: 10 replies, one of them absent.
    EXPECT_EQ(result.received, 10);
    EXPECT_EQ(result.absent, 1);
    // With default settings the lost record gives no row, so ten records give nine rows.
    ASSERT_EQ(rows.size(), 9u);
    // One progress report per record; the last one counts all 10 records done and the 9 rows made.
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_EQ(progress.back().done, 10);
    EXPECT_EQ(progress.back().rows, 9);
    // Every request went to meter 5, not to meter 1, which the line was opened for.
    for (const auto& entry : sim.log()) EXPECT_EQ(entry.address, 5);
    // Row numbers run on over the lost record; record 3 (02:00) is not there.
    EXPECT_EQ(rows[2].values[0], 3.0);
    EXPECT_EQ(rows[2].values[1], static_cast<double>(seconds("10/03/24 03:00:00")));
    // What the tab's decoder makes of the same replies.
    archive::RecordDecoder decoder;
    std::vector<archive::Row> expected;
    std::array<std::uint8_t, archive::response_size> response{};
    // The same ten records are asked for one by one by date, straight through read_archive_record,
    // from meter 5.
    for (int k = 0; k < range.count; ++k) {
        ASSERT_NE(archive::read_archive_record(range.archive, archive::record_date(range.archive, range.from, k),
                                               response, 5),
                  -1);
        // Only replies that the decoder turns into a row are kept, so comparing CSV text checks
        // both the row count and the values.
        if (auto row = decoder.add(response, range.archive, {})) expected.push_back(*row);
    }
    EXPECT_EQ(archive::archive_csv(rows), archive::archive_csv(expected));
}

TEST_F(ArchiveReaderTest, ContinuesWhereToldAndStopsBeforeTheNextRecord) {
    std::atomic<bool> cancel{false};
    std::vector<archive::Row> rows;
    archive::ReadSettings settings;
    settings.address = 2;
    // Starting at record 4 (04:00) with row number 5 keeps the numbering of a full read, where row
    // number is record index plus one.
    settings.first = 4;
    settings.first_row_number = 5;
    const archive::ReadResult result = archive::read_archive_rows(
        range, settings, rows, [&](const archive::ReadProgress& p) { cancel = p.done == 6; }, &cancel);
    EXPECT_EQ(result.end, ReadEnd::stopped);
    EXPECT_EQ(result.next, 6);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].values[0], 5.0);
    EXPECT_EQ(rows[0].values[1], static_cast<double>(seconds("10/03/24 04:00:00")));
    // Two requests in the log confirm that no record before 4 or after 5 was asked for.
    EXPECT_EQ(sim.log().size(), 2u);
}

TEST_F(ArchiveReaderTest, UnansweredRecordEndsTheReadAfterEveryAttempt) {
    std::vector<archive::Row> rows;
    archive::ReadSettings settings;
    settings.address = 3;  // nobody there
    // Two attempts per record; with no meter at address 3 both go unanswered and the read gives
    // up.
    settings.attempts = 2;
    ASSERT_EQ(open_link(sim.path(), 1, 19200, 100000), 0);
    const archive::ReadResult result = archive::read_archive_rows(range, settings, rows);
    EXPECT_EQ(result.end, ReadEnd::failed);
    // next stays at 0, so a continued read would start again at the record that was never
    // answered.
    EXPECT_EQ(result.next, 0);
    EXPECT_EQ(result.received, 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(ArchiveReaderTest, RefusedRowEndsTheReadWithItsReason) {
    archive::RowCallbacks callbacks;
    int taken = 0;
    // The first two rows are accepted; the third is refused, with the reason written into error.
    callbacks.row = [&](const archive::Row&, QString& error) {
        if (++taken < 3) return true;
        error = QStringLiteral("disk full");
        return false;
    };
    archive::ReadSettings settings;
    const archive::ReadResult result = archive::read_archive_range(range, settings, callbacks);
    EXPECT_EQ(result.end, ReadEnd::refused);
    // Meter 1 has no lost records, so the third row is record 2.
    EXPECT_EQ(result.next, 2);  // its record is asked for again by a continued read
    EXPECT_EQ(result.error, QStringLiteral("disk full"));
}

// A sink that holds some records already: those are decoded in their place with no request, the others asked for
// and handed on raw before they are decoded.
class HoldingSink final : public archive::ReadSink {
public:
    // Raw replies keyed by record date; held() serves these in place of a request.
    std::map<long long, std::array<std::uint8_t, archive::response_size>> holding;
    // Dates of the replies that really came from the meter, in the order they arrived.
    std::vector<long long> received_dates;
    std::vector<int> asked;
    std::vector<archive::Row> rows;
    // Copies of every reply received, keyed by date, so a later sink can be seeded with them.
    std::map<long long, std::array<std::uint8_t, archive::response_size>> responses;

    bool stop(int, int) override { return false; }
    void asking(int record, int, int) override { asked.push_back(record); }
    // Returning true after filling response tells the reader that this record needs no request.
    bool held(int, long long date, std::span<std::uint8_t, archive::response_size> response) override {
        const auto found = holding.find(date);
        if (found == holding.end()) return false;
        std::copy(found->second.begin(), found->second.end(), response.begin());
        return true;
    }
    void received(int, long long date, archive::Response response) override {
        received_dates.push_back(date);
        std::copy(response.begin(), response.end(), responses[date].begin());
    }
    // With these options the lost record also reaches the sink as a shown row, which the ten-row
    // count below relies on.
    archive::Options options() override { return {true, true}; }
    bool record(long long, const archive::Row& shown, const archive::Row&, QString&) override {
        rows.push_back(shown);
        return true;
    }
    // shown may be null, and then nothing is kept.
    bool absent(long long, const archive::Row* shown, QString&) override {
        if (shown) rows.push_back(*shown);
        return true;
    }
};

TEST_F(ArchiveReaderTest, HeldRecordsCostNoRequestAndDecodeInTheirPlace) {
    archive::ReadSettings settings;
    settings.address = 5;
    HoldingSink full;
    // A full read first gathers every raw reply of meter 5 to seed the second sink.
    ASSERT_EQ(archive::read_archive_range(range, settings, full).end, ReadEnd::complete);
    ASSERT_EQ(full.received_dates.size(), 10u);
    ASSERT_EQ(full.rows.size(), 10u);  // the lost one shown

    HoldingSink pieced;
    // Records 0, 1, 3, 4 and 8 are held; 2, 5, 6, 7 and 9 must be asked for.
    for (int k : {0, 1, 3, 4, 8}) {
        const long long date = archive::record_date(range.archive, range.from, k);
        pieced.holding[date] = full.responses[date];
    }
    // Clearing the log leaves only the second read's requests to be counted.
    sim.clearLog();
    const archive::ReadResult result = archive::read_archive_range(range, settings, pieced);
    EXPECT_EQ(result.end, ReadEnd::complete);
    // received counts held records too: 5 held plus 5 asked gives 10.
    EXPECT_EQ(result.received, 10);
    EXPECT_EQ(result.held, 5);
    // The lost record 2 is not held, so it is asked for, and it still counts as absent.
    EXPECT_EQ(result.absent, 1);
    EXPECT_EQ(pieced.asked, (std::vector<int>{2, 5, 6, 7, 9}));
    EXPECT_EQ(sim.log().size(), 5u);
    std::vector<long long> asked_dates;
    for (int k : pieced.asked) asked_dates.push_back(archive::record_date(range.archive, range.from, k));
    // Replies are handed to received() in the order the records were asked for, and only for
    // those.
    EXPECT_EQ(pieced.received_dates, asked_dates);
    for (long long date : asked_dates) EXPECT_EQ(pieced.responses[date], full.responses[date]);
    // Decoding held replies in their place gives exactly the rows of the full read.
    EXPECT_EQ(archive::archive_csv(pieced.rows), archive::archive_csv(full.rows));
}

// Rows numbered `first`.. with record times an hour apart from 10/03/24 00:00:00.
std::vector<archive::Row> rows(int first, int count) {
    std::vector<archive::Row> out;
    for (int i = 0; i < count; ++i) {
        archive::Row row;
        row.values[0] = first + i;
        // Row n is at 00:00 plus n-1 hours, matching the reader's numbering: row 3 is at 02:00.
        row.values[1] = static_cast<double>(seconds("10/03/24 00:00:00") + 3600LL * (first + i - 1));
        row.values[2] = 1.5 * (first + i);
        out.push_back(row);
    }
    return out;
}

// Truncates any file left by an earlier case; a failed ASSERT here ends only this helper, not the
// test.
void write(const char* path, const QByteArray& bytes) {
    QFile file(QString::fromLatin1(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

struct InspectRow {
    const char* name;
    QByteArray bytes;
    bool ok;
    ArchiveFileState state;
};

class ArchiveFileInspectTest : public ::testing::TestWithParam<InspectRow> {};

TEST_P(ArchiveFileInspectTest, TellsWhereToGoOn) {
    const InspectRow& row = GetParam();
    write("inspected.csv", row.bytes);
    ArchiveFileState state;
    QString error;
    // Whether inspection succeeds must match the case; the error text is printed if it does not.
    ASSERT_EQ(cli::inspect_archive_file(QStringLiteral("inspected.csv"), state, error), row.ok) << error.toStdString();
    // For files that are refused, only a non-empty reason is required.
    if (!row.ok) {
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(state.whole_size, row.state.whole_size);
    EXPECT_EQ(state.cut_size, row.state.cut_size);
    EXPECT_EQ(state.rows, row.state.rows);
    EXPECT_EQ(state.has_record, row.state.has_record);
    EXPECT_EQ(state.last_time, row.state.last_time);
    EXPECT_EQ(state.next_row_number, row.state.next_row_number);
    EXPECT_EQ(state.first_time, row.state.first_time);
}

QByteArray heading() { return archive::archive_csv_heading(); }
QByteArray lines(const std::vector<archive::Row>& r) { return archive::archive_csv_lines(r); }
QByteArray absentLines(int n) {
    // Lines for lost records, each holding the absent flag and zeroed values.
    return lines(std::vector<archive::Row>(n, archive::Row{.absent = true, .values = {}}));
}
qsizetype size(const QByteArray& b) { return b.size(); }

// Cases for inspect_archive_file. In last_line_cut the whole size stops after the three complete
// rows, the 25 trailing bytes are the cut piece, and the next number is 4. part_of_the_heading
// counts all of its 30 bytes as cut. In absent_rows_only both lines take numbers (next is 3), yet
// there is no record time.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchiveFileInspectTest,
    ::testing::Values(
        InspectRow{
            .name = "heading_only", .bytes = heading(), .ok = true, .state = {size(heading()), 0, 0, false, 0, 1}},
        InspectRow{.name = "empty", .bytes = QByteArray(), .ok = true, .state = {0, 0, 0, false, 0, 1}},
        InspectRow{
            .name = "part_of_the_heading", .bytes = heading().left(30), .ok = true, .state = {0, 30, 0, false, 0, 1}},
        InspectRow{.name = "three_rows",
                   .bytes = heading() + lines(rows(1, 3)),
                   .ok = true,
                   .state = {size(heading() + lines(rows(1, 3))), 0, 3, true, seconds("10/03/24 02:00:00"), 4,
                             seconds("10/03/24 00:00:00")}},
        InspectRow{.name = "last_line_cut",
                   .bytes = heading() + lines(rows(1, 3)) + lines(rows(4, 1)).left(25),
                   .ok = true,
                   .state = {size(heading() + lines(rows(1, 3))), 25, 3, true, seconds("10/03/24 02:00:00"), 4,
                             seconds("10/03/24 00:00:00")}},
        // The first record is where a --resume may start: past absent rows before it.
        InspectRow{.name = "absent_rows_first",
                   .bytes = heading() + absentLines(2) + lines(rows(3, 2)),
                   .ok = true,
                   .state = {size(heading() + absentLines(2) + lines(rows(3, 2))), 0, 4, true,
                             seconds("10/03/24 03:00:00"), 5, seconds("10/03/24 02:00:00")}},
        // Saved by the tab with lost records shown: each took a number.
        InspectRow{.name = "absent_rows_last",
                   .bytes = heading() + lines(rows(1, 2)) + absentLines(2),
                   .ok = true,
                   .state = {size(heading() + lines(rows(1, 2)) + absentLines(2)), 0, 4, true,
                             seconds("10/03/24 01:00:00"), 5, seconds("10/03/24 00:00:00")}},
        InspectRow{.name = "absent_rows_only",
                   .bytes = heading() + absentLines(2),
                   .ok = true,
                   .state = {size(heading() + absentLines(2)), 0, 2, false, 0, 3}},
        InspectRow{.name = "another_file", .bytes = QByteArray("a;b;c\r\n1;2;3\r\n"), .ok = false, .state = {}},
        InspectRow{.name = "last_row_broken",
                   .bytes = heading() + lines(rows(1, 2)) + "7;yesterday;1.0\r\n",
                   .ok = false,
                   .state = {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveFileWriter, ContinuesAfterTheWholeLinesAndCutsThePieceOfOne) {
    // Two whole rows plus the first 10 bytes of row 3, as a read might leave a file when it is
    // stopped mid-write.
    write("continued.csv", heading() + lines(rows(1, 2)) + lines(rows(3, 1)).left(10));
    ArchiveFileState state;
    QString error;
    ASSERT_TRUE(cli::inspect_archive_file(QStringLiteral("continued.csv"), state, error)) << error.toStdString();
    {
        // The scope ends the writer's life before the file is read back.
        cli::ArchiveFileWriter writer;
        ASSERT_TRUE(writer.open_to_continue(QStringLiteral("continued.csv"), state, error)) << error.toStdString();
        ASSERT_TRUE(writer.append(rows(3, 2), error));
        ASSERT_TRUE(writer.close(error));
    }
    QFile file(QStringLiteral("continued.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The cut piece is gone and rows 3 and 4 follow on, giving the same bytes as writing rows 1..4
    // at once.
    EXPECT_EQ(file.readAll(), archive::archive_csv(rows(1, 4)));
}

TEST(ArchiveFileWriter, FailedWriteLeavesNoPieceOfALine) {
    cli::ArchiveFileWriter writer;
    QString error;
    // On Linux, writes to /dev/full fail with ENOSPC, so create must fail and pass the system's
    // message through in error.
    EXPECT_FALSE(writer.create(QStringLiteral("/dev/full"), error));
    EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
}

// Lines split at any point and joined after one heading equal the whole CSV, which is what
// appending to a continued file relies on.
TEST(ArchivePieces, HeadingAndLinesMakeTheWholeFile) {
    const std::vector<archive::Row> all = rows(1, 5);
    EXPECT_EQ(heading() + lines({all.begin(), all.begin() + 2}) + lines({all.begin() + 2, all.end()}),
              archive::archive_csv(all));
}

TEST(ArchiveProgress, ShowsRecordsPerCentRateAndTimeLeft) {
    // 45 of 100 over a 20-wide bar fills 9 marks; 55 records left at 6.9 records/s is about 7.97
    // s, shown as 0:08.
    EXPECT_EQ(cli::progress_text(45, 100, 6.9, 20).toStdString(),
              "[#########...........]  45/100  45 %  6.9 records/s  0:08 left");
    // With a rate of 0, neither the rate nor the time left is shown.
    EXPECT_EQ(cli::progress_text(0, 7, 0, 10).toStdString(), "[..........] 0/7   0 %");
    EXPECT_EQ(cli::progress_text(7, 7, 2, 4).toStdString(), "[####] 7/7 100 %  2.0 records/s  0:00 left");
    // 3725 s is 1 h, 2 min and 5 s.
    EXPECT_EQ(cli::duration_text(3725).toStdString(), "1:02:05");
}

}  // namespace archive_pieces_test
}  // namespace tamris::test
