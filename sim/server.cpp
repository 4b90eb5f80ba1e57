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

#include "sim/archive.h"
#include "sim/rtu.h"

namespace tamris::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char identification[] = "TAMRIS OKFL-310 V1";
static_assert(sizeof(identification) - 1 == 18);

// A partial frame followed by this much silence is dropped. Generous next to 3.5 characters at any rate, so that a
// client writing a request byte by byte from a busy program is still understood.
constexpr auto silenceGap = std::chrono::milliseconds(50);

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
void push32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    push16(v, static_cast<std::uint16_t>(x >> 16));
    push16(v, static_cast<std::uint16_t>(x));
}

std::vector<std::uint8_t> exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    return {address, static_cast<std::uint8_t>(function | 0x80), code};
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

}  // namespace

struct Server::Impl {
    ServerOptions options;
    DeviceModel model;

    mutable std::mutex mutex;  // faults, log, path
    mutable std::condition_variable logChanged;
    std::vector<FaultRule> faults;
    std::vector<LogEntry> log;
    std::string path;

    int master = -1;
    int slave = -1;  // held so that the master never sees EIO while no client has the port open
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> gone{false};
    std::atomic<int> busAddress{1};  // what it answers to; follows bus writes of 400001, not the register itself
    std::thread thread;

    explicit Impl(ServerOptions o) : options(std::move(o)), model(options.seed, options.live) {}

    void serve();
    void parse(std::vector<std::uint8_t>& buffer, Clock::time_point head, bool silent);
    void handle(std::span<const std::uint8_t> frame, Clock::time_point received);
    std::vector<std::uint8_t> execute(std::span<const std::uint8_t> frame);
    std::optional<FaultRule> takeFault(const LogEntry& request);
    bool waitUntil(Clock::time_point deadline);
    void send(std::span<const std::uint8_t> bytes);
    void closeLine();  // the pty and its link
    void closePort();  // everything
    void removeLink();
};

Server::Server(ServerOptions options) : d(std::make_unique<Impl>(std::move(options))) {
    d->model.set(DeviceModel::addressReference, static_cast<std::uint16_t>(d->options.address));
    d->busAddress = d->options.address;
}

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
    d->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (d->master < 0) return fail("posix_openpt");
    if (grantpt(d->master) != 0 || unlockpt(d->master) != 0) return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(d->master, name, sizeof name) != 0) return fail("ptsname");
    d->slave = ::open(name, O_RDWR | O_NOCTTY);
    if (d->slave < 0) return fail(std::string("open ") + name);
    // Raw line: no echo, no line editing, no translation of CR/LF, 8N1 as the meter's port.
    termios tio{};
    tcgetattr(d->slave, &tio);
    cfmakeraw(&tio);
    if (const speed_t speed = speedOf(d->options.baud); speed != B0) cfsetspeed(&tio, speed);
    tcsetattr(d->slave, TCSANOW, &tio);
    d->wake = eventfd(0, EFD_NONBLOCK);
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

DeviceModel& Server::model() { return d->model; }

void Server::addFault(const FaultRule& rule) {
    std::lock_guard lock(d->mutex);
    d->faults.push_back(rule);
}

void Server::clearFaults() {
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

std::vector<LogEntry> Server::log() const {
    std::lock_guard lock(d->mutex);
    return d->log;
}

void Server::clearLog() {
    std::lock_guard lock(d->mutex);
    d->log.clear();
}

std::size_t Server::requestCount() const {
    std::lock_guard lock(d->mutex);
    return d->log.size();
}

bool Server::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->mutex);
    return d->logChanged.wait_for(lock, timeout, [&] { return d->log.size() >= count; });
}

bool Server::vanished() const { return d->gone; }

int Server::address() const { return d->busAddress; }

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
    for (;;) {
        if (stopping) return false;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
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
    std::vector<std::uint8_t> buffer;
    Clock::time_point head{};  // arrival of buffer[0]
    std::uint8_t chunk[512];
    while (!stopping && !gone) {
        pollfd p[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        const int timeout = buffer.empty() ? -1 : static_cast<int>(silenceGap.count());
        const int ready = poll(p, 2, timeout);
        if (stopping) break;
        if (ready == 0) {
            parse(buffer, head, true);
            continue;
        }
        if (!(p[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) continue;
        if (buffer.empty()) head = Clock::now();
        buffer.insert(buffer.end(), chunk, chunk + n);
        parse(buffer, head, false);
    }
}

// Takes every complete frame off the front of `buffer`. Bytes that cannot start a valid frame are dropped one at
// a time until a frame lines up again; after silence whatever is left is a truncated frame and goes.
void Server::Impl::parse(std::vector<std::uint8_t>& buffer, Clock::time_point head, bool silent) {
    while (!buffer.empty() && !gone && !stopping) {
        const int length = requestLength(buffer);
        if (length == 0 || (length > 0 && buffer.size() < static_cast<std::size_t>(length))) {
            if (silent) buffer.clear();
            return;
        }
        if (length < 0) {
            // A function the device does not frame: only after silence can the frame's end be told.
            if (buffer[0] == busAddress && silent && crcValid(buffer)) {
                handle(buffer, head);
                buffer.clear();
                return;
            }
            if (buffer[0] == busAddress && !silent) return;
            buffer.erase(buffer.begin());
            continue;
        }
        const std::span<const std::uint8_t> frame(buffer.data(), static_cast<std::size_t>(length));
        if (!crcValid(frame)) {
            buffer.erase(buffer.begin());
            continue;
        }
        handle(frame, head);
        buffer.erase(buffer.begin(), buffer.begin() + length);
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
        FaultRule rule = *it;
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        return rule;
    }
    return std::nullopt;
}

void Server::Impl::handle(std::span<const std::uint8_t> frame, Clock::time_point received) {
    const std::uint8_t address = frame[0];
    // Foreign addresses and broadcasts are not answered (and broadcast writes not carried out).
    if (address == 0 || address != busAddress) return;
    LogEntry entry;
    entry.address = address;
    entry.function = frame[1];
    entry.time = received;
    const int table = frame[1] == 4 ? 300001 : 400001;
    if (frame[1] == 3 || frame[1] == 4 || frame[1] == 16) {
        entry.reference = table + be16(&frame[2]);
        entry.quantity = be16(&frame[4]);
        if (frame[1] == 16)
            for (std::size_t i = 0; 7 + 2 * i + 1 < frame.size() - 2; ++i)
                entry.values.push_back(be16(&frame[7 + 2 * i]));
    } else if (frame[1] == 6) {
        entry.reference = table + be16(&frame[2]);
        entry.quantity = 1;
        entry.values.push_back(be16(&frame[4]));
    }

    const std::optional<FaultRule> fault = takeFault(entry);
    const FaultKind kind = fault ? fault->kind : FaultKind::NoReply;
    if (fault && (kind == FaultKind::NoReply || kind == FaultKind::PortVanishes)) {
        {
            std::lock_guard lock(mutex);
            log.push_back(entry);
        }
        logChanged.notify_all();
        if (kind == FaultKind::PortVanishes) {
            gone = true;
            closeLine();
        }
        return;
    }
    std::vector<std::uint8_t> reply =
        fault && kind == FaultKind::Exception
            ? exceptionReply(address, frame[1], static_cast<std::uint8_t>(fault->exceptionCode))
            : execute(frame);
    if (fault && kind == FaultKind::OtherAddress) reply[0] = static_cast<std::uint8_t>(address + 1);
    appendCrc(reply);
    if (fault && kind == FaultKind::BadCrc) {
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    entry.answered = true;
    {
        std::lock_guard lock(mutex);
        log.push_back(entry);
    }
    logChanged.notify_all();

    Clock::time_point due = received;
    if (options.lineSpeed && options.baud > 0) {
        // Request and reply on the wire at 10 bits a character, each followed by the 3.5-character gap.
        const double characters = static_cast<double>(frame.size() + reply.size()) + 7.0;
        due += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(characters * 10.0 / options.baud));
    }
    if (fault && kind == FaultKind::Delay)
        due = std::max(due, Clock::now()) + std::chrono::milliseconds(fault->delayMs);
    if (!waitUntil(due)) return;
    if (fault && kind == FaultKind::SplitFrame) {
        const std::size_t half = reply.size() / 2;
        send(std::span(reply).first(half));
        if (!waitUntil(Clock::now() + std::chrono::milliseconds(fault->delayMs))) return;
        send(std::span(reply).subspan(half));
    } else {
        send(reply);
    }
}

// The device's answer to a well-formed request addressed to it, CRC not yet appended.
std::vector<std::uint8_t> Server::Impl::execute(std::span<const std::uint8_t> frame) {
    const std::uint8_t address = frame[0];
    const std::uint8_t function = frame[1];
    std::vector<std::uint8_t> reply = {address, function};
    switch (function) {
    case 3:
    case 4: {
        const int quantity = be16(&frame[4]);
        if (quantity < 1 || quantity > 125) return exceptionReply(address, function, 3);
        std::vector<std::uint16_t> words;
        if (!model.read((function == 3 ? 400001 : 300001) + be16(&frame[2]), quantity, words))
            return exceptionReply(address, function, 2);
        reply.push_back(static_cast<std::uint8_t>(2 * quantity));
        for (std::uint16_t w : words) push16(reply, w);
        return reply;
    }
    case 6:
    case 16: {
        const int start = 400001 + be16(&frame[2]);
        std::vector<std::uint16_t> values;
        if (function == 6) {
            values.push_back(be16(&frame[4]));
        } else {
            const int quantity = be16(&frame[4]);
            if (quantity < 1 || quantity > 123 || frame[6] != 2 * quantity) return exceptionReply(address, function, 3);
            for (int i = 0; i < quantity; ++i) values.push_back(be16(&frame[7 + 2 * static_cast<std::size_t>(i)]));
        }
        // The bus address must stay one the device can answer to.
        const int addressAt = DeviceModel::addressReference - start;
        if (addressAt >= 0 && addressAt < static_cast<int>(values.size()) &&
            (values[static_cast<std::size_t>(addressAt)] < 1 || values[static_cast<std::size_t>(addressAt)] > 247))
            return exceptionReply(address, function, 3);
        if (!model.write(start, values)) return exceptionReply(address, function, 2);
        // This reply still goes out from the old address; the next request finds the new one.
        if (addressAt >= 0 && addressAt < static_cast<int>(values.size()))
            busAddress = values[static_cast<std::size_t>(addressAt)];
        reply.insert(reply.end(), frame.begin() + 2, frame.begin() + 6);
        return reply;
    }
    case 17:
        // byte count (text and run indicator), 18 characters of text, run indicator 0xFF
        reply.resize(22, 0xFF);
        reply[2] = 19;
        std::copy(identification, identification + 18, reply.begin() + 3);
        return reply;
    case 0x41: push32(reply, model.clock()); return reply;
    case 0x42: {
        const std::uint32_t value = static_cast<std::uint32_t>(be16(&frame[3])) << 16 | be16(&frame[5]);
        if (frame[2] > 1 || value > 0x7FFFFFFF) return exceptionReply(address, function, 3);
        model.setClock(value);
        reply.insert(reply.end(), frame.begin() + 2, frame.begin() + 7);
        return reply;
    }
    case 0x43: {
        const int archive = be16(&frame[2]);
        const int count = be16(&frame[4]);
        const std::optional<std::int64_t> time = decodeArchiveTime(frame.subspan<6, 6>());
        if (archive < 1 || archive > 3 || count != 1 || frame[12] != 1 || !time)
            return exceptionReply(address, function, 3);
        reply.push_back(250);
        ArchiveRecord record{};
        if (*time >= 0 && *time <= 0xFFFFFFFFLL)
            record = model.archiveRecord(archive, static_cast<std::uint32_t>(*time));
        reply.insert(reply.end(), record.begin(), record.end());
        return reply;
    }
    default: return exceptionReply(address, function, 1);
    }
}

}  // namespace tamris::sim
