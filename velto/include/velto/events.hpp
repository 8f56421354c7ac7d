#pragma once
// The event bus between native code and pages, and the core "event" plug-in on top of it.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.hpp"
#include "velto/plugin.hpp"

namespace velto {

// One call of a page's handler: runCallback(handler, message) in the web view.
struct EventDelivery {
    std::string webview_label;
    std::uint64_t handler = 0;
    Json message;            // {event, id, payload}
    std::uint64_t page = 0;  // EventBus::page of the label when the listener was chosen
};

class EventBus {
public:
    // Event names: letters, digits, '-', '/', ':' and '_'.
    static bool valid_name(std::string_view event);

    // target_label: the listener only hears emissions to every page or to that label; none
    // hears every emission. Returns the event id the page unlistens with.
    std::uint64_t listen(std::string event, std::string webview_label, std::uint64_t handler,
                         std::optional<std::string> target_label);
    bool unlisten(std::string_view event, std::uint64_t id);
    // A page that navigated away lost its handlers.
    void forget_webview(std::string_view webview_label);
    // The number of the page the label shows, counted up by forget_webview: a delivery
    // chosen for an earlier page is not for the one there now.
    [[nodiscard]] std::uint64_t page(std::string_view webview_label) const;

    // to_label empty: every listener; else the listeners of that page or aimed at that label.
    [[nodiscard]] std::vector<EventDelivery> deliveries(
        std::string_view event, const Json& payload,
        std::optional<std::string_view> to_label) const;

private:
    struct Listener {
        std::uint64_t id;
        std::string event;
        std::string webview_label;
        std::uint64_t handler;
        std::optional<std::string> target_label;
    };
    mutable std::mutex mu_;
    std::vector<Listener> listeners_;
    std::map<std::string, std::uint64_t, std::less<>> pages_;
    std::uint64_t next_id_ = 1;
};

using EventDeliverer = std::function<void(std::vector<EventDelivery>)>;

// "plugin:event|listen|unlisten|emit|emit_to" for the pages.
inline constexpr std::array<std::string_view, 4> kEventCommandNames{"emit", "emit_to", "listen",
                                                                    "unlisten"};
inline constexpr PluginCommands kEventCommands{kEventCommandNames, kEventCommandNames};
std::shared_ptr<Plugin> make_event_plugin(std::shared_ptr<EventBus> bus, EventDeliverer deliver);

}  // namespace velto
