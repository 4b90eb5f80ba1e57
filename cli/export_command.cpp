#include "cli/export_command.h"

#include <cstdio>
#include <span>
#include <vector>

#include "archive/csv.h"
#include "archive/reader.h"
#include "archive/request.h"
#include "cli/options.h"
#include "cli/store_option.h"
#include "link/dates.h"
#include "link/number_text.h"

namespace tamris::cli {

namespace {

constexpr char help[] =
    "usage: tamris-cli export --serial N --archive hourly|daily|monthly\n"
    "                         --from \"DD/MM/YY HH:MM:SS\" --to \"DD/MM/YY HH:MM:SS\" --out FILE\n"
    "                         [--db FILE|postgresql://...] [--show-absent] [--difference]\n"
    "\n"
    "Writes the records of one meter's archive that the archive store holds (put there by tamris-cli collect or\n"
    "the archives tab) into FILE, byte for byte as the tab's \"Сохранить архив\" saves the same records read from\n"
    "the meter: one record per period from --from up to, not including, --to (at least one). The file is written\n"
    "whole or not at all; a file that is there is replaced.\n"
    "\n"
    "options:\n"
    "  --serial N         the meter's serial number (required)\n"
    "  --archive K        hourly, daily or monthly (required)\n"
    "  --from D, --to D   the range as DD/MM/YY HH:MM:SS, the meter's own time (required)\n"
    "  --out FILE         the file to write (required)\n"
    "  --db D             the store: a SQLite file or a postgresql:// URI (default: the program's own store)\n"
    "  --show-absent      records the meter lost as rows of \"Архивная запись отсутствует\", as the tab's\n"
    "                     \"Выводить записи с ошибками\"\n"
    "  --difference       increases since the record before, as the tab's \"Выводить разность\"\n"
    "\n"
    "Exit status: 0 every period of the range is in the store and in the file; 1 the file holds what is stored and\n"
    "the periods the store lacks are named (tamris-cli collect or the tab reads them); 2 nothing written (bad\n"
    "arguments, a store that cannot be opened or read, a file that cannot be written).\n";

int refuse(const QString& text) { return command_refused("export", text); }

}  // namespace

int run_export(const QStringList& args) {
    const QString see = QStringLiteral(" (see tamris-cli export --help)");
    QString error;
    const QStringList required = {QStringLiteral("--serial"), QStringLiteral("--archive"), QStringLiteral("--from"),
                                  QStringLiteral("--to"), QStringLiteral("--out")};
    const auto parsed =
        parse_args(args, required + QStringList{QStringLiteral("--db")},
                   {QStringLiteral("--help"), QStringLiteral("--show-absent"), QStringLiteral("--difference")}, &error);
    if (!parsed) return refuse(error + see);
    if (parsed->has(QStringLiteral("--help"))) {
        std::fputs(help, stdout);
        return exit_complete;
    }
    if (!parsed->words.isEmpty()) return refuse(QStringLiteral("unexpected \"%1\"").arg(parsed->words.front()) + see);
    for (const QString& name : required)
        if (!parsed->values.contains(name)) return refuse(QStringLiteral("%1 is required").arg(name) + see);

    const auto serial = serial_option(parsed->values[QStringLiteral("--serial")], &error);
    if (!serial) return refuse(error);
    const QString archive_text = parsed->values[QStringLiteral("--archive")];
    const auto kind = archive_kind(archive_text);
    if (!kind) return refuse(QStringLiteral("--archive wants hourly, daily or monthly, got \"%1\"").arg(archive_text));
    const int archive = *kind;
    long long from = 0, to = 0;
    for (const auto& [name, seconds] :
         {std::pair{QStringLiteral("--from"), &from}, std::pair{QStringLiteral("--to"), &to}}) {
        const QString text = parsed->values[name];
        const auto value = date_to_seconds(text.toStdString());
        if (!value)
            return refuse(QStringLiteral("%1 \"%2\" is not a date DD/MM/YY HH:MM:SS (e.g. \"01/03/24 00:00:00\")")
                              .arg(name, text));
        *seconds = *value;
    }
    if (to < from)
        return refuse(QStringLiteral("--to %1 is earlier than --from %2")
                          .arg(parsed->values[QStringLiteral("--to")], parsed->values[QStringLiteral("--from")]));
    const QString out = parsed->values[QStringLiteral("--out")];
    if (out.isEmpty()) return refuse(QStringLiteral("--out needs a file"));
    archive::Options options;
    options.show_absent = parsed->has(QStringLiteral("--show-absent"));
    options.difference = parsed->has(QStringLiteral("--difference"));

    const QString location =
        parsed->has(QStringLiteral("--db")) ? parsed->values[QStringLiteral("--db")] : store::local_store_path();
    auto store = open_store(location, &error, store::Access::read);
    if (!store) return refuse(error);
    const archive::ArchiveRange range{archive, from, archive::record_count(archive, from, to)};
    const int count = range.count;

    // The periods in the order the tab asks for them, through the one range loop the tab reads with: the same
    // rows, numbers and differences.
    const auto stored = store::read_stored_range(*store, *serial, range, options, &error);
    if (!stored)
        return refuse(without_password(QStringLiteral("the store %1 cannot be read: %2").arg(store->location(), error),
                                       location));
    const std::vector<archive::Row>& rows = stored->rows;
    std::vector<long long> lacking;
    for (const auto& period : stored->periods)
        if (!period.held) lacking.push_back(period.date);
    if (!archive::save_archive_csv(out, rows, &error))
        return refuse(QStringLiteral("cannot write %1: %2").arg(out, error));
    if (lacking.empty()) {
        say(QStringLiteral("%1 records of %2, %3 rows, into %4").arg(count).arg(*serial).arg(rows.size()).arg(out));
        return exit_complete;
    }
    QStringList named;
    for (std::size_t i = 0; i < lacking.size() && i < 10; ++i) named << date_text(lacking[i]);
    if (lacking.size() > 10) named << QStringLiteral("…");
    say(QStringLiteral("%1 of %2 periods are not in the store %3: %4; %5 holds the %6 stored")
            .arg(lacking.size())
            .arg(count)
            .arg(store->location(), named.join(QStringLiteral(", ")), out)
            .arg(count - static_cast<int>(lacking.size())));
    return exit_incomplete;
}

}  // namespace tamris::cli
