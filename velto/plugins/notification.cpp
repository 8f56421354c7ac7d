// The "notification" plug-in. Notifications are shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus); the rest is bookkeeping in memory.
// Commands:
//   notify {options: {title, body = "", icon = "", id (optional)}} -> null
//   show   {options: ...} -> null (same as notify)
//   batch  {notifications: [options, ...]} -> null
//   is_permission_granted -> true; request_permission, permission_state -> "granted";
//   check_permissions -> {display: "granted"}
//   get_pending -> []; get_active -> [{id, title, body}, ...]
//   cancel {notifications: [id, ...]} -> null (nothing is ever pending)
//   remove_active {notifications: [{id}, ...]} -> null: closes shown notifications
//   create_channel {id, name, ...} -> null; delete_channel {id} -> null; list_channels -> [...]
//   register_action_types {types: [...]} -> null; register_listener {event, handler} -> null
// Without a reachable notification service notify rejects with a text saying so.
#include <systemd/sd-bus.h>

#include <asio/post.hpp>
#include <map>
#include <mutex>

#include <cstring>

#include "common.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

constexpr const char* kDest = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

std::string bus_error_text(const sd_bus_error& e, int rc) {
    if (e.message != nullptr) return e.message;
    if (e.name != nullptr) return e.name;
    return std::string(std::strerror(-rc));
}

class NotificationPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "notification"; }
    void initialize(const PluginContext& ctx) override {
        app_ = ctx.app;
        if (ctx.context != nullptr && !ctx.context->config.product_name.empty())
            app_name_ = ctx.context->config.product_name;
    }

    void handle(PluginCall call) override {
        auto body = [this, call]() mutable { guarded(call, [&] { dispatch(call); }); };
        // Bus calls may take a while; never on the calling (main) thread.
        if (app_.core() != nullptr && (call.command == "notify" || call.command == "show" ||
                                       call.command == "batch" || call.command == "remove_active"))
            asio::post(app_.executor(), std::move(body));
        else body();
    }

private:
    void dispatch(const PluginCall& call) {
        Args args(call);
        const auto& c = call.command;
        if (c == "notify" || c == "show") {
            auto err = show(args.get("options"), args);
            if (err) call.resolver.reject_text(*err);
            else call.resolver.resolve(nullptr);
        } else if (c == "batch") {
            const auto& list = args.get("notifications");
            if (!list.is_array()) throw ArgError{args.error("notifications", "expected an array")};
            for (const auto& n : list)
                if (auto err = show(n, args)) {
                    call.resolver.reject_text(*err);
                    return;
                }
            call.resolver.resolve(nullptr);
        } else if (c == "is_permission_granted") {
            call.resolver.resolve(true);
        } else if (c == "request_permission" || c == "permission_state") {
            call.resolver.resolve("granted");
        } else if (c == "check_permissions") {
            call.resolver.resolve(Json{{"display", "granted"}});
        } else if (c == "get_pending") {
            call.resolver.resolve(Json::array());
        } else if (c == "get_active") {
            std::lock_guard lock(mutex_);
            Json out = Json::array();
            for (const auto& [id, n] : active_) out.push_back(n);
            call.resolver.resolve(out);
        } else if (c == "cancel") {
            call.resolver.resolve(nullptr);
        } else if (c == "remove_active") {
            remove_active(call, args);
        } else if (c == "create_channel") {
            auto id = args.string("id");
            std::lock_guard lock(mutex_);
            channels_[id] = args.root();
            call.resolver.resolve(nullptr);
        } else if (c == "delete_channel") {
            auto id = args.string("id");
            std::lock_guard lock(mutex_);
            channels_.erase(id);
            call.resolver.resolve(nullptr);
        } else if (c == "list_channels") {
            std::lock_guard lock(mutex_);
            Json out = Json::array();
            for (const auto& [id, ch] : channels_) out.push_back(ch);
            call.resolver.resolve(out);
        } else if (c == "register_action_types" || c == "register_listener") {
            call.resolver.resolve(nullptr);
        } else {
            call.resolver.reject_text("Command " + c + " not found");
        }
    }

    std::optional<std::string> show(const Json& options, const Args& args) {
        if (!options.is_object()) throw ArgError{args.error("options", "expected an object")};
        auto text = [&](const char* k) {
            auto it = options.find(k);
            return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto title = text("title");
        if (title.empty()) throw ArgError{args.error("options", "title is required")};
        auto body = text("body");
        auto icon = text("icon");

        sd_bus* bus = nullptr;
        int rc = sd_bus_open_user(&bus);
        if (rc < 0) return "no notification service: cannot reach the session bus: " + std::string(std::strerror(-rc));
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        rc = sd_bus_call_method(bus, kDest, kPath, kDest, "Notify", &error, &reply, "susssasa{sv}i",
                                app_name_.c_str(), 0u, icon.c_str(), title.c_str(), body.c_str(), 0, 0, -1);
        std::optional<std::string> result;
        if (rc < 0) {
            result = "no notification service: " + bus_error_text(error, rc);
        } else {
            std::uint32_t id = 0;
            if (sd_bus_message_read(reply, "u", &id) >= 0) {
                Json n = {{"id", id}, {"title", title}, {"body", body}};
                if (auto it = options.find("id"); it != options.end() && it->is_number_integer()) n["id"] = *it;
                std::lock_guard lock(mutex_);
                active_[id] = n;
                if (active_.size() > 100) active_.erase(active_.begin());
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return result;
    }

    void remove_active(const PluginCall& call, const Args& args) {
        const auto& list = args.get("notifications");
        if (!list.is_array()) throw ArgError{args.error("notifications", "expected an array")};
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& n : list) {
                auto it = n.is_object() ? n.find("id") : n.end();
                if (it == n.end() || !it->is_number_integer()) continue;
                for (auto a = active_.begin(); a != active_.end(); ++a)
                    if (a->second["id"] == *it) {
                        ids.push_back(a->first);
                        active_.erase(a);
                        break;
                    }
            }
        }
        sd_bus* bus = nullptr;
        if (!ids.empty() && sd_bus_open_user(&bus) >= 0) {
            for (auto id : ids)
                sd_bus_call_method(bus, kDest, kPath, kDest, "CloseNotification", nullptr, nullptr, "u", id);
            sd_bus_flush_close_unref(bus);
        }
        call.resolver.resolve(nullptr);
    }

    AppHandle app_;
    std::string app_name_ = "kalmir";
    std::mutex mutex_;
    std::map<std::uint32_t, Json> active_;
    std::map<std::string, Json> channels_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace velto::plugins
