/*
 * Converts between address texts and the IpAddr and SocketAddr records by hand, with no resolver.
 * parse_ip_addr tries the dotted IPv4 reader first and the IPv6 reader second. parse_socket_addr
 * picks the bracketed IPv6 form or the plain IPv4 form from the first character and splits off the
 * port. Formatting builds 16-bit groups from the octets and compresses the longest zero run.
 */
#include "kalmir/transport/address.hpp"

#include <algorithm>
#include <cstdio>

namespace kalmir::transport {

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
        // At most three digits are taken, so value stays below 1000; "1234.0.0.0" stops at 123 and
        // then fails because '4' is not a dot.
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        std::size_t len = pos - start;
        if (len == 0 || value > 255) return std::nullopt;
        if (len > 1 && text[start] == '0') return std::nullopt;  // no octal-looking octets
        out[i] = static_cast<std::uint8_t>(value);
    }
    // Trailing text, as in "1.2.3.4.5", is refused.
    if (pos != text.size()) return std::nullopt;
    return out;
}

// Reads an IPv6 address (without brackets) that fills the whole of text.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
    // head collects the groups before the "::" and tail the groups after it; only their total is
    // bounded.
    std::array<std::uint16_t, 8> head{}, tail{};
    std::size_t n_head = 0, n_tail = 0;
    bool compressed = false;
    std::size_t pos = 0;

    if (text.substr(0, 2) == "::") {
        compressed = true;
        pos = 2;
        // A bare "::" is the all-zero address.
        if (pos == text.size()) return std::array<std::uint8_t, 16>{};
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }

    for (;;) {
        std::size_t used = n_head + n_tail;
        // An embedded IPv4 tail takes the place of two groups.
        std::size_t next_sep = text.find(':', pos);
        std::string_view piece = text.substr(
            pos, next_sep == std::string_view::npos ? std::string_view::npos : next_sep - pos);
        if (next_sep == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            auto v4 = parse_v4(piece);
            // With "::", at most seven groups may be written, since it stands for one or more;
            // without it, eight are required.
            if (!v4 || used + 2 > (compressed ? 7U : 8U)) return std::nullopt;
            auto& dst = compressed ? tail : head;
            auto& n = compressed ? n_tail : n_head;
            dst[n++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
            dst[n++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
            pos = text.size();
            break;
        }
        // An empty piece comes from a third colon, as in "1:::2", and is refused here.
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
    // "::" stands for at least one zero group, also when it comes last ("1:2:3:4:5:6:7:8::").
    if (compressed && n_head + n_tail > 7) return std::nullopt;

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
        // Checked after each digit, so a long digit string cannot overflow value.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string format_v4(const std::uint8_t* o) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
    return std::string(buf, static_cast<std::size_t>(n));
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
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        // The text between the brackets; "[]:80" gives an empty text, which parse_v6 refuses.
        auto v6 = parse_v6(text.substr(1, close - 1));
        auto port = parse_port(text.substr(close + 2));
        if (!v6 || !port) return std::nullopt;
        out.ip.family = IpAddr::Family::V6;
        out.ip.octets = *v6;
        out.port = *port;
        return out;
    }
    // The last colon splits host from port, so an unbracketed IPv6 form such as "::1:80" reaches
    // parse_v4 as "::1" and is refused.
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
    for (std::size_t i = 0; i < 8; ++i)
        g[i] = (static_cast<unsigned>(o[2 * i]) << 8) | o[2 * i + 1];

    // ::ffff:a.b.c.d
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF)
        return "::ffff:" + format_v4(o.data() + 12);

    // The longest run of two or more zero groups (the first of equal runs) becomes "::".
    std::size_t best_start = 8, best_len = 0;
    for (std::size_t i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && g[j] == 0) ++j;
        // Example: 1:0:0:2:0:0:0:3 has a run of 2 at index 1 and a run of 3 at index 4; the longer
        // one wins, giving "1:0:0:2::3".
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    // A single zero group is printed as "0", not compressed.
    if (best_len < 2) best_start = 8;

    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            // Skips the rest of the run; the loop's ++i then moves past it.
            i += best_len - 1;
            continue;
        }
        // After "::" the string already ends in ':', so no separator is added.
        if (!out.empty() && out.back() != ':') out += ':';
        // "%x" gives lower-case digits without leading zeros; at most four digits fit in buf.
        int n = std::snprintf(buf, sizeof buf, "%x", g[i]);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string format_socket_addr(const SocketAddr& addr) {
    std::string port = std::to_string(addr.port);
    // IPv6 gets brackets so the port's colon is not read as part of the address, matching the '['
    // branch of parse_socket_addr.
    if (addr.ip.family == IpAddr::Family::V4) return format_ip_addr(addr.ip) + ":" + port;
    return "[" + format_ip_addr(addr.ip) + "]:" + port;
}

}  // namespace kalmir::transport
