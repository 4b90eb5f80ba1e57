// The virtual heat meter: serves Modbus RTU on a pseudo-terminal it creates.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_model.h"

namespace tamris::sim {

enum class FaultKind {
    NoReply,       // request swallowed
    BadCrc,        // reply with its CRC bytes inverted
    OtherAddress,  // reply as if from address + 1
    Exception,     // exception reply with `exceptionCode`
    Delay,         // correct reply after `delayMs`
    SplitFrame,    // correct reply written in two pieces `delayMs` apart
    PortVanishes,  // the pty closes; the path disappears
};

// A rule matches a request when the function matches (0: any) and the request's register range covers
// `reference` (0: any register; references as in 349241, holding 4xxxxx, input 3xxxxx).
struct FaultRule {
    FaultKind kind = FaultKind::NoReply;
    int function = 0;
    int reference = 0;
    int count = -1;  // matching requests it still applies to; -1: forever
    int exceptionCode = 4;
    int delayMs = 0;
};

struct LogEntry {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    int reference = 0;  // first register as a reference (4xxxxx / 3xxxxx); 0 for other functions
    int quantity = 0;
    std::vector<std::uint16_t> values;  // written values (6, 16)
    bool answered = false;
    std::chrono::steady_clock::time_point time;
};

struct ServerOptions {
    int address = 1;
    std::string linkPath;  // optional symlink to the pty
    int baud = 19200;
    bool lineSpeed = false;  // pace replies as a real line of `baud` would
    std::uint32_t seed = 1;
    bool live = true;  // values move and totals grow every second
};

class Server {
public:
    explicit Server(ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start(std::string* error = nullptr);  // creates the pty and starts serving
    void stop();                               // closes the pty, removes the symlink
    std::string path() const;                  // pty slave path, e.g. /dev/pts/7

    DeviceModel& model();

    void addFault(const FaultRule& rule);
    void clearFaults();
    std::vector<LogEntry> log() const;
    void clearLog();
    std::size_t requestCount() const;  // requests received since the last clearLog
    // Waits until at least `count` requests have been received since the last clearLog; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool vanished() const;  // a PortVanishes fault closed the pty; start() opens a new one
    // The bus address it answers to: `options.address`, then whatever a bus write put into 400001. Setting the
    // register through model() changes what it reads, not the address (a device that reads 0 there still answers).
    int address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace tamris::sim
