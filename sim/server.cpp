#include "sim/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/network_port.h"
#include "sim/framer.h"
#include "sim/functions.h"
#include "sim/rtu.h"

namespace tamris::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A partial frame followed by this much silence is dropped. Generous next to 3.5 characters at any rate, so that a
// client writing a request byte by byte from a busy program is still understood.
constexpr auto silenceGap = std::chrono::milliseconds(50);

// The wire time of `characters` at `baud`, 10 bits a character.
Clock::duration wireTime(double characters, int baud) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(characters * 10.0 / baud));
}

// Modbus TCP's header before the unit id: transaction id, protocol id, length of what follows (unit id and PDU).
constexpr std::size_t mbapHeader = 6;
// The longest unit id and PDU a gateway passes on: an RTU frame of 256 bytes without its CRC.
constexpr int longestMbapLength = 254;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}

// `frame`: unit id and PDU, as an RTU frame without its CRC.
std::vector<std::uint8_t> mbapMessage(std::uint16_t transaction, std::uint16_t protocol,
                                      std::span<const std::uint8_t> frame) {
    std::vector<std::uint8_t> out;
    out.reserve(mbapHeader + frame.size());
    push16(out, transaction);
    push16(out, protocol);
    push16(out, static_cast<std::uint16_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// A peer's address as people write it: 127.0.0.1:50312, [::1]:50312.
std::string socketText(const sockaddr* address, socklen_t length, int* port = nullptr) {
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (port) *port = std::atoi(service);
    return std::string(host);
}

std::string peerText(const sockaddr_storage& address, socklen_t length) {
    int port = 0;
    const std::string host = socketText(reinterpret_cast<const sockaddr*>(&address), length, &port);
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ReplyKind replyKindOf(FaultKind kind) {
    switch (kind) {
    case FaultKind::NoReply: return ReplyKind::NoReply;
    case FaultKind::BadCrc: return ReplyKind::BadCrc;
    case FaultKind::OtherAddress: return ReplyKind::OtherAddress;
    case FaultKind::Exception: return ReplyKind::Exception;
    case FaultKind::Delay: return ReplyKind::Delay;
    case FaultKind::SplitFrame: return ReplyKind::Split;
    case FaultKind::PortVanishes: return ReplyKind::Vanish;
    case FaultKind::Duplicate: return ReplyKind::Duplicate;
    case FaultKind::Reorder: return ReplyKind::Reorder;
    case FaultKind::Drop: return ReplyKind::Drop;
    case FaultKind::WrongTransaction: return ReplyKind::WrongTransaction;
    }
    return ReplyKind::Ok;
}

speed_t speedOf(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

// One meter on the line: its memory and the address it answers to, which follows bus writes of its 400001, not
// the register itself.
struct Meter {
    Meter(std::uint32_t seed, bool live, int address, RecordStamp stamp) : model(seed, live), busAddress(address) {
        model.set(DeviceModel::addressReference, static_cast<std::uint16_t>(address));
        model.setRecordStamp(stamp);
    }
    DeviceModel model;
    std::atomic<int> busAddress;
};

}  // namespace

std::uint32_t meterSeed(std::uint32_t seed, int address) { return seed + 7919U * static_cast<std::uint32_t>(address); }

struct Server::Impl {
    ServerOptions options;
    std::vector<std::unique_ptr<Meter>> meters;  // fixed after construction; the first is options.address's
    std::vector<std::uint8_t> heldReply;         // a reorder fault's reply, sent after the next one (serving thread)
    RequestLog log;

    mutable std::mutex mutex;  // faults, path
    std::vector<FaultRule> faults;
    std::string path;
    bool logOpen = false;

    int master = -1;
    int slave = -1;  // held so that the master never sees EIO while no client has the port open
    int listener = -1;
    int client = -1;  // the one client served over TCP
    std::string clientName;
    int boundPort = 0;  // the TCP port listened on last, taken again by the next start
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> gone{false};     // the pty vanished: the serving thread has ended
    std::atomic<bool> dropped{false};  // over TCP: a fault closed the client's connection, nobody has come since
    std::thread thread;
    mutable std::mutex pacingMutex;
    Server::Pacing paced;

    explicit Impl(ServerOptions o) : options(std::move(o)), log(options.logCapacity) {
        meters.push_back(std::make_unique<Meter>(options.seed, options.live, options.address, options.recordStamp));
        for (int a : options.otherAddresses)
            if (!meterAt(a))
                meters.push_back(
                    std::make_unique<Meter>(meterSeed(options.seed, a), options.live, a, options.recordStamp));
    }

    Meter* meterAt(int address) const {
        for (const auto& m : meters)
            if (m->busAddress == address) return m.get();
        return nullptr;
    }

    bool tcp() const { return options.transport != Transport::pty; }
    int line() const { return tcp() ? client : master; }
    void note(const std::string& text) const {
        if (options.notice) options.notice(text);
    }

    bool openPty(std::string* error);
    bool listen(std::string* error);
    void serve();
    void servePty();
    void serveTcp();
    void takeFrames(Framer& framer, bool silent);
    void takeMbap(std::vector<std::uint8_t>& pending, Clock::time_point arrived);
    void acceptClient();
    void closeClient(const std::string& why);
    void handle(std::span<const std::uint8_t> frame, Clock::time_point end,
                std::optional<std::uint16_t> transaction = std::nullopt);
    void cutLine();  // the connection, or the pty, goes without a word
    std::optional<FaultRule> takeFault(const LogEntry& request);
    bool waitUntil(Clock::time_point deadline);
    void send(std::span<const std::uint8_t> bytes);
    void closeLine();  // the pty and its link
    void closePort();  // everything
    void removeLink();
};

Server::Server(ServerOptions options) : d(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

bool Server::start(std::string* error) {
    if (d->thread.joinable()) {
        if (!d->gone) return true;  // already serving
        d->thread.join();
    }
    d->closePort();
    d->stopping = false;
    d->gone = false;
    d->dropped = false;
    // Opened once: a port that comes back after vanishing goes on in the same file.
    if (!d->options.logPath.empty() && !d->logOpen) {
        if (!d->log.openFile(d->options.logPath, error)) return false;
        d->logOpen = true;
    }
    d->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wake < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    if (!(d->tcp() ? d->listen(error) : d->openPty(error))) {
        d->closePort();
        return false;
    }
    d->thread = std::thread([this] { d->serve(); });
    return true;
}

bool Server::Impl::openPty(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    };
    // Close-on-exec, every descriptor: a program a test starts beside the in-process meter must not hold its pty (or
    // its client's socket) open, or a vanishing port would never hang up for that program.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) return fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return fail("ptsname");
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(std::string("open ") + name);
    // Raw line: no echo, no line editing, no translation of CR/LF, 8N1 as the meter's port.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    if (const speed_t speed = speedOf(options.baud); speed != B0) cfsetspeed(&tio, speed);
    tcsetattr(slave, TCSANOW, &tio);
    {
        std::lock_guard lock(mutex);
        path = name;
    }
    if (!options.linkPath.empty()) {
        std::error_code ec;
        const std::filesystem::path link = options.linkPath;
        if (std::filesystem::is_symlink(link, ec))
            std::filesystem::remove(link, ec);
        else if (std::filesystem::exists(link, ec)) {
            errno = EEXIST;
            return fail("--link " + options.linkPath + " exists and is not a symbolic link");
        }
        std::filesystem::create_symlink(name, link, ec);
        if (ec) {
            errno = ec.value();
            return fail("symlink " + options.linkPath);
        }
    }
    return true;
}

bool Server::Impl::listen(std::string* error) {
    const auto where = [&](int port) {
        const bool v6 = options.listenHost.find(':') != std::string::npos;
        return (v6 ? "[" + options.listenHost + "]" : options.listenHost) + ":" + std::to_string(port);
    };
    // Port 0 asked for any free port; a restart takes the one it had, so that the path stays, unless it is gone.
    std::vector<int> ports = {options.listenPort};
    if (options.listenPort == 0 && boundPort != 0) ports.insert(ports.begin(), boundPort);
    std::string why;
    for (const int port : ports) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (const int rc = getaddrinfo(options.listenHost.c_str(), std::to_string(port).c_str(), &hints, &found)) {
            if (error) *error = "listen on " + where(port) + ": " + gai_strerror(rc);
            return false;
        }
        for (const addrinfo* a = found; a && listener < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                why = std::strerror(errno);
                continue;
            }
            // A restart must not wait for the last connection's TIME_WAIT to pass.
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
                why = std::strerror(errno);
                ::close(fd);
                continue;
            }
            listener = fd;
        }
        freeaddrinfo(found);
        if (listener >= 0) break;
    }
    if (listener < 0) {
        if (error) *error = "listen on " + where(options.listenPort) + ": " + why;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    NetworkPort named;
    named.framing = options.transport == Transport::modbus_tcp ? PortFraming::modbus_tcp : PortFraming::rtu_over_tcp;
    named.host = socketText(reinterpret_cast<const sockaddr*>(&bound), length, &named.port);
    boundPort = named.port;
    std::lock_guard lock(mutex);
    path = network_port_text(named);
    return true;
}

void Server::stop() {
    d->stopping = true;
    if (d->wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(d->wake, &one, sizeof one);
    }
    if (d->thread.joinable()) d->thread.join();
    d->closePort();
}

std::string Server::path() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

DeviceModel& Server::model() { return d->meters.front()->model; }

DeviceModel* Server::modelAt(int address) {
    Meter* meter = d->meterAt(address);
    return meter ? &meter->model : nullptr;
}

std::vector<int> Server::addresses() const {
    std::vector<int> out;
    for (const auto& m : d->meters) out.push_back(m->busAddress);
    return out;
}

void Server::addFault(const FaultRule& rule) {
    std::lock_guard lock(d->mutex);
    d->faults.push_back(rule);
}

void Server::clearFaults() {
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

std::vector<LogEntry> Server::log() const { return d->log.entries(); }

void Server::clearLog() {
    d->log.clear();
    std::lock_guard lock(d->pacingMutex);
    d->paced = {};
}

Server::Pacing Server::pacing() const {
    std::lock_guard lock(d->pacingMutex);
    return d->paced;
}

std::size_t Server::requestCount() const { return d->log.count(); }

bool Server::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return d->log.waitFor(count, timeout);
}

bool Server::vanished() const { return d->gone || d->dropped; }

int Server::address() const { return d->meters.front()->busAddress; }

void Server::Impl::closeLine() {
    for (int* fd : {&master, &slave}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    removeLink();
}

void Server::Impl::closePort() {
    closeLine();
    if (client >= 0) heldReply.clear();  // its client is gone; a pty's comes back with the port
    for (int* fd : {&client, &listener, &wake}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void Server::Impl::removeLink() {
    if (options.linkPath.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_symlink(options.linkPath, ec)) std::filesystem::remove(options.linkPath, ec);
}

void Server::Impl::closeClient(const std::string& why) {
    if (client < 0) return;
    ::close(client);
    client = -1;
    heldReply.clear();  // its client is gone; the next one never asked for it
    note(clientName + " " + why);
}

void Server::Impl::cutLine() {
    if (tcp()) {
        dropped = true;
        closeClient("cut off by a fault");
    } else {
        gone = true;
        closeLine();
    }
}

// Sleeps until `deadline` unless the server is told to stop; false then.
bool Server::Impl::waitUntil(Clock::time_point deadline) {
    // A sleeping thread wakes up to a few hundred microseconds late on a busy machine, a per cent of a short
    // exchange: the last stretch is waited awake, so that a paced reply leaves when the wire would let it.
    constexpr auto awake = std::chrono::microseconds(300);
    for (;;) {
        if (stopping) return false;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        if (left <= awake) {
            std::this_thread::yield();
            continue;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left - awake).count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{wake, POLLIN, 0};
        ppoll(&p, 1, &ts, nullptr);
    }
}

void Server::Impl::send(std::span<const std::uint8_t> bytes) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    while (!bytes.empty() && !stopping && line() >= 0) {
        // MSG_NOSIGNAL: a client that has gone must not end the program with SIGPIPE.
        const ssize_t n = tcp() ? ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                : ::write(master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (tcp()) closeClient("left");
            return;
        }
        // Nobody reads the port and its queue is full: the reply is lost, as on a line with nobody listening.
        if (Clock::now() > deadline) return;
        pollfd p[2] = {{line(), POLLOUT, 0}, {wake, POLLIN, 0}};
        poll(p, 2, 20);
    }
}

void Server::Impl::serve() {
    // Replies paced to the wire time must not wake the default 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (tcp())
        serveTcp();
    else
        servePty();
}

void Server::Impl::servePty() {
    Framer framer;
    std::uint8_t chunk[4096];
    while (!stopping && !gone) {
        pollfd p[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        const int timeout = framer.empty() ? -1 : static_cast<int>(silenceGap.count());
        const int ready = poll(p, 2, timeout);
        if (stopping) break;
        const bool silent = ready == 0;
        if (!silent) {
            if (!(p[0].revents & POLLIN)) continue;
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0) continue;
            framer.append(std::span(chunk, static_cast<std::size_t>(n)), Clock::now());
        }
        takeFrames(framer, silent);
    }
}

// Answers every whole request the framer holds, while there is a line to answer on.
void Server::Impl::takeFrames(Framer& framer, bool silent) {
    std::vector<int> addresses;
    // The addresses are asked afresh for each frame: a write may just have moved one.
    while (!stopping && line() >= 0) {
        addresses.clear();
        for (const auto& m : meters) addresses.push_back(m->busAddress);
        if (const auto frame = framer.next(addresses, silent))
            handle(*frame, framer.lastArrival());
        else
            break;
    }
}

void Server::Impl::serveTcp() {
    Framer framer;                      // RTU over TCP: the same framing as on the pty
    std::vector<std::uint8_t> pending;  // Modbus TCP: the start of a message
    int served = -1;                    // the client whose bytes these are
    std::uint8_t chunk[4096];
    while (!stopping) {
        if (client != served) {
            framer = Framer{};
            pending.clear();
            served = client;
        }
        // poll passes over a negative descriptor, so no client is simply not listened to.
        pollfd p[3] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
        const bool waiting = client >= 0 && !framer.empty();
        const int ready = poll(p, 3, waiting ? static_cast<int>(silenceGap.count()) : -1);
        if (stopping) break;
        if (ready < 0) continue;
        bool silent = ready == 0;
        bool ended = false;
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n > 0) {
                const auto bytes = std::span(chunk, static_cast<std::size_t>(n));
                if (options.transport == Transport::rtu_over_tcp)
                    framer.append(bytes, Clock::now());
                else
                    pending.insert(pending.end(), bytes.begin(), bytes.end());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended = true;
                silent = true;  // nothing more comes: what is there is whole or goes
            }
        }
        if (options.transport == Transport::modbus_tcp) {
            takeMbap(pending, Clock::now());
        } else {
            takeFrames(framer, silent);
        }
        if (ended) closeClient("left");
        if (p[1].revents & POLLIN) acceptClient();
    }
}

// Answers every whole message in `pending` and leaves the start of the next one there.
void Server::Impl::takeMbap(std::vector<std::uint8_t>& pending, Clock::time_point arrived) {
    std::size_t from = 0;
    while (!stopping && client >= 0 && pending.size() - from >= mbapHeader) {
        const std::uint8_t* header = pending.data() + from;
        const std::uint16_t transaction = be16(header);
        const std::uint16_t protocol = be16(header + 2);
        const std::uint16_t length = be16(header + 4);
        if (protocol != 0 || length == 0 || length > longestMbapLength) {
            // Only the header tells where the next message starts: past a wrong one the stream cannot be followed.
            closeClient("cut off: malformed header (protocol id " + std::to_string(protocol) + ", length " +
                        std::to_string(length) + ")");
            pending.clear();
            return;
        }
        if (pending.size() - from < mbapHeader + length) break;
        std::vector<std::uint8_t> frame(header + mbapHeader, header + mbapHeader + length);  // unit id and PDU
        from += mbapHeader + length;
        // As the gateway puts it on the line, CRC and all. A PDU of another length than its function has is not a
        // frame the meter can take, so it stays silent; a function it does not know gets its exception reply.
        appendCrc(frame);
        const int expected = requestLength(frame);
        if (length >= 2 && (expected < 0 || static_cast<std::size_t>(expected) == frame.size()))
            handle(frame, arrived, transaction);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(std::min(from, pending.size())));
}

void Server::Impl::acceptClient() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string name = peerText(from, length);
    if (client >= 0) {
        // The served client may have just closed without our having read its end yet.
        pollfd p{client, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            closeClient("left");
        } else {
            ::close(fd);
            note(name + " turned away: " + clientName + " is being served, one client at a time");
            return;
        }
    }
    // A gateway passes bytes on as they come; Nagle's wait would hold back the second half of a split reply.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client = fd;
    clientName = name;
    dropped = false;
    note(name + " connected");
}

std::optional<FaultRule> Server::Impl::takeFault(const LogEntry& request) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->function != 0 && it->function != request.function) continue;
        if (it->reference != 0) {
            const bool covers = request.reference != 0 && it->reference / 100000 == request.reference / 100000 &&
                                it->reference >= request.reference &&
                                it->reference < request.reference + request.quantity;
            if (!covers) continue;
        }
        if (it->after > 0) {
            --it->after;  // served normally; another rule may still apply
            continue;
        }
        FaultRule rule = *it;
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        return rule;
    }
    return std::nullopt;
}

// `frame` as on an RTU line, CRC included; `transaction` the Modbus TCP request's, which the reply then carries.
void Server::Impl::handle(std::span<const std::uint8_t> frame, Clock::time_point end,
                          std::optional<std::uint16_t> transaction) {
    const std::uint8_t address = frame[0];
    // Foreign addresses and broadcasts are not answered (and broadcast writes not carried out).
    Meter* meter = address == 0 ? nullptr : meterAt(address);
    if (!meter) return;
    DeviceModel& model = meter->model;
    LogEntry entry = describeRequest(frame, end);
    std::optional<FaultRule> fault = takeFault(entry);
    // Only Modbus TCP has a transaction id to get wrong.
    if (fault && fault->kind == FaultKind::WrongTransaction && !transaction) fault.reset();
    const std::optional<FaultKind> kind = fault ? std::optional(fault->kind) : std::nullopt;
    if (kind == FaultKind::NoReply || kind == FaultKind::PortVanishes) {
        entry.reply = replyKindOf(*kind);
        log.add(std::move(entry));
        if (kind == FaultKind::PortVanishes) cutLine();
        return;
    }
    // The turnaround in force when the request came; a write of it applies from the next request on.
    const int replyDelayMs = model.get(replyDelayReference).value_or(0);
    std::vector<std::uint8_t> reply;
    if (kind == FaultKind::Exception) {
        // A refused write is not carried out.
        reply = exceptionReply(address, frame[1], static_cast<std::uint8_t>(fault->exceptionCode));
    } else {
        Answer answer = execute(model, frame);
        reply = std::move(answer.reply);
        // This reply still goes out from the old address; the next request finds the new one.
        if (answer.newAddress != 0) meter->busAddress = answer.newAddress;
    }
    if (kind == FaultKind::OtherAddress) reply[0] = static_cast<std::uint8_t>(address + 1);
    entry.answered = true;
    if (reply[1] & 0x80) {
        entry.reply = ReplyKind::Exception;
        entry.exceptionCode = reply[2];
    }
    if (kind && kind != FaultKind::Exception) entry.reply = replyKindOf(*kind);
    // On the RTU line, behind a gateway too: the wire time is the RTU frame's.
    const std::size_t lineReplySize = reply.size() + 2;
    if (transaction) {
        const std::uint16_t id =
            kind == FaultKind::WrongTransaction ? static_cast<std::uint16_t>(*transaction + 1) : *transaction;
        reply = mbapMessage(id, kind == FaultKind::BadCrc ? 1 : 0, reply);
    } else {
        appendCrc(reply);
        if (kind == FaultKind::BadCrc) {
            reply[reply.size() - 2] ^= 0xFF;
            reply[reply.size() - 1] ^= 0xFF;
        }
    }
    log.add(std::move(entry));

    Clock::time_point due = end + std::chrono::milliseconds(replyDelayMs);
    // Request and reply on the wire, each followed by the 3.5-character gap.
    if (options.lineSpeed && options.baud > 0)
        due += wireTime(static_cast<double>(frame.size() + lineReplySize) + 7.0, options.baud);
    if (kind == FaultKind::Delay) due = std::max(due, Clock::now()) + std::chrono::milliseconds(fault->delayMs);
    if (!waitUntil(due)) return;
    if (options.lineSpeed) {
        const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due);
        std::lock_guard lock(pacingMutex);
        ++paced.replies;
        paced.late += late;
        paced.latest = std::max(paced.latest, late);
    }
    if (kind == FaultKind::Reorder) {
        heldReply = std::move(reply);
        return;
    }
    if (kind == FaultKind::Drop) {
        send(std::span(reply).first(reply.size() / 2));
        cutLine();
        return;
    }
    if (kind == FaultKind::SplitFrame) {
        const std::size_t half = reply.size() / 2;
        send(std::span(reply).first(half));
        if (!waitUntil(Clock::now() + std::chrono::milliseconds(fault->delayMs))) return;
        send(std::span(reply).subspan(half));
        return;
    }
    send(reply);
    if (!heldReply.empty()) {
        send(heldReply);
        heldReply.clear();
    }
    if (kind == FaultKind::Duplicate) {
        if (!waitUntil(Clock::now() + std::chrono::milliseconds(fault->delayMs))) return;
        send(reply);
    }
}

}  // namespace tamris::sim
