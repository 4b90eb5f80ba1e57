// The archive file's bytes: Windows-1251 through the system's converter, ";" between fields, CR LF after every
// line, no byte-order mark, the heading line with three trailing blanks dropped, absent rows as shown.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "archive/csv.h"

namespace tamris::archive {
namespace archive_csv_test {

// A present row with its number, the fixed time, heat in column 2 and word values in columns 11
// and 35; every other value stays at its default, which prints as 0.0.
Row valid_row(long long number, double heat) {
    Row row;
    row.values[0] = static_cast<double>(number);
    row.values[1] = 1704067200;  // 01/01/24 00:00:00
    row.values[2] = heat;
    // Columns 11 and 35 print in hex after a "$": eight digits here and four in column 35, giving
    // $8000000F and $001A.
    row.values[11] = 0x8000000F;
    row.values[35] = 0x1A;
    return row;
}

// Splits on CR LF and fails the test if bytes follow the last CR LF, so an unterminated last line
// shows up.
std::vector<QByteArray> lines_of(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end; (end = bytes.indexOf("\r\n", start)) >= 0; start = end + 2)
        lines.push_back(bytes.mid(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
    return lines;
}

// The heading plus three rows gives four lines; 60 semicolons means 61 fields.
TEST(ArchiveFile, ThreeRowsMakeFourLinesOfSixtyOneFields) {
    const std::vector<Row> rows = {valid_row(1, 10.5), Row{.absent = true, .values = {}}, valid_row(3, 12.25)};
    const QByteArray bytes = archive_csv(rows);
    const std::vector<QByteArray> lines = lines_of(bytes);
    ASSERT_EQ(lines.size(), 4u);
    for (const QByteArray& line : lines) {
        EXPECT_EQ(line.count(';'), 60) << line.toStdString();
        EXPECT_FALSE(line.contains('\n'));
        EXPECT_FALSE(line.contains('\r'));
    }
    // The UTF-8 byte-order mark must not lead the file.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(lines[1].startsWith("1;01/01/24 00:00:00;10.5;0.0;0.0;0.0;"));
    EXPECT_EQ(lines[1].split(';')[11], "$8000000F");
    EXPECT_EQ(lines[1].split(';')[35], "$001A");
    EXPECT_TRUE(lines[3].startsWith("3;01/01/24 00:00:00;12.25;"));
    // "Архивная запись отсутствует" in code page 1251.
    const QByteArray absent =
        "\xC0\xF0\xF5\xE8\xE2\xED\xE0\xFF \xE7\xE0\xEF\xE8\xF1\xFC "
        "\xEE\xF2\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2";
    // An absent row repeats the absent text in all 61 fields.
    for (const QByteArray& field : lines[2].split(';')) EXPECT_EQ(field, absent);
}

TEST(ArchiveFile, HeadingLineInCodePage1251) {
    // An empty row list still writes the heading line.
    const QByteArray bytes = archive_csv({});
    const std::vector<QByteArray> lines = lines_of(bytes);
    ASSERT_EQ(lines.size(), 1u);  // saving before any read: the heading line only
    const QList<QByteArray> fields = lines[0].split(';');
    ASSERT_EQ(fields.size(), 61);
    // "№" is 0xB9 and "°" is 0xB0 in this code page; no blank after "№ записи".
    EXPECT_EQ(fields[0], "\xB9 \xE7\xE0\xEF\xE8\xF1\xE8");
    EXPECT_EQ(fields[33],
              "\xD2\xE5\xEC\xEF\xE5\xF0\xE0\xF2\xF3\xF0\xE0 0, \xB0"
              "C ");
    // Trailing blanks as in the table, but for three headings.
    const QStringList headings = file_headings();
    EXPECT_EQ(headings[0], QStringLiteral("№ записи"));
    EXPECT_EQ(headings[12], QStringLiteral("ТС2: Теплота 1, ГДж "));
    EXPECT_EQ(headings[13], QStringLiteral("ТС2: Теплота 2, ГДж"));
    EXPECT_EQ(headings[14], QStringLiteral("ТС2: Теплота 3, ГДж "));
    EXPECT_EQ(headings[3], QStringLiteral("ТС1: Теплота 2, ГДж "));
    EXPECT_EQ(headings[23], QStringLiteral("ТС3: Теплота 2, ГДж"));
    EXPECT_EQ(headings[60], QStringLiteral("Суммарное тепло, ГДж"));
    // Only four of the 61 headings lack a trailing blank: the three the file drops (0, 13, 23) and
    // column 60, which has none in the table, so 57 keep one.
    int with_blank = 0;
    for (const QString& heading : headings) with_blank += heading.endsWith(QLatin1Char(' '));
    EXPECT_EQ(with_blank, 57);
}

TEST(ArchiveFile, FieldsQuotedOnlyWhenTheyMustBe) {
    // Plain and empty text pass unchanged; a semicolon, a quote or CR LF wraps the field in
    // quotes, with each inner quote doubled.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("10.5"), QStringLiteral("10.5")},
        {QStringLiteral("a;b"), QStringLiteral("\"a;b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("two\r\nlines"), QStringLiteral("\"two\r\nlines\"")},
        {QStringLiteral(""), QStringLiteral("")},
    };
    for (const auto& [text, field] : rows) EXPECT_EQ(csv_field(text), field) << text.toStdString();
}

// Saving two rows and then one must leave exactly the one-row bytes, so nothing of the longer
// first file remains.
TEST(ArchiveFile, SaveReplacesAnOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.csv"));
    QString error;
    const std::vector<Row> two = {valid_row(1, 1.0), valid_row(2, 2.0)};
    ASSERT_TRUE(save_archive_csv(path, two, &error)) << error.toStdString();
    const std::vector<Row> one = {valid_row(1, 5.0)};
    ASSERT_TRUE(save_archive_csv(path, one, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive_csv(one));
}

}  // namespace archive_csv_test
}  // namespace tamris::archive
