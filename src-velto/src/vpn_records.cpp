/*
 * Turns the page's `config` argument into a VpnConfig, checks the texts in it before they reach
 * the daemon, and writes status, key pair and log records back as JSON. An object argument is
 * sorted by key and passed to read_vpn_config_entries, while an array is read by position; both
 * hand each field index to read_field, which calls a small typed reader. Reading stops at the
 * first error, and type errors name the value they met through describe_json_value.
 * check_vpn_config runs separately on a config that was already read. log_entries_to_json trims a
 * list to its newest entries by timestamp while keeping the input order.
 */
#include "vpn_records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "kalmir/base64.hpp"

namespace kalmir::vpn {

namespace {

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// std::to_chars without a precision gives the shortest text that reads back to the same double.
// 1.0 comes out as "1" and gets ".0" appended to become "1.0", while "1e+20" already holds an 'e'
// and is left as it is.
std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// For example, a string x where a u16 was wanted gives: invalid type: string "x", expected u16.
std::string invalid_type(const velto::Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// An unsigned integer of at most max; other numbers and other types are refused.
Expected<std::uint64_t, std::string> read_unsigned(const velto::Json& v, std::uint64_t max,
                                                   std::string_view expected) {
    // Integers are stored either as unsigned or as signed, so both kinds are accepted here. A
    // float is refused even when it is whole: 5.0 gives "invalid type: floating point `5.0`,
    // expected u16".
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max)
            return unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                              std::string(expected));
        return n;
    }
    // A negative signed value is refused before the cast to unsigned, so -1 cannot wrap to a huge
    // count. -1 gives "invalid value: integer `-1`, expected u32".
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0)
            return unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                              std::string(expected));
        auto u = static_cast<std::uint64_t>(n);
        if (u > max)
            return unexpected("invalid value: integer `" + std::to_string(u) + "`, expected " +
                              std::string(expected));
        return u;
    }
    return unexpected(invalid_type(v, expected));
}

Expected<std::string, std::string> read_string(const velto::Json& v) {
    if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Expected<std::vector<std::string>, std::string> read_string_list(const velto::Json& v) {
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s) return unexpected(std::move(s).error());
        out.push_back(std::move(*s));
    }
    return out;
}

Expected<SocketAddr, std::string> read_socket_addr(const velto::Json& v) {
    if (!v.is_string()) return unexpected(invalid_type(v, "socket address"));
    auto a = parse_socket_addr(v.get_ref<const std::string&>());
    // The syntax error does not repeat the text that failed to parse.
    if (!a) return unexpected(std::string("invalid socket address syntax"));
    return *a;
}

Expected<std::vector<IpAddr>, std::string> read_ip_list(const velto::Json& v) {
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    std::vector<IpAddr> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // Each element is checked in turn, and the first one that is not a string or does not
        // parse ends the read.
        if (!e.is_string()) return unexpected(invalid_type(e, "IP address"));
        auto ip = parse_ip_addr(e.get_ref<const std::string&>());
        if (!ip) return unexpected(std::string("invalid IP address syntax"));
        out.push_back(*ip);
    }
    return out;
}

Expected<std::uint16_t, std::string> read_u16(const velto::Json& v) {
    // 70000 gives "invalid value: integer `70000`, expected u16".
    auto n = read_unsigned(v, 65535, "u16");
    if (!n) return unexpected(std::move(n).error());
    return static_cast<std::uint16_t>(*n);
}

// The index in this table is the array position, the case in read_field and the slot in the seen
// table. The first eight fields are required.
constexpr std::array<std::string_view, 9> kConfigFields = {
    "private_key", "public_key", "preshared_key", "endpoint", "addresses",
    "allowed_ips", "dns",        "mtu",           "keepalive"};

// Reads field i of the configuration from v into cfg.
Expected<Ok, std::string> read_field(std::size_t i, const velto::Json& v, VpnConfig& cfg) {
    // Moves the error text of any reader's result into the Ok-typed result.
    auto fail = [](auto&& e) -> Expected<Ok, std::string> {
        return unexpected(std::move(e).error());
    };
    switch (i) {
        case 0: {
            auto r = read_string(v);
            if (!r) return fail(r);
            cfg.private_key = std::move(*r);
            break;
        }
        case 1: {
            auto r = read_string(v);
            if (!r) return fail(r);
            cfg.public_key = std::move(*r);
            break;
        }
        case 2: {
            auto r = read_string(v);
            if (!r) return fail(r);
            cfg.preshared_key = std::move(*r);
            break;
        }
        case 3: {
            auto r = read_socket_addr(v);
            if (!r) return fail(r);
            cfg.endpoint = *r;
            break;
        }
        case 4: {
            auto r = read_string_list(v);
            if (!r) return fail(r);
            cfg.addresses = std::move(*r);
            break;
        }
        case 5: {
            auto r = read_string_list(v);
            if (!r) return fail(r);
            cfg.allowed_ips = std::move(*r);
            break;
        }
        case 6: {
            auto r = read_ip_list(v);
            if (!r) return fail(r);
            cfg.dns = std::move(*r);
            break;
        }
        case 7: {
            auto r = read_u16(v);
            if (!r) return fail(r);
            cfg.mtu = *r;
            break;
        }
        case 8: {
            // keepalive is the only optional field, and null clears it rather than being an error.
            if (v.is_null()) {
                cfg.keepalive.reset();
            } else {
                auto r = read_u16(v);
                if (!r) return fail(r);
                cfg.keepalive = *r;
            }
            break;
        }
        default:
            break;
    }
    return Ok{};
}

}  // namespace

std::string describe_json_value(const velto::Json& v) {
    switch (v.type()) {
        case velto::Json::value_t::null:
            return "null";
        case velto::Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case velto::Json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case velto::Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case velto::Json::value_t::number_float:
            return "floating point `" + format_float(v.get<double>()) + "`";
        case velto::Json::value_t::string:
            return "string " + quote(v.get_ref<const std::string&>());
        case velto::Json::value_t::array:
            return "sequence";
        case velto::Json::value_t::object:
            return "map";
        case velto::Json::value_t::binary:
            return "byte array";
        case velto::Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

// Keys outside kConfigFields are skipped. A bad value is reported before any missing field,
// because the missing-field loop runs only after every entry has been read.
Expected<VpnConfig, std::string> read_vpn_config_entries(
    std::vector<std::pair<std::string_view, const velto::Json*>> entries) {
    VpnConfig cfg;
    std::array<bool, 9> seen{};
    for (const auto& [key, value] : entries) {
        auto it = std::find(kConfigFields.begin(), kConfigFields.end(), key);
        if (it == kConfigFields.end()) continue;
        auto i = static_cast<std::size_t>(it - kConfigFields.begin());
        if (seen[i]) return unexpected("duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        auto r = read_field(i, *value, cfg);
        if (!r) return unexpected(std::move(r).error());
    }
    // An absent keepalive keeps whatever a default-constructed VpnConfig holds.
    for (std::size_t i = 0; i < 8; ++i)  // keepalive may be left out
        if (!seen[i]) return unexpected("missing field `" + std::string(kConfigFields[i]) + "`");
    return cfg;
}

Expected<VpnConfig, std::string> read_vpn_config(const velto::Json& value) {
    // Sorting fixes which error is reported when several fields are bad: the first bad key in byte
    // order wins.
    if (value.is_object()) {
        std::vector<std::pair<std::string_view, const velto::Json*>> entries;
        entries.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            entries.emplace_back(it.key(), &it.value());
        // Byte order: std::string_view compares as unsigned chars.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return read_vpn_config_entries(std::move(entries));
    }
    if (value.is_array()) {
        VpnConfig cfg;
        std::size_t len = value.size();
        for (std::size_t i = 0; i < kConfigFields.size(); ++i) {
            // The length is checked only as each field is reached, so errors in earlier elements
            // come first. An array of seven good values reads fields 0 to 6 and then fails with
            // "invalid length 7, expected struct VpnConfig with 9 elements". In the array form
            // keepalive must be present, though it may be null.
            if (i >= len)
                return unexpected("invalid length " + std::to_string(len) +
                                  ", expected struct VpnConfig with 9 elements");
            auto r = read_field(i, value[i], cfg);
            if (!r) return unexpected(std::move(r).error());
        }
        // An array that is too long is refused only after all nine fields have been read
        // successfully.
        if (len > kConfigFields.size())
            return unexpected("invalid length " + std::to_string(len) +
                              ", expected fewer elements in array");
        return cfg;
    }
    return unexpected(invalid_type(value, "struct VpnConfig"));
}

bool is_cidr(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    const auto ip = parse_ip_addr(text.substr(0, slash));
    if (!ip) return false;
    const auto prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 3 || (prefix.size() > 1 && prefix[0] == '0'))
        return false;
    unsigned bits = 0;
    for (char c : prefix) {
        if (c < '0' || c > '9') return false;
        bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    return bits <= (ip->family == IpAddr::Family::V4 ? 32U : 128U);
}

bool is_wireguard_key(std::string_view text) {
    // 32 bytes take ceil(32/3) = 11 groups of four characters, which is 44.
    if (text.size() != 44) return false;  // 32 bytes, padded
    auto raw = base64_decode(text);
    return raw && raw->size() == 32;
}

// The checks run in a fixed order, keys first and then addresses before allowed_ips, and only the
// first failure is returned. endpoint and dns are not checked here because they were already
// parsed into address types while being read.
Expected<Ok, std::string> check_vpn_config(const VpnConfig& config) {
    auto bad = [](std::string_view field, const std::string& where, std::string_view expected) {
        return unexpected("invalid value in field `" + std::string(field) + "`" + where +
                          ": expected " + std::string(expected));
    };
    constexpr std::string_view KEY = "the Base64 text of a 32-byte key";
    if (!is_wireguard_key(config.private_key)) return bad("private_key", "", KEY);
    if (!is_wireguard_key(config.public_key)) return bad("public_key", "", KEY);
    if (!config.preshared_key.empty() && !is_wireguard_key(config.preshared_key))
        return bad("preshared_key", "", KEY);
    constexpr std::string_view CIDR = "an IP address with a prefix length, as 10.0.0.2/32";
    const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
        {"addresses", &config.addresses}, {"allowed_ips", &config.allowed_ips}};
    for (const auto& [field, list] : lists) {
        for (std::size_t i = 0; i < list->size(); ++i)
            if (!is_cidr((*list)[i])) return bad(field, " at entry " + std::to_string(i), CIDR);
    }
    return Ok{};
}

Expected<std::uint32_t, std::string> read_u32(const velto::Json& value) {
    auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return unexpected(std::move(n).error());
    return static_cast<std::uint32_t>(*n);
}

velto::Json write_packet_loss_ratio(std::optional<double> ratio) {
    // JSON has no NaN or infinity, so those values are written as null, just as a missing value
    // is.
    if (!ratio || !std::isfinite(*ratio)) return nullptr;
    return *ratio;
}

namespace {
// The return after the switch covers any value outside the listed enumerators.
const char* state_text(transport::ConnectionState::Kind kind) {
    using K = transport::ConnectionState::Kind;
    switch (kind) {
        case K::Disconnected:
            return "Disconnected";
        case K::Connecting:
            return "Connecting";
        case K::Handshaking:
            return "Handshaking";
        case K::Connected:
            return "Connected";
        case K::Reconnecting:
            return "Reconnecting";
        case K::Disconnecting:
            return "Disconnecting";
        case K::Error:
            return "Error";
    }
    return "Error";
}

// Writes a present value as itself and an absent one as null.
template <typename T>
velto::Json opt(const std::optional<T>& v) {
    if (!v) return nullptr;
    return *v;
}
}  // namespace

velto::Json status_to_json(const ConnectionStatus& s) {
    velto::Json j = velto::Json::object();
    j["state"] = state_text(s.state.kind);  // the error state's text travels in `error` only
    j["error"] = opt(s.error);
    j["connected_at"] = opt(s.connected_at);
    // The endpoint is written as address text rather than as its structure.
    j["endpoint"] =
        s.endpoint ? velto::Json(format_socket_addr(*s.endpoint)) : velto::Json(nullptr);
    j["last_handshake"] = opt(s.last_handshake);
    j["tx_bytes"] = opt(s.tx_bytes);
    j["rx_bytes"] = opt(s.rx_bytes);
    j["tx_bandwidth"] = opt(s.tx_bandwidth);
    j["rx_bandwidth"] = opt(s.rx_bandwidth);
    j["handshake_count"] = opt(s.handshake_count);
    j["time_since_last_handshake_secs"] = opt(s.time_since_last_handshake_secs);
    j["estimated_rtt_ms"] = opt(s.estimated_rtt_ms);
    j["packet_loss_ratio"] = write_packet_loss_ratio(s.packet_loss_ratio);
    j["connection_duration_secs"] = opt(s.connection_duration_secs);
    return j;
}

velto::Json keypair_to_json(const std::string& private_key, const std::string& public_key) {
    velto::Json j = velto::Json::object();
    j["private_key"] = private_key;
    j["public_key"] = public_key;
    return j;
}

velto::Json log_entry_to_json(const LogEntry& e) {
    velto::Json j = velto::Json::object();
    j["timestamp"] = e.timestamp;
    j["level"] = e.level;
    j["target"] = e.target;
    j["message"] = e.message;
    return j;
}

velto::Json log_entries_to_json(const std::vector<LogEntry>& entries, std::size_t limit) {
    velto::Json j = velto::Json::array();
    // With the default limit of SIZE_MAX this branch always returns the whole list.
    if (entries.size() <= limit) {
        for (const auto& e : entries) j.push_back(log_entry_to_json(e));
        return j;
    }
    // More than asked for: the newest limit entries, in the daemon's order.
    if (limit == 0) return j;
    // From here on, limit is at least 1 and smaller than the size, so the nth iterator below lies
    // inside stamps.
    std::vector<std::uint64_t> stamps;
    stamps.reserve(entries.size());
    for (const auto& e : entries) stamps.push_back(e.timestamp);
    auto nth = stamps.begin() + static_cast<std::ptrdiff_t>(limit - 1);
    // Ordering with greater places the limit-th largest stamp at nth. For stamps [5,9,7,9,3] with
    // limit 3 the cut is 7.
    std::nth_element(stamps.begin(), nth, stamps.end(), std::greater<>());
    const auto cut = *nth;
    // Continuing that example, two entries lie above the cut (the two 9s), which leaves room for
    // one entry stamped exactly 7.
    auto above = static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const LogEntry& e) { return e.timestamp > cut; }));
    std::size_t at_cut = limit - above;  // entries stamped exactly at the cut that still fit
    for (const auto& e : entries) {
        // The post-decrement is evaluated only while at_cut is still positive, so it passes as
        // true and uses up one slot. Among tied stamps the earliest in the list are kept, so
        // stamps [4,4,4] with limit 2 keep the first two. The example above writes 9, 7 and 9 in
        // their input order.
        if (e.timestamp > cut || (e.timestamp == cut && at_cut > 0 && at_cut--))
            j.push_back(log_entry_to_json(e));
    }
    return j;
}

}  // namespace kalmir::vpn
