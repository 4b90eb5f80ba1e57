// tamris-cli archive against the wire time (run from the build directory, where tamris-cli and c_files/ lie):
// three meters on one line of the in-process virtual device in line-speed mode at 19200 baud, 100 hourly records of
// each, read by the program as people run it (a child process, start-up included) and by its reader in-process;
// both against the wire time of the exchanges the meters logged in the same run. Then three such lines read at once
// (--port three times: a process per line) against the slowest of them read alone in the same run.
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/request.h"
#include "bench/child_process.h"
#include "bench/wire_time.h"
#include "cli/options.h"
#include "link/dates.h"
#include "link/session.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int baud = 19200;
constexpr const char* from = "10/03/24 00:00:00";
constexpr const char* to = "14/03/24 04:00:00";  // 100 hours

struct Figures {
    double seconds = 0;
    double wire = 0;
    std::size_t requests = 0;
};

void report(const char* what, const Figures& f) {
    std::printf("%-34s %4zu records  wire %7.3f s  took %7.3f s  %+6.2f %% (target within 3 %%)\n", what, f.requests,
                f.wire, f.seconds, (f.seconds - f.wire) / f.wire * 100.0);
}

// tamris-cli archive of the meters at `addresses` as a child process, timed, against the exchanges the device logged.
Figures run_cli(tamris::sim::Server& sim, const char* addresses, std::vector<std::string> more, int* status) {
    std::vector<std::string> argv = {QDir::currentPath().toStdString() + "/tamris-cli",
                                     "archive",
                                     "--port",
                                     sim.path(),
                                     "--address",
                                     addresses,
                                     "--archive",
                                     "hourly",
                                     "--from",
                                     from,
                                     "--to",
                                     to};
    argv.insert(argv.end(), more.begin(), more.end());
    sim.clearLog();
    const auto began = Clock::now();
    *status = tamris::bench::run_quietly(std::move(argv));
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    f.requests = sim.requestCount();
    f.wire = tamris::bench::wire_ms(sim.log(), baud) / 1000.0;
    return f;
}

double seconds_since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

// Three lines of three meters each, every one paced at `baud`: all at once against the slowest read alone. A line
// alone is the floor for them all together, as each has its own wire.
int lines_at_once(const QTemporaryDir& out) {
    constexpr const char* lines_to = "10/03/24 20:00:00";  // 20 records of each meter
    std::vector<std::unique_ptr<tamris::sim::Server>> lines;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        tamris::sim::ServerOptions options;
        options.baud = baud;
        options.lineSpeed = true;
        options.live = false;
        options.seed = seed;
        options.otherAddresses = {2, 5};
        auto line = std::make_unique<tamris::sim::Server>(options);
        std::string error;
        if (!line->start(&error)) {
            std::fprintf(stderr, "virtual device failed: %s\n", error.c_str());
            return 1;
        }
        for (int a : line->addresses())
            line->modelAt(a)->setClock(static_cast<std::uint32_t>(*tamris::date_to_seconds("20/03/24 12:30:00")));
        lines.push_back(std::move(line));
    }
    int run = 0;
    const auto read = [&](const std::vector<tamris::sim::Server*>& which, double* wire) {
        std::vector<std::string> argv = {QDir::currentPath().toStdString() + "/tamris-cli", "archive"};
        for (tamris::sim::Server* line : which) {
            argv.insert(argv.end(), {"--port", line->path()});
            line->clearLog();
        }
        argv.insert(argv.end(), {"--address", "1,2,5", "--archive", "hourly", "--from", from, "--to", lines_to, "--out",
                                 out.filePath(QStringLiteral("lines-%1").arg(++run)).toStdString()});
        const auto began = Clock::now();
        const int status = tamris::bench::run_quietly(std::move(argv));
        const double took = seconds_since(began);
        *wire = 0;
        for (tamris::sim::Server* line : which)
            *wire = std::max(*wire, tamris::bench::wire_ms(line->log(), baud) / 1000.0);
        return status == 0 ? took : -1.0;
    };
    double slowest = 0, slowest_wire = 0;
    for (const auto& line : lines) {
        double wire = 0;
        const double alone = read({line.get()}, &wire);
        if (alone < 0) {
            std::fprintf(stderr, "tamris-cli on %s alone did not read every meter\n", line->path().c_str());
            return 1;
        }
        if (alone > slowest) {
            slowest = alone;
            slowest_wire = wire;
        }
    }
    double wire = 0;
    const double together = read({lines[0].get(), lines[1].get(), lines[2].get()}, &wire);
    if (together < 0) {
        std::fprintf(stderr, "tamris-cli on three lines at once did not read every meter\n");
        return 1;
    }
    std::printf(
        "three lines x three meters x 20 hourly records, each line at %d baud:\n"
        "  slowest line alone (process): wire %.3f s  took %.3f s\n"
        "  three lines at once (process per line): longest wire %.3f s  took %.3f s\n"
        "  at once / slowest alone: %.3f (target 1.1 or less)\n",
        baud, slowest_wire, slowest, wire, together, together / slowest);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tamris::sim::ServerOptions options;
    options.baud = baud;
    options.lineSpeed = true;
    options.live = false;
    options.otherAddresses = {2, 5};
    tamris::sim::Server sim(options);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "virtual device failed: %s\n", error.c_str());
        return 1;
    }
    for (int a : sim.addresses())
        sim.modelAt(a)->setClock(static_cast<std::uint32_t>(*tamris::date_to_seconds("20/03/24 12:30:00")));
    QTemporaryDir out;
    tamris::sim::LogEntry archive_request;
    archive_request.function = 0x43;
    std::printf(
        "three meters x 100 hourly records, line-speed virtual meter at %d baud (%zu characters a record "
        "with the gaps)\n",
        baud, tamris::bench::exchange_bytes(archive_request) + 7);

    int status = 0;
    const Figures child =
        run_cli(sim, "1,2,5", {"--out", out.filePath(QStringLiteral("child")).toStdString()}, &status);
    if (status != 0) {
        std::fprintf(stderr, "tamris-cli ended with %d\n", status);
        return 1;
    }
    report("tamris-cli archive (process):", child);

    Figures inside;
    {
        QString why;
        tamris::cli::LinkOptions line;
        line.port = QString::fromStdString(sim.path());
        if (!tamris::cli::load_library(&why)) {
            std::fprintf(stderr, "link failed: %s\n", why.toLocal8Bit().constData());
            return 1;
        }
        if (const auto opened = tamris::open_line(tamris::cli::line_settings(line, 1));
            opened != tamris::LineResult::opened) {
            why = tamris::cli::line_error(line.port, opened);
            std::fprintf(stderr, "link failed: %s\n", why.toLocal8Bit().constData());
            return 1;
        }
        const long long start = *tamris::date_to_seconds(from);
        const tamris::archive::ArchiveRange range{
            tamris::archive::hourly, start,
            tamris::archive::record_count(tamris::archive::hourly, start, *tamris::date_to_seconds(to))};
        sim.clearLog();
        const auto began = Clock::now();
        for (int address : {1, 2, 5}) {
            std::vector<tamris::archive::Row> rows;
            tamris::archive::ReadSettings settings;
            settings.address = address;
            if (tamris::archive::read_archive_rows(range, settings, rows).end != tamris::archive::ReadEnd::complete) {
                std::fprintf(stderr, "meter %d not read\n", address);
                return 1;
            }
        }
        inside.seconds = std::chrono::duration<double>(Clock::now() - began).count();
        inside.requests = sim.requestCount();
        inside.wire = tamris::bench::wire_ms(sim.log(), baud) / 1000.0;
        tamris::close_line();
    }
    report("reader in-process (no start-up):", inside);
    std::printf("process start-up, library load, files and progress: %.3f s over the in-process reader\n",
                child.seconds - inside.seconds);

    // Meter 3 is not on the line: it may cost its own time-outs, and nothing on the meters read after it.
    constexpr double silent_timeout = 0.5;
    const Figures silent =
        run_cli(sim, "1,3,5", {"--reply-timeout", "0.5", "--out", out.filePath(QStringLiteral("silent")).toStdString()},
                &status);
    if (status != 1) {
        std::fprintf(stderr, "tamris-cli with a silent meter ended with %d, not 1\n", status);
        return 1;
    }
    std::size_t unanswered = 0;
    for (const tamris::sim::LogEntry& e : sim.log()) unanswered += e.address == 3 || !e.answered;
    // What the meter 3 requests the device saw cost at most is their time-out; if the device did not log them, one.
    const std::size_t timeouts = std::max<std::size_t>(unanswered, 1);
    std::printf(
        "meters 1,3,5 with 3 silent (process): %zu records read  wire %.3f s  meter 3's %zu time-out(s) "
        "%.3f s  took %.3f s\n  beyond the wire and the silent meter's own time-outs: %.3f s (the healthy "
        "run's start-up and files: %.3f s)\n",
        silent.requests - unanswered, silent.wire, timeouts, timeouts * silent_timeout, silent.seconds,
        silent.seconds - silent.wire - timeouts * silent_timeout, child.seconds - child.wire);
    if (child.requests != 300 || inside.requests != 300) return 1;
    return lines_at_once(out);
}
