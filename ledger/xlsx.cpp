/*
 * Writes a Ledger as a one-sheet xlsx workbook through libxlsxwriter. write_book() lays the sheet
 * out from top to bottom: the title and identity lines, the two heading rows, one row per ledger
 * row, the totals and averages rows, the notes and the signature lines, then the print settings.
 * Status keeps the first failing call, and Book closes an unfinished workbook on an early return.
 * The library writes only to a path, so xlsx_bytes() has it write a temporary file and reads the
 * bytes back; save_xlsx() hands them to save_file().
 */
#include "ledger/xlsx.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <string>

#include "ledger/pages.h"
#include "link/dates.h"

namespace tamris::ledger {

namespace {

std::string column_name(int column) {
    std::string name;
    // Letters in base 26 without a zero digit, with column 0 as A. For column 26, c = 27 gives (27
    // - 1) % 26 = 0, an A; then c = 1 gives another A, so AA.
    for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    return name;
}
// Row and column both count from 0: row 7, column 1 is B8.
std::string cell_name(int row, int column) { return column_name(column) + std::to_string(row + 1); }

// Sheet rows: the title, three identity lines, a blank, two heading rows, then the table.
constexpr int identity_at = 1, group_at = 5, heading_at = 6, first_data = 7;

class Book {
public:
    // workbook_new() gives null on failure, which operator bool reports before anything else is
    // called.
    explicit Book(const char* path) : book_(workbook_new(path)) {}
    ~Book() {
        if (book_) workbook_close(book_);  // only after a failure: a finished book was closed by close()
    }
    explicit operator bool() const { return book_ != nullptr; }
    lxw_workbook* get() { return book_; }
    lxw_error close() {
        // The pointer is cleared before closing so the destructor does not close the same workbook
        // a second time.
        lxw_workbook* b = book_;
        book_ = nullptr;
        return workbook_close(b);
    }

    // Each call adds a new format to the workbook: Arial at 9 points unless a size is given.
    // Vertical centring is set last and separately from any horizontal alignment.
    lxw_format* format(bool bold = false, bool border = false, const char* numbers = nullptr, bool shaded = false,
                       lxw_format_alignments align = LXW_ALIGN_NONE, double size = 0) {
        lxw_format* f = workbook_add_format(book_);
        format_set_font_name(f, "Arial");
        format_set_font_size(f, size > 0 ? size : 9);
        if (bold) format_set_bold(f);
        if (border) format_set_border(f, LXW_BORDER_THIN);
        if (numbers) format_set_num_format(f, numbers);
        if (shaded) format_set_bg_color(f, 0xE8E8E8);
        if (align != LXW_ALIGN_NONE) format_set_align(f, align);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    }

private:
    lxw_workbook* book_;
};

// Every call's status, the first failure kept.
struct Status {
    lxw_error first = LXW_NO_ERROR;
    // Later calls still run; only the first failure decides the message.
    void operator()(lxw_error e) {
        if (first == LXW_NO_ERROR) first = e;
    }
};

lxw_datetime datetime_of(long long seconds) {
    const DateFields f = seconds_to_fields(seconds);
    return {f.year, f.month, f.day, f.hour, f.minute, static_cast<double>(f.second)};
}

// Rows before the book is closed, the rest for closing it (the library assembles the file then) and putting it in
// place: roughly how the time of a long ledger divides.
constexpr double rows_part = 0.6;

bool write_book(const char* path, const Ledger& ledger, QString* error, const Progress& progress) {
    Book book(path);
    if (!book) {
        if (error) *error = QStringLiteral("не удалось создать книгу");
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), "Ведомость");
    Status status;
    const auto cols = columns(ledger);
    // Ledger column c is written to sheet column c + 1, so last is also the index of the last
    // sheet column.
    const int last = static_cast<int>(cols.size());  // the date column is 0
    const auto lastc = static_cast<lxw_col_t>(last);

    lxw_format* title_format = book.format(true, false, nullptr, false, LXW_ALIGN_CENTER, 12);
    lxw_format* line_format = book.format();
    lxw_format* heading = book.format(true, true, nullptr, true, LXW_ALIGN_CENTER);
    format_set_text_wrap(heading);
    const char* date_pattern = ledger.archive == archive::hourly    ? "dd/mm/yy hh:mm"
                               : ledger.archive == archive::monthly ? "mm/yy"
                                                                    : "dd/mm/yy";
    lxw_format* date_format = book.format(false, true, date_pattern, false, LXW_ALIGN_CENTER);
    lxw_format* text_cell = book.format(false, true, nullptr, false, LXW_ALIGN_CENTER);
    lxw_format* numbers3 = book.format(false, true, "0.000");
    lxw_format* numbers2 = book.format(false, true, "0.00");
    lxw_format* totals3 = book.format(true, true, "0.000", true);
    lxw_format* totals2 = book.format(true, true, "0.00", true);
    lxw_format* totals_label_format = book.format(true, true, nullptr, true, LXW_ALIGN_CENTER);

    status(worksheet_set_column(sheet, 0, 0, ledger.archive == archive::hourly ? 16 : 11, nullptr));
    if (last > 0) status(worksheet_set_column(sheet, 1, lastc, 10, nullptr));
    status(worksheet_merge_range(sheet, 0, 0, 0, lastc, title(ledger).c_str(), title_format));
    const auto lines = header_lines(ledger);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto row = static_cast<lxw_row_t>(identity_at + static_cast<int>(i));
        status(worksheet_merge_range(sheet, row, 0, row, lastc, lines[i].c_str(), line_format));
    }

    status(worksheet_merge_range(sheet, group_at, 0, heading_at, 0, date_heading(ledger).c_str(), heading));
    // Adjacent columns with the same group share one merged cell in the group row; a lone column
    // gets a single cell. Groups A, A, B merge sheet columns 1 to 2 and write B into column 3. The
    // same group appearing further on starts a new cell.
    for (int c = 0; c < last;) {
        int end = c + 1;
        while (end < last && cols[static_cast<std::size_t>(end)].group == cols[static_cast<std::size_t>(c)].group)
            ++end;
        const char* group = cols[static_cast<std::size_t>(c)].group.c_str();
        if (end - c > 1)
            status(worksheet_merge_range(sheet, group_at, static_cast<lxw_col_t>(c + 1), group_at,
                                         static_cast<lxw_col_t>(end), group, heading));
        else
            status(worksheet_write_string(sheet, group_at, static_cast<lxw_col_t>(c + 1), group, heading));
        c = end;
    }
    for (int c = 0; c < last; ++c)
        status(worksheet_write_string(sheet, heading_at, static_cast<lxw_col_t>(c + 1),
                                      cols[static_cast<std::size_t>(c)].heading.c_str(), heading));

    int r = first_data;
    for (const Row& row : ledger.rows) {
        const auto done = static_cast<std::size_t>(r - first_data);
        // Progress is asked every 256 rows, starting with the first, as a share of the 0.6 given
        // to the rows: 512 of 1000 rows report 0.307. A refusal returns at once, and Book's
        // destructor closes the workbook.
        if (progress && done % 256 == 0 &&
            !progress(rows_part * static_cast<double>(done) / static_cast<double>(ledger.rows.size()))) {
            if (error) *error = QStringLiteral("сохранение отменено");
            return false;
        }
        const auto sr = static_cast<lxw_row_t>(r);
        if (row.after_gap) {
            // The mark goes beside the date, so the date cell stays a date.
            const std::string shown = date_text(ledger, row.time) + gap_mark;
            status(worksheet_write_string(sheet, sr, 0, shown.c_str(), text_cell));
        } else {
            lxw_datetime when = datetime_of(row.time);
            status(worksheet_write_datetime(sheet, sr, 0, &when, date_format));
        }
        if (row.state == Row::State::absent) {
            // An absent row gets one merged text cell across the data columns, a single cell when
            // there is one column, and none when there are no columns.
            if (last > 1)
                status(worksheet_merge_range(sheet, sr, 1, sr, lastc, no_data, text_cell));
            else if (last == 1)
                status(worksheet_write_string(sheet, sr, 1, no_data, text_cell));
        } else {
            for (int c = 0; c < last; ++c) {
                const auto& column = cols[static_cast<std::size_t>(c)];
                const auto v = value(ledger, row, c);
                if (v)
                    status(worksheet_write_number(sheet, sr, static_cast<lxw_col_t>(c + 1), *v,
                                                  column.decimals == 2 ? numbers2 : numbers3));
                else
                    status(worksheet_write_string(sheet, sr, static_cast<lxw_col_t>(c + 1), "—", text_cell));
            }
        }
        ++r;
    }
    const int data_end = r - 1;  // the last data row; below first_data when there are none

    for (const bool averages : {false, true}) {
        const auto sr = static_cast<lxw_row_t>(r);
        status(worksheet_write_string(sheet, sr, 0, averages ? averages_label : totals_label, totals_label_format));
        for (int c = 0; c < last; ++c) {
            const auto& column = cols[static_cast<std::size_t>(c)];
            lxw_format* f = column.decimals == 2 ? totals2 : totals3;
            const auto col = static_cast<lxw_col_t>(c + 1);
            // A column's total can go only into the row of its kind, the averages row for an
            // average; the other row gets a blank cell. With ten data rows, ledger column 0 gets
            // =SUM(B8:B17), written with the ledger's own total as its stored result.
            const bool mine = (column.total == Total::average) == averages;
            const auto t = mine ? total(ledger, c) : std::nullopt;
            // Without data rows there is no range to sum, so the cell stays blank.
            if (!t || data_end < first_data) {
                status(worksheet_write_blank(sheet, sr, col, f));
                continue;
            }
            const std::string range = cell_name(first_data, c + 1) + ":" + cell_name(data_end, c + 1);
            const std::string formula = (averages ? "=AVERAGE(" : "=SUM(") + range + ")";
            status(worksheet_write_formula_num(sheet, sr, col, formula.c_str(), f, *t));
        }
        ++r;
    }
    // One blank row follows the totals, one follows the notes, and one more stands above each
    // signature.
    ++r;
    for (const auto& note : notes(ledger)) {
        const auto sr = static_cast<lxw_row_t>(r++);
        status(worksheet_merge_range(sheet, sr, 0, sr, lastc, note.c_str(), line_format));
    }
    ++r;
    for (const auto& signature : signature_lines()) {
        ++r;
        const auto sr = static_cast<lxw_row_t>(r++);
        status(worksheet_merge_range(sheet, sr, 0, sr, lastc, signature.c_str(), line_format));
    }

    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9);  // A4
    worksheet_set_margins(sheet, 0.4, 0.4, 0.5, 0.5);
    // One page wide with no limit on the number of pages tall. The heading rows repeat on each
    // printed page, and the panes freeze below them and to the right of the date column.
    worksheet_fit_to_pages(sheet, 1, 0);
    status(worksheet_repeat_rows(sheet, group_at, heading_at));
    worksheet_freeze_panes(sheet, first_data, 1);
    // &P and &N are the footer's page number and page count fields, placed at the right by &R.
    status(worksheet_set_footer(sheet, "&RЛист &P из &N"));

    const lxw_error closed = book.close();
    // Closing assembles the file, so its status counts too, but only when no earlier call failed,
    // which keeps the first error.
    if (status.first == LXW_NO_ERROR) status(closed);
    if (status.first != LXW_NO_ERROR) {
        if (error) *error = QString::fromUtf8(lxw_strerror(status.first));
        return false;
    }
    return true;
}

}  // namespace

QByteArray xlsx_bytes(const Ledger& ledger, QString* error, const Progress& progress) {
    // The library writes only to a named file; it is assembled in the temporary directory and read back.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tamris-ledger-XXXXXX.xlsx"));
    // The file is opened only to create it under a unique name. It is then closed so the library
    // can write that path, and QTemporaryFile removes it when it goes out of scope.
    if (!file.open()) {
        if (error) *error = file.errorString();
        return {};
    }
    file.close();
    if (!write_book(QFile::encodeName(file.fileName()).constData(), ledger, error, progress)) return {};
    // With the book closed, 0.9 of the work counts as done; a refusal here cancels.
    if (progress && !progress(0.9)) {
        if (error) *error = QStringLiteral("сохранение отменено");
        return {};
    }
    if (!file.open()) {
        if (error) *error = file.errorString();
        return {};
    }
    QByteArray bytes = file.readAll();
    // save_xlsx() treats an empty result as a failure, so an empty read gets its own message.
    if (bytes.isEmpty() && error) *error = QStringLiteral("пустая книга");
    return bytes;
}

bool save_xlsx(const QString& path, const Ledger& ledger, QString* error, const Progress& progress) {
    const QByteArray bytes = xlsx_bytes(ledger, error, progress);
    if (bytes.isEmpty()) return false;
    return save_file(path, bytes, error, progress);
}

}  // namespace tamris::ledger
