// A meter behind a network gateway, named as the device library's port: tcp://HOST:PORT carries RTU frames over a
// TCP stream (a "transparent" gateway, commonly on 4001), modbus-tcp://HOST:PORT speaks Modbus TCP (MBAP header,
// 502), the gateway translating to RTU. Header-only: c_files/main.so parses ports with it as well as the program.
#pragma once
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace tamris {

enum class PortFraming { rtu_over_tcp, modbus_tcp };

struct NetworkPort {
    PortFraming framing = PortFraming::rtu_over_tcp;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    int port = 0;      // 1..65535
};

inline constexpr std::string_view rtu_over_tcp_scheme = "tcp://";
inline constexpr std::string_view modbus_tcp_scheme = "modbus-tcp://";
// The port Modbus TCP is registered on: a HOST:502 typed without a scheme is a Modbus TCP gateway.
inline constexpr int modbus_tcp_port = 502;

namespace network_port_detail {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A port number `lowest`..65535 written in decimal, nothing else.
inline std::optional<int> port_number(std::string_view number, int lowest) {
    if (number.empty() || number.size() > 5) return std::nullopt;
    int port = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), port);
    if (error != std::errc() || end != number.data() + number.size() || port < lowest || port > 65535)
        return std::nullopt;
    return port;
}

// HOST:PORT or [IPV6]:PORT; the host without brackets.
inline std::optional<NetworkPort> host_and_port(std::string_view text, int lowest_port = 1) {
    std::string_view host;
    std::string_view number;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        number = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        number = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt;  // an IPv6 address wants its brackets
    }
    if (host.empty()) return std::nullopt;
    for (const char c : host)
        if (blank(c) || c == '/' || c == '[' || c == ']' || c == '@' || c == '?' || c == '#') return std::nullopt;
    const auto port = port_number(number, lowest_port);
    if (!port) return std::nullopt;
    return NetworkPort{PortFraming::rtu_over_tcp, std::string(host), *port};
}

}  // namespace network_port_detail

// Whether a link port means the network (a scheme of its own), well-formed or not: the rate means nothing to it.
inline bool names_network(std::string_view port) {
    port = network_port_detail::trimmed(port);
    return port.starts_with(rtu_over_tcp_scheme) || port.starts_with(modbus_tcp_scheme);
}

// The gateway a link port names; none for a serial path or a malformed address.
inline std::optional<NetworkPort> network_port(std::string_view port) {
    port = network_port_detail::trimmed(port);
    PortFraming framing = PortFraming::rtu_over_tcp;
    if (port.starts_with(rtu_over_tcp_scheme)) {
        port.remove_prefix(rtu_over_tcp_scheme.size());
    } else if (port.starts_with(modbus_tcp_scheme)) {
        port.remove_prefix(modbus_tcp_scheme.size());
        framing = PortFraming::modbus_tcp;
    } else {
        return std::nullopt;
    }
    auto out = network_port_detail::host_and_port(port);
    if (out) out->framing = framing;
    return out;
}

// What an engineer typed as a port (the port box, --port), as the library takes it: a serial path as typed, a
// gateway with its scheme; a bare HOST:PORT is RTU over TCP, or Modbus TCP on 502. Surrounding blanks go.
inline std::string link_port(std::string_view typed) {
    typed = network_port_detail::trimmed(typed);
    if (names_network(typed) || typed.starts_with('/')) return std::string(typed);
    const auto bare = network_port_detail::host_and_port(typed);
    if (!bare) return std::string(typed);
    const std::string_view scheme = bare->port == modbus_tcp_port ? modbus_tcp_scheme : rtu_over_tcp_scheme;
    return std::string(scheme) + std::string(typed);
}

// The link port naming `port`: tcp://HOST:PORT or modbus-tcp://HOST:PORT, an IPv6 host in brackets.
inline std::string network_port_text(const NetworkPort& port) {
    const bool v6 = port.host.find(':') != std::string::npos;
    std::string text(port.framing == PortFraming::modbus_tcp ? modbus_tcp_scheme : rtu_over_tcp_scheme);
    text += v6 ? "[" + port.host + "]" : port.host;
    return text + ":" + std::to_string(port.port);
}

// Where a server is told to listen, as typed: [HOST:]PORT or [IPV6]:PORT, port 0 for any free one, `default_host`
// when none is given. The framing is left to the caller.
inline std::optional<NetworkPort> listen_address(std::string_view typed, std::string_view default_host) {
    typed = network_port_detail::trimmed(typed);
    if (typed.find(':') == std::string_view::npos) {
        const auto port = network_port_detail::port_number(typed, 0);
        if (!port) return std::nullopt;
        return NetworkPort{PortFraming::rtu_over_tcp, std::string(default_host), *port};
    }
    return network_port_detail::host_and_port(typed, 0);
}

}  // namespace tamris
