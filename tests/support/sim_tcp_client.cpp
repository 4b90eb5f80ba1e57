/*
 * Implements TcpClient and its MBAP helpers. The constructor resolves the path through
 * network_port, connects to the first address that accepts, and fixes whether requests travel as
 * raw RTU or wrapped in an MBAP header. sendRequest advances transaction_ before wrapping, so
 * exchangeAsRtu checks the reply against the id just sent. readReply sizes a reply from the MBAP
 * length field or from sim::replyLength and reads no further, so a later reply's bytes stay
 * queued. readFor and closedByPeer just drain the socket until a deadline.
 */
#include "tests/support/sim_tcp_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "link/network_port.h"
#include "sim/rtu.h"

namespace tamris::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so that once the deadline has passed poll only checks without waiting; a negative
// timeout would make poll wait indefinitely.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// High byte first, as the MBAP fields are laid out.
void push16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// The length field counts the unit id and PDU, which is rtu.size() - 2 because the two CRC bytes
// are dropped; an 8-byte read request gives length 6 and a 12-byte message.
Bytes mbapMessage(std::uint16_t transaction, const Bytes& rtu) {
    Bytes out;
    push16(out, transaction);
    push16(out, 0);
    push16(out, static_cast<std::uint16_t>(rtu.size() - 2));
    out.insert(out.end(), rtu.begin(), rtu.end() - 2);
    return out;
}

// Needs the 6-byte header plus at least a unit id, and a total of exactly 6 plus the length field
// at offset 4; length 5 needs exactly 11 bytes.
std::optional<MbapReply> parseMbap(const Bytes& message) {
    if (message.size() < 7 || message.size() != 6U + be16(message, 4)) return std::nullopt;
    return MbapReply{be16(message, 0), be16(message, 2), Bytes(message.begin() + 6, message.end())};
}

// On any failure (no network port in the path, lookup failed, no address connected) fd_ stays -1
// and isOpen is false; modbusTcp_ is set before the lookup, so it follows the path even when
// unconnected.
TcpClient::TcpClient(const std::string& path) {
    const auto port = network_port(path);
    if (!port) return;
    modbusTcp_ = port->framing == PortFraming::modbus_tcp;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(port->host.c_str(), std::to_string(port->port).c_str(), &hints, &found) != 0) return;
    // Each resolved address is tried in turn, and a socket whose connect fails is closed, until
    // one connects.
    for (const addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        fd_ = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    freeaddrinfo(found);
    if (fd_ < 0) return;
    const int on = 1;
    // TCP_NODELAY sends each small request at once instead of holding it back to coalesce.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpClient::~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops until every byte is written; EINTR and a zero return try again, and any other error gives
// up silently. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void TcpClient::send(std::span<const std::uint8_t> bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0)
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR)
            return;
    }
}

void TcpClient::sendRequest(const Bytes& rtu) {
    if (!modbusTcp_) return send(rtu);
    // Incremented before sending, so transaction_ names the request in flight.
    ++transaction_;
    send(mbapMessage(transaction_, rtu));
}

Bytes TcpClient::readReply(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Bytes reply;
    for (;;) {
        int expected = 0;
        // MBAP length is unknown until 6 bytes arrive; the total is then 6 plus the length field.
        // Raw RTU asks sim::replyLength, and 0 means not yet known.
        if (modbusTcp_)
            expected = reply.size() < 6 ? 0 : 6 + be16(reply, 4);
        else
            expected = sim::replyLength(reply);
        if (expected > 0 && reply.size() >= static_cast<std::size_t>(expected)) return reply;
        pollfd p{fd_, POLLIN, 0};
        // A closed socket, a timeout or a poll failure returns the partial reply.
        if (fd_ < 0 || poll(&p, 1, msLeft(deadline)) <= 0) return reply;
        std::uint8_t chunk[300];
        // Never read past the reply, so that what follows stays for the next one.
        const std::size_t want = expected > 0 ? static_cast<std::size_t>(expected) - reply.size() : 1;
        const ssize_t n = ::recv(fd_, chunk, std::min(want, sizeof chunk), 0);
        if (n <= 0) return reply;
        reply.insert(reply.end(), chunk, chunk + n);
    }
}

Bytes TcpClient::exchange(const Bytes& rtu, std::chrono::milliseconds timeout) {
    sendRequest(rtu);
    return readReply(timeout);
}

Bytes TcpClient::exchangeAsRtu(const Bytes& rtu, std::chrono::milliseconds timeout) {
    const Bytes reply = exchange(rtu, timeout);
    if (!modbusTcp_) return reply;
    const auto mbap = parseMbap(reply);
    // A reply to another transaction, or one with a nonzero protocol, counts as no reply.
    if (!mbap || mbap->transaction != transaction_ || mbap->protocol != 0) return {};
    return withCrc(mbap->frame);
}

// Unlike readReply, reads whole chunks with no framing until the window ends or the stream closes.
Bytes TcpClient::readFor(std::chrono::milliseconds window) {
    const auto deadline = Clock::now() + window;
    Bytes got;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, msLeft(deadline)) <= 0) return got;
        std::uint8_t chunk[300];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return got;
        got.insert(got.end(), chunk, chunk + n);
    }
}

// Data arriving before the end goes to `before` when given, and waiting goes on. EINTR and EAGAIN
// keep waiting, while any other error counts as closed. Silence until the deadline returns false.
bool TcpClient::closedByPeer(std::chrono::milliseconds timeout, Bytes* before) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, msLeft(deadline)) <= 0) return false;
        std::uint8_t chunk[300];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        if (n > 0 && before) before->insert(before->end(), chunk, chunk + n);
    }
}

}  // namespace tamris::test
