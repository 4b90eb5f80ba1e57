// Figures of the points tab's live reading against the in-process virtual device (run from the build directory,
// where ./c_files/main.so lies):
//   (a) line-speed mode at 19200 baud: the cycle time against the wire time of its 42 exchanges;
//   (b) full pty speed: how late the GUI event loop serves a timer while the reading runs flat out.
#include <QApplication>
#include <cstdlib>

#include "bench/harness.h"
#include "link/config.h"
#include "link/registers.h"
#include "tabs/points.h"

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv);
    if (!app.started()) return 1;
    config::tab_num = 1;
    return tamris::bench::live_cycle_figures(tamris::bench::LiveReading<Tab1>{
        .tab_index = 1,
        .reads_per_cycle = 42,
        .cycles = 6,
        .shown = [](Tab1&) {},
        .start = [](Tab1& tab) { tab.readbutton(); },
        .stop = [](Tab1& tab) { tab.stopbutton(); },
        .ended = [] { return config::flag_read_points == 0; },
        .gui_read = [] { tamris::read_16_input(points::freq_point1); },
    });
}
