// Throughput of the device link against the in-process virtual device over its pty, and the points tab's
// 42-read cycle on a line paced like a real 19200-baud line. Prints figures; asserts nothing.
//
//   bench_link_throughput [rounds] [a|b]
//
//   (a) read_entry through the register layer and c_files/main.so
//   (b) a bare libmodbus client loop making the same reads
//   (c) Debian's pymodbus sync client making them (child python process)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <modbus.h>

#include "bench/library.h"
#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tamris;

constexpr int weight_reg = 449485;      // a holding float pair, read with format_float2
constexpr int turnaround_reg = 400003;  // milliseconds the virtual device waits before every reply
// Short rounds, many of them: a burst of other work on the machine then spoils few pairs.
constexpr int reads = 300;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int open_link(const std::string& path) {
    return with_library(
        [&](const DeviceLibrary& l) { return l.build_server(1, path.c_str(), 19200, 'N', 1, 0, 0, 20000); });
}

void close_link() {
    with_library([](const DeviceLibrary& l) { return l.close_connection(); });
}

// Both clients stay open on the device's pty for the whole run; only the one being timed uses it.
class LibmodbusClient {
public:
    explicit LibmodbusClient(const std::string& path) : ctx_(modbus_new_rtu(path.c_str(), 19200, 'N', 8, 1)) {
        modbus_set_slave(ctx_, 1);
        modbus_set_response_timeout(ctx_, 1, 0);
        modbus_set_byte_timeout(ctx_, 0, 20000);
        open_ = modbus_connect(ctx_) == 0;
        if (open_) modbus_flush(ctx_);
    }
    ~LibmodbusClient() {
        if (open_) modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool open() const { return open_; }
    bool read() {
        std::uint16_t cells[2];
        return modbus_read_registers(ctx_, register_index(weight_reg), 2, cells) == 2;
    }

private:
    modbus_t* ctx_;
    bool open_ = false;
};

// Transactions a second over `n` reads; failed reads are counted into `failures`.
template <class Read>
double rate(int n, Read read, int& failures) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) failures += !read();
    return n / seconds_since(start);
}

bool layer_read() { return read_entry(weight_reg, format_float2).ok(); }

double pymodbus_rate(const std::string& path) {
    const std::string script =
        "import sys, time\n"
        "from pymodbus.client import ModbusSerialClient\n"
        "from pymodbus.transaction import ModbusRtuFramer\n"
        "c = ModbusSerialClient(port=sys.argv[1], framer=ModbusRtuFramer, baudrate=19200, timeout=1, retries=0)\n"
        "c.connect()\n"
        "n = int(sys.argv[2]); bad = 0\n"
        "t = time.monotonic()\n"
        "for i in range(n):\n"
        "    bad += c.read_holding_registers(" +
        std::to_string(register_index(weight_reg)) +
        ", 2, slave=1).isError()\n"
        "print(n / (time.monotonic() - t), bad)\n";
    const std::string command = "/usr/bin/python3 -c '" + script + "' " + path + " " + std::to_string(reads / 3);
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return 0;
    double rate = 0;
    int bad = 0;
    if (std::fscanf(child, "%lf %d", &rate, &bad) != 2) rate = 0;
    pclose(child);
    if (bad != 0) std::printf("  (c) %d failed reads\n", bad);
    return rate;
}

// The points tab's cycle: for each of six points, state twice, flow, temperature, pressure, frequency, weight.
void points_cycle() {
    for (int n = 0; n < 6; ++n) {
        read_discrete_input(300002 + n);
        read_discrete_input(300002 + n);
        read_entry_input(349239 + 6 * n, format_float7);
        read_entry_input(349241 + 6 * n, format_float3);
        read_entry_input(349243 + 6 * n, format_float3);
        read_16_input(316388 + n);
        read_entry(449421 + 2 * n, n == 0 ? format_float2 : format_float6);
    }
}

// Characters on the wire for one cycle: request (8) and reply (5 + 2 per register), each followed by the
// 3.5-character gap.
double points_cycle_wire_seconds(int baud) {
    const int one_register = 8 + 7 + 7, two_registers = 8 + 9 + 7;
    const int characters = 6 * (3 * one_register + 4 * two_registers);
    return characters * 10.0 / baud;
}

}  // namespace

int main(int argc, char** argv) {
    // [rounds] [a|b]: how many paired rounds; "a" or "b" runs only that loop (for perf or strace).
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    const std::string only = argc > 2 ? argv[2] : "";
    if (!bench::load_library_beside_program()) return 1;
    std::string error;

    sim::ServerOptions fast;
    fast.live = false;
    sim::Server device(fast);
    if (!device.start(&error)) {
        std::fprintf(stderr, "virtual device: %s\n", error.c_str());
        return 1;
    }
    device.model().setFloat(weight_reg, 1.5f);
    device.model().set(turnaround_reg, 0);  // the device answers at once: the figures are the client's

    if (open_link(device.path()) != 0) {
        std::fprintf(stderr, "main.so did not open the virtual device\n");
        return 1;
    }
    LibmodbusClient bare(device.path());
    if (!bare.open()) {
        std::fprintf(stderr, "libmodbus did not open the virtual device\n");
        return 1;
    }
    int failures_a = 0, failures_b = 0;
    if (only == "a" || only == "b") {
        for (int r = 0; r < rounds; ++r) {
            const double rt = only == "a" ? rate(reads, layer_read, failures_a)
                                          : rate(
                                                reads, [&] { return bare.read(); }, failures_b);
            std::printf("(%s) %8.0f transactions/s\n", only.c_str(), rt);
        }
        close_link();
        return 0;
    }

    // (a) and (b) alternate, each round in the other order, so that a noisy moment of the machine falls on one
    // pair and the median of the pairs' ratios is not swayed by it.
    std::vector<double> a, b, ratio;
    for (int r = 0; r < rounds; ++r) {
        double ra = 0, rb = 0;
        if (r % 2 == 0) {
            ra = rate(reads, layer_read, failures_a);
            rb = rate(
                reads, [&] { return bare.read(); }, failures_b);
        } else {
            rb = rate(
                reads, [&] { return bare.read(); }, failures_b);
            ra = rate(reads, layer_read, failures_a);
        }
        a.push_back(ra);
        b.push_back(rb);
        ratio.push_back(ra / rb);
    }
    close_link();
    if (failures_a != 0 || failures_b != 0) std::printf("  failed reads: (a) %d, (b) %d\n", failures_a, failures_b);
    const double c = pymodbus_rate(device.path());
    std::printf("read_entry over a pty to the virtual device, %d reads a round, %d paired rounds (medians):\n", reads,
                rounds);
    std::printf("  (a) register layer + main.so   %8.0f transactions/s  (%.1f us each)\n", median(a), 1e6 / median(a));
    std::printf("  (b) bare libmodbus loop        %8.0f transactions/s  (%.1f us each)\n", median(b), 1e6 / median(b));
    std::printf("  (c) pymodbus sync client       %8.0f transactions/s\n", c);
    std::printf("  (a)/(b) median of the paired ratios = %.3f  (rounds: min %.3f, max %.3f)   (a)/(c) = %.2f\n",
                median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), c > 0 ? median(a) / c : 0.0);

    sim::ServerOptions paced;
    paced.live = false;
    paced.lineSpeed = true;
    paced.baud = 19200;
    sim::Server line(paced);
    line.model().set(turnaround_reg, 0);  // the cycle is set against the wire time alone
    if (!line.start(&error) || open_link(line.path()) != 0) {
        std::fprintf(stderr, "paced virtual device: %s\n", error.c_str());
        return 1;
    }
    points_cycle();  // warm up
    line.clearLog();
    std::vector<double> cycles;
    for (int r = 0; r < 5; ++r) {
        const auto start = Clock::now();
        points_cycle();
        cycles.push_back(seconds_since(start));
    }
    close_link();
    std::sort(cycles.begin(), cycles.end());
    const double wire = points_cycle_wire_seconds(paced.baud);
    std::printf("points tab cycle at %d baud (%zu requests in 5 cycles):\n", paced.baud, line.requestCount());
    std::printf("  wire time %.1f ms, measured median %.1f ms (min %.1f, max %.1f): %+.2f%%\n", wire * 1000,
                cycles[2] * 1000, cycles.front() * 1000, cycles.back() * 1000, (cycles[2] / wire - 1) * 100);
    return 0;
}
