#include "velto/bridge.hpp"

#include <array>
#include <exception>
#include <utility>

namespace velto {
namespace {

std::optional<Bytes> decode_base64(std::string_view in) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    while (!in.empty() && in.back() == '=') in.remove_suffix(1);
    Bytes out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFFu));
        }
    }
    if (bits >= 6) return std::nullopt;  // a lone sixth bit group is no valid length
    return out;
}

std::string not_found(std::string_view cmd) {
    return "Command " + std::string(cmd) + " not found";
}

}  // namespace

bool is_local_url(std::string_view url) {
    if (!url.starts_with(kLocalOrigin)) return false;
    auto rest = url.substr(kLocalOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<BridgeMessage> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("bridge message is not a JSON object");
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
        auto bytes = decode_base64(b->get_ref<const std::string&>());
        if (!bytes) return fail("bridge message with a malformed byte payload");
        m.body = std::move(*bytes);
    } else if (auto a = j.find("args"); a != j.end() && !a->is_null()) {
        m.body = std::move(*a);
    } else {
        m.body = Json::object();
    }
    return m;
}

Bridge::Bridge(const AccessControl* acl, InvokeHandler handler,
               std::vector<std::shared_ptr<Plugin>> plugins)
    : acl_(acl), handler_(std::move(handler)), plugins_(std::move(plugins)) {}

std::shared_ptr<Plugin> Bridge::plugin(std::string_view name) const {
    for (const auto& p : plugins_)
        if (p->name() == name) return p;
    return nullptr;
}

void Bridge::dispatch(std::string cmd, InvokeBody body, const InvokeResolver& resolver,
                      const std::string& window_label, bool local_origin) const {
    try {
        if (cmd.starts_with("plugin:")) {
            auto bar = cmd.find('|');
            if (bar == std::string::npos || bar == 7 || bar + 1 == cmd.size()) {
                resolver.reject_text(not_found(cmd));
                return;
            }
            static const AccessControl kNoGrants;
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
                                 decision.scope});
            return;
        }
        // The program's own commands drive the daemon: only its own page may call them.
        if (!local_origin) {
            resolver.reject_text("Command " + cmd + " not allowed from a remote origin");
            return;
        }
        Invoke call{cmd, std::move(body), resolver, window_label};
        if (!handler_ || !handler_(call)) resolver.reject_text(not_found(cmd));
    } catch (const std::exception& e) {
        resolver.reject_text(e.what());
    } catch (...) {
        resolver.reject_text("Command " + cmd + " failed");
    }
}

std::string callback_script(std::uint64_t id, const Json& value) {
    // ASCII-only JSON is a valid JavaScript expression.
    return "window.__VELTO_INTERNALS__&&window.__VELTO_INTERNALS__.runCallback(" +
           std::to_string(id) + "," + value.dump(-1, ' ', true, Json::error_handler_t::replace) +
           ")";
}

}  // namespace velto
