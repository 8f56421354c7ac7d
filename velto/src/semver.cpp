/*
 * Parses, orders and prints semantic versions. parse_semver peels off the build part, then the
 * pre-release part, and then needs exactly three numeric core fields. compare_semver orders by the
 * three numbers and then by pre-release identifiers, ignoring build.
 */
#include "velto/semver.hpp"

#include <charconv>
#include <vector>

namespace velto {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Leading zeros are refused ("01" is, "0" is not), and a value too large for 64 bits makes
    // from_chars fail, so it is refused too.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always returns at least one piece, empty ones included: "a..b" gives "a", "", "b", and "" gives
// one empty piece, which the is_ident checks then reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) return out;
        start = pos + 1;
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part is cut first so that a '-' inside it is not taken for the pre-release mark:
    // "1.0.0-rc.1+exp-2" gives build "exp-2" and pre "rc.1".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!is_ident(part)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        for (auto part : split(pre, '.')) {
            if (!is_ident(part)) return std::nullopt;
            // Numeric pre-release identifiers may not have leading zeros, but alphanumeric ones
            // such as "0a" may.
            if (is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        }
        v.pre = std::string(pre);
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without a pre-release ranks above one with it: with a empty and b not, cmp(true,
    // false) gives 1, and both empty gives 0.
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    auto pa = split(a.pre, '.'), pb = split(b.pre, '.');
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
        if (na && nb) {
            // Compare numerically without overflow: longer is larger, then lexically.
            if (int c = cmp(pa[i].size(), pb[i].size())) return c;
            if (int c = pa[i].compare(pb[i])) return c < 0 ? -1 : 1;
        } else if (na != nb) {
            // A numeric identifier ranks below an alphanumeric one.
            return na ? -1 : 1;
        } else if (int c = pa[i].compare(pb[i])) {
            return c < 0 ? -1 : 1;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher, so "alpha" < "alpha.1".
    return cmp(pa.size(), pb.size());
}

std::string to_string(const SemVer& v) {
    std::string s =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) s += "-" + v.pre;
    if (!v.build.empty()) s += "+" + v.build;
    return s;
}

}  // namespace velto
