/*
 * Tests the notification plug-in against a throwaway session bus. PrivateBus runs a dbus-daemon on
 * a socket inside a temporary folder. FakeNotificationService connects to that address, claims the
 * notifications name, and records each Notify and CloseNotification call from a background thread.
 * Tests point DBUS_SESSION_BUS_ADDRESS at the bus before calling the plug-in, so what the plug-in
 * sends lands in the fake's records. The order matters: the bus must be up before the service
 * connects, and the service must hold the name before the plug-in calls.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

// A private session bus for one test.
class PrivateBus {
public:
    // The daemon creates its socket some time after it starts, so the constructor polls for the
    // file up to 500 times at 10 ms, about 5 seconds. If the socket never appears, up() reports
    // false and the tests stop at their ASSERT_TRUE.
    PrivateBus() {
        socket_ = dir_.path() / "bus";
        address_ = "unix:path=" + socket_.string();
        // --nofork keeps the daemon itself as the spawned child, so pid_ is the process the
        // destructor signals and waits for.
        pid_ = testing::spawn(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
        for (int i = 0; i < 500 && !fs::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a successful spawn (a positive pid) is signalled. Waiting up to 10 seconds reaps it, so
    // no daemon outlives the test.
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            testing::wait_exit(pid_, std::chrono::seconds(10));
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // True only when the spawn gave a pid and the socket file exists.
    [[nodiscard]] bool up() const { return pid_ > 0 && fs::exists(socket_); }
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    testing::TempDir dir_;
    fs::path socket_;
    std::string address_;
    int pid_ = -1;
};

// The desktop's notification service, reduced to what the plug-in calls.
class FakeNotificationService {
public:
    // Connects as a bus client to the given address. ok_ is set only if starting the connection,
    // registering the object at the fixed path and requesting the well-known name all succeed; the
    // && chain stops at the first failure. The processing thread is started either way.
    explicit FakeNotificationService(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ok_ = sd_bus_start(bus_) >= 0 &&
              sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", vtable, this) >= 0 &&
              sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
        // Handles every queued message (sd_bus_process returns a positive value while it handled
        // one), then waits at most 50000 µs, that is 50 ms. So a stop request is seen within about
        // 50 ms.
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50000);
            }
        });
    }
    // The thread must be joined before the bus is closed, because the thread keeps using bus_
    // until it sees stop_.
    ~FakeNotificationService() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    // Returns a copy taken under the lock, because the handlers append from the bus thread.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::uint32_t> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // Reads only the first five arguments (app, replaced id, icon, summary, body) and records
    // "app|summary|body". The reply id is 40 plus the count after the append, so the first
    // notification gets 41 and the second gets 42.
    static int notify(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* s = static_cast<FakeNotificationService*>(self);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
            return -EINVAL;
        std::lock_guard lock(s->mutex_);
        s->shown_.push_back(std::string(app) + "|" + summary + "|" + body);
        return sd_bus_reply_method_return(m, "u",
                                          static_cast<std::uint32_t>(40 + s->shown_.size()));
    }
    // Records the requested id and replies with no values.
    static int close(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* s = static_cast<FakeNotificationService*>(self);
        std::uint32_t id = 0;
        sd_bus_message_read(m, "u", &id);
        std::lock_guard lock(s->mutex_);
        s->closed_.push_back(id);
        return sd_bus_reply_method_return(m, "");
    }
    // sd-bus dispatches only calls whose argument signature matches these strings. Notify takes
    // "susssasa{sv}i" and answers one uint32. UNPRIVILEGED lets any peer on the bus call them.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    // Atomic because the test thread writes it while the bus thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards shown_ and closed_ between the bus thread and the test thread.
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<std::uint32_t> closed_;
};

class Notification : public ::testing::Test {
protected:
    // product_name is set before initialize, and it is the app name the fake later records as
    // "kalmir". No settings are passed.
    std::unique_ptr<Plugin> make() {
        auto p = make_notification();
        context.config.product_name = "kalmir";
        p->initialize(PluginContext{AppHandle(core), &context, nullptr});
        return p;
    }
    AppContext context;
    std::shared_ptr<testing::FakeCore> core = testing::make_core();
};

// Covers two failure cases. First, an address whose socket does not exist. Second, a running bus
// on which nobody owns the notification name. Both "notify" and "show" must fail with an error
// that starts with "no notification service"; rfind(..., 0) == 0 tests that prefix.
TEST_F(Notification, WithoutANotificationServiceFailsCleanly) {
    auto plugin = make();
    {
        testing::EnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-bus");
        auto a = testing::call(*plugin, "notify", {{"options", {{"title", "Connected"}}}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error().rfind("no notification service", 0), 0u) << a.error();
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    testing::EnvVar env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto a = testing::call(*plugin, "show", {{"options", {{"title", "Connected"}}}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error().rfind("no notification service", 0), 0u) << a.error();
}

// A single notify and a batch of two, each without a body, must reach the service in order, as
// "kalmir|A|" and "kalmir|B|" show. Then get_active lists three entries. Removing the first sends
// CloseNotification with that entry's id and leaves two. A notify without a title is refused.
TEST_F(Notification, ShowsThroughTheNotificationService) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    testing::EnvVar env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.ok());
    auto plugin = make();
    auto a = testing::call(*plugin, "notify",
                           {{"options", {{"title", "Connected"}, {"body", "Frankfurt"}}}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    ASSERT_TRUE(
        testing::call(*plugin, "batch", {{"notifications", {{{"title", "A"}}, {{"title", "B"}}}}})
            .ok);
    EXPECT_EQ(service.shown(),
              (std::vector<std::string>{"kalmir|Connected|Frankfurt", "kalmir|A|", "kalmir|B|"}));
    auto active = testing::call(*plugin, "get_active").value;
    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(active[0]["title"], "Connected");
    EXPECT_TRUE(
        testing::call(*plugin, "remove_active", {{"notifications", {{{"id", active[0]["id"]}}}}})
            .ok);
    EXPECT_EQ(service.closed(), std::vector<std::uint32_t>{active[0]["id"].get<std::uint32_t>()});
    EXPECT_EQ(testing::call(*plugin, "get_active").value.size(), 2u);
    EXPECT_FALSE(testing::call(*plugin, "notify", {{"options", {{"body", "no title"}}}}).ok);
}

// One plug-in instance runs the whole table, so the rows depend on order: list_channels sees "vpn"
// only after create_channel, and sees an empty array after delete_channel. No bus is set up for
// any of these commands.
TEST_F(Notification, PermissionsAndChannelsAreBookkeeping) {
    auto plugin = make();
    struct Case {
        const char* command;
        Json args;
        Json expected;
    } cases[] = {
        {"is_permission_granted", Json::object(), true},
        {"request_permission", Json::object(), "granted"},
        {"permission_state", Json::object(), "granted"},
        {"check_permissions", Json::object(), {{"display", "granted"}}},
        {"get_pending", Json::object(), Json::array()},
        {"cancel", {{"notifications", {1}}}, nullptr},
        {"register_action_types", {{"types", Json::array()}}, nullptr},
        {"register_listener", {{"event", "actionPerformed"}, {"handler", 3}}, nullptr},
        {"create_channel", {{"id", "vpn"}, {"name", "VPN"}}, nullptr},
        {"list_channels", Json::object(), Json::array({{{"id", "vpn"}, {"name", "VPN"}}})},
        {"delete_channel", {{"id", "vpn"}}, nullptr},
        {"list_channels", Json::object(), Json::array()},
    };
    for (const auto& c : cases) {
        auto a = testing::call(*plugin, c.command, c.args);
        EXPECT_TRUE(a.ok) << c.command;
        EXPECT_EQ(a.value, c.expected) << c.command;
    }
}

}  // namespace
}  // namespace velto::plugins
