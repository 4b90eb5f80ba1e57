/*
 * Builds a heat system's ledger from archive records and turns it into the table, headings, notes
 * and number texts the writers print. make_ledger subtracts the last valid record from each record
 * for the cumulative heat, time and mass fields, and keeps the record's own temperatures and
 * pressures. columns, value and total address a row through one flat column index: three GJ, three
 * Gcal and six time columns, then three per channel. That order must stay the same in all three
 * functions. The text helpers read only the archive kind, the identity and the rows.
 */
#include "ledger/ledger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "link/dates.h"
#include "settings/heat_formulas.h"

namespace tamris::ledger {

namespace {

// Where a heat system's and a channel's values lie in an archive row (see archive::columns).
std::size_t heat_column(int heat_system, int term) { return 2 + 10 * static_cast<std::size_t>(heat_system - 1) + term; }
// Maps the ledger's time column to its term within the heat system's block of ten. For example,
// heat system 2 and k = 2 (НС 0) give 2 + 10 + 8 = 20.
std::size_t time_column(int heat_system, int k) {
    constexpr int order[time_columns] = {3, 4, 8, 5, 6, 7};  // work, idle, НС 0 (last in the record), НС 1-3
    return 2 + 10 * static_cast<std::size_t>(heat_system - 1) + static_cast<std::size_t>(order[k]);
}
// Each channel takes four archive fields starting at column 32, with mass at field 0, temperature
// at 1 and pressure at 2. For example, the pressure of channel 3 is at 32 + 12 + 2 = 46.
std::size_t channel_column(int channel, int field) { return 32 + 4 * static_cast<std::size_t>(channel) + field; }

// As the archive table's difference mode: the exact difference of the shown values, rounded as they are.
double increase(const archive::Row& now, const archive::Row& before, std::size_t column) {
    // Rounding to 3 decimals makes the floating-point remainder left by two equal readings come
    // out as 0.
    return archive::round_to(now.values[column] - before.values[column], 3);
}

// Offsets into the flat value columns, which must match the pushes in columns(): 0 to 2 GJ, 3 to 5
// Gcal, 6 to 11 hours, then channels from 12.
constexpr int heat_gj = 0, heat_gcal = 3, hours_at = 6, channels_at = 12;

}  // namespace

Ledger make_ledger(int archive, std::span<const Record> records, std::vector<int> channels, Identity identity) {
    Ledger ledger;
    ledger.identity = std::move(identity);
    ledger.archive = archive;
    // Channels outside 0 to 6 are dropped, and the rest are sorted and deduplicated. Every row's
    // per-channel vectors and the channel columns then follow the same ascending order.
    std::erase_if(channels, [](int c) { return c < 0 || c > 6; });
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    ledger.channels = std::move(channels);
    // With no records, start stays empty and there are no rows.
    if (records.empty()) return ledger;
    ledger.start = records.front().time;
    ledger.start_absent = !records.front().own;
    // Clamped so the heat and time columns stay within the three heat-system blocks.
    const int k = std::clamp(ledger.identity.heat_system, 1, 3);
    // The first record is only the starting reading and never becomes a row. The pointer refers
    // into `records`, which outlives this call.
    const archive::Row* previous = records.front().own ? &*records.front().own : nullptr;
    // Set by each absent record and cleared at the next record that has its own values.
    bool gap = false;
    for (const Record& record : records.subspan(1)) {
        Row row;
        row.time = record.time;
        // An absent row carries no values, only its time, and is counted.
        if (!record.own) {
            row.state = Row::State::absent;
            ++ledger.absent_count;
            gap = true;
            ledger.rows.push_back(std::move(row));
            continue;
        }
        const archive::Row& own = *record.own;
        // The row's date is taken from the time the record itself holds, in column 1.
        row.time = static_cast<long long>(own.values[1]);
        for (const int c : ledger.channels) {
            row.temperature.push_back(own.values[channel_column(c, 1)]);
            row.pressure.push_back(own.values[channel_column(c, 2)]);
        }
        // Nothing valid came before this record. Mass is filled with zeros to keep the channel
        // indexes aligned, heat and hours stay 0, and value() hides all three.
        if (previous == nullptr) {
            row.state = Row::State::no_start;
            row.mass.assign(ledger.channels.size(), 0.0);
        } else {
            // The differences below span every absent record since `previous`.
            row.after_gap = gap;
            for (int term = 0; term < 3; ++term)
                row.heat[static_cast<std::size_t>(term)] = increase(own, *previous, heat_column(k, term));
            for (int t = 0; t < time_columns; ++t)
                row.hours[static_cast<std::size_t>(t)] = increase(own, *previous, time_column(k, t));
            for (const int c : ledger.channels) row.mass.push_back(increase(own, *previous, channel_column(c, 0)));
        }
        // A no_start row also becomes `previous`, so the next row is counted from it.
        gap = false;
        previous = &own;
        ledger.rows.push_back(std::move(row));
    }
    return ledger;
}

std::vector<Column> columns(const Ledger& ledger) {
    std::vector<Column> c;
    // This push order defines the index constants used by value().
    for (const char* w : {"W1", "W2", "W3"}) c.push_back({"Теплота, ГДж", w, 3, Total::sum});
    for (const char* w : {"W1", "W2", "W3"}) c.push_back({"Теплота, Гкал", w, 3, Total::sum});
    for (const char* t : {"работы", "простоя", "НС 0", "НС 1", "НС 2", "НС 3"})
        c.push_back({"Время, ч", t, 3, Total::sum});
    for (const int channel : ledger.channels) {
        const std::string group = "Канал " + std::to_string(channel);
        c.push_back({group, "Масса, т", 3, Total::sum});
        // Temperature and pressure are averaged; every other column is summed.
        c.push_back({group, "t, °C", 2, Total::average});
        c.push_back({group, "P, МПа", 2, Total::average});
    }
    return c;
}

std::optional<double> value(const Ledger& ledger, const Row& row, int column) {
    if (row.state == Row::State::absent) return std::nullopt;
    // For example, column 16 gives (16 - 12) / 3 = 1, the ledger's second channel, and remainder 1
    // selects its temperature.
    if (column >= channels_at) {
        const auto channel = static_cast<std::size_t>((column - channels_at) / 3);
        if (channel >= ledger.channels.size()) return std::nullopt;
        switch ((column - channels_at) % 3) {
        case 0:
            // A no_start row still shows its own temperature and pressure, but not its mass.
            if (row.state == Row::State::no_start) return std::nullopt;
            return row.mass[channel];
        case 1: return row.temperature[channel];
        default: return row.pressure[channel];
        }
    }
    if (row.state == Row::State::no_start || column < 0) return std::nullopt;
    if (column < heat_gcal) return row.heat[static_cast<std::size_t>(column - heat_gj)];
    // Gcal is derived from GJ, so 10 GJ shows as 2.388459.
    if (column < hours_at) return row.heat[static_cast<std::size_t>(column - heat_gcal)] * gcal_per_gj;
    return row.hours[static_cast<std::size_t>(column - hours_at)];
}

std::optional<double> total(const Ledger& ledger, int column) {
    const auto all = columns(ledger);
    if (column < 0 || column >= static_cast<int>(all.size())) return std::nullopt;
    double sum = 0;
    int count = 0;
    for (const Row& row : ledger.rows)
        if (const auto v = value(ledger, row, column)) {
            sum += *v;
            ++count;
        }
    if (all[static_cast<std::size_t>(column)].total == Total::average) {
        // A sum over no values is 0, but an average over none is left empty.
        if (count == 0) return std::nullopt;
        return sum / count;
    }
    return sum;
}

std::string title(const Ledger& ledger) {
    // Any archive kind other than hourly or monthly is named daily.
    const char* kind = ledger.archive == archive::hourly    ? "почасовая"
                       : ledger.archive == archive::monthly ? "помесячная"
                                                            : "посуточная";
    return std::string("Ведомость учета тепловой энергии (") + kind + ")";
}

std::string date_heading(const Ledger& ledger) {
    return ledger.archive == archive::hourly ? "Дата, час" : ledger.archive == archive::monthly ? "Месяц" : "Дата";
}

std::string date_text(const Ledger& ledger, long long time) {
    // Cuts from "DD/MM/YY HH:MM:SS": 14 characters from 0 give "DD/MM/YY HH:MM", 5 from 3 give
    // "MM/YY", and 8 from 0 give "DD/MM/YY".
    const std::string full = seconds_to_date(time);  // DD/MM/YY HH:MM:SS
    if (ledger.archive == archive::hourly) return full.substr(0, 14);
    if (ledger.archive == archive::monthly) return full.substr(3, 5);
    return full.substr(0, 8);
}

std::string period_text(const Ledger& ledger) {
    if (ledger.rows.empty()) return "нет записей";
    // The period runs from the first row to the last; the starting reading is not part of it.
    return "с " + date_text(ledger, ledger.rows.front().time) + " по " + date_text(ledger, ledger.rows.back().time);
}

std::vector<std::string> header_lines(const Ledger& ledger) {
    const Identity& id = ledger.identity;
    std::vector<std::string> lines;
    lines.push_back("Прибор: " + (id.device.empty() ? std::string("не указан") : id.device) +
                    "    Заводской номер: " + (id.serial.empty() ? std::string("не указан") : id.serial) +
                    (id.address > 0 ? "    Адрес на шине: " + std::to_string(id.address) : std::string()));
    std::string start = "нет";
    if (ledger.start)
        start = date_text(ledger, *ledger.start) + (ledger.start_absent ? " (" + std::string(no_data) + ")" : "");
    lines.push_back("Теплосистема " + std::to_string(id.heat_system) + "    Период: " + period_text(ledger) +
                    "    Начальные показания: запись " + start);
    lines.push_back("Дата составления: " + seconds_to_date(id.made).substr(0, 14));
    return lines;
}

std::vector<std::string> notes(const Ledger& ledger) {
    const char* unit = ledger.archive == archive::hourly    ? "Часов"
                       : ledger.archive == archive::monthly ? "Месяцев"
                                                            : "Суток";
    // The count of periods without data always comes first, even when it is 0.
    std::vector<std::string> lines{std::string(unit) + " без данных: " + std::to_string(ledger.absent_count)};
    const bool gaps = std::any_of(ledger.rows.begin(), ledger.rows.end(), [](const Row& r) { return r.after_gap; });
    if (gaps) lines.push_back("* Потребление за периоды без данных вошло в первую запись после них.");
    const bool no_start = std::any_of(ledger.rows.begin(), ledger.rows.end(),
                                      [](const Row& r) { return r.state == Row::State::no_start; });
    if (no_start)
        lines.push_back("Нет начальных показаний: потребление первой записи не определено, в итоги не входит.");
    return lines;
}

std::vector<std::string> signature_lines() {
    return {"Представитель потребителя: ________________________ / ________________ /",
            "Представитель теплоснабжающей организации: ________________________ / ________________ /"};
}

std::string number(double value, int decimals) {
    // Infinite and NaN values print as "-".
    if (!std::isfinite(value)) return "-";
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string out(text, written.ptr);
    // A negative value that rounds to all zeros loses its sign. For example, -0.0004 at 3 decimals
    // gives "0.000", not "-0.000".
    if (out.front() == '-' && out.find_first_of("123456789") == std::string::npos) out.erase(0, 1);
    return out;
}

}  // namespace tamris::ledger
