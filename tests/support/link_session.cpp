/*
 * Opens and closes the library's link for tests; LinkTest loads the library and opens a link to
 * the simulator before each test.
 */
#include "tests/support/link_session.h"

#include "link/config.h"
#include "link/device_library.h"

namespace tamris::test {

std::string load_main_library() {
    // The load is attempted once per process; later calls return the first outcome, empty on
    // success.
    static const std::string error = [] {
        std::string why;
        return load_device_library(&why) ? std::string() : why;
    }();
    return error;
}

int open_link(const std::string& path, int address, int baud, std::uint32_t reply_usec, std::uint32_t byte_usec) {
    return with_library([&](const DeviceLibrary& l) {
        return l.build_server(address, path.c_str(), baud, 'N', 0, reply_usec, 0, byte_usec);
    });
}

void close_link() {
    with_library([](const DeviceLibrary& l) { return l.close_connection(); });
}

void LinkTest::SetUp() {
    const std::string error = load_main_library();
    ASSERT_EQ(error, "");
    ASSERT_FALSE(sim.path().empty());
    ASSERT_EQ(open_link(sim.path()), 0);
    config::number_of_retries = 1;
}

void LinkTest::TearDown() {
    close_link();
    // Restored so a test that changes the retry count leaves no change for the next.
    config::number_of_retries = 1;
}

}  // namespace tamris::test
