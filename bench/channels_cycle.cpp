// Figures of the channels tab's live reading against the in-process virtual device (run from the build directory,
// where ./c_files/main.so lies):
//   (a) line-speed mode at 19200 baud: the cycle time of channel 1 against the wire time of its 8 exchanges;
//   (b) full pty speed: how late the GUI event loop serves a timer while the reading runs flat out.
#include <QApplication>
#include <QTabWidget>
#include <cstdlib>

#include "bench/harness.h"
#include "link/config.h"
#include "link/registers.h"
#include "tabs/channels.h"

int main(int argc, char** argv) {
    const tamris::bench::App app(argc, argv);
    if (!app.started()) return 1;
    config::tab_num = 2;
    constexpr int channel = 1;
    return tamris::bench::live_cycle_figures(tamris::bench::LiveReading<Tab10>{
        .tab_index = 2,
        .reads_per_cycle = 8,  // channel 1: flow, five values, the state
        .cycles = 30,
        .shown = [](Tab10& tab) { tab.notebook()->setCurrentIndex(channel); },
        .start = [](Tab10& tab) { tab.startread(channel); },
        .stop = [](Tab10& tab) { tab.stopread(); },
        .ended = [] { return config::flag_read_channels == 0; },
        .gui_read = [] { tamris::read_16_input(channels::state_channel_1_reg); },
    });
}
