#include "link/device/network.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "link/device/rtu_frame.h"
#include "link/device_link.h"

namespace tamris::device {

namespace {

int connect_error_code(int error) {
    switch (error) {
    case ECONNREFUSED: return build_server_refused;
    case EACCES:
    case EPERM: return build_server_no_access;  // a firewall rule of this machine
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN: return build_server_unreachable;
    default: return build_server_failed;
    }
}

// One address of the gateway: the connection, or the reason it failed in `result`.
int connect_one(const addrinfo& address, const timespec& deadline, int& result) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        result = build_server_failed;
        return -1;
    }
    int error = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // Unanswered SYNs (a black-hole address, a gateway switched off) would take the kernel minutes.
            error = ETIMEDOUT;
            if (ready_before(fd, POLLOUT, deadline)) {
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        result = connect_error_code(error);
        return -1;
    }
    // A request is one small write: sent at once, not held back for more.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    result = build_server_opened;
    return fd;
}

void put16(std::uint8_t* at, unsigned value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

unsigned get16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

enum class Got { all, silent, part, lost };

// Exactly `length` bytes before `deadline`; part when some came and then the time ran out. Lost: `error` is the
// errno of the read, 0 for an end of stream.
Got read_exactly(int fd, std::uint8_t* into, std::size_t length, const timespec& deadline, int& error) {
    std::size_t have = 0;
    while (have < length) {
        if (!readable_before(fd, deadline)) return have == 0 ? Got::silent : Got::part;
        const ssize_t rc = ::recv(fd, into + have, length - have, 0);
        if (rc > 0) {
            have += static_cast<std::size_t>(rc);
        } else if (rc == 0 || (errno != EAGAIN && errno != EINTR)) {
            error = rc == 0 ? 0 : errno;
            return Got::lost;
        }
    }
    return Got::all;
}

}  // namespace

Connected connect_to(const NetworkPort& target, const timeval& timeout) {
    const timespec deadline = after(monotonic_now(), timeout);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(target.port);
    const int lookup = ::getaddrinfo(target.host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        // A name that names nothing is a wrong port; a lookup that could not be made, a gateway not reached.
        const bool unknown = lookup == EAI_NONAME || lookup == EAI_FAMILY || lookup == EAI_SERVICE;
        return {-1, unknown ? build_server_no_such_port : build_server_unreachable};
    }
    Connected out{-1, build_server_unreachable};
    for (const addrinfo* a = found; a != nullptr && out.fd < 0; a = a->ai_next) {
        out.fd = connect_one(*a, deadline, out.result);
        if (!earlier(monotonic_now(), deadline)) break;
    }
    ::freeaddrinfo(found);
    return out;
}

bool send_all(int fd, const std::uint8_t* bytes, std::size_t length, const timespec& deadline) {
    while (length > 0) {
        const ssize_t rc = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (rc > 0) {
            bytes += rc;
            length -= static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!ready_before(fd, POLLOUT, deadline)) {
            errno = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

std::size_t mbap_request(std::uint16_t transaction, const std::uint8_t* frame, std::size_t length, std::uint8_t* adu) {
    put16(adu, transaction);
    put16(adu + 2, 0);
    put16(adu + 4, static_cast<unsigned>(length));
    std::memcpy(adu + mbap_header_length - 1, frame, length);
    return mbap_header_length - 1 + length;
}

MbapStatus read_mbap(int fd, const timespec& deadline, std::uint16_t& transaction, std::uint8_t* frame,
                     std::size_t& frame_length, int* lost_error) {
    int error = 0;
    const auto lost = [&] {
        if (lost_error != nullptr) *lost_error = error;
        return MbapStatus::lost;
    };
    std::uint8_t header[mbap_header_length];
    switch (read_exactly(fd, header, sizeof header, deadline, error)) {
    case Got::all: break;
    case Got::silent: return MbapStatus::silent;
    case Got::part: return MbapStatus::garbled;
    case Got::lost: return lost();
    }
    const unsigned length = get16(header + 4);
    if (get16(header + 2) != 0 || length < 2 || length > mbap_longest_length) return MbapStatus::garbled;
    transaction = static_cast<std::uint16_t>(get16(header));
    frame[0] = header[6];
    // The header is taken: whatever of the rest fails to come leaves the stream out of step.
    switch (read_exactly(fd, frame + 1, length - 1, deadline, error)) {
    case Got::all: break;
    case Got::silent:
    case Got::part: return MbapStatus::garbled;
    case Got::lost: return lost();
    }
    const std::uint16_t crc = crc16(frame, length);
    frame[length] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    frame_length = length + 2;
    return MbapStatus::ok;
}

}  // namespace tamris::device
