// A bare client of the virtual meter behind a gateway, the TCP sibling of RawClient: over tcp:// it sends and reads
// RTU frames as they are; over modbus-tcp:// it wraps a request in an MBAP header and reads a reply by the header's
// length. It checks nothing, so faults show as they are.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tests/support/sim_raw_client.h"

namespace tamris::test {

// `rtu` as a Modbus TCP message: its address as the unit id and its PDU, without the CRC, behind the header.
Bytes mbapMessage(std::uint16_t transaction, const Bytes& rtu);

struct MbapReply {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    Bytes frame;  // unit id and PDU
};
// The header and what it carries; none unless `message` is a whole header and exactly its length of bytes.
std::optional<MbapReply> parseMbap(const Bytes& message);

class TcpClient {
public:
    explicit TcpClient(const std::string& path);  // tcp://HOST:PORT or modbus-tcp://HOST:PORT
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool modbusTcp() const { return modbusTcp_; }
    void send(std::span<const std::uint8_t> bytes);
    // Sends `rtu` (CRC included) as the transport carries it: as it is, or as MBAP with the next transaction id.
    void sendRequest(const Bytes& rtu);
    std::uint16_t lastTransaction() const { return transaction_; }
    // One reply as it came, by its length (an RTU frame, or an MBAP message); whatever came if `timeout` passes.
    Bytes readReply(std::chrono::milliseconds timeout = 1000ms);
    Bytes exchange(const Bytes& rtu, std::chrono::milliseconds timeout = 1000ms);
    // The reply to `rtu` as an RTU frame would carry it: what an MBAP reply carries, with a CRC added; empty when no
    // whole reply came or its header was not the one asked for (transaction, protocol 0).
    Bytes exchangeAsRtu(const Bytes& rtu, std::chrono::milliseconds timeout = 1000ms);
    Bytes readFor(std::chrono::milliseconds window);
    // True when the meter closed the connection (end of stream or reset) within `timeout`; what came before the end
    // goes to `before`.
    bool closedByPeer(std::chrono::milliseconds timeout, Bytes* before = nullptr);

private:
    int fd_ = -1;
    bool modbusTcp_ = false;
    std::uint16_t transaction_ = 0x1230;  // not 0 or 1, so that an id made up by the meter does not match by chance
};

}  // namespace tamris::test
