/*
 * Runs the export command. It parses and checks every option, opens the archive store read-only,
 * reads the requested period range through store::read_stored_range and writes the rows with
 * archive::save_archive_csv. All argument checks and the store opening come before any file is
 * touched. A stop request is checked between the read and the write, so a stop leaves the target
 * as it was. Periods the store does not hold are named in a warning and in the --json summary, and
 * they turn the result into exit_incomplete while the stored rows are still written.
 */
#include "cli/export_command.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <span>
#include <vector>

#include "archive/csv.h"
#include "archive/reader.h"
#include "archive/request.h"
#include "cli/interrupts.h"
#include "cli/options.h"
#include "cli/store_option.h"
#include "cli/summary.h"
#include "link/dates.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

constexpr char help_head[] =
    "usage: tamris-cli export --serial N --archive hourly|daily|monthly --from D --to D -o FILE|-\n"
    "                         [--db FILE|postgresql://...] [--show-absent] [--difference] [options]\n"
    "\n"
    "Writes the records of one meter's archive that the archive store holds (put there by tamris-cli collect or\n"
    "the archives tab) into FILE, byte for byte as the tab's \"Сохранить архив\" saves the same records read from\n"
    "the meter: one record per period from --from up to, not including, --to (at least one). The file is written\n"
    "whole or not at all; a file that is there is replaced. With -o - the file goes to standard output.\n"
    "\n";

constexpr char help_tail[] =
    "\n"
    "Exit status: 0 every period of the range is in the store and in the file; 1 the file holds what is stored and\n"
    "the periods the store lacks are named (tamris-cli collect or the tab reads them); 2 nothing written (bad\n"
    "arguments, a store that cannot be opened or read, a file that cannot be written); 130 stopped by Ctrl-C, 143\n"
    "by SIGTERM, nothing written. tamris-cli --help lists the statuses of every command.\n";

// Built once: this command's options followed by the --json option and the options common to all
// commands.
const Options& options() {
    static const Options rows =
        Options{
            {"--serial", 0, "N", "the meter's serial number (required)"},
            {"--archive", 0, "hourly|daily|monthly", "the archive (required)"},
            {"--from", 0, "D",
             "the first period (required), the meter's own time: DD/MM/YY HH:MM:SS,\n"
             "or YYYY-MM-DD HH:MM:SS; a day alone (YYYY-MM-DD) is its midnight"},
            {"--to", 0, "D", "the end of the range, not included (required), in the same forms"},
            {"--out", 'o', "FILE", "the file to write (required); - is standard output"},
            {"--db", 0, "D", "the store: a SQLite file or a postgresql:// URI (default: the program's own store)"},
            {"--show-absent", 0, nullptr,
             "records the meter lost as rows of \"Архивная запись отсутствует\", as the\n"
             "tab's \"Выводить записи с ошибками\""},
            {"--difference", 0, nullptr, "increases since the record before, as the tab's \"Выводить разность\""},
        } +
        json_option() + common_options();
    return rows;
}

// Every refusal of this command goes through command_refused under the name "export".
int refuse(const QString& text) { return command_refused("export", text); }

}  // namespace

int run_export(const QStringList& args) {
    const QString see = QStringLiteral(" (see tamris-cli export --help)");
    QString error;
    const QStringList required = {QStringLiteral("--serial"), QStringLiteral("--archive"), QStringLiteral("--from"),
                                  QStringLiteral("--to"), QStringLiteral("--out")};
    // If command_args yields nothing, error holds the reason, and only this refusal gets the
    // pointer to the help appended.
    const auto command = command_args(args, options(), required, &error);
    if (!command) return refuse(error + see);
    // --help prints the usage and ends with exit_complete before any value is checked.
    if (command->help) {
        std::fputs(command_help(help_head, options(), help_tail).c_str(), stdout);
        return exit_complete;
    }
    const ParsedArgs* parsed = &command->parsed;

    const auto serial = serial_option(parsed->values[QStringLiteral("--serial")], &error);
    if (!serial) return refuse(error);
    const QString archive_text = parsed->values[QStringLiteral("--archive")];
    const auto kind = archive_kind(archive_text);
    if (!kind) return refuse(QStringLiteral("--archive wants hourly, daily or monthly, got \"%1\"").arg(archive_text));
    const int archive = *kind;
    long long from = 0, to = 0;
    // Both dates go through one loop that writes through pointers to from and to; a bad text names
    // the option and the accepted forms.
    for (const auto& [name, seconds] :
         {std::pair{QStringLiteral("--from"), &from}, std::pair{QStringLiteral("--to"), &to}}) {
        const QString text = parsed->values[name];
        const auto value = date_option(text);
        if (!value) return refuse(QStringLiteral("%1 \"%2\" is not a date: %3").arg(name, text, date_forms()));
        *seconds = *value;
    }
    // Only a reversed range is refused; equal dates pass this check.
    if (to < from)
        return refuse(QStringLiteral("--to %1 is earlier than --from %2")
                          .arg(parsed->values[QStringLiteral("--to")], parsed->values[QStringLiteral("--from")]));
    const QString out = parsed->values[QStringLiteral("--out")];
    if (out.isEmpty()) return refuse(QStringLiteral("--out needs a file"));
    const bool to_stdout = out == QLatin1String("-");
    // The JSON summary and the CSV data would mix on one stream.
    if (to_stdout && summary::wanted())
        return refuse(QStringLiteral("--json and -o - would both write to standard output: give a file"));
    const QString shown_out = to_stdout ? QStringLiteral("standard output") : out;
    archive::Options options;
    options.show_absent = parsed->has(QStringLiteral("--show-absent"));
    options.difference = parsed->has(QStringLiteral("--difference"));

    // Without --db, the program's own local store is used.
    const QString location =
        parsed->has(QStringLiteral("--db")) ? parsed->values[QStringLiteral("--db")] : store::local_store_path();
    auto store = open_store(location, &error, store::Access::read);
    if (!store) return refuse(error);
    // The record count is derived from the archive kind and the two dates, and it sets how many
    // periods are read and reported.
    const archive::ArchiveRange range{archive, from, archive::record_count(archive, from, to)};
    const int count = range.count;

    // The periods in the order the tab asks for them, through the one range loop the tab reads with: the same
    // rows, numbers and differences.
    const auto stored = store::read_stored_range(*store, *serial, range, options, &error);
    if (!stored)
        return refuse(without_password(QStringLiteral("the store %1 cannot be read: %2").arg(store->location(), error),
                                       location));
    // A stop asked for meanwhile leaves the file as it was: it is written whole or not at all.
    if (interrupts().arrived()) {
        warn(QStringLiteral("tamris-cli export: stopped; %1 is not written").arg(shown_out));
        return interrupts().status();
    }
    const std::vector<archive::Row>& rows = stored->rows;
    std::vector<long long> lacking;
    // A period is lacking when the store does not hold it; its date is kept for the warning and
    // the summary.
    for (const auto& period : stored->periods)
        if (!period.held) lacking.push_back(period.date);
    // The file is written even when periods are lacking; only a failed write refuses.
    if (!archive::save_archive_csv(out, rows, &error))
        return refuse(QStringLiteral("cannot write %1: %2").arg(shown_out, error));
    if (lacking.empty()) {
        say(QStringLiteral("%1 records of %2, %3 rows, into %4")
                .arg(count)
                .arg(*serial)
                .arg(rows.size())
                .arg(shown_out));
    } else {
        QStringList named;
        // At most ten dates are named, then an ellipsis: 14 lacking periods show ten dates and
        // "…".
        for (std::size_t i = 0; i < lacking.size() && i < 10; ++i) named << date_text(lacking[i]);
        if (lacking.size() > 10) named << QStringLiteral("…");
        // The stored count is the range count minus the lacking ones; for example, 24 periods with
        // 3 lacking reports 21 stored.
        warn(QStringLiteral("%1 of %2 periods are not in the store %3: %4; %5 holds the %6 stored")
                 .arg(lacking.size())
                 .arg(count)
                 .arg(store->location(), named.join(QStringLiteral(", ")), shown_out)
                 .arg(count - static_cast<int>(lacking.size())));
    }
    // Every lacking period goes into the summary's "lacking" array, not only the ten named in the
    // warning.
    QJsonArray missing;
    for (const long long period : lacking) missing.append(summary::period(archive, period));
    summary::meter(
        {{QStringLiteral("serial"), static_cast<qint64>(*serial)},
         {QStringLiteral("archive"), QLatin1String(archive_name(archive))},
         {QStringLiteral("file"), out},
         {QStringLiteral("status"), lacking.empty() ? QStringLiteral("complete") : QStringLiteral("incomplete")},
         {QStringLiteral("records"), count - static_cast<int>(lacking.size())},
         {QStringLiteral("lacking"), missing},
         {QStringLiteral("message"), summary::last_told()}});
    // Lacking periods alone make the result exit_incomplete; the file has still been written.
    return lacking.empty() ? exit_complete : exit_incomplete;
}

}  // namespace tamris::cli
