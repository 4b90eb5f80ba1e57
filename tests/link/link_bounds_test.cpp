// Every call of c_files/main.so ends within the reply time-out, the reply's wire time and one byte time-out,
// whatever the line does, and no index is too large to be refused cleanly.
//
// The misbehaving lines are played by the test itself on a pseudo-terminal it opens: the library under test
// opens the slave side as it would a serial port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "link/device_library.h"
#include "sim/rtu.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_bounds_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int baud = 19200;
constexpr auto reply_timeout = 50ms;
constexpr auto byte_timeout = 20ms;
constexpr auto trickle_pause = 15ms;  // between two bytes: inside the byte time-out

std::chrono::microseconds wire_time(std::size_t bytes) {
    return std::chrono::microseconds(bytes * 10 * 1000000 / baud);
}

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> frame) {
    sim::appendCrc(frame);
    return frame;
}

// A pseudo-terminal whose master side the test drives from a thread of its own.
class RawLine {
public:
    RawLine() {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = name;
    }
    ~RawLine() {
        stop();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);  // held so the master never sees the line hang up between opens
    }
    const std::string& path() const { return path_; }

    // Plays `behaviour` once a request of `request_length` bytes has come.
    void serve(std::size_t request_length, std::function<void(RawLine&)> behaviour) {
        thread_ = std::thread([this, request_length, behaviour = std::move(behaviour)] {
            std::size_t got = 0;
            std::uint8_t request[64];
            while (got < request_length && !stopping_) {
                wait(POLLIN);
                const ssize_t n = ::read(master_, request + got, request_length - got);
                if (n > 0) got += static_cast<std::size_t>(n);
            }
            if (!stopping_) behaviour(*this);
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool stopping() const { return stopping_; }

    // Writes all of `bytes` unless told to stop; counts what went out.
    void write(const std::uint8_t* bytes, std::size_t n) {
        while (n > 0 && !stopping_) {
            const ssize_t w = ::write(master_, bytes, n);
            if (w > 0) {
                bytes += w;
                n -= static_cast<std::size_t>(w);
                written_ += static_cast<std::size_t>(w);
            } else {
                wait(POLLOUT);
            }
        }
    }
    std::size_t written() const { return written_; }

private:
    void wait(short events) {
        pollfd p{master_, events, 0};
        poll(&p, 1, 10);
    }

    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> written_{0};
};

struct Misbehaviour {
    const char* name;
    std::size_t request_length;  // CRC included
    std::size_t reply_length;    // CRC included
    std::function<int(const DeviceLibrary&)> call;
    std::function<void(RawLine&)> line;
    bool endless;  // the line never stops by itself
};
void PrintTo(const Misbehaviour& row, std::ostream* out) { *out << row.name; }

int read_archive(const DeviceLibrary& l) {
    const std::uint8_t archive[2] = {0, 2}, count[2] = {0, 1}, time[6] = {0, 0, 0, 1, 1, 24};
    std::uint8_t response[253];
    return l.read_archive(archive, count, time, 1, response, 1);
}

int read_pair(const DeviceLibrary& l) {
    std::uint16_t cells[2];
    return l.read_reg_entry(cells, 49484);
}

// The right reply, one byte at a time.
std::function<void(RawLine&)> trickle(std::vector<std::uint8_t> reply) {
    return [reply = with_crc(std::move(reply))](RawLine& line) {
        for (std::uint8_t b : reply) {
            if (line.stopping()) return;
            line.write(&b, 1);
            std::this_thread::sleep_for(trickle_pause);
        }
    };
}

// `pattern` over and over, as fast as the line takes it.
std::function<void(RawLine&)> endless(std::vector<std::uint8_t> pattern) {
    return [pattern = std::move(pattern)](RawLine& line) {
        while (!line.stopping()) line.write(pattern.data(), pattern.size());
    };
}

std::vector<std::uint8_t> archive_reply() {
    std::vector<std::uint8_t> reply = {1, 0x43, 250};
    reply.resize(3 + 250, 0x11);
    return reply;
}

const Misbehaviour misbehaviours[] = {
    {"archive_reply_trickled_inside_the_byte_timeout", 15, 255, read_archive, trickle(archive_reply()), false},
    {"register_reply_trickled_inside_the_byte_timeout", 8, 9, read_pair, trickle({1, 3, 4, 0x3F, 0x80, 0, 0}), false},
    {"endless_noise", 8, 9, read_pair, endless({0x55, 0xAA, 0x00, 0xFF}), true},
    {"endless_archive_headers", 15, 255, read_archive, endless({1, 0x43, 250}), true},
};

class LinkBoundedCall : public ::testing::TestWithParam<Misbehaviour> {};

// The old library spent one byte time-out a byte on a trickle (51 reply time-outs on an archive) and the reply
// time-out plus a second on an endless stream. The bound asserted is ten times the promised one: generous for a
// busy or sanitized run (the waits are on the clock, not on the CPU), yet short of either old behaviour.
TEST_P(LinkBoundedCall, EndsWithinTheReplyTimeoutWireTimeAndOneByteTimeout) {
    const Misbehaviour& m = GetParam();
    ASSERT_EQ(test::load_main_library(), "");
    RawLine line;
    ASSERT_FALSE(line.path().empty());
    const DeviceLibrary l = device_library();
    ASSERT_EQ(test::open_link(line.path(), 1, baud, static_cast<std::uint32_t>(reply_timeout / 1us),
                              static_cast<std::uint32_t>(byte_timeout / 1us)),
              0);
    line.serve(m.request_length, m.line);

    const auto start = Clock::now();
    const int rc = m.call(l);
    const auto elapsed = Clock::now() - start;
    const std::size_t written = line.written();
    line.stop();
    test::close_link();

    EXPECT_EQ(rc, -1);
    const auto bound = reply_timeout + wire_time(m.reply_length) + byte_timeout;
    EXPECT_LT(elapsed, 10 * bound) << "bound " << bound.count() << " us";
    if (!m.endless) {
        EXPECT_LT(written, m.reply_length) << "the call waited for the whole trickle";
    }
}

INSTANTIATE_TEST_SUITE_P(Link, LinkBoundedCall, ::testing::ValuesIn(misbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

struct IndexRow {
    const char* name;
    std::function<int(const DeviceLibrary&, int index)> call;
    int index;
    std::size_t requests;  // that reach the device
};
void PrintTo(const IndexRow& row, std::ostream* out) { *out << row.name; }

std::function<int(const DeviceLibrary&, int)> cells16(int (*DeviceLibrary::*op)(std::uint16_t*, int)) {
    return [op](const DeviceLibrary& l, int index) {
        std::uint16_t cells[4] = {1, 2, 0, 0};
        return (l.*op)(cells, index);
    };
}

int write32(const DeviceLibrary& l, int index) {
    std::uint32_t cells[2] = {7, 0};
    return l.write_discrete_output_type32(cells, index);
}

const IndexRow index_rows[] = {
    {"read_one_at_int_max", cells16(&DeviceLibrary::read_discrete_output_type), INT_MAX, 0},
    {"read_pair_at_int_max", cells16(&DeviceLibrary::read_reg_entry), INT_MAX, 0},
    {"read_pair_at_int_max_less_one", cells16(&DeviceLibrary::read_discrete_output_type32), INT_MAX - 1, 0},
    {"read_input_at_int_max", cells16(&DeviceLibrary::read_discrete_input), INT_MAX, 0},
    {"read_input_pair_at_int_max", cells16(&DeviceLibrary::read_reg_entry_input), INT_MAX, 0},
    {"read_input32_at_int_max", cells16(&DeviceLibrary::read_discrete_input32), INT_MAX, 0},
    {"write_one_at_int_max", cells16(&DeviceLibrary::write_discrete_output_type), INT_MAX, 0},
    {"write_pair_at_int_max", cells16(&DeviceLibrary::write_reg_entry), INT_MAX, 0},
    {"write32_at_int_max", write32, INT_MAX, 0},
    {"read_at_int_min", cells16(&DeviceLibrary::read_reg_entry), INT_MIN, 0},
    {"read_at_minus_one", cells16(&DeviceLibrary::read_discrete_output_type), -1, 0},
    {"pair_past_the_last_address", cells16(&DeviceLibrary::read_reg_entry), 65535, 0},
    // The last address itself is asked for; the device has no register there and refuses it.
    {"one_at_the_last_address", cells16(&DeviceLibrary::read_discrete_output_type), 65535, 1},
};

class LinkIndex : public test::LinkTest, public ::testing::WithParamInterface<IndexRow> {};

TEST_P(LinkIndex, OutsideTheAddressRangeFailsWithoutARequest) {
    EXPECT_EQ(GetParam().call(device_library(), GetParam().index), -1);
    EXPECT_EQ(sim.server().requestCount(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Link, LinkIndex, ::testing::ValuesIn(index_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace link_bounds_test
}  // namespace tamris
