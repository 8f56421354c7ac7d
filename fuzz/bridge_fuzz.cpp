// libFuzzer target: one message as a page posts it, through reading, the access check and
// dispatch, to the event plug-in and a plug-in and handler that copy, compare and write back
// what they get. The first byte picks the origin and window; the rest is the message.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velto/bridge.hpp"
#include "velto/events.hpp"

using namespace velto;

namespace {

// Keeps a copy of every call's arguments, compares it with the original and answers with it.
class Recorder final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "rec"; }
    void handle(PluginCall call) override {
        InvokeBody copy = call.body;
        if (copy != call.body) std::abort();
        if (const auto* j = std::get_if<Json>(&copy)) {
            (void)j->dump(-1, ' ', true, Json::error_handler_t::replace);
            call.resolver.resolve(*j);
        } else {
            call.resolver.resolve(std::get<Bytes>(copy).size());
        }
    }
};

struct World {
    World() {
        acl.grants["plugin:rec|any"] = Grant{"main", true, std::nullopt};
        acl.grants["plugin:rec|remote"] = Grant{"*", false, std::nullopt};
        for (const char* c : {"listen", "unlisten", "emit", "emit_to"})
            acl.grants[std::string("plugin:event|") + c] = Grant{"main", true, std::nullopt};
        bus = std::make_shared<EventBus>();
        auto events = make_event_plugin(bus, [](std::vector<EventDelivery> d) {
            for (const auto& one : d) (void)callback_script(one.handler, one.message);
        });
        bridge = std::make_unique<Bridge>(
            &acl,
            [](Invoke& call) {
                if (call.command != "vpn_get_status") return false;
                Json copy = std::get_if<Json>(&call.body) ? std::get<Json>(call.body) : Json();
                call.resolver.resolve(std::move(copy));
                return true;
            },
            std::vector<std::shared_ptr<Plugin>>{events, std::make_shared<Recorder>()});
        // A listener, so that emitted payloads are delivered and written out.
        bus->listen("e", "main", 1, std::nullopt);
    }
    AccessControl acl;
    std::shared_ptr<EventBus> bus;
    std::unique_ptr<Bridge> bridge;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size == 0) return 0;
    const bool local = (data[0] & 1) != 0;
    const std::string window = (data[0] & 2) != 0 ? "main" : "other";
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    int answers = 0;
    world.bridge->receive(
        text,
        [&](std::uint64_t, std::uint64_t) {
            return InvokeResolver([&](bool, Json value) {
                ++answers;
                (void)callback_script(1, value);
            });
        },
        window, local);
    if (answers > 1) std::abort();
    // A message whose ids can be read is always answered.
    if (read_callback_ids(text) && answers != 1) std::abort();
    return 0;
}
