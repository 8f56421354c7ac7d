#pragma once
// The records the page and the native side exchange: the tunnel configuration read from a
// command argument, and the status, key pair and log records written back as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalmir/transport/address.hpp"
#include "kalmir/transport/expected.hpp"
#include "kalmir/transport/protocol.hpp"
#include "velto/json.hpp"

namespace kalmir::vpn {

using transport::ConnectionStatus;
using transport::IpAddr;
using transport::LogEntry;
using transport::SocketAddr;
using transport::VpnConfig;

// Address texts, shared with the daemon side.
using transport::format_ip_addr;
using transport::format_socket_addr;
using transport::parse_ip_addr;
using transport::parse_socket_addr;

// How the JSON reader names a value it did not expect: "null", "string \"x\"",
// "integer `-1`", "floating point `1.5`", "boolean `true`", "sequence", "map".
std::string describe_json_value(const velto::Json& value);

// The `config` argument: an object (keys in ascending byte order, unknown keys skipped) or an
// array of the nine values in field order. The error is the reader's text, without the
// dispatcher's "invalid args" prefix.
Expected<VpnConfig, std::string> read_vpn_config(const velto::Json& value);
// The same from the entries of an object in the order given; a key met twice is an error.
// read_vpn_config sorts the entries first. A parsed Json object cannot carry a key twice, so
// only callers that see the raw entries can meet that error.
Expected<VpnConfig, std::string> read_vpn_config_entries(
    std::vector<std::pair<std::string_view, const velto::Json*>> entries);

// What may reach the daemon, checked before it is sent: the three keys as the Base64 text of
// 32 bytes (the preshared key may also be empty), every address and allowed IP as an address
// with a prefix length. The texts end up in a configuration the privileged daemon applies, so
// nothing else (no line break, no separator, no trailing text) gets through. The error names
// the field, never the value: keys are secrets.
Expected<Ok, std::string> check_vpn_config(const VpnConfig& config);
// "a.b.c.d/n" with n up to 32, or an IPv6 address, "/" and n up to 128; n in plain decimal.
bool is_cidr(std::string_view text);
// The padded Base64 text of exactly 32 bytes.
bool is_wireguard_key(std::string_view text);

// The `count` argument: an integer from 0 to 4294967295.
Expected<std::uint32_t, std::string> read_u32(const velto::Json& value);

// null for absent or non-finite values, else the number (written in shortest round-trip form).
velto::Json write_packet_loss_ratio(std::optional<double> ratio);
// The 14 keys of a status in wire order, absent values as null, the state as its name alone.
// The answer of vpn_get_status and the payload of "vpn-status-sync".
velto::Json status_to_json(const ConnectionStatus& status);
velto::Json keypair_to_json(const std::string& private_key, const std::string& public_key);
velto::Json log_entry_to_json(const LogEntry& entry);
// At most limit entries: when there are more, the newest limit of them, in the given order.
velto::Json log_entries_to_json(const std::vector<LogEntry>& entries, std::size_t limit = SIZE_MAX);

}  // namespace kalmir::vpn
