// Reads over loopback TCP to the in-process virtual meter behind its Modbus TCP "gateway": the register layer and
// c_files/main.so against a bare libmodbus TCP client (modbus_new_tcp) reading the same register from the same
// server, and the same reads as RTU over TCP. Prints figures; asserts nothing.
//
//   bench_link_network [rounds]
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/library.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/network_port.h"
#include "link/registers.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tamris;

constexpr int weight_reg = 449485;  // a holding float pair, read with format_float2
constexpr int reads = 300;          // a round; many short rounds, so a burst of other work spoils few pairs

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads a second over one round; the connection is made before the clock starts and closed after it stops, since
// the meter's gateway serves one client at a time.
double layer_round(const std::string& port, int& failures) {
    if (with_library([&](const DeviceLibrary& l) { return l.build_server(1, port.c_str(), 0, 'N', 1, 0, 0, 20000); }) !=
        0) {
        failures += reads;
        return 0;
    }
    const auto start = Clock::now();
    for (int i = 0; i < reads; ++i) failures += !read_entry(weight_reg, format_float2).ok();
    const double rate = reads / std::chrono::duration<double>(Clock::now() - start).count();
    with_library([](const DeviceLibrary& l) { return l.close_connection(); });
    return rate;
}

double libmodbus_round(const NetworkPort& gateway, int& failures) {
    modbus_t* ctx = modbus_new_tcp(gateway.host.c_str(), gateway.port);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    double rate = 0;
    if (modbus_connect(ctx) == 0) {
        std::uint16_t cells[2];
        const auto start = Clock::now();
        for (int i = 0; i < reads; ++i)
            failures += modbus_read_registers(ctx, register_index(weight_reg), 2, cells) != 2;
        rate = reads / std::chrono::duration<double>(Clock::now() - start).count();
        modbus_close(ctx);
    } else {
        failures += reads;
    }
    modbus_free(ctx);
    return rate;
}

bool start(sim::Server& server) {
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "virtual meter: %s\n", error.c_str());
        return false;
    }
    server.model().setFloat(weight_reg, 1.5f);
    server.model().set(400003, 0);  // answers at once: the figures are the client's
    return true;
}

sim::ServerOptions options(sim::Transport transport) {
    sim::ServerOptions o;
    o.live = false;
    o.transport = transport;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    if (!bench::load_library_beside_program()) return 1;

    sim::Server mbap(options(sim::Transport::modbus_tcp));
    sim::Server rtu(options(sim::Transport::rtu_over_tcp));
    if (!start(mbap) || !start(rtu)) return 1;
    const auto gateway = network_port(mbap.path());
    if (!gateway) {
        std::fprintf(stderr, "the virtual meter's port %s names no gateway\n", mbap.path().c_str());
        return 1;
    }

    // (a), (b) and (c) in turn, each round in another order, so that a noisy moment falls on one round's figures
    // and the median of the paired ratios is not swayed by it.
    std::vector<double> a, b, c, ratio;
    int failures_a = 0, failures_b = 0, failures_c = 0;
    for (int r = 0; r < rounds; ++r) {
        double ra = 0, rb = 0;
        if (r % 2 == 0) {
            ra = layer_round(mbap.path(), failures_a);
            rb = libmodbus_round(*gateway, failures_b);
        } else {
            rb = libmodbus_round(*gateway, failures_b);
            ra = layer_round(mbap.path(), failures_a);
        }
        c.push_back(layer_round(rtu.path(), failures_c));
        a.push_back(ra);
        b.push_back(rb);
        ratio.push_back(rb > 0 ? ra / rb : 0);
    }
    if (failures_a + failures_b + failures_c != 0)
        std::printf("  failed reads: (a) %d, (b) %d, (c) %d\n", failures_a, failures_b, failures_c);
    std::printf("read_entry over loopback TCP to the virtual meter, %d reads a round, %d rounds (medians):\n", reads,
                rounds);
    std::printf("  (a) register layer + main.so, modbus-tcp://  %8.0f transactions/s  (%.1f us each)\n", median(a),
                1e6 / median(a));
    std::printf("  (b) bare libmodbus, modbus_new_tcp           %8.0f transactions/s  (%.1f us each)\n", median(b),
                1e6 / median(b));
    std::printf("  (c) register layer + main.so, tcp:// (RTU)   %8.0f transactions/s  (%.1f us each)\n", median(c),
                1e6 / median(c));
    std::printf("  (a)/(b) median of the paired ratios = %.3f  (rounds: min %.3f, max %.3f; target >= 0.9)\n",
                median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
    return 0;
}
