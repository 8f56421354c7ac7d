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
#include <asio/post.hpp>
#include <map>
#include <mutex>

#include "common.hpp"
#include "notification_service.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

class NotificationPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "notification"; }
    // ctx.context may be null; the product name replaces the default app name only when it is
    // configured and non-empty.
    void initialize(const PluginContext& ctx) override {
        app_ = ctx.app;
        if (ctx.context != nullptr && !ctx.context->config.product_name.empty())
            app_name_ = ctx.context->config.product_name;
    }

    void handle(PluginCall call) override {
        // call is copied into the lambda so it stays valid when the body runs later on the
        // executor; without a core these commands run inline too.
        auto body = [this, call]() mutable { guarded(call, [&] { dispatch(call); }); };
        // Bus calls may take a while; never on the calling (main) thread.
        if (app_.core() != nullptr && (call.command == "notify" || call.command == "show" ||
                                       call.command == "batch" || call.command == "remove_active"))
            asio::post(app_.executor(), std::move(body));
        else
            body();
    }

private:
    void dispatch(const PluginCall& call) {
        Args args(call);
        const auto& c = call.command;
        if (c == "notify" || c == "show") {
            auto err = show(args.get("options"), args);
            if (err)
                call.resolver.reject_text(*err);
            else
                call.resolver.resolve(nullptr);
        } else if (c == "batch") {
            const auto& list = args.get("notifications");
            if (!list.is_array()) throw ArgError{args.error("notifications", "expected an array")};
            // Notifications are shown in order and the first failure rejects the call; ones
            // already shown stay shown and recorded in active_.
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
            // Locked because notify and remove_active may be changing active_ on the executor
            // thread at the same time.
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
            // The whole argument object is stored, so a repeated id replaces the earlier channel
            // and list_channels returns what was passed, in id order.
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
        // Missing or non-string fields read as empty text; body and icon may be empty, title may
        // not.
        auto text = [&](const char* k) {
            auto it = options.find(k);
            return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto title = text("title");
        if (title.empty()) throw ArgError{args.error("options", "title is required")};
        auto body = text("body");
        auto icon = text("icon");

        std::optional<std::uint32_t> id;
        // The service fills id when it reports one; without an id the notification is shown but
        // not recorded, so get_active and remove_active never see it.
        if (auto err = show_desktop_notification({app_name_, icon, title, body}, &id)) return err;
        if (id) {
            Json n = {{"id", *id}, {"title", title}, {"body", body}};
            // A caller's integer id replaces the id seen by get_active and matched by
            // remove_active, while the map key stays the service's: service id 7 with options id 3
            // stores active_[7] = {id: 3, ...}.
            if (auto it = options.find("id"); it != options.end() && it->is_number_integer())
                n["id"] = *it;
            std::lock_guard lock(mutex_);
            active_[*id] = n;
            // Drops the entry with the smallest service id, so the 101st insertion leaves 100.
            if (active_.size() > 100) active_.erase(active_.begin());
        }
        return std::nullopt;
    }

    void remove_active(const PluginCall& call, const Args& args) {
        const auto& list = args.get("notifications");
        if (!list.is_array()) throw ArgError{args.error("notifications", "expected an array")};
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& n : list) {
                // Entries that are not objects or lack an integer id are skipped; each listed id
                // removes at most one record.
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
        // Called after the lock is released so the bus call does not block other commands; ids not
        // found above are not closed.
        close_desktop_notifications(ids);
        call.resolver.resolve(nullptr);
    }

    AppHandle app_;
    std::string app_name_ = "kalmir";
    // Guards active_ and channels_, which are used both by posted commands and by ones run on the
    // calling thread.
    std::mutex mutex_;
    // Keyed by the service's id; values are the {id, title, body} objects get_active returns.
    std::map<std::uint32_t, Json> active_;
    std::map<std::string, Json> channels_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace velto::plugins
