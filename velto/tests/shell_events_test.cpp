// The event bus and the core "event" plug-in.
#include <gtest/gtest.h>

#include "velto/events.hpp"

namespace velto {
namespace {

// Records what the plug-in's resolver was called with; ok starts false, so a test sees false
// unless handle actually reported success.
struct Answer {
    bool ok = false;
    Json value;
};

// Builds a PluginCall whose resolver writes into a through a reference capture, so a must outlive
// the call; each new call overwrites the previous answer.
PluginCall call(std::string cmd, Json args, Answer& a, std::string window = "main") {
    return PluginCall{std::move(cmd), std::move(args),
                      InvokeResolver([&a](bool ok, Json v) { a.ok = ok, a.value = std::move(v); }),
                      std::move(window), nullptr};
}

// listen returns the id that deliveries puts into each message and that unlisten later takes; the
// listener of "other" must not appear.
TEST(EventBus, EmitReachesListenersOfThatEventWithIdAndPayload) {
    EventBus bus;
    auto a = bus.listen("vpn-status-sync", "main", 11, std::nullopt);
    bus.listen("other", "main", 12, std::nullopt);
    auto d = bus.deliveries("vpn-status-sync", Json{{"state", "Connected"}}, std::nullopt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].webview_label, "main");
    EXPECT_EQ(d[0].handler, 11u);
    EXPECT_EQ(
        d[0].message,
        (Json{{"event", "vpn-status-sync"}, {"id", a}, {"payload", {{"state", "Connected"}}}}));

    // The first unlisten removes the listener and reports true; a second with the same id finds
    // nothing and reports false.
    EXPECT_TRUE(bus.unlisten("vpn-status-sync", a));
    EXPECT_FALSE(bus.unlisten("vpn-status-sync", a));
    EXPECT_TRUE(bus.deliveries("vpn-status-sync", nullptr, std::nullopt).empty());
}

// With a page given, deliveries keeps listeners on that page (handler 1) and listeners on another
// page aimed at it (handler 3 on "third" aimed at "main"), but not handler 2 on "second"; with
// nullopt, all three are reached.
TEST(EventBus, EmitToReachesOnlyThatPageOrListenersAimedAtIt) {
    EventBus bus;
    bus.listen("e", "main", 1, std::nullopt);
    bus.listen("e", "second", 2, std::nullopt);
    bus.listen("e", "third", 3, std::string("main"));
    auto d = bus.deliveries("e", 1, std::string_view("main"));
    std::vector<std::uint64_t> handlers;
    for (auto& x : d) handlers.push_back(x.handler);
    EXPECT_EQ(handlers, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(bus.deliveries("e", 1, std::nullopt).size(), 3u);
}

// forget_webview drops every listener registered from that page, so only the listener on "other"
// is still delivered to.
TEST(EventBus, NavigatedPageLosesItsListeners) {
    EventBus bus;
    bus.listen("e", "main", 1, std::nullopt);
    bus.listen("e", "other", 2, std::nullopt);
    bus.forget_webview("main");
    auto d = bus.deliveries("e", 1, std::nullopt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].webview_label, "other");
}

// The accepted names mix letters, digits, '-', '/', ':' and '_'; empty text, a space, a dot, a
// non-ASCII letter and a quote are each rejected.
TEST(EventBus, EventNames) {
    for (const char* ok : {"vpn-status-sync", "a/b:c_d", "X1"})
        EXPECT_TRUE(EventBus::valid_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a.b", "é", "a\"b"})
        EXPECT_FALSE(EventBus::valid_name(bad)) << bad;
}

// The deliveries callback receives what emit produces; the handler number given to listen is
// carried into each delivery.
TEST(EventPlugin, ListenEmitUnlistenThroughThePlugin) {
    auto bus = std::make_shared<EventBus>();
    std::vector<EventDelivery> delivered;
    auto plugin = make_event_plugin(bus, [&](std::vector<EventDelivery> d) {
        for (auto& x : d) delivered.push_back(std::move(x));
    });
    Answer a;
    plugin->handle(
        call("listen", {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 42}}, a));
    ASSERT_TRUE(a.ok) << a.value;
    auto id = a.value.get<std::uint64_t>();

    plugin->handle(call("emit", {{"event", "ping"}, {"payload", {1, 2}}}, a));
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].handler, 42u);
    EXPECT_EQ(delivered[0].message["payload"], (Json{1, 2}));

    // The listener was registered from "main" with an Any target, so emit_to aimed at "other"
    // resolves ok yet delivers nothing.
    plugin->handle(
        call("emit_to",
             {{"event", "ping"}, {"target", {{"kind", "WebviewWindow"}, {"label", "other"}}}}, a));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(delivered.size(), 1u);

    plugin->handle(call("unlisten", {{"event", "ping"}, {"eventId", id}}, a));
    ASSERT_TRUE(a.ok);
    // An emit with no payload still succeeds; after unlisten nothing more arrives.
    plugin->handle(call("emit", {{"event", "ping"}}, a));
    EXPECT_EQ(delivered.size(), 1u);
}

TEST(EventPlugin, RejectsBadArguments) {
    auto bus = std::make_shared<EventBus>();
    auto plugin = make_event_plugin(bus, [](std::vector<EventDelivery>) {});
    // Each entry breaks one rule: a bad event name, a missing handler, an unknown target kind, a
    // missing eventId, arguments that are not an object, a target that is not an object, and an
    // unknown command.
    const std::vector<std::pair<std::string, Json>> bad = {
        {"listen", {{"event", "bad name"}, {"handler", 1}}},
        {"listen", {{"event", "ok"}}},
        {"listen", {{"event", "ok"}, {"handler", 1}, {"target", {{"kind", "Nowhere"}}}}},
        {"unlisten", {{"event", "ok"}}},
        {"emit", Json::array()},
        {"emit_to", {{"event", "ok"}, {"target", 5}}},
        {"explode", {{"event", "ok"}}},
    };
    for (const auto& [cmd, args] : bad) {
        // Starting from ok=true makes the check prove that a rejection actively resolves with
        // false and a text message.
        Answer a{true, {}};
        plugin->handle(call(cmd, args, a));
        EXPECT_FALSE(a.ok) << cmd << " " << args;
        EXPECT_TRUE(a.value.is_string());
    }
}

}  // namespace
}  // namespace velto
