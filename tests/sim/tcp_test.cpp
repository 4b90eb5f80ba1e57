// The meter behind a network gateway: RTU frames over TCP and Modbus TCP, each function and fault as a client on the
// socket sees it, one client at a time, malformed headers, where it listens and the port it names.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "link/network_port.h"
#include "sim/archive.h"
#include "sim/rtu.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_tcp_client.h"

namespace tamris::test {
namespace tcp_test {

using sim::FaultKind;
using sim::FaultRule;
using sim::Transport;

// What the meter told a person about its connections, for a test to wait on instead of sleeping.
class Notices {
public:
    // The line is stored under the lock, and waiters are woken after the lock is released, so a
    // woken `waitFor` can take the mutex at once.
    void add(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        added_.notify_all();
    }
    // Whether `count` lines containing `text` came within `timeout`.
    bool waitFor(const std::string& text, std::size_t count = 1, std::chrono::milliseconds timeout = 5000ms) {
        // The predicate is checked before blocking and after every wake-up, so lines added before
        // the call count and spurious wake-ups are ignored; false comes back only when the timeout
        // passes with fewer than `count` matches.
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, timeout, [&] { return matching(text) >= count; });
    }
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return matching(text);
    }

private:
    // Substring match, so one line can satisfy several texts; callers must already hold `mutex_`.
    std::size_t matching(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // Guards `lines_`, and pairs with `added_` so `waitFor` sees each `add`.
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

// Base options for every server here: address 2 is listed in `otherAddresses`, which the
// second_meter and other_address cases depend on, and each notice goes into the shared `Notices`;
// the lambda holds its own copy of the shared_ptr, so the list lives as long as the callback.
sim::ServerOptions tcpOptions(Transport transport, const std::shared_ptr<Notices>& notices) {
    sim::ServerOptions options;
    options.transport = transport;
    options.otherAddresses = {2};
    options.live = false;
    options.notice = [notices](const std::string& line) { notices->add(line); };
    return options;
}

// Only used to build readable test names.
std::string transportName(Transport transport) {
    return transport == Transport::modbus_tcp ? "modbus_tcp" : "rtu_over_tcp";
}

// Combined with each row table, so every row runs once per transport.
const auto bothTransports = ::testing::Values(Transport::rtu_over_tcp, Transport::modbus_tcp);

// A fixture over one transport (and a row of `Row`, when it has rows).
template <class Param>
class OverTcp : public ::testing::TestWithParam<Param> {
protected:
    // Plain `Transport` parameters are the transport itself; tuple parameters, as `Combine(rows,
    // bothTransports)` builds them, carry it as the second element.
    Transport transport() const {
        if constexpr (std::is_same_v<Param, Transport>)
            return this->GetParam();
        else
            return std::get<1>(this->GetParam());
    }
    // What the client should read for the RTU reply `rtu` to its last request: the frame itself, or over Modbus
    // TCP the same unit id and PDU behind a header carrying the request's transaction id.
    static Bytes onWire(const TcpClient& client, const Bytes& rtu) {
        // Must be called after the exchange, because the header takes the transaction id of the
        // request sent last.
        return client.modbusTcp() ? mbapMessage(client.lastTransaction(), rtu) : rtu;
    }

    // Declared before `sim` on purpose: members are built in declaration order, and `sim`'s
    // initializer hands `notices` to `tcpOptions`.
    std::shared_ptr<Notices> notices = std::make_shared<Notices>();
    SimDevice sim{tcpOptions(transport(), notices)};
};

// Test names join the row's name and the transport, e.g. read_holding_modbus_tcp.
template <class Row>
std::string rowName(const ::testing::TestParamInfo<std::tuple<Row, Transport>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + transportName(std::get<1>(info.param));
}

// -- every function the pty serves ------------------------------------------------------------------------------

constexpr std::int64_t day = 86400;
// A whole number of days times 86400, plus 10 h 30 min (37800 s) into that day.
const std::uint32_t clockNow = static_cast<std::uint32_t>(sim::daysFromCivil(2026, 12, 16) * day + 10 * 3600 + 1800);
// Start of that day: clockNow % 86400 is 37800, so `today` is clockNow - 37800.
const std::uint32_t today = clockNow - clockNow % day;

// `reply` is a function of the server so a row can build its answer from model state at test time;
// `check` runs after the exchange to inspect what a write changed.
struct FunctionRow {
    const char* name;
    Bytes request;
    std::function<Bytes(sim::Server&)> reply;  // as on an RTU line; empty: none comes
    std::function<void(sim::Server&)> check = nullptr;
};

std::function<Bytes(sim::Server&)> just(Bytes reply) {
    return [reply](sim::Server&) { return reply; };
}

// Byte count 19 is the 18 characters of the text plus the trailing 0xFF byte.
Bytes identificationReply() {
    Bytes reply = {0x01, 0x11, 19};
    for (const char c : std::string_view("TAMRIS OKFL-310 V1")) reply.push_back(static_cast<std::uint8_t>(c));
    reply.push_back(0xFF);
    return withCrc(reply);
}

class FunctionTest : public OverTcp<std::tuple<FunctionRow, Transport>> {
protected:
    // Seeds what the rows read: register 400218 is offset 217 on the wire (400218 - 400001) and
    // input 349241 is offset 49240, so the read_holding row expects 0,3,0,9 and read_input expects
    // 70.0f as 0x428C0000.
    void SetUp() override {
        sim.model().set(400218, 3);
        sim.model().set(400219, 9);
        sim.model().setFloat(349241, 70.0f);
        sim.model().setClock(clockNow);
    }
};

// A row with an empty reply is one no meter here answers (unknown address or broadcast); it is
// checked by silence within 200 ms and by the request count staying at 0.
TEST_P(FunctionTest, AnsweredAsOnTheLine) {
    const FunctionRow& row = std::get<0>(GetParam());
    TcpClient client(sim.path());
    ASSERT_TRUE(client.isOpen()) << sim.path();
    // Built before the exchange, so the archive row encodes the record the model holds at that
    // moment.
    const Bytes expected = row.reply(sim.server());
    if (expected.empty()) {
        EXPECT_TRUE(client.exchange(row.request, 200ms).empty());
        EXPECT_EQ(sim.server().requestCount(), 0u) << "not a request to any meter here";
    } else {
        // `onWire` runs after the exchange so the expected header carries this request's
        // transaction id.
        EXPECT_EQ(client.exchange(row.request), onWire(client, expected));
    }
    if (row.check) row.check(sim.server());
}

// Replies follow Modbus: write_single echoes the request, write_multiple answers start 217 and
// count 2, errors set bit 0x80 on the function (0x03→0x83, 0x07→0x87) with exception 2 for a
// register not served and 1 for an unknown function.
INSTANTIATE_TEST_SUITE_P(
    Rows, FunctionTest,
    ::testing::Combine(
        ::testing::Values(
            FunctionRow{.name = "read_holding",
                        .request = readRequest(1, 3, 217, 2),
                        .reply = just(withCrc({1, 3, 4, 0, 3, 0, 9}))},
            FunctionRow{.name = "read_input",
                        .request = readRequest(1, 4, 49240, 2),
                        .reply = just(withCrc({1, 4, 4, 0x42, 0x8C, 0, 0}))},
            FunctionRow{.name = "write_single",
                        .request = writeSingleRequest(1, 217, 5),
                        .reply = just(writeSingleRequest(1, 217, 5)),
                        .check = [](sim::Server& s) { EXPECT_EQ(s.model().get(400218), 5); }},
            FunctionRow{.name = "write_multiple",
                        .request = writeMultipleRequest(1, 217, {7, 8}),
                        .reply = just(withCrc({1, 16, 0, 217, 0, 2})),
                        .check =
                            [](sim::Server& s) {
                                // The two values land in consecutive registers starting at 400218,
                                // overwriting the 3 and 9 set up.
                                EXPECT_EQ(s.model().get(400218), 7);
                                EXPECT_EQ(s.model().get(400219), 8);
                            }},
            FunctionRow{.name = "identification", .request = withCrc({1, 0x11}), .reply = just(identificationReply())},
            FunctionRow{.name = "clock_set",
                        .request = withCrc({1, 0x42, 0, 0x60, 0, 0, 0}),
                        .reply = just(withCrc({1, 0x42, 0, 0x60, 0, 0, 0})),
                        .check =
                            [](sim::Server& s) {
                                // A window of a minute rather than equality, since the meter's
                                // clock keeps running after it is set to 0x60000000.
                                EXPECT_GE(s.model().clock(), 0x60000000u);
                                EXPECT_LT(s.model().clock(), 0x60000000u + 60);
                            }},
            FunctionRow{.name = "archive_record",
                        .request = archiveRequest(1, sim::Daily, today - 3 * day),
                        .reply =
                            [](sim::Server& s) {
                                // The record is taken from the same model the server answers from,
                                // so the test does not hard-code archive contents.
                                const sim::ArchiveRecord record = s.model().archiveRecord(sim::Daily, today - 3 * day);
                                Bytes reply = {1, 0x43, 250};
                                reply.insert(reply.end(), record.begin(), record.end());
                                return withCrc(reply);
                            }},
            FunctionRow{
                .name = "device_exception", .request = readRequest(1, 3, 3, 1), .reply = just(withCrc({1, 0x83, 2}))},
            FunctionRow{
                .name = "unknown_function", .request = withCrc({1, 0x07}), .reply = just(withCrc({1, 0x87, 1}))},
            FunctionRow{
                .name = "second_meter", .request = readRequest(2, 3, 0, 1), .reply = just(withCrc({2, 3, 2, 0, 2}))},
            FunctionRow{.name = "address_no_meter_has", .request = readRequest(9, 3, 0, 1), .reply = just({})},
            FunctionRow{.name = "broadcast_write",
                        .request = writeSingleRequest(0, 217, 6),
                        .reply = just({}),
                        .check = [](sim::Server& s) { EXPECT_EQ(s.model().get(400218), 3); }}),
        bothTransports),
    rowName<FunctionRow>);

class ClockReadTest : public OverTcp<Transport> {};

// The clock moves between the set and the read, so its value is only bounded: at least `clockNow`
// and at most the clock read right after the reply.
TEST_P(ClockReadTest, ReadsTheMetersClock) {
    TcpClient client(sim.path());
    sim.model().setClock(clockNow);
    const Bytes reply = client.exchange(withCrc({1, 0x41}));
    const std::uint32_t after = sim.model().clock();
    ASSERT_GE(reply.size(), 6u);
    // Over Modbus TCP, skipping 6 header bytes leaves unit id and PDU, and `withCrc` rebuilds the
    // RTU frame so both transports are checked the same way.
    const Bytes frame = client.modbusTcp() ? withCrc(Bytes(reply.begin() + 6, reply.end())) : reply;
    // 8 bytes: address, function, four clock bytes, CRC.
    ASSERT_EQ(frame.size(), 8u);
    EXPECT_TRUE(sim::crcValid(frame));
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 2), (Bytes{1, 0x41}));
    EXPECT_GE(be32(frame, 2), clockNow);
    EXPECT_LE(be32(frame, 2), after);
    // The whole message is compared once the frame passes, so the header is checked as well.
    if (client.modbusTcp()) EXPECT_EQ(reply, onWire(client, frame));
}

INSTANTIATE_TEST_SUITE_P(Transports, ClockReadTest, bothTransports,
                         [](const auto& info) { return transportName(info.param); });

// -- faults ------------------------------------------------------------------------------------------------------

const Bytes temperature = readRequest(1, 4, 49240, 2);                                    // input 349241..349242
// 70.0f is 0x428C0000, sent across two registers with the high word first.
Bytes temperatureReply() { return withCrc({0x01, 0x04, 0x04, 0x42, 0x8C, 0x00, 0x00}); }  // 70.0f
const Bytes holding = readRequest(1, 3, 217, 1);
Bytes holdingReply() { return withCrc({0x01, 0x03, 0x02, 0x00, 0x03}); }

// How a client on the socket sees each fault kind; each row in the table names one.
enum class Seen {
    Nothing,
    Garbled,  // RTU: the CRC inverted; Modbus TCP: protocol id 1, the rest as it should be
    OtherAddress,
    ExceptionTwo,
    LateReply,
    WholeReply,
    Twice,
    OutOfOrder,    // the reply comes after the next request's
    ClosedSilent,  // the connection closes and nothing came
    HalfThenClosed,
    WrongTransaction,  // Modbus TCP: the reply with the id + 1; RTU: a correct reply
};

// `logged` is compared with `replyText` of the first entry of the request log.
struct FaultRow {
    const char* name;
    FaultRule rule;
    Seen seen;
    const char* logged;                   // the request log's reply text
    const char* loggedOverRtu = nullptr;  // where it differs
};

// Seeds the two values the temperature and holding reads return.
class TcpFaultTest : public OverTcp<std::tuple<FaultRow, Transport>> {
protected:
    void SetUp() override {
        sim.model().setFloat(349241, 70.0f);
        sim.model().set(400218, 3);
    }
};

// Each case installs one rule, checks what the client sees, checks the log line, then shows a
// fresh exchange answered normally.
TEST_P(TcpFaultTest, ClientSeesTheFaultThenTheMeterRecovers) {
    const FaultRow& row = std::get<0>(GetParam());
    sim.addFault(row.rule);
    auto client = std::make_unique<TcpClient>(sim.path());
    ASSERT_TRUE(client->isOpen());
    const bool mbap = client->modbusTcp();
    switch (row.seen) {
    case Seen::Nothing:
        // Nothing arrives within 200 ms, yet the request is still logged, marked unanswered.
        EXPECT_TRUE(client->exchange(temperature, 200ms).empty());
        ASSERT_TRUE(sim.server().waitForRequests(1, 2000ms));
        EXPECT_FALSE(sim.log()[0].answered);
        break;
    case Seen::Garbled: {
        const Bytes reply = client->exchange(temperature);
        const Bytes want = onWire(*client, temperatureReply());
        // Over Modbus TCP the garbling is in the header, so the transaction and the carried frame
        // must still match.
        if (mbap) {
            const auto got = parseMbap(reply);
            ASSERT_TRUE(got) << ::testing::PrintToString(reply);
            EXPECT_EQ(got->protocol, 1);
            EXPECT_EQ(got->transaction, client->lastTransaction());
            EXPECT_EQ(got->frame, parseMbap(want)->frame);
        } else {
            // Over RTU only the two CRC bytes differ from a correct reply.
            ASSERT_EQ(reply.size(), want.size());
            EXPECT_FALSE(sim::crcValid(reply));
            EXPECT_EQ(Bytes(reply.begin(), reply.end() - 2), Bytes(want.begin(), want.end() - 2));
        }
        break;
    }
    case Seen::OtherAddress: {
        const Bytes reply = client->exchange(temperature);
        Bytes from2 = temperatureReply();
        from2[0] = 2;
        // The expected reply is rebuilt with address 2 and a CRC computed for it, so only the
        // address differs.
        EXPECT_EQ(reply, onWire(*client, withCrc(Bytes(from2.begin(), from2.end() - 2))));
        break;
    }
    case Seen::ExceptionTwo: EXPECT_EQ(client->exchange(temperature), onWire(*client, withCrc({1, 0x84, 2}))); break;
    case Seen::LateReply:
        // The short wait must come back empty; `readReply` then waits up to 2 s for the late
        // reply.
        EXPECT_TRUE(client->exchange(temperature, 50ms).empty()) << "not before the delay";
        EXPECT_EQ(client->readReply(2000ms), onWire(*client, temperatureReply()));
        break;
    case Seen::WholeReply: EXPECT_EQ(client->exchange(temperature), onWire(*client, temperatureReply())); break;
    case Seen::Twice:
        EXPECT_EQ(client->exchange(temperature), onWire(*client, temperatureReply()));
        EXPECT_EQ(client->readReply(2000ms), onWire(*client, temperatureReply())) << "the same again";
        break;
    case Seen::OutOfOrder: {
        EXPECT_TRUE(client->exchange(temperature, 150ms).empty()) << "held back";
        // Wrapped now, while `lastTransaction` is still the temperature request's; after the
        // holding exchange it would carry the holding request's id.
        const Bytes late = onWire(*client, temperatureReply());
        EXPECT_EQ(client->exchange(holding), onWire(*client, holdingReply()));
        EXPECT_EQ(client->readReply(2000ms), late) << "then the one held back, with its own transaction id";
        break;
    }
    case Seen::ClosedSilent: {
        client->sendRequest(temperature);
        Bytes before;
        EXPECT_TRUE(client->closedByPeer(2000ms, &before));
        EXPECT_TRUE(before.empty()) << ::testing::PrintToString(before);
        EXPECT_TRUE(sim.server().vanished());
        break;
    }
    case Seen::HalfThenClosed: {
        client->sendRequest(temperature);
        const Bytes whole = onWire(*client, temperatureReply());
        Bytes before;
        EXPECT_TRUE(client->closedByPeer(2000ms, &before));
        // Exactly the first half of the wire bytes, rounded down, arrives before the close.
        EXPECT_EQ(before, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
        EXPECT_TRUE(sim.server().vanished());
        break;
    }
    case Seen::WrongTransaction: {
        const Bytes reply = client->exchange(temperature);
        if (mbap) {
            const auto got = parseMbap(reply);
            ASSERT_TRUE(got) << ::testing::PrintToString(reply);
            // Cast to 16 bits so an id of 0xFFFF expects 0, as the header field wraps.
            EXPECT_EQ(got->transaction, static_cast<std::uint16_t>(client->lastTransaction() + 1));
            EXPECT_EQ(got->protocol, 0);
            EXPECT_EQ(got->frame, parseMbap(onWire(*client, temperatureReply()))->frame);
        } else {
            EXPECT_EQ(reply, temperatureReply());
        }
        break;
    }
    }
    // Waits because the log entry can trail what the client saw, notably where the connection was
    // closed.
    ASSERT_TRUE(sim.server().waitForRequests(1, 2000ms));
    // The wrong-tid rule changes nothing over RTU, where the log shows "ok".
    EXPECT_EQ(sim::replyText(sim.log()[0]), !mbap && row.loggedOverRtu ? row.loggedOverRtu : row.logged);
    // After vanish or drop the server closed this connection, so the final exchange needs a new
    // client.
    if (row.seen == Seen::ClosedSilent || row.seen == Seen::HalfThenClosed) {
        // The listener stays: the next client is served.
        client = std::make_unique<TcpClient>(sim.path());
        ASSERT_TRUE(client->isOpen());
    }
    EXPECT_EQ(client->exchange(temperature), onWire(*client, temperatureReply())) << "a rule with count 1 is used up";
    EXPECT_FALSE(sim.server().vanished()) << "a client came since";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TcpFaultTest,
    ::testing::Combine(
        ::testing::Values(
            FaultRow{"no_reply", {FaultKind::NoReply, 0, 0, 1}, Seen::Nothing, "no-reply"},
            FaultRow{"bad_crc", {FaultKind::BadCrc, 0, 0, 1}, Seen::Garbled, "bad-crc"},
            FaultRow{"other_address", {FaultKind::OtherAddress, 0, 0, 1}, Seen::OtherAddress, "other-address"},
            FaultRow{"exception_2", {FaultKind::Exception, 0, 0, 1, 2}, Seen::ExceptionTwo, "exception-2"},
            FaultRow{"delay", {FaultKind::Delay, 0, 0, 1, 4, 300}, Seen::LateReply, "delay"},
            FaultRow{"split_frame", {FaultKind::SplitFrame, 0, 0, 1, 4, 30}, Seen::WholeReply, "split"},
            FaultRow{"duplicate", {FaultKind::Duplicate, 0, 0, 1, 4, 30}, Seen::Twice, "duplicate"},
            FaultRow{"reorder", {FaultKind::Reorder, 4, 0, 1}, Seen::OutOfOrder, "reorder"},
            FaultRow{"vanish", {FaultKind::PortVanishes, 0, 0, 1}, Seen::ClosedSilent, "vanish"},
            FaultRow{"drop", {FaultKind::Drop, 0, 0, 1}, Seen::HalfThenClosed, "drop"},
            FaultRow{"wrong_tid", {FaultKind::WrongTransaction, 0, 0, 1}, Seen::WrongTransaction, "wrong-tid", "ok"}),
        bothTransports),
    rowName<FaultRow>);

// -- connections -------------------------------------------------------------------------------------------------

class ConnectionTest : public OverTcp<Transport> {};

// A second client is accepted and closed at once without reaching the meter, while the first keeps
// being served; a later client is served once the first has gone.
TEST_P(ConnectionTest, OneClientAtATimeAsAGateway) {
    sim.model().set(400218, 3);
    auto first = std::make_unique<TcpClient>(sim.path());
    EXPECT_EQ(first->exchange(holding), onWire(*first, holdingReply()));
    {
        TcpClient second(sim.path());
        ASSERT_TRUE(second.isOpen()) << "accepted, then closed";
        second.sendRequest(holding);
        Bytes before;
        EXPECT_TRUE(second.closedByPeer(2000ms, &before));
        EXPECT_TRUE(before.empty());
        // Waiting on the notice rather than sleeping keeps the test from racing the server.
        EXPECT_TRUE(notices->waitFor("turned away"));
    }
    EXPECT_EQ(first->exchange(holding), onWire(*first, holdingReply())) << "the first is still served";
    // Both requests are the first client's two exchanges.
    EXPECT_EQ(sim.server().requestCount(), 2u) << "the second's request never reached the meter";
    first.reset();
    // Connecting before the server has noticed the first client leaving could see the next one
    // turned away too.
    ASSERT_TRUE(notices->waitFor("left"));
    TcpClient next(sim.path());
    EXPECT_EQ(next.exchange(holding), onWire(next, holdingReply()));
    EXPECT_EQ(notices->count("turned away"), 1u);
}

// `stop` closes the open client and the listener, and `start` binds the port it had before, so the
// same path works again.
TEST_P(ConnectionTest, StopClosesTheClientAndStartListensOnTheSamePort) {
    sim.model().set(400218, 3);
    const std::string path = sim.path();
    TcpClient client(path);
    ASSERT_FALSE(client.exchange(holding).empty());
    sim.server().stop();
    EXPECT_TRUE(client.closedByPeer(2000ms));
    EXPECT_FALSE(TcpClient(path).isOpen()) << "nothing listens";
    ASSERT_TRUE(sim.server().start());
    EXPECT_EQ(sim.path(), path);
    TcpClient again(path);
    EXPECT_EQ(again.exchange(holding), onWire(again, holdingReply()));
}

// `network_port` parses what `sim.path()` reports, and `network_port_text` must give back that
// exact text.
TEST_P(ConnectionTest, ListensOnLoopbackAndNamesTheBoundPort) {
    const auto port = network_port(sim.path());
    ASSERT_TRUE(port) << sim.path();
    EXPECT_EQ(port->framing,
              transport() == Transport::modbus_tcp ? PortFraming::modbus_tcp : PortFraming::rtu_over_tcp);
    EXPECT_EQ(port->host, "127.0.0.1");
    EXPECT_GT(port->port, 0);
    EXPECT_EQ(sim.path(), network_port_text(*port));
}

// A separate server on ::1; the test is skipped where the host cannot bind IPv6 loopback.
TEST_P(ConnectionTest, ServesOnIpv6Loopback) {
    sim::ServerOptions options = tcpOptions(transport(), notices);
    options.listenHost = "::1";
    sim::Server server(options);
    std::string error;
    if (!server.start(&error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    const std::string scheme = transport() == Transport::modbus_tcp ? "modbus-tcp" : "tcp";
    // `rfind` from position 0 returning 0 tests that the path starts with the scheme and bracketed
    // host.
    EXPECT_EQ(server.path().rfind(scheme + "://[::1]:", 0), 0u) << server.path();
    server.model().set(400218, 3);
    TcpClient client(server.path());
    EXPECT_EQ(client.exchange(holding), onWire(client, holdingReply()));
}

// The first 3 bytes are short of both the 7-byte MBAP header and the 8-byte RTU request, so
// nothing may come back until the rest is sent.
TEST_P(ConnectionTest, RequestInPiecesIsTakenWhole) {
    sim.model().set(400218, 3);
    TcpClient client(sim.path());
    const Bytes message = client.modbusTcp() ? mbapMessage(client.lastTransaction(), holding) : holding;
    client.send(std::span(message).first(3));
    EXPECT_TRUE(client.readFor(20ms).empty());
    client.send(std::span(message).subspan(3));
    EXPECT_EQ(client.readReply(), onWire(client, holdingReply()));
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionTest, bothTransports,
                         [](const auto& info) { return transportName(info.param); });

// -- malformed Modbus TCP ----------------------------------------------------------------------------------------

struct MalformedRow {
    const char* name;
    Bytes message;
    // Closing rows also expect a "malformed" notice and no bytes before the close.
    bool closes;  // otherwise it is not answered and the connection goes on
};

class MalformedMbapTest : public OverTcp<std::tuple<MalformedRow, Transport>> {
protected:
    void SetUp() override { sim.model().set(400218, 3); }
};

// Either way a later read is served, and a request count of 1 shows the malformed message was
// never passed to the meter.
TEST_P(MalformedMbapTest, ClosesWhereTheStreamCannotBeFollowed) {
    const MalformedRow& row = std::get<0>(GetParam());
    auto client = std::make_unique<TcpClient>(sim.path());
    client->send(row.message);
    if (row.closes) {
        Bytes before;
        EXPECT_TRUE(client->closedByPeer(2000ms, &before));
        EXPECT_TRUE(before.empty());
        EXPECT_TRUE(notices->waitFor("malformed"));
        client = std::make_unique<TcpClient>(sim.path());
    } else {
        EXPECT_TRUE(client->readFor(150ms).empty());
    }
    EXPECT_EQ(client->exchange(holding), onWire(*client, holdingReply()));
    EXPECT_EQ(sim.server().requestCount(), 1u);
}

// Only Modbus TCP has a header to break: bytes 2-3 are the protocol id, 4-5 the length; a length
// of 4 covers unit id plus three PDU bytes, a complete message whose read lacks its quantity, so
// the connection stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedMbapTest,
    ::testing::Combine(::testing::Values(MalformedRow{"protocol_id_1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 217, 0, 1}, true},
                                         MalformedRow{"length_0", {0, 1, 0, 0, 0, 0}, true},
                                         MalformedRow{"length_255", {0, 1, 0, 0, 0, 255, 1, 3, 0, 217, 0, 1}, true},
                                         // A read without its quantity: the meter behind the gateway cannot frame it.
                                         MalformedRow{
                                             "pdu_short_for_its_function", {0, 1, 0, 0, 0, 4, 1, 3, 0, 217}, false},
                                         MalformedRow{"unit_id_alone", {0, 1, 0, 0, 0, 1, 1}, false}),
                       ::testing::Values(Transport::modbus_tcp)),
    rowName<MalformedRow>);

// -- where to listen, as typed -----------------------------------------------------------------------------------

struct ListenRow {
    const char* name;
    const char* typed;
    // Left empty when `listen_address` must refuse the text.
    std::optional<std::pair<std::string, int>> where = std::nullopt;  // none: refused
};

class ListenAddressTest : public ::testing::TestWithParam<ListenRow> {};

// The second argument is the host used when only a port is typed.
TEST_P(ListenAddressTest, ParsesWhatPeopleType) {
    const auto got = listen_address(GetParam().typed, "127.0.0.1");
    ASSERT_EQ(got.has_value(), GetParam().where.has_value());
    if (got) EXPECT_EQ(std::make_pair(got->host, got->port), *GetParam().where);
}

// Ports run from 0 to 65535, with 0 accepted (any free port); an IPv6 host needs brackets, and a
// host or port may not be left empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListenAddressTest,
    ::testing::Values(ListenRow{.name = "port_alone", .typed = "4001", .where = std::pair{"127.0.0.1", 4001}},
                      ListenRow{.name = "any_free_port", .typed = "0", .where = std::pair{"127.0.0.1", 0}},
                      ListenRow{.name = "every_address", .typed = "0.0.0.0:4001", .where = std::pair{"0.0.0.0", 4001}},
                      ListenRow{.name = "ipv6_in_brackets", .typed = "[::1]:0", .where = std::pair{"::1", 0}},
                      ListenRow{.name = "ipv6_without_brackets", .typed = "::1:502"},
                      ListenRow{.name = "port_too_large", .typed = "65536"},
                      ListenRow{.name = "no_port", .typed = "127.0.0.1:"},
                      ListenRow{.name = "no_host", .typed = ":4001"}, ListenRow{.name = "negative", .typed = "-1"},
                      ListenRow{.name = "not_a_number", .typed = "gateway"}),
    [](const auto& info) { return std::string(info.param.name); });

// Round trip: each accepted text comes back unchanged, hostnames and bracketed IPv6 included.
TEST(NetworkPortText, NamesWhatNetworkPortReads) {
    for (const char* text : {"tcp://127.0.0.1:4001", "modbus-tcp://[::1]:502", "tcp://gateway.local:1"}) {
        const auto port = network_port(text);
        ASSERT_TRUE(port) << text;
        EXPECT_EQ(network_port_text(*port), text);
    }
}

}  // namespace tcp_test
}  // namespace tamris::test
