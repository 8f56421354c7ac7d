/*
 * Helpers shared by the plug-ins. Args wraps a call's JSON body and turns a missing or mistyped
 * key into an ArgError whose text names the key and the command. The other functions are small
 * independent conversions: wildcard matching, channel references, byte arrays, text repair,
 * environment lookups and the running program's own path.
 */
#include "common.hpp"

#include <cstdlib>
#include <limits>
#include <system_error>

#include "os_system.hpp"

namespace velto::plugins {

// A body that is not a JSON object, such as raw bytes or an array, becomes an empty object, so
// every key then reads as missing.
Args::Args(const PluginCall& call) : command_(call.command) {
    if (const auto* j = std::get_if<Json>(&call.body); j != nullptr && j->is_object())
        json_ = *j;
    else
        json_ = Json::object();
}

std::string Args::error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: " + std::string(reason);
}

// A key whose value is null counts as absent here, though get still finds it.
bool Args::has(std::string_view key) const {
    const auto* v = find(key);
    return v != nullptr && !v->is_null();
}

const Json* Args::find(std::string_view key) const {
    auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
}

// Throws when the key is absent; a null value is returned, and the typed getters then refuse it as
// the wrong type.
const Json& Args::get(std::string_view key) const {
    const auto* v = find(key);
    if (v == nullptr)
        throw ArgError{
            error(key, "command " + command_ + " missing required key " + std::string(key))};
    return *v;
}

std::string Args::string(std::string_view key) const {
    const auto& v = get(key);
    if (!v.is_string()) throw ArgError{error(key, "expected a string")};
    return v.get<std::string>();
}

// Absent or null gives nullopt; a present value that is not a string still throws.
std::optional<std::string> Args::opt_string(std::string_view key) const {
    if (!has(key)) return std::nullopt;
    return string(key);
}

std::int64_t Args::integer(std::string_view key) const {
    const auto& v = get(key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // An unsigned value is taken only up to the largest int64_t; a larger one throws rather than
    // wrapping to a negative number.
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    throw ArgError{error(key, "expected an integer")};
}

std::uint64_t Args::unsigned_int(std::string_view key) const {
    const auto& v = get(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A negative value throws rather than wrapping to a large unsigned one.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    throw ArgError{error(key, "expected a non-negative integer")};
}

std::uint32_t Args::rid(std::string_view key) const {
    auto v = unsigned_int(key);
    // Resource ids are 32-bit: 4294967296 throws while 4294967295 passes.
    if (v > std::numeric_limits<std::uint32_t>::max()) throw ArgError{error(key, "out of range")};
    return static_cast<std::uint32_t>(v);
}

bool Args::boolean(std::string_view key, bool fallback) const {
    // Absent or null gives the fallback; a value of another type throws.
    if (!has(key)) return fallback;
    const auto& v = get(key);
    if (!v.is_boolean()) throw ArgError{error(key, "expected a boolean")};
    return v.get<bool>();
}

// Only "*" is special and matches any run of characters, the empty one included; every other
// character, "?" among them, matches only itself. Example: "a*c" on "abxc" matches "a", then the
// star widens past "b" and "x" until "c" matches the last character.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one backtrack point.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::optional<std::uint64_t> parse_channel(const Json& value) {
    static constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    // The prefix must be followed by at least one character, and the loop below accepts only
    // decimal digits.
    if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = prefix.size(); i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Refuses before multiplying whenever id * 10 + 9 could pass the largest uint64_t, which
        // also refuses 18446744073709551610 to 18446744073709551615 even though they fit.
        if (id > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return id;
}

std::optional<Channel> Channel::of(const AppHandle& app, const PluginCall& call,
                                   const Json& value) {
    auto id = parse_channel(value);
    if (!id) return std::nullopt;
    // The channel answers to the window and document the call came from.
    return Channel{app, call.window_label, call.document, *id};
}

std::optional<Bytes> bytes_from_json(const Json& value) {
    // A string is taken byte for byte.
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return Bytes(s.begin(), s.end());
    }
    if (!value.is_array()) return std::nullopt;
    Bytes out;
    out.reserve(value.size());
    for (const auto& b : value) {
        if (!b.is_number_unsigned() && !b.is_number_integer()) return std::nullopt;
        auto n = b.get<std::int64_t>();
        // Each element must be a whole number from 0 to 255: [72, 256] gives nullopt.
        if (n < 0 || n > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

Json bytes_to_json(const Bytes& bytes) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(bytes.size());
    for (auto b : bytes) out.push_back(b);
    return out;
}

velto::ResourceTable& resources(const AppHandle& app) {
    if (auto* b = app.backend()) return b->resources();
    // Without a backend, a single static table created on first use is returned to every caller.
    static velto::ResourceTable table;
    return table;
}

std::string system_arch() {
    auto kernel = kernel_facts();
    if (!kernel) return "unknown";
    const std::string& m = kernel->machine;
    if (m == "amd64") return "x86_64";
    if (m == "arm64") return "aarch64";
    // Maps kernel machine names onto one spelling each: amd64 gives x86_64 and armv7l gives armv7;
    // other names pass unchanged, and unreadable kernel facts give "unknown".
    if (m == "i386" || m == "i486" || m == "i586") return "i686";
    if (m.rfind("armv7", 0) == 0) return "armv7";
    return m;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The leading byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 to 0xFF gives 0, which is always invalid.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Refuse overlong forms, surrogates and values past U+10FFFF.
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            static constexpr std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is replaced at a time, so a broken three-byte sequence can yield
            // several replacement characters.
            ++i;
        }
    }
    return out;
}

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    // A variable set but empty counts as unset.
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// A link to a file that has since been unlinked reads back with " (deleted)" appended, as the
// kernel writes for /proc links. Example: "/opt/app/kalmir (deleted)" gives /opt/app/kalmir when a
// regular file is there now.
std::optional<std::filesystem::path> program_file(const std::string& text,
                                                  const std::filesystem::path& link) {
    static constexpr std::string_view kDeleted = " (deleted)";
    if (!text.ends_with(kDeleted)) return text;
    std::error_code ec;
    // A program whose name really ends so.
    if (std::filesystem::equivalent(text, link, ec)) return text;
    std::filesystem::path replaced = text.substr(0, text.size() - kDeleted.size());
    if (std::filesystem::is_regular_file(replaced, ec)) return replaced;
    return std::nullopt;
}

std::optional<std::filesystem::path> program_path(std::string& error,
                                                  const std::filesystem::path& link) {
    std::error_code ec;
    // Read each time: an update may have replaced the file since the program started.
    auto text = std::filesystem::read_symlink(link, ec).string();
    if (ec) {
        error = "cannot read " + link.string() + ": " + ec.message();
        return std::nullopt;
    }
    auto path = program_file(text, link);
    // error is set only when no path is found.
    if (!path) error = "the program file " + text + " is gone";
    return path;
}

}  // namespace velto::plugins
