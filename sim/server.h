// The virtual heat meter: serves Modbus RTU on a pseudo-terminal it creates, or behind a network gateway on a TCP port.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/request_log.h"

namespace tamris::sim {

// Over TCP as on the pty, save where said. Over Modbus TCP a reply has no CRC and a unit id for an address.
enum class FaultKind {
    NoReply,       // request swallowed
    BadCrc,        // reply with its CRC bytes inverted; over Modbus TCP with protocol id 1 instead of 0
    OtherAddress,  // reply as if from address + 1
    Exception,     // exception reply with `exceptionCode`
    Delay,         // correct reply after `delayMs`
    SplitFrame,    // correct reply written in two pieces `delayMs` apart
    PortVanishes,  // the pty closes, the path disappears; over TCP the client's connection closes, the listener stays
    Duplicate,     // correct reply, then the same frame again `delayMs` later
    Reorder,       // correct reply held back and sent right after the next request's reply: out of order
    Drop,  // half of the reply written, then the connection closed (the gateway reset); on a pty: half, then vanish,
           // whose hang-up flushes what the client had not read yet
    WrongTransaction,  // over Modbus TCP: the reply carries transaction id + 1; elsewhere a correct reply
};

// How the meter is reached: its own pseudo-terminal, or a TCP port as behind a network gateway, passing RTU frames
// over the stream ("transparent") or speaking Modbus TCP (MBAP header, the unit id as the bus address).
enum class Transport { pty, rtu_over_tcp, modbus_tcp };

// A rule matches a request when the function matches (0: any) and the request's register range covers
// `reference` (0: any register; references as in 349241, holding 4xxxxx, input 3xxxxx). The first `after`
// matching requests are served normally; from the next one on the rule applies to `count` of them. A rule always
// names its kind: a request that no rule matches is served without a fault.
struct FaultRule {
    FaultKind kind;
    int function = 0;
    int reference = 0;
    int count = -1;  // matching requests it still applies to; -1: forever
    int exceptionCode = 4;
    int delayMs = 0;
    int after = 0;  // matching requests still to be served normally before it applies
};

struct ServerOptions {
    int address = 1;
    // Further meters on the same line, as meters share an RS-485 line: each answers its own address with values and
    // archives of its own (the seed mixed with its address), while `address` keeps `seed` itself.
    std::vector<int> otherAddresses;
    std::string linkPath;  // optional symlink to the pty
    int baud = 19200;
    bool lineSpeed = false;  // pace replies as a real line of `baud` would
    std::uint32_t seed = 1;  // of the first meter; see meterSeed for the others
    bool live = true;        // values move and totals grow every second
    // Where every meter stamps its archive records: at the time asked, or at the period's last second.
    RecordStamp recordStamp = RecordStamp::asked;
    std::string logPath;               // optional: one line per request (see logLine), flushed as written
    std::size_t logCapacity = 100000;  // newest requests that log() keeps; requestCount() counts them all
    Transport transport = Transport::pty;
    // Over TCP: where to listen. Loopback unless told otherwise, so that nothing listens beyond this machine
    // unasked; port 0 takes any free one (path() tells which). One client is served at a time, as a gateway does.
    std::string listenHost = "127.0.0.1";
    int listenPort = 0;
    // Over TCP: told of each client that connects, leaves, is turned away while another is served, or is cut off for
    // a malformed header, as a line for a person ("127.0.0.1:50312 connected"). Called on the serving thread.
    std::function<void(const std::string&)> notice;
};

// The seed of the meter at `address` among `otherAddresses`: distinct for every address and from `seed` itself.
std::uint32_t meterSeed(std::uint32_t seed, int address);

class Server {
public:
    explicit Server(ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates the pty, or listens, and starts serving. Over TCP a start after a stop listens on the same port again
    // when it is still free, so that a client reconnects to the same path.
    bool start(std::string* error = nullptr);
    void stop();  // closes the pty and removes the symlink, or closes the listener and the client's connection
    // The port to give the device library: the pty slave path, e.g. /dev/pts/7, or over TCP
    // tcp://127.0.0.1:40123 / modbus-tcp://127.0.0.1:40123.
    std::string path() const;

    // Register 400003 is the meter's reply delay in milliseconds, counted from the end of the request; it adds to
    // line-speed pacing and to a Delay fault.
    DeviceModel& model();
    // The meter that answers at `address` now (after any bus write of its 400001); null when none does.
    DeviceModel* modelAt(int address);
    std::vector<int> addresses() const;  // every meter's bus address, `options.address`'s first

    void addFault(const FaultRule& rule);
    void clearFaults();
    std::vector<LogEntry> log() const;  // the newest `logCapacity` requests, oldest first
    void clearLog();
    std::size_t requestCount() const;  // requests received since the last clearLog
    // Waits until at least `count` requests have been received since the last clearLog; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // How late the line-speed pacing sent its replies since the last clearLog: a benchmark that takes the wire
    // time as its peer tells the meter's own lateness from the client's.
    struct Pacing {
        std::size_t replies = 0;
        std::chrono::nanoseconds late{0}, latest{0};  // in all, and the most of one reply
    };
    Pacing pacing() const;
    // A PortVanishes or Drop fault closed the pty (start() opens a new one), or over TCP the client's connection
    // and no client has connected since (the listener stays; nothing to start).
    bool vanished() const;
    // The bus address the first meter answers to: `options.address`, then whatever a bus write put into 400001. Setting
    // the register through model() changes what it reads, not the address (a device that reads 0 there still answers).
    int address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace tamris::sim
