#pragma once
// The command bridge: routes each call of the page to the program's dispatcher or to a
// plug-in, after the permission check. Platform-neutral; the backend carries the messages.
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Bounds on a posted message; deeper or larger ones are refused before anything is built.
inline constexpr std::size_t kBridgeMaxDepth = 128;
inline constexpr std::size_t kBridgeMaxBytes = std::size_t{64} << 20;

// The callback ids of a message that cannot be read whole (bad arguments, a lone surrogate
// escape, nesting too deep), read at its top level without reading the rest, so that its
// caller still gets an answer.
struct CallbackIds {
    std::uint64_t callback = 0;
    std::uint64_t error = 0;
};
std::optional<CallbackIds> read_callback_ids(std::string_view text);

// The text of a JSON string literal (quotes included) as the script engine writes it, with a
// lone UTF-16 surrogate kept as its three-byte form, which is not UTF-8 and so refused by the
// reader: the text of a posted message whose UTF-8 form the engine cut short at such a
// surrogate. Nullopt when literal is not one JSON string.
std::optional<std::string> text_of_script_string(std::string_view literal);

class Bridge {
public:
    Bridge(const AccessControl* acl, InvokeHandler handler,
           std::vector<std::shared_ptr<Plugin>> plugins);

    // Reads one message the page posted and dispatches it; answer_to(callback, error) makes
    // the resolver for its ids. A message that cannot be read is answered with the reason
    // when its ids can be read, else dropped (there is nobody to answer). document: the
    // number of the window's document that posted it, handed to plug-ins with the call.
    using AnswerTo = std::function<InvokeResolver(std::uint64_t callback, std::uint64_t error)>;
    void receive(std::string_view text, const AnswerTo& answer_to, const std::string& window_label,
                 bool local_origin, std::uint64_t document = 0) const;

    // Answers through resolver exactly once, at once or later, from any thread.
    void dispatch(std::string cmd, InvokeBody body, const InvokeResolver& resolver,
                  const std::string& window_label, bool local_origin,
                  std::uint64_t document = 0) const;

    [[nodiscard]] const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }
    [[nodiscard]] std::shared_ptr<Plugin> plugin(std::string_view name) const;

    // The document-start script of a window's pages: the bridge globals, then every
    // plug-in's init script (those only in pages the program serves itself). post is the
    // backend's JavaScript function that carries one message text to the shell.
    [[nodiscard]] std::string init_script(std::string_view window_label,
                                          std::string_view post) const;

private:
    const AccessControl* acl_;
    InvokeHandler handler_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
};

// JavaScript that calls the page's callback id with value (for evaluation in the page).
std::string callback_script(std::uint64_t id, const Json& value);

}  // namespace velto
