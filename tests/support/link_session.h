// The real c_files/main.so opened on an in-process virtual device over its pty.
//
//   class MyTest : public tamris::test::LinkTest {};   // device at address 1, link open, one attempt
//   TEST_F(MyTest, X) { sim.model().setFloat(449485, 1.5f); EXPECT_EQ(read_entry(449485, format_float2).text(),
//   "1.50"); }
#pragma once
#include <cstdint>
#include <string>

#include "tests/support/sim_fixture.h"

namespace tamris::test {

// Short on purpose: the faults under test make the device silent.
inline constexpr std::uint32_t link_reply_usec = 300000;
inline constexpr std::uint32_t link_byte_usec = 20000;

// Loads ./c_files/main.so into the register layer once per process; the error text when that fails.
std::string load_main_library();

// build_server through the layer's lock, by default with the test time-outs above.
int open_link(const std::string& path, int address = 1, int baud = 19200, std::uint32_t reply_usec = link_reply_usec,
              std::uint32_t byte_usec = link_byte_usec);
void close_link();

class LinkTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace tamris::test
