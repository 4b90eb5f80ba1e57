// The heat-consumption ledger of one heat system: one row per archive record read (daily records for a monthly
// ledger, hourly for a daily one), each with what was consumed since the record before it, totals and averages,
// and the meter's identity. No widgets: the window, its PDF and spreadsheet writers and the command-line companion
// all build it here.
//
// The archive's heat, mass and time fields are totals since commissioning, stamped with the start of their period
// and written when it ends, so a row is its record minus the previous valid one: the first record read is the
// starting reading, not a row. After absent records the next valid row holds the consumption of the gap as well
// (nothing is lost from the totals; the row is marked), which is also what the archive table's difference mode
// shows.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/record.h"
#include "settings/heat_formulas.h"

namespace tamris::ledger {

inline constexpr double gcal_per_gj = 0.2388459;

// One archive period as read: its date and the record's own values, none when the device has no record of it.
struct Record {
    long long time = 0;
    std::optional<archive::Row> own;
};

using config_system::HeatScheme;
using config_system::scheme_channels;

struct Identity {
    std::string device;   // identification text
    std::string serial;   // serial number as read or typed
    int address = 1;      // 0: not known (a meter read back from the store), left out of the heading
    int heat_system = 1;  // 1 to 3
    long long made = 0;   // when the ledger was made, the workstation's local time as seconds (shown as they are)
};

inline constexpr int time_columns = 6;  // work, idle, НС 0, НС 1, НС 2, НС 3

struct Row {
    enum class State {
        present,   // a record and a valid one before it
        absent,    // the device has no record of this period
        no_start,  // a record, but none valid before it: its temperatures count, its consumption is unknown
    };
    long long time = 0;
    State state = State::present;
    bool after_gap = false;        // present, and absent records lie between it and the record it is counted from
    std::array<double, 3> heat{};  // GJ, W1 W2 W3
    std::array<double, time_columns> hours{};   // h
    std::vector<double> mass;                   // t, per channel of the ledger
    std::vector<double> temperature, pressure;  // °C, MPa: the record's own
};

struct Ledger {
    Identity identity;
    int archive = archive::daily;
    std::vector<int> channels;
    std::optional<long long> start;  // the starting reading's date; none without records
    bool start_absent = false;       // the starting reading is an absent record
    std::vector<Row> rows;
    int absent_count = 0;
};

// `records` in period order: the first is the starting reading, each later one a row.
Ledger make_ledger(int archive, std::span<const Record> records, std::vector<int> channels, Identity identity);

// The ledger as a table, for the writers: the date column, then value columns under group headings.
enum class Total { sum, average };
struct Column {
    std::string group;    // heading over a run of columns, e.g. "Теплота, ГДж"
    std::string heading;  // e.g. "W1"
    int decimals;
    Total total;
};
std::vector<Column> columns(const Ledger& ledger);
// The value of value column `column` in `row`; none in an absent row and in a no_start row's consumption.
std::optional<double> value(const Ledger& ledger, const Row& row, int column);
// Sum or average over the rows holding a value; none for an average without values.
std::optional<double> total(const Ledger& ledger, int column);

inline constexpr const char* no_data = "нет данных";
inline constexpr const char* totals_label = "Итого";
inline constexpr const char* averages_label = "Среднее";
inline constexpr const char* gap_mark = " *";  // after the date of a row that spans absent records

std::string title(const Ledger& ledger);
std::string date_heading(const Ledger& ledger);
std::string date_text(const Ledger& ledger, long long time);  // DD/MM/YY, with HH:MM for hourly, MM/YY monthly
std::string period_text(const Ledger& ledger);
std::vector<std::string> header_lines(const Ledger& ledger);
std::vector<std::string> notes(const Ledger& ledger);  // under the table: the count without data, then marks
std::vector<std::string> signature_lines();
std::string number(double value, int decimals);  // fixed decimals, point, "-" only where the digits are not all 0

}  // namespace tamris::ledger
