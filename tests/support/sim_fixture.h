// An in-process virtual device for one test, serving a fresh pseudo-terminal.
//
//   tamris::test::SimDevice sim;            // address 1, values still (live = false), started
//   build_server(1, sim.path().c_str(), ...);
//   sim.model().setFloat(349241, 70.5f);     // what the device will answer
//   sim.addFault({.kind = tamris::sim::FaultKind::NoReply, .function = 3, .reference = 349241, .count = 1});
//   sim.log()                                // requests as the device saw them, in order
//   sim.server().waitForRequests(3, 2000ms)  // instead of sleeping until a worker has asked
//   sim.model().set(400001, 0)               // the register reads 0; the device still answers at its address
//   sim.model().set(400003, 60)              // a slow device: 60 ms turnaround after each request
//   sim.addFault({.kind = FaultKind::Duplicate, .count = 1, .delayMs = 30});    // the reply, then again
//   sim.addFault({.kind = FaultKind::NoReply, .function = 0x43, .count = 1, .after = 28});  // 29th record lost
//
// For a gtest fixture derive from SimTest and use its member `sim`. Construction fails the test (ADD_FAILURE)
// when the pty cannot be made; path() is empty then.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/server.h"

namespace tamris::test {

class SimDevice {
public:
    explicit SimDevice(int address = 1, sim::ServerOptions options = {});
    explicit SimDevice(sim::ServerOptions options);  // exactly these options (live included)

    std::string path() const { return server_.path(); }
    sim::DeviceModel& model() { return server_.model(); }
    sim::Server& server() { return server_; }
    void addFault(const sim::FaultRule& rule) { server_.addFault(rule); }
    void clearFaults() { server_.clearFaults(); }
    std::vector<sim::LogEntry> log() const { return server_.log(); }
    void clearLog() { server_.clearLog(); }

private:
    sim::Server server_;
};

// Meters 1, 2 and 5 on one line, their values still; `seed` that of meter 1 (the others' are made from it).
inline sim::ServerOptions three_meters(std::uint32_t seed = 1) {
    sim::ServerOptions options;
    options.seed = seed;
    options.address = 1;
    options.otherAddresses = {2, 5};
    options.live = false;
    return options;
}

class SimTest : public ::testing::Test {
protected:
    SimDevice sim;
};

}  // namespace tamris::test
