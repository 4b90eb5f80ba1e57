// c_files/main.so against network gateways that misbehave as a script tells them: a late reply with another
// transaction id, a connection closed half-way through a reply, a gateway that never answers, a stream out of step;
// and the connect's own failures (nobody listening, a black hole, a port that names no gateway).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/device_library.h"
#include "link/network_port.h"
#include "sim/rtu.h"
#include "tests/support/link_session.h"

namespace tamris {
namespace link_network_test {

constexpr std::uint32_t reply_usec = 300000;

// A socket listening on loopback at a free port; `backlog` connections wait to be accepted.
int listening_socket(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "no listening socket";
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool read_all(int fd, std::uint8_t* into, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::recv(fd, into, length, 0);
        if (n <= 0) return false;
        into += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void send_bytes(int fd, const std::vector<std::uint8_t>& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What a request asked, with the socket to answer on: the frame in RTU form without its CRC.
struct Request {
    PortFraming framing;
    int fd;
    int number;  // 0 for the first request over all connections
    std::vector<std::uint8_t> frame;
    std::uint16_t transaction;  // Modbus TCP only
};

// A gateway with one client at a time, answering every request as the script says.
class ScriptedGateway {
public:
    using Script = std::function<void(const Request&)>;

    ScriptedGateway(PortFraming framing, Script script) : framing_(framing), script_(std::move(script)) {
        listener_ = listening_socket(4, port_);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedGateway() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listener_);
        ::close(stop_);
    }

    std::string port() const {
        const std::string_view scheme = framing_ == PortFraming::modbus_tcp ? modbus_tcp_scheme : rtu_over_tcp_scheme;
        return std::string(scheme) + "127.0.0.1:" + std::to_string(port_);
    }
    int connections() const { return connections_; }

private:
    bool wait_readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
        return ::poll(p, 2, 5000) > 0 && (p[0].revents & (POLLIN | POLLHUP)) && !(p[1].revents & POLLIN);
    }

    // The next request, or false when the client went.
    bool next(int fd, std::vector<std::uint8_t>& frame, std::uint16_t& transaction) {
        if (!wait_readable(fd)) return false;
        if (framing_ == PortFraming::modbus_tcp) {
            std::uint8_t header[7];
            if (!read_all(fd, header, sizeof header)) return false;
            transaction = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
            frame.assign(header[5], 0);
            frame[0] = header[6];
            return read_all(fd, frame.data() + 1, frame.size() - 1);
        }
        // Only the requests these tests make: reads of registers (8 bytes) and the identification (4).
        std::uint8_t head[2];
        if (!read_all(fd, head, 2)) return false;
        frame.assign(head[1] == 17 ? 4 : 8, 0);
        frame[0] = head[0];
        frame[1] = head[1];
        if (!read_all(fd, frame.data() + 2, frame.size() - 2)) return false;
        frame.resize(frame.size() - 2);
        return true;
    }

    void serve() {
        int number = 0;
        while (wait_readable(listener_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            std::vector<std::uint8_t> frame;
            std::uint16_t transaction = 0;
            while (next(fd, frame, transaction)) script_({framing_, fd, number++, frame, transaction});
            ::close(fd);
        }
    }

    PortFraming framing_;
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    int stop_ = -1;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The reply to a read of holding registers, every register holding `value`, in the gateway's framing; over Modbus TCP
// with the request's transaction id moved by `shift`.
std::vector<std::uint8_t> answer(const Request& request, std::uint16_t value, int shift = 0) {
    const int count = request.frame[4] << 8 | request.frame[5];
    std::vector<std::uint8_t> pdu{request.frame[1], static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        pdu.push_back(static_cast<std::uint8_t>(value >> 8));
        pdu.push_back(static_cast<std::uint8_t>(value));
    }
    if (request.framing == PortFraming::rtu_over_tcp) {
        std::vector<std::uint8_t> frame{request.frame[0]};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        sim::appendCrc(frame);
        return frame;
    }
    const auto transaction = static_cast<std::uint16_t>(request.transaction + shift);
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    std::vector<std::uint8_t> adu{static_cast<std::uint8_t>(transaction >> 8),
                                  static_cast<std::uint8_t>(transaction),
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  request.frame[0]};
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    return adu;
}

struct Misbehaviour {
    std::string name;
    PortFraming framing;
    // What the gateway does with the first request; every later one is answered with 0x0202.
    std::function<void(const Request&)> first;
    int result;                       // of the first read
    std::uint16_t value;              // what the first read gives when it succeeds
    bool lost;                        // the port counts as lost after it
    int connections = 1;              // the library made, until the second read
    int failure = link_failure_none;  // what link_failure tells of the first read
    int detail = 0;
};
void PrintTo(const Misbehaviour& row, std::ostream* out) { *out << row.name; }

const std::vector<Misbehaviour> modbus_tcp_misbehaviours = {
    // A late reply carries an earlier transaction id: passed over, whatever it holds, and the answer taken.
    {.name = "earlier_transaction_then_the_answer",
     .framing = PortFraming::modbus_tcp,
     .first =
         [](const Request& r) {
             send_bytes(r.fd, answer(r, 0x0BAD, -1));
             send_bytes(r.fd, answer(r, 0x0101));
         },
     .result = 0,
     .value = 0x0101,
     .lost = false},
    // Never taken for the answer, even when it is all that comes.
    {.name = "only_another_transaction",
     .framing = PortFraming::modbus_tcp,
     .first = [](const Request& r) { send_bytes(r.fd, answer(r, 0x0BAD, 1)); },
     .result = -1,
     .value = 0,
     .lost = false,
     .failure = link_failure_no_answer},
    // A Modbus TCP gateway's own word for a meter that did not answer it.
    {.name = "gateway_target_failed_to_respond",
     .framing = PortFraming::modbus_tcp,
     .first =
         [](const Request& r) {
             send_bytes(r.fd, {static_cast<std::uint8_t>(r.transaction >> 8), static_cast<std::uint8_t>(r.transaction),
                               0, 0, 0, 3, r.frame[0], static_cast<std::uint8_t>(r.frame[1] | 0x80), 0x0B});
         },
     .result = -1,
     .value = 0,
     .lost = false,
     .failure = link_failure_exception,
     .detail = 11},
    // A header that is no Modbus TCP: the stream is out of step, so the library connects again.
    {.name = "stream_out_of_step",
     .framing = PortFraming::modbus_tcp,
     .first =
         [](const Request& r) {
             auto bytes = answer(r, 0x0101);
             bytes[2] = 1;  // protocol id
             send_bytes(r.fd, bytes);
         },
     .result = -1,
     .value = 0,
     .lost = false,
     .connections = 2,
     .failure = link_failure_garbled},
};

// What goes wrong alike in both framings, beside the rows above.
std::vector<Misbehaviour> misbehaviours_in_both() {
    std::vector<Misbehaviour> rows = modbus_tcp_misbehaviours;
    for (const auto& [framing, suffix] :
         {std::pair{PortFraming::modbus_tcp, "_modbus_tcp"}, std::pair{PortFraming::rtu_over_tcp, "_rtu_over_tcp"}}) {
        // The far end gone without a word (a half-open connection looks just like this): bounded by the time-out.
        rows.push_back({.name = std::string("never_answers") + suffix,
                        .framing = framing,
                        .first = [](const Request&) {},
                        .result = -1,
                        .value = 0,
                        .lost = false,
                        .failure = link_failure_no_answer});
        // The gateway closes the connection half-way through the reply: the port is gone, as an unplugged adapter.
        rows.push_back({.name = std::string("closes_mid_reply") + suffix,
                        .framing = framing,
                        .first =
                            [](const Request& r) {
                                auto bytes = answer(r, 0x0101);
                                bytes.resize(bytes.size() / 2);
                                send_bytes(r.fd, bytes);
                                ::shutdown(r.fd, SHUT_RDWR);
                            },
                        .result = -1,
                        .value = 0,
                        .lost = true,
                        .failure = link_failure_closed});
        // Closed with a reset instead (SO_LINGER 0): the gateway stops reading, so the loop closes it at once.
        rows.push_back({.name = std::string("resets_the_connection") + suffix,
                        .framing = framing,
                        .first =
                            [](const Request& r) {
                                const linger reset{1, 0};
                                ::setsockopt(r.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                                ::shutdown(r.fd, SHUT_RD);
                            },
                        .result = -1,
                        .value = 0,
                        .lost = true,
                        .failure = link_failure_reset,
                        .detail = ECONNRESET});
    }
    // Bytes that no meter sends, through a transparent gateway (another protocol on its port, or noise).
    rows.push_back({.name = "noise_rtu_over_tcp",
                    .framing = PortFraming::rtu_over_tcp,
                    .first =
                        [](const Request& r) {
                            send_bytes(r.fd, {0x00, 0xFF, 0x7E, 0x13, 0x37});
                        },
                    .result = -1,
                    .value = 0,
                    .lost = false,
                    .failure = link_failure_garbled});
    return rows;
}

class GatewayMisbehaves : public ::testing::TestWithParam<Misbehaviour> {
protected:
    void SetUp() override { ASSERT_EQ(test::load_main_library(), ""); }
    void TearDown() override { test::close_link(); }
};

TEST_P(GatewayMisbehaves, TheReadFailsOrGetsItsOwnAnswerAndTheNextOneIsRight) {
    const Misbehaviour& row = GetParam();
    ScriptedGateway gateway(row.framing, [&row](const Request& r) {
        if (r.number == 0)
            row.first(r);
        else
            send_bytes(r.fd, answer(r, 0x0202));
    });
    ASSERT_EQ(test::open_link(gateway.port(), 1, 19200, reply_usec), 0);
    const DeviceLibrary lib = device_library();
    std::uint16_t cells[2] = {};
    EXPECT_EQ(lib.read_reg_entry(cells, 10), row.result);
    if (row.result == 0) EXPECT_EQ(cells[0], row.value);
    EXPECT_EQ(lib.port_lost(), row.lost ? 1 : 0);
    int detail = -1;
    EXPECT_EQ(lib.link_failure(&detail), row.failure);
    EXPECT_EQ(detail, row.detail);
    if (row.lost) return;
    // Whatever came late of the first exchange must not pass for the second's answer.
    cells[0] = 0;
    EXPECT_EQ(lib.read_reg_entry(cells, 12), 0);
    EXPECT_EQ(cells[0], 0x0202);
    EXPECT_EQ(cells[1], 0x0202);
    EXPECT_EQ(gateway.connections(), row.connections);
    EXPECT_EQ(lib.link_failure(nullptr), link_failure_none);
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayMisbehaves, ::testing::ValuesIn(misbehaviours_in_both()),
                         [](const auto& info) { return info.param.name; });

// The connect's own failures, each with its result; none waits longer than the reply time-out.
TEST(GatewayConnect, FailuresHaveTheirOwnResults) {
    ASSERT_EQ(test::load_main_library(), "");
    int closed_port = 0;
    ::close(listening_socket(1, closed_port));  // nobody listens there now
    EXPECT_EQ(test::open_link("tcp://127.0.0.1:" + std::to_string(closed_port)), build_server_refused);
    EXPECT_EQ(test::open_link("modbus-tcp://127.0.0.1:" + std::to_string(closed_port)), build_server_refused);

    // A black hole: a listener whose queue is full drops the SYNs, so the connect is never answered.
    int full_port = 0;
    const int full = listening_socket(0, full_port);
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(full_port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        waiting.push_back(fd);
    }
    EXPECT_EQ(test::open_link("tcp://127.0.0.1:" + std::to_string(full_port), 1, 19200, 200000),
              build_server_unreachable);
    for (int fd : waiting) ::close(fd);
    ::close(full);

    for (const char* malformed : {"tcp://127.0.0.1", "tcp://:4001", "modbus-tcp://127.0.0.1:0",
                                  "modbus-tcp://127.0.0.1:65536", "tcp://[::1:4001", "tcp://a b:4001"})
        EXPECT_EQ(test::open_link(malformed), build_server_no_such_port) << malformed;
    const DeviceLibrary lib = device_library();
    std::uint16_t cells[2] = {};
    EXPECT_EQ(lib.read_reg_entry(cells, 0), -1) << "no line is open after a failed connect";
}

}  // namespace link_network_test
}  // namespace tamris
