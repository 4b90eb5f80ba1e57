#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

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
    case FaultKind::Drop: return ReplyKind::Vanish;
    case FaultKind::WrongTransaction: return ReplyKind::Ok;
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
    Meter(std::uint32_t seed, bool live, int address) : model(seed, live), busAddress(address) {
        model.set(DeviceModel::addressReference, static_cast<std::uint16_t>(address));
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
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> gone{false};
    std::thread thread;
    mutable std::mutex pacingMutex;
    Server::Pacing paced;

    explicit Impl(ServerOptions o) : options(std::move(o)), log(options.logCapacity) {
        meters.push_back(std::make_unique<Meter>(options.seed, options.live, options.address));
        for (int a : options.otherAddresses)
            if (!meterAt(a)) meters.push_back(std::make_unique<Meter>(meterSeed(options.seed, a), options.live, a));
    }

    Meter* meterAt(int address) const {
        for (const auto& m : meters)
            if (m->busAddress == address) return m.get();
        return nullptr;
    }

    void serve();
    void handle(std::span<const std::uint8_t> frame, Clock::time_point end);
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
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        d->closePort();
        return false;
    };
    if (d->thread.joinable()) {
        if (!d->gone) return true;  // already serving
        d->thread.join();
    }
    d->closePort();
    d->stopping = false;
    d->gone = false;
    // Opened once: a port that comes back after vanishing goes on in the same file.
    if (!d->options.logPath.empty() && !d->logOpen) {
        if (!d->log.openFile(d->options.logPath, error)) return false;
        d->logOpen = true;
    }
    // Close-on-exec, all three: a program a test starts beside the in-process meter must not hold its pty open, or a
    // vanishing port would never hang up for that program.
    d->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->master < 0) return fail("posix_openpt");
    if (grantpt(d->master) != 0 || unlockpt(d->master) != 0) return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(d->master, name, sizeof name) != 0) return fail("ptsname");
    d->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->slave < 0) return fail(std::string("open ") + name);
    // Raw line: no echo, no line editing, no translation of CR/LF, 8N1 as the meter's port.
    termios tio{};
    tcgetattr(d->slave, &tio);
    cfmakeraw(&tio);
    if (const speed_t speed = speedOf(d->options.baud); speed != B0) cfsetspeed(&tio, speed);
    tcsetattr(d->slave, TCSANOW, &tio);
    d->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wake < 0) return fail("eventfd");
    {
        std::lock_guard lock(d->mutex);
        d->path = name;
    }
    if (!d->options.linkPath.empty()) {
        std::error_code ec;
        const std::filesystem::path link = d->options.linkPath;
        if (std::filesystem::is_symlink(link, ec))
            std::filesystem::remove(link, ec);
        else if (std::filesystem::exists(link, ec)) {
            errno = EEXIST;
            return fail("--link " + d->options.linkPath + " exists and is not a symbolic link");
        }
        std::filesystem::create_symlink(name, link, ec);
        if (ec) {
            errno = ec.value();
            return fail("symlink " + d->options.linkPath);
        }
    }
    d->thread = std::thread([this] { d->serve(); });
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

bool Server::vanished() const { return d->gone; }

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
    if (wake >= 0) ::close(wake);
    wake = -1;
}

void Server::Impl::removeLink() {
    if (options.linkPath.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_symlink(options.linkPath, ec)) std::filesystem::remove(options.linkPath, ec);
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
    while (!bytes.empty() && !stopping) {
        const ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        // Nobody reads the port and its queue is full: the reply is lost, as on a line with nobody listening.
        if (Clock::now() > deadline) return;
        pollfd p[2] = {{master, POLLOUT, 0}, {wake, POLLIN, 0}};
        poll(p, 2, 20);
    }
}

void Server::Impl::serve() {
    // Replies paced to the wire time must not wake the default 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Framer framer;
    std::uint8_t chunk[4096];
    std::vector<int> addresses;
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
        // The addresses are asked afresh for each frame: a write may just have moved one.
        while (!stopping && !gone) {
            addresses.clear();
            for (const auto& m : meters) addresses.push_back(m->busAddress);
            if (const auto frame = framer.next(addresses, silent))
                handle(*frame, framer.lastArrival());
            else
                break;
        }
    }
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

void Server::Impl::handle(std::span<const std::uint8_t> frame, Clock::time_point end) {
    const std::uint8_t address = frame[0];
    // Foreign addresses and broadcasts are not answered (and broadcast writes not carried out).
    Meter* meter = address == 0 ? nullptr : meterAt(address);
    if (!meter) return;
    DeviceModel& model = meter->model;
    LogEntry entry = describeRequest(frame, end);
    const std::optional<FaultRule> fault = takeFault(entry);
    const std::optional<FaultKind> kind = fault ? std::optional(fault->kind) : std::nullopt;
    if (kind == FaultKind::NoReply || kind == FaultKind::PortVanishes) {
        entry.reply = replyKindOf(*kind);
        log.add(std::move(entry));
        if (kind == FaultKind::PortVanishes) {
            gone = true;
            closeLine();
        }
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
    appendCrc(reply);
    if (kind == FaultKind::BadCrc) {
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    entry.answered = true;
    if (reply[1] & 0x80) {
        entry.reply = ReplyKind::Exception;
        entry.exceptionCode = reply[2];
    }
    if (kind && kind != FaultKind::Exception) entry.reply = replyKindOf(*kind);
    log.add(std::move(entry));

    Clock::time_point due = end + std::chrono::milliseconds(replyDelayMs);
    // Request and reply on the wire, each followed by the 3.5-character gap.
    if (options.lineSpeed && options.baud > 0)
        due += wireTime(static_cast<double>(frame.size() + reply.size()) + 7.0, options.baud);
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
