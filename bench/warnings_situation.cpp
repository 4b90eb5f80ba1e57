// The abnormal situations tab against the in-process virtual device paced as a 19200-baud line: the read and the
// write of each heat system against the wire time of their exchanges, and the content rebuild of a sub-tab switch
// (no bus at all) against the 50 ms an engineer would notice. Prints figures; asserts nothing. Run from the build
// directory.
//
// The device link confirms a reply equal to the frame before it by a short silence (it may be that frame sent
// again), so a read whose neighbouring registers hold the same value pays for each such pair. The figures are given
// twice: over the virtual meter's own contents, and over contents in which no two neighbouring replies are equal,
// which leaves only what the tab itself costs. As a peer in the same run, the register layer alone replays the
// command's logged exchanges (the same reads and writes, no tab): the tab's own share is the difference.
#include <QApplication>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "link/config.h"
#include "link/registers.h"
#include "sim/server.h"
#include "tabs/warnings_situation.h"

namespace {

using tamris::bench::Clock;
constexpr int baud = 19200;
constexpr int rounds = 5;

// The logged exchanges again, straight through the register layer.
void replay(const std::vector<tamris::sim::LogEntry>& log) {
    for (const auto& entry : log) {
        if (entry.function == 3 && entry.quantity == 1) tamris::read_discrete(entry.reference);
        if (entry.function == 3 && entry.quantity == 2) tamris::read_entry(entry.reference, tamris::format_float4);
        if (entry.function == 6) tamris::write_discrete(static_cast<long long>(entry.values[0]), entry.reference);
        if (entry.function == 16)
            tamris::write_cells(tamris::RegisterCells{{entry.values[0], entry.values[1]}, 2}, entry.reference);
    }
}

using tamris::bench::median;
using tamris::bench::ms_since;

}  // namespace

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv);
    if (!app.started()) return 1;
    const auto sim = tamris::bench::connect_paced_meter(baud);
    if (!sim) return 1;

    Tab3 tab(5);
    tab.observeFields();
    tab.resize(1437, 760);
    tab.show();
    QApplication::processEvents();

    // Situations whose neighbouring replies all differ, also from the enable flags before them.
    const auto distinct = [&] {
        for (int h = 0; h < 3; ++h)
            for (int s = 0; s < 3; ++s) {
                const int block = 400023 + 41 * h + 10 * s, constants = 449189 + 12 * h + 4 * s;
                const std::uint16_t codes[] = {3, 1, 2, 4, 6, 2, 5, 0x0777, 0, 7};
                for (int i = 0; i < 10; ++i) sim->model().set(block + i, codes[i]);
                sim->model().setFloat(constants, 95.5f + static_cast<float>(s));
                sim->model().setFloat(constants + 2, 0.25f + static_cast<float>(s));
            }
    };
    // Replies equal to the one before, from the log and the registers it read (reads change nothing).
    const auto equal_neighbours = [&](const std::vector<tamris::sim::LogEntry>& log) {
        int pairs = 0;
        std::vector<std::uint16_t> previous;
        int previous_function = 0;
        for (const auto& entry : log) {
            std::vector<std::uint16_t> reply = entry.values;
            if (entry.function == 3)
                for (int i = 0; i < entry.quantity; ++i) reply.push_back(*sim->model().get(entry.reference + i));
            else
                reply.insert(reply.begin(), static_cast<std::uint16_t>(entry.reference));  // a write's echo
            if (entry.function == previous_function && reply == previous) ++pairs;
            previous = reply;
            previous_function = entry.function;
        }
        return pairs;
    };

    for (const bool own_contents : {true, false}) {
        if (!own_contents) distinct();
        std::printf("\n%s\n", own_contents ? "the virtual meter's own contents"
                                           : "contents with no two neighbouring replies equal");
        std::printf(
            "command                    requests  equal  wire ms  took ms  over wire  layer ms  over wire  (median of "
            "%d, "
            "%d baud)\n",
            rounds, baud);
        for (int h = 1; h <= 3; ++h) {
            tab.notebook_warning->setCurrentIndex(h - 1);
            // The read first, so that the write sends back what was read.
            for (const bool write : {false, true}) {
                std::vector<double> took, layer;
                double wire = 0;
                std::size_t requests = 0;
                int equal = 0;
                bool done = true;
                for (int round = 0; round < rounds; ++round) {
                    sim->clearLog();
                    const auto from = Clock::now();
                    write ? tab.writewarning() : tab.readwarning();
                    took.push_back(ms_since(from));
                    done = done && config::status_command == 1;
                    const auto log = sim->log();
                    wire = tamris::bench::wire_ms(log, baud);
                    requests = log.size();
                    equal = equal_neighbours(log);
                    const auto peer = Clock::now();
                    replay(log);
                    layer.push_back(ms_since(peer));
                }
                const double m = median(took), l = median(layer);
                std::printf("Tab3 %s heat system %d %8zu %6d %8.1f %8.1f  %+7.1f %%  %8.1f  %+7.1f %%%s\n",
                            write ? "write" : "read ", h, requests, equal, wire, m, (m - wire) / wire * 100.0, l,
                            (l - wire) / wire * 100.0, done ? "" : "  (not done!)");
            }
        }
    }

    // A switch destroys the shown content and builds the next one; painting it is part of what the user waits for.
    std::vector<double> rebuild;
    sim->clearLog();
    for (int i = 0; i < 30; ++i) {
        const auto from = Clock::now();
        tab.notebook_warning->setCurrentIndex((tab.notebook_warning->currentIndex() + 1) % 3);
        tab.cont_warning()->repaint();
        rebuild.push_back(ms_since(from));
        QApplication::processEvents();
    }
    std::printf(
        "sub-tab switch: content rebuilt and painted in %.2f ms (median of %zu, worst %.2f ms; target < 50 ms), "
        "%zu requests\n",
        median(rebuild), rebuild.size(), *std::max_element(rebuild.begin(), rebuild.end()), sim->log().size());
    tamris::bench::close_link();
    return 0;
}
