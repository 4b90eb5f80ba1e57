/*
 * Constructs a test's virtual device; the address form sets the address and still values on the
 * options, then delegates to the form that starts the server.
 */
#include "tests/support/sim_fixture.h"

namespace tamris::test {
namespace {

sim::ServerOptions withAddress(int address, sim::ServerOptions options) {
    options.address = address;
    options.live = false;
    return options;
}

}  // namespace

SimDevice::SimDevice(int address, sim::ServerOptions options) : SimDevice(withAddress(address, std::move(options))) {}

SimDevice::SimDevice(sim::ServerOptions options) : server_(std::move(options)) {
    std::string error;
    // A start failure records a non-fatal test failure, so the test goes on with an unstarted
    // server.
    if (!server_.start(&error)) ADD_FAILURE() << "virtual device did not start: " << error;
}

}  // namespace tamris::test
