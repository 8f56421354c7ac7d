#pragma once
// Address texts. Parsing accepts exactly the standard forms: dotted IPv4 (no leading zeros in
// an octet), IPv6 with at most one "::" and an optional dotted tail, and for socket addresses
// "a.b.c.d:port" or "[v6]:port". No host names, no scope ids.
#include <optional>
#include <string>
#include <string_view>

#include "kalmir/transport/protocol.hpp"

namespace kalmir::transport {

std::optional<IpAddr> parse_ip_addr(std::string_view text);
std::optional<SocketAddr> parse_socket_addr(std::string_view text);
// IPv4 dotted; IPv6 in RFC 5952 form (IPv4-mapped addresses as ::ffff:a.b.c.d).
std::string format_ip_addr(const IpAddr& ip);
// "a.b.c.d:port" or "[v6]:port".
std::string format_socket_addr(const SocketAddr& addr);

}  // namespace kalmir::transport
