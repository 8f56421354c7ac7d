#include "vpn_records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kalmir::vpn {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a dotted IPv4 address that fills the whole of text.
std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        std::size_t len = pos - start;
        if (len == 0 || value > 255) return std::nullopt;
        if (len > 1 && text[start] == '0') return std::nullopt;  // no octal-looking octets
        out[i] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

// Reads an IPv6 address (without brackets) that fills the whole of text.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
    std::array<std::uint16_t, 8> head{}, tail{};
    std::size_t n_head = 0, n_tail = 0;
    bool compressed = false;
    std::size_t pos = 0;

    if (text.substr(0, 2) == "::") {
        compressed = true;
        pos = 2;
        if (pos == text.size()) return std::array<std::uint8_t, 16>{};
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }

    for (;;) {
        std::size_t used = n_head + n_tail;
        // An embedded IPv4 tail takes the place of two groups.
        std::size_t next_sep = text.find(':', pos);
        std::string_view piece = text.substr(pos, next_sep == std::string_view::npos ? std::string_view::npos : next_sep - pos);
        if (next_sep == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            auto v4 = parse_v4(piece);
            if (!v4 || used + 2 > (compressed ? 7U : 8U)) return std::nullopt;
            auto& dst = compressed ? tail : head;
            auto& n = compressed ? n_tail : n_head;
            dst[n++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
            dst[n++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
            pos = text.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            int h = hex_value(c);
            if (h < 0) return std::nullopt;
            value = (value << 4) | static_cast<unsigned>(h);
        }
        if (used + 1 > (compressed ? 7U : 8U)) return std::nullopt;
        auto& dst = compressed ? tail : head;
        auto& n = compressed ? n_tail : n_head;
        dst[n++] = static_cast<std::uint16_t>(value);
        pos += piece.size();
        if (pos == text.size()) break;
        // pos is at a ':'
        if (text.substr(pos, 2) == "::") {
            if (compressed) return std::nullopt;
            compressed = true;
            pos += 2;
            if (pos == text.size()) break;
        } else {
            ++pos;
            if (pos == text.size()) return std::nullopt;  // trailing single ':'
        }
    }
    if (!compressed && n_head != 8) return std::nullopt;

    std::array<std::uint16_t, 8> all{};
    std::copy_n(head.begin(), n_head, all.begin());
    std::copy_n(tail.begin(), n_tail, all.begin() + static_cast<std::ptrdiff_t>(8 - n_tail));
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
    }
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string format_v4(const std::uint8_t* o) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
    return std::string(buf, static_cast<std::size_t>(n));
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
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

std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string invalid_type(const velto::Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// An unsigned integer of at most max; other numbers and other types are refused.
Expected<std::uint64_t, std::string> read_unsigned(const velto::Json& v, std::uint64_t max,
                                                   std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
        return n;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0) return unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
        auto u = static_cast<std::uint64_t>(n);
        if (u > max) return unexpected("invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(expected));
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
    if (!a) return unexpected(std::string("invalid socket address syntax"));
    return *a;
}

Expected<std::vector<IpAddr>, std::string> read_ip_list(const velto::Json& v) {
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    std::vector<IpAddr> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return unexpected(invalid_type(e, "IP address"));
        auto ip = parse_ip_addr(e.get_ref<const std::string&>());
        if (!ip) return unexpected(std::string("invalid IP address syntax"));
        out.push_back(*ip);
    }
    return out;
}

Expected<std::uint16_t, std::string> read_u16(const velto::Json& v) {
    auto n = read_unsigned(v, 65535, "u16");
    if (!n) return unexpected(std::move(n).error());
    return static_cast<std::uint16_t>(*n);
}

constexpr std::array<std::string_view, 9> kConfigFields = {
    "private_key", "public_key", "preshared_key", "endpoint", "addresses",
    "allowed_ips", "dns",        "mtu",           "keepalive"};

// Reads field i of the configuration from v into cfg.
Expected<Ok, std::string> read_field(std::size_t i, const velto::Json& v, VpnConfig& cfg) {
    auto fail = [](auto&& e) -> Expected<Ok, std::string> { return unexpected(std::move(e).error()); };
    switch (i) {
        case 0: { auto r = read_string(v); if (!r) return fail(r); cfg.private_key = std::move(*r); break; }
        case 1: { auto r = read_string(v); if (!r) return fail(r); cfg.public_key = std::move(*r); break; }
        case 2: { auto r = read_string(v); if (!r) return fail(r); cfg.preshared_key = std::move(*r); break; }
        case 3: { auto r = read_socket_addr(v); if (!r) return fail(r); cfg.endpoint = *r; break; }
        case 4: { auto r = read_string_list(v); if (!r) return fail(r); cfg.addresses = std::move(*r); break; }
        case 5: { auto r = read_string_list(v); if (!r) return fail(r); cfg.allowed_ips = std::move(*r); break; }
        case 6: { auto r = read_ip_list(v); if (!r) return fail(r); cfg.dns = std::move(*r); break; }
        case 7: { auto r = read_u16(v); if (!r) return fail(r); cfg.mtu = *r; break; }
        case 8: {
            if (v.is_null()) {
                cfg.keepalive.reset();
            } else {
                auto r = read_u16(v);
                if (!r) return fail(r);
                cfg.keepalive = *r;
            }
            break;
        }
        default: break;
    }
    return Ok{};
}

}  // namespace

std::optional<IpAddr> parse_ip_addr(std::string_view text) {
    if (auto v4 = parse_v4(text)) {
        IpAddr ip;
        ip.family = IpAddr::Family::V4;
        std::copy(v4->begin(), v4->end(), ip.octets.begin());
        return ip;
    }
    if (auto v6 = parse_v6(text)) {
        IpAddr ip;
        ip.family = IpAddr::Family::V6;
        ip.octets = *v6;
        return ip;
    }
    return std::nullopt;
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
    SocketAddr out;
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        auto v6 = parse_v6(text.substr(1, close - 1));
        auto port = parse_port(text.substr(close + 2));
        if (!v6 || !port) return std::nullopt;
        out.ip.family = IpAddr::Family::V6;
        out.ip.octets = *v6;
        out.port = *port;
        return out;
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto v4 = parse_v4(text.substr(0, colon));
    auto port = parse_port(text.substr(colon + 1));
    if (!v4 || !port) return std::nullopt;
    out.ip.family = IpAddr::Family::V4;
    std::copy(v4->begin(), v4->end(), out.ip.octets.begin());
    out.port = *port;
    return out;
}

std::string format_ip_addr(const IpAddr& ip) {
    const auto& o = ip.octets;
    if (ip.family == IpAddr::Family::V4) return format_v4(o.data());

    std::array<unsigned, 8> g{};
    for (std::size_t i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(o[2 * i]) << 8) | o[2 * i + 1];

    // ::ffff:a.b.c.d
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF)
        return "::ffff:" + format_v4(o.data() + 12);

    // The longest run of two or more zero groups (the first of equal runs) becomes "::".
    std::size_t best_start = 8, best_len = 0;
    for (std::size_t i = 0; i < 8;) {
        if (g[i] != 0) { ++i; continue; }
        std::size_t j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) { best_start = i; best_len = j - i; }
        i = j;
    }
    if (best_len < 2) best_start = 8;

    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        int n = std::snprintf(buf, sizeof buf, "%x", g[i]);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string format_socket_addr(const SocketAddr& addr) {
    std::string port = std::to_string(addr.port);
    if (addr.ip.family == IpAddr::Family::V4) return format_ip_addr(addr.ip) + ":" + port;
    return "[" + format_ip_addr(addr.ip) + "]:" + port;
}

std::string describe_json_value(const velto::Json& v) {
    switch (v.type()) {
        case velto::Json::value_t::null: return "null";
        case velto::Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case velto::Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case velto::Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case velto::Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
        case velto::Json::value_t::string: return "string " + quote(v.get_ref<const std::string&>());
        case velto::Json::value_t::array: return "sequence";
        case velto::Json::value_t::object: return "map";
        case velto::Json::value_t::binary: return "byte array";
        case velto::Json::value_t::discarded: break;
    }
    return "unknown value";
}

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
    for (std::size_t i = 0; i < 8; ++i)  // keepalive may be left out
        if (!seen[i]) return unexpected("missing field `" + std::string(kConfigFields[i]) + "`");
    return cfg;
}

Expected<VpnConfig, std::string> read_vpn_config(const velto::Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string_view, const velto::Json*>> entries;
        entries.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
        // Byte order: std::string_view compares as unsigned chars.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return read_vpn_config_entries(std::move(entries));
    }
    if (value.is_array()) {
        VpnConfig cfg;
        std::size_t len = value.size();
        for (std::size_t i = 0; i < kConfigFields.size(); ++i) {
            if (i >= len)
                return unexpected("invalid length " + std::to_string(len) + ", expected struct VpnConfig with 9 elements");
            auto r = read_field(i, value[i], cfg);
            if (!r) return unexpected(std::move(r).error());
        }
        if (len > kConfigFields.size())
            return unexpected("invalid length " + std::to_string(len) + ", expected fewer elements in array");
        return cfg;
    }
    return unexpected(invalid_type(value, "struct VpnConfig"));
}

Expected<std::uint32_t, std::string> read_u32(const velto::Json& value) {
    auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return unexpected(std::move(n).error());
    return static_cast<std::uint32_t>(*n);
}

velto::Json write_packet_loss_ratio(std::optional<double> ratio) {
    if (!ratio || !std::isfinite(*ratio)) return nullptr;
    return *ratio;
}

namespace {
const char* state_text(transport::ConnectionState::Kind kind) {
    using K = transport::ConnectionState::Kind;
    switch (kind) {
        case K::Disconnected: return "Disconnected";
        case K::Connecting: return "Connecting";
        case K::Handshaking: return "Handshaking";
        case K::Connected: return "Connected";
        case K::Reconnecting: return "Reconnecting";
        case K::Disconnecting: return "Disconnecting";
        case K::Error: return "Error";
    }
    return "Error";
}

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
    j["endpoint"] = s.endpoint ? velto::Json(format_socket_addr(*s.endpoint)) : velto::Json(nullptr);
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

velto::Json log_entries_to_json(const std::vector<LogEntry>& entries) {
    velto::Json j = velto::Json::array();
    for (const auto& e : entries) j.push_back(log_entry_to_json(e));
    return j;
}

}  // namespace kalmir::vpn
