#pragma once
// The command bridge: routes each call of the page to the program's dispatcher or to a
// plug-in, after the permission check. Platform-neutral; the backend carries the messages.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/acl.hpp"
#include "velto/invoke.hpp"
#include "velto/plugin.hpp"

namespace velto {

// The custom scheme the embedded page is served from, and its one origin.
inline constexpr std::string_view kScheme = "velto";
inline constexpr std::string_view kLocalOrigin = "velto://localhost";

// True for an address of the page the program serves itself.
bool is_local_url(std::string_view url);

// One call as the page's script posts it:
// {"cmd": NAME, "callback": ID, "error": ID, "args": {...}} or with "bytes": BASE64 instead
// of "args" for a raw payload.
struct BridgeMessage {
    std::string cmd;
    std::uint64_t callback = 0;
    std::uint64_t error = 0;
    InvokeBody body;
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string* error);

class Bridge {
public:
    Bridge(const AccessControl* acl, InvokeHandler handler,
           std::vector<std::shared_ptr<Plugin>> plugins);

    // Answers through resolver exactly once, at once or later, from any thread.
    void dispatch(std::string cmd, InvokeBody body, const InvokeResolver& resolver,
                  const std::string& window_label, bool local_origin) const;

    [[nodiscard]] const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }
    [[nodiscard]] std::shared_ptr<Plugin> plugin(std::string_view name) const;

    // The document-start script of a window's pages: the bridge globals, then every
    // plug-in's init script (those only in pages the program serves itself).
    [[nodiscard]] std::string init_script(std::string_view window_label) const;

private:
    const AccessControl* acl_;
    InvokeHandler handler_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
};

// JavaScript that calls the page's callback id with value (for evaluation in the page).
std::string callback_script(std::uint64_t id, const Json& value);

}  // namespace velto
