// tamris-cli collect against the wire time (run from the build directory, where tamris-cli and c_files/ lie): 200
// meters on 20 lines of the in-process virtual device in line-speed mode at 19200 baud, 10 meters a line, a day of
// hourly records each, collected by the program as people run it (a process per line) into a SQLite store in a
// temporary directory; the run's time against the wire time of the slowest line as its meters logged it. A second
// run, with everything stored, shows what a run that finds nothing new costs.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/wire_time.h"
#include "link/dates.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int baud = 19200;
constexpr int line_count = 20;
constexpr int meters_a_line = 10;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::vector<std::unique_ptr<tamris::sim::Server>> lines;
    QStringList addresses;
    for (int a = 1; a <= meters_a_line; ++a) addresses << QString::number(a);
    QByteArray fleet;
    for (int k = 0; k < line_count; ++k) {
        tamris::sim::ServerOptions options;
        options.baud = baud;
        options.lineSpeed = true;
        options.live = false;
        options.seed = static_cast<std::uint32_t>(100 + k);
        for (int a = 2; a <= meters_a_line; ++a) options.otherAddresses.push_back(a);
        auto line = std::make_unique<tamris::sim::Server>(options);
        std::string error;
        if (!line->start(&error)) {
            std::fprintf(stderr, "virtual device failed: %s\n", error.c_str());
            return 1;
        }
        for (int a : line->addresses()) {
            // Ten minutes past the last hour: every record written, none too fresh to count as settled.
            line->modelAt(a)->setClock(static_cast<std::uint32_t>(*tamris::date_to_seconds("21/03/24 00:10:00")));
            // Serial numbers of their own across the lines, as a fleet has.
            line->modelAt(a)->setU32(432769, static_cast<std::uint32_t>(500000 + 100 * k + a));
        }
        fleet += QStringLiteral("[line-%1]\nport = %2\naddresses = %3\narchives = hourly\nfrom = 20/03/24\n\n")
                     .arg(k + 1)
                     .arg(QString::fromStdString(line->path()), addresses.join(QLatin1Char(',')))
                     .toUtf8();
        lines.push_back(std::move(line));
    }
    QFile file(dir.filePath(QStringLiteral("fleet.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(fleet) != fleet.size()) return 1;
    file.close();

    const auto collect = [&](double* slowest_wire, std::size_t* requests) {
        for (const auto& line : lines) line->clearLog();
        const auto began = Clock::now();
        const int status = tamris::bench::run_quietly({QDir::currentPath().toStdString() + "/tamris-cli", "collect",
                                                       file.fileName().toStdString(), "--db",
                                                       dir.filePath(QStringLiteral("store.sqlite")).toStdString()});
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        *slowest_wire = 0;
        *requests = 0;
        for (const auto& line : lines) {
            *slowest_wire = std::max(*slowest_wire, tamris::bench::wire_ms(line->log(), baud) / 1000.0);
            *requests += line->requestCount();
        }
        if (status == 0) return took;
        std::fprintf(stderr, "tamris-cli collect ended with %d, not every meter collected\n", status);
        return -1.0;
    };
    double wire = 0;
    std::size_t requests = 0;
    const double first = collect(&wire, &requests);
    if (first < 0) return 1;
    std::printf(
        "%d lines x %d meters x 24 hourly records at %d baud, a process per line, into SQLite:\n"
        "  %zu requests  slowest line's wire %.3f s  took %.3f s\n"
        "  took / slowest line's wire: %.3f (target 1.1 or less)\n",
        line_count, meters_a_line, baud, requests, wire, first, first / wire);
    const double again = collect(&wire, &requests);
    if (again < 0) return 1;
    std::printf("second run, everything stored: %zu requests (serial numbers and clocks)  took %.3f s\n", requests,
                again);
    const qint64 size = QFileInfo(dir.filePath(QStringLiteral("store.sqlite"))).size();
    const int records = line_count * meters_a_line * 24;
    std::printf("store file: %lld bytes for %d records, %.0f bytes a record\n", static_cast<long long>(size), records,
                static_cast<double>(size) / records);
    return 0;
}
