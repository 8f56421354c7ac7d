/*
 * Keeps the event listeners that web pages register and works out who receives an emitted event;
 * EventPlugin exposes this to pages as the "event" plugin. Listeners and per-page counters live in
 * EventBus under one mutex. deliveries returns ready messages, and the plugin hands them to its
 * EventDeliverer to send. forget_webview drops a page's listeners and raises that page's counter,
 * which deliveries stamps on each message.
 */
#include "velto/events.hpp"

#include <algorithm>
#include <utility>

namespace velto {

// Non-empty and only ASCII letters, digits, '-', '/', ':' and '_': "app:ready" passes, "a b"
// fails.
bool EventBus::valid_name(std::string_view event) {
    if (event.empty()) return false;
    return std::all_of(event.begin(), event.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// Ids come from next_id_ and rise by one per call whatever the event, so an id is unique across
// events.
std::uint64_t EventBus::listen(std::string event, std::string webview_label, std::uint64_t handler,
                               std::optional<std::string> target_label) {
    std::lock_guard lock(mu_);
    auto id = next_id_++;
    listeners_.push_back(
        {id, std::move(event), std::move(webview_label), handler, std::move(target_label)});
    return id;
}

// Both id and event must match, so an id given with the wrong event name removes nothing.
bool EventBus::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto n = std::erase_if(listeners_,
                           [&](const Listener& l) { return l.id == id && l.event == event; });
    return n > 0;
}

// The counter becomes 1 on the first call for a label and rises by one on each later call; a label
// never forgotten reads as 0 in page and deliveries.
void EventBus::forget_webview(std::string_view webview_label) {
    std::lock_guard lock(mu_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
    auto it = pages_.find(webview_label);
    if (it == pages_.end())
        pages_.emplace(std::string(webview_label), 1);
    else
        ++it->second;
}

std::uint64_t EventBus::page(std::string_view webview_label) const {
    std::lock_guard lock(mu_);
    auto it = pages_.find(webview_label);
    return it == pages_.end() ? 0 : it->second;
}

// Without to_label, every listener of the event is included; with one, a listener matches by its
// own webview label or its target label. Each message holds the event, the listener's id and the
// payload, and is paired with the page counter of the listener's webview.
std::vector<EventDelivery> EventBus::deliveries(std::string_view event, const Json& payload,
                                                std::optional<std::string_view> to_label) const {
    std::vector<EventDelivery> out;
    std::lock_guard lock(mu_);
    for (const auto& l : listeners_) {
        if (l.event != event) continue;
        if (to_label) {
            bool hit =
                l.webview_label == *to_label || (l.target_label && *l.target_label == *to_label);
            if (!hit) continue;
        }
        Json msg = Json::object();
        msg["event"] = l.event;
        msg["id"] = l.id;
        msg["payload"] = payload;
        auto page = pages_.find(l.webview_label);
        out.push_back(
            {l.webview_label, l.handler, std::move(msg), page == pages_.end() ? 0 : page->second});
    }
    return out;
}

namespace {

// Accepts unsigned and non-negative signed integers, so the later get<std::uint64_t> never sees a
// negative value; floats are refused.
bool is_id(const Json& j) {
    return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

// Target forms the page may send: {kind: "Any"}, {kind: "<Window|Webview|WebviewWindow|AnyLabel>",
// label}, or a bare label text.
struct Target {
    // true for kind "Any" and for a missing or null target.
    bool any = true;
    std::string label;
};
std::optional<Target> read_target(const Json& j) {
    if (j.is_null()) return Target{};
    if (j.is_string()) return Target{false, j.get<std::string>()};
    if (!j.is_object()) return std::nullopt;
    // A missing kind counts as "Any". For other kinds the label is checked first, and an unknown
    // kind fails either way.
    auto kind = j.value("kind", std::string("Any"));
    if (kind == "Any") return Target{};
    auto label = j.find("label");
    if (label == j.end() || !label->is_string()) return std::nullopt;
    if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow" || kind == "AnyLabel")
        return Target{false, label->get<std::string>()};
    return std::nullopt;
}

class EventPlugin final : public Plugin {
public:
    EventPlugin(std::shared_ptr<EventBus> bus, EventDeliverer deliver)
        : bus_(std::move(bus)), deliver_(std::move(deliver)) {}

    [[nodiscard]] std::string_view name() const override { return "event"; }

    void handle(PluginCall call) override {
        const auto* args = std::get_if<Json>(&call.body);
        if (!args || !args->is_object()) {
            call.resolver.reject_text("event." + call.command +
                                      ": arguments must be a JSON object");
            return;
        }
        auto event_name = [&]() -> std::optional<std::string> {
            auto e = args->find("event");
            if (e == args->end() || !e->is_string() ||
                !EventBus::valid_name(e->get_ref<const std::string&>()))
                return std::nullopt;
            return e->get<std::string>();
        };
        // The event name is checked before the command, so every command, an unknown one included,
        // fails on a bad or missing name.
        auto event = event_name();
        if (!event) {
            call.resolver.reject_text(
                "invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
            return;
        }
        if (call.command == "listen") {
            auto h = args->find("handler");
            if (h == args->end() || !is_id(*h)) {
                call.resolver.reject_text("event.listen: handler must be a callback id");
                return;
            }
            auto target = read_target(args->value("target", Json()));
            if (!target) {
                call.resolver.reject_text("event.listen: unknown target");
                return;
            }
            std::optional<std::string> label;
            if (!target->any) label = target->label;
            // Resolves with the new listener's id, which unlisten later takes as eventId.
            call.resolver.resolve(
                bus_->listen(*event, call.window_label, h->get<std::uint64_t>(), label));
        } else if (call.command == "unlisten") {
            auto id = args->find("eventId");
            if (id == args->end() || !is_id(*id)) {
                call.resolver.reject_text("event.unlisten: eventId must be an event id");
                return;
            }
            // The result is not passed on: the call resolves with null whether or not a listener
            // was removed.
            bus_->unlisten(*event, id->get<std::uint64_t>());
            call.resolver.resolve(nullptr);
        } else if (call.command == "emit" || call.command == "emit_to") {
            std::optional<std::string> to;
            if (call.command == "emit_to") {
                auto target = read_target(args->value("target", Json()));
                if (!target) {
                    call.resolver.reject_text("event.emit_to: unknown target");
                    return;
                }
                // An emit_to whose target is "Any" delivers like emit.
                if (!target->any) to = target->label;
            }
            // A missing payload is sent as JSON null; the call resolves once the deliveries are
            // handed over, however many there are.
            auto payload = args->value("payload", Json());
            deliver_(bus_->deliveries(*event, payload,
                                      to ? std::optional<std::string_view>(*to) : std::nullopt));
            call.resolver.resolve(nullptr);
        } else {
            call.resolver.reject_text("Command plugin:event|" + call.command + " not found");
        }
    }

private:
    std::shared_ptr<EventBus> bus_;
    EventDeliverer deliver_;
};

}  // namespace

std::shared_ptr<Plugin> make_event_plugin(std::shared_ptr<EventBus> bus, EventDeliverer deliver) {
    return std::make_shared<EventPlugin>(std::move(bus), std::move(deliver));
}

}  // namespace velto
