/*
 * Turns text messages posted by a web page into command calls and routes them. receive parses a
 * message with parse_bridge_message. When that fails, it still tries read_callback_ids with the
 * lenient Scanner, so the page's pending call gets a rejection instead of silence. dispatch sends
 * "plugin:<name>|<command>" names through the access check to the matching Plugin, and every other
 * name, from the local origin only, to the invoke handler; any exception becomes a rejection.
 * callback_script builds the script that carries an answer back to the page, and
 * text_of_script_string decodes a JSON-style string literal back into UTF-8 text.
 */
#include "velto/bridge.hpp"

#include <cstdint>
#include <exception>
#include <utility>

#include "kalmir/base64.hpp"
#include "velto/json_reader.hpp"

namespace velto {
namespace {

// Just enough of a JSON lexer to find the top-level members of a message that the full
// reader refused; nothing nested is looked into, and nothing recurses.
struct Scanner {
    // The scanned text must outlive the Scanner, since string() hands out views into it.
    std::string_view s;
    // Read position: each method advances it past what it consumed and leaves it where it stopped
    // on failure.
    std::size_t i = 0;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool eat(char c) {
        ws();
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    }
    // A string token as written (escapes left as they are).
    bool string(std::string_view* raw) {
        ws();
        if (i >= s.size() || s[i] != '"') return false;
        // The token starts after the opening quote; a backslash skips itself and the next byte, so
        // the escaped quote in "a\"b" does not end it.
        const std::size_t start = ++i;
        while (i < s.size()) {
            if (s[i] == '\\') {
                i += 2;
            } else if (s[i] == '"') {
                if (raw) *raw = s.substr(start, i - start);
                ++i;
                return true;
            } else {
                ++i;
            }
        }
        // Reaching the end without a closing quote fails.
        return false;
    }
    // Reads a JSON unsigned integer that must fit in 64 bits.
    std::optional<std::uint64_t> unsigned_number() {
        ws();
        const std::size_t start = i;
        std::uint64_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            auto d = static_cast<std::uint64_t>(s[i] - '0');
            // Overflow is checked before multiplying: at v = 1844674407370955161 and d = 6,
            // (UINT64_MAX - 6) / 10 is 1844674407370955160, so v exceeds it and the read fails.
            if (v > (UINT64_MAX - d) / 10) return std::nullopt;
            v = v * 10 + d;
            ++i;
        }
        // No digits (a leading '-' included) fails, and so does a leading zero as in "07", as in
        // JSON.
        if (i == start || (s[start] == '0' && i - start > 1)) return std::nullopt;
        // The number must end at a delimiter or the end of text, so "1.5" or "1e3" fail instead of
        // reading as 1.
        if (i < s.size() && std::string_view(",} \t\r\n").find(s[i]) == std::string_view::npos)
            return std::nullopt;
        return v;
    }
    // Skips one value of any kind without validating it; used for members other than the two ids.
    bool skip_value() {
        ws();
        if (i >= s.size()) return false;
        if (s[i] == '"') return string(nullptr);
        // Numbers, true, false and null run up to the next delimiter; an empty run fails.
        if (s[i] != '{' && s[i] != '[') {
            const std::size_t start = i;
            while (i < s.size() &&
                   std::string_view(",}] \t\r\n").find(s[i]) == std::string_view::npos)
                ++i;
            return i > start;
        }
        // Containers are matched by counting brackets of either kind; strings are skipped whole so
        // brackets inside them are not counted.
        std::size_t depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                if (!string(nullptr)) return false;
                continue;
            }
            ++i;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }
};

// The same text serves for unknown plugins, malformed plugin names and unhandled commands.
std::string not_found(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

// The three-byte form of a UTF-16 surrogate (0xED 0xA0..0xBF): never in UTF-8.
bool has_encoded_surrogate(std::string_view text) {
    // Each 0xED byte is checked against the byte after it; only that byte's top three bits matter,
    // so 0xA0..0xBF hit and 0x80..0x9F, which encode ordinary characters, do not.
    for (auto at = text.find('\xED'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('\xED', at + 1))
        if ((static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0) return true;
    return false;
}

// Encodes cp with no range check, so a surrogate value yields its three-byte form. Example: 0xE9
// gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads exactly four hex digits of either case starting at at; fewer left or any other character
// gives nullopt.
std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = s[k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
}

}  // namespace

// Accepts kLocalOrigin exactly or followed by a path, query or fragment; text that merely
// continues the host, such as the origin plus "x", is refused.
bool is_local_url(std::string_view url) {
    if (!url.starts_with(kLocalOrigin)) return false;
    auto rest = url.substr(kLocalOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Requires an object with a string "cmd" and unsigned "callback" and "error" ids, read under depth
// and size limits. The body is the base64-decoded "bytes" when present, which takes precedence
// over "args". Otherwise it is "args" unless that is absent or null, and an empty object then. On
// failure *error, when given, gets the reason.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<BridgeMessage> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::string why;
    auto read = read_json(text, &why, {kBridgeMaxDepth, kBridgeMaxBytes});
    // Checked only after the reader refused, to give that refusal a clearer reason.
    if (!read && has_encoded_surrogate(text))
        return fail("bridge message refused: a lone UTF-16 surrogate in the text");
    if (!read) return fail("bridge message refused: " + why);
    Json& j = *read;
    if (!j.is_object()) return fail("bridge message is not a JSON object");
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string()) return fail("bridge message without a command name");
    auto cb = j.find("callback");
    auto er = j.find("error");
    if (cb == j.end() || !cb->is_number_unsigned() || er == j.end() || !er->is_number_unsigned())
        return fail("bridge message without callback ids");
    BridgeMessage m;
    m.cmd = cmd->get<std::string>();
    m.callback = cb->get<std::uint64_t>();
    m.error = er->get<std::uint64_t>();
    if (auto b = j.find("bytes"); b != j.end()) {
        if (!b->is_string()) return fail("bridge message with a malformed byte payload");
        auto bytes = kalmir::base64_decode(b->get_ref<const std::string&>());
        if (!bytes) return fail("bridge message with a malformed byte payload");
        m.body = std::move(*bytes);
    } else if (auto a = j.find("args"); a != j.end() && !a->is_null()) {
        m.body = std::move(*a);
    } else {
        m.body = Json::object();
    }
    return m;
}

// Scans top-level members until the first one it cannot read; ids found before that point still
// count. Both ids must be valid unsigned numbers, and a later duplicate overwrites an earlier one.
std::optional<CallbackIds> read_callback_ids(std::string_view text) {
    Scanner sc{text};
    if (!sc.eat('{')) return std::nullopt;
    std::optional<std::uint64_t> ok, err;
    for (;;) {
        std::string_view key;
        if (!sc.string(&key) || !sc.eat(':')) break;
        if (key == "callback" || key == "error") {
            auto v = sc.unsigned_number();
            if (!v) break;
            (key == "callback" ? ok : err) = v;
        } else if (!sc.skip_value()) {
            break;
        }
        if (!sc.eat(',')) break;
    }
    if (!ok || !err) return std::nullopt;
    return CallbackIds{*ok, *err};
}

// Accepts only a double-quoted literal with no unescaped quote inside and only JSON escapes, and
// returns the text as UTF-8.
std::optional<std::string> text_of_script_string(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    const std::string_view s = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return std::nullopt;
        const char e = s[i + 1];
        i += 2;
        switch (e) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case '/':
                out += '/';
                continue;
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                return std::nullopt;
        }
        auto unit = hex4(s, i);
        if (!unit) return std::nullopt;
        i += 4;
        // A pair makes one character; a surrogate alone is written as it is.
        if (*unit >= 0xD800 && *unit < 0xDC00 && i + 1 < s.size() && s[i] == '\\' &&
            s[i + 1] == 'u') {
            auto low = hex4(s, i + 2);
            if (low && *low >= 0xDC00 && *low < 0xE000) {
                append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
                i += 6;
                continue;
            }
        }
        // A high surrogate without a valid low one, or a lone low one, is appended in its
        // three-byte form. When the low check fails, i is left unchanged, so the following escape
        // is decoded on its own.
        append_utf8(out, *unit);
    }
    return out;
}

// acl may be null; dispatch then checks against an AccessControl with no grants.
Bridge::Bridge(const AccessControl* acl, InvokeHandler handler,
               std::vector<std::shared_ptr<Plugin>> plugins)
    : acl_(acl), handler_(std::move(handler)), plugins_(std::move(plugins)) {}

// Linear search; when names repeat, the first plugin with the name wins.
std::shared_ptr<Plugin> Bridge::plugin(std::string_view name) const {
    for (const auto& p : plugins_)
        if (p->name() == name) return p;
    return nullptr;
}

void Bridge::receive(std::string_view text, const AnswerTo& answer_to,
                     const std::string& window_label, bool local_origin,
                     std::uint64_t document) const {
    std::string why;
    auto msg = parse_bridge_message(text, &why);
    if (!msg) {
        // When parsing failed but both ids can still be read, the page's pending call is rejected
        // with the parse reason; otherwise the message is dropped unanswered.
        if (auto ids = read_callback_ids(text))
            answer_to(ids->callback, ids->error).reject_text(why);
        return;
    }
    dispatch(std::move(msg->cmd), std::move(msg->body), answer_to(msg->callback, msg->error),
             window_label, local_origin, document);
}

void Bridge::dispatch(std::string cmd, InvokeBody body, const InvokeResolver& resolver,
                      const std::string& window_label, bool local_origin,
                      std::uint64_t document) const {
    try {
        // For "plugin:event|listen", bar is 12, the plugin name is cmd[7..12) = "event" and the
        // plugin gets "listen". bar == 7 means an empty plugin name; bar at the end means an empty
        // command.
        if (cmd.starts_with("plugin:")) {
            auto bar = cmd.find('|');
            if (bar == std::string::npos || bar == 7 || bar + 1 == cmd.size()) {
                resolver.reject_text(not_found(cmd));
                return;
            }
            static const AccessControl kNoGrants;
            // The access check runs before the plugin lookup, so a denied call to an unknown
            // plugin is reported as not allowed.
            auto decision = check_access(acl_ ? *acl_ : kNoGrants, cmd, window_label, local_origin);
            if (!decision.allowed) {
                resolver.reject_text(decision.refusal.empty() ? cmd + " not allowed"
                                                              : decision.refusal);
                return;
            }
            auto p = plugin(std::string_view(cmd).substr(7, bar - 7));
            if (!p) {
                resolver.reject_text(not_found(cmd));
                return;
            }
            p->handle(PluginCall{cmd.substr(bar + 1), std::move(body), resolver, window_label,
                                 decision.scope, document});
            return;
        }
        // The program's own commands drive the daemon: only its own page may call them.
        if (!local_origin) {
            resolver.reject_text("Command " + cmd + " not allowed from a remote origin");
            return;
        }
        Invoke call{cmd, std::move(body), resolver, window_label};
        // A missing handler, or one that returns false, means the command is unknown.
        if (!handler_ || !handler_(call)) resolver.reject_text(not_found(cmd));
    } catch (const std::exception& e) {
        resolver.reject_text(e.what());
    } catch (...) {
        resolver.reject_text("Command " + cmd + " failed");
    }
}

std::string callback_script(std::uint64_t id, const Json& value) {
    // Exactly "path.to.function(<JSON>)": the engine reads a script of that shape as data and
    // makes the call without parsing and compiling it, which is most of an answer's cost.
    // ASCII-only JSON is also a valid JavaScript expression, should it be compiled after all.
    return "window.__VELTO_INTERNALS__.answer([" + std::to_string(id) + "," +
           value.dump(-1, ' ', true, Json::error_handler_t::replace) + "])";
}

}  // namespace velto
