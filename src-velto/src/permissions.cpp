#include "permissions.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace kalmir {

namespace {

using sv = std::string_view;

// Command lists of the plug-ins. The granted ones are what the page needs; the rest exist so
// that a page asking for them is refused by name rather than by accident.
constexpr std::array<sv, 3> autostart_cmds{"disable", "enable", "is_enabled"};

constexpr std::array<sv, 14> app_cmds{
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "velto_version", "version"};
constexpr std::array<sv, 7> app_default{"bundle_type", "identifier", "name", "register_listener",
                                        "remove_listener", "velto_version", "version"};

constexpr std::array<sv, 4> event_cmds{"emit", "emit_to", "listen", "unlisten"};

constexpr std::array<sv, 5> image_cmds{"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::array<sv, 22> menu_cmds{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};

constexpr std::array<sv, 8> path_cmds{"basename", "dirname", "extname", "is_absolute",
                                      "join", "normalize", "resolve", "resolve_directory"};

constexpr std::array<sv, 1> resources_cmds{"close"};

constexpr std::array<sv, 11> tray_cmds{
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};

constexpr std::array<sv, 16> webview_cmds{
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "reparent", "set_webview_background_color", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size"};
constexpr std::array<sv, 4> webview_default{"get_all_webviews", "internal_toggle_devtools",
                                            "webview_position", "webview_size"};

constexpr std::array<sv, 69> window_cmds{
    "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
    "set_maximizable", "set_min_size", "set_minimizable", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_size", "set_skip_taskbar", "set_title",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme",
    "title", "toggle_maximize", "unmaximize", "unminimize"};
// Only the queries: nothing that shows, hides, moves, resizes or closes a window.
constexpr std::array<sv, 26> window_default{
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"};

constexpr std::array<sv, 9> core_sets{
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

constexpr std::array<sv, 5> http_cmds{"fetch", "fetch_cancel", "fetch_cancel_body",
                                      "fetch_read_body", "fetch_send"};
// This order numbers the HTTP scopes 1 to 5.
constexpr std::array<sv, 5> http_default{"fetch", "fetch_cancel", "fetch_send",
                                         "fetch_read_body", "fetch_cancel_body"};

constexpr std::array<sv, 1> log_cmds{"log"};

constexpr std::array<sv, 16> notification_cmds{
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
    "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "request_permission", "show"};

constexpr std::array<sv, 8> os_cmds{"arch",   "exe_extension", "family",   "hostname",
                                    "locale", "os_type",       "platform", "version"};
constexpr std::array<sv, 7> os_default{"arch",    "exe_extension", "family", "locale",
                                       "os_type", "platform",      "version"};

constexpr std::array<sv, 2> process_cmds{"exit", "restart"};

constexpr std::array<sv, 5> shell_cmds{"execute", "kill", "open", "spawn", "stdin_write"};
constexpr std::array<sv, 1> shell_default{"open"};

constexpr std::array<sv, 4> updater_cmds{"check", "download", "download_and_install", "install"};

constexpr std::span<const sv> none{};

const std::array<PermissionNamespace, 18> namespaces{{
    {"autostart", autostart_cmds, autostart_cmds, none},
    {"core", none, none, core_sets},
    {"core:app", app_cmds, app_default, none},
    {"core:event", event_cmds, event_cmds, none},
    {"core:image", image_cmds, image_cmds, none},
    {"core:menu", menu_cmds, menu_cmds, none},
    {"core:path", path_cmds, path_cmds, none},
    {"core:resources", resources_cmds, resources_cmds, none},
    {"core:tray", tray_cmds, tray_cmds, none},
    {"core:webview", webview_cmds, webview_default, none},
    {"core:window", window_cmds, window_default, none},
    {"http", http_cmds, http_default, none},
    {"log", log_cmds, log_cmds, none},
    {"notification", notification_cmds, notification_cmds, none},
    {"os", os_cmds, os_default, none},
    {"process", process_cmds, process_cmds, none},
    {"shell", shell_cmds, shell_default, none},
    {"updater", updater_cmds, updater_cmds, none},
}};

std::string id(sv ns, sv name) {
    std::string s(ns);
    s += ':';
    s += name;
    return s;
}

void add(velto::AccessControl& acl, velto::Permission p) {
    auto key = p.identifier;
    if (!acl.permissions.emplace(std::move(key), std::move(p)).second)
        throw std::invalid_argument("duplicate permission");
}

velto::Scope http_scope() {
    return {{velto::Json{{"url", "http://*"}}, velto::Json{{"url", "https://*"}}}, {}};
}

// The page may run only the shipped daemon helper, with "--ui" and one of three modes.
velto::Scope sidecar_scope() {
    velto::Json entry = {{"name", "sidecar/daemon"},
                         {"sidecar", true},
                         {"args", velto::Json::array(
                                      {"--ui", {{"validator", "--daemon|--install|--uninstall"}}})}};
    return {{std::move(entry)}, {}};
}

}  // namespace

std::span<const PermissionNamespace> permission_namespaces() { return namespaces; }

std::string dashed(sv command) {
    std::string s(command);
    for (auto& c : s)
        if (c == '_') c = '-';
    return s;
}

velto::AccessControl build_access_control() {
    velto::AccessControl acl;
    for (const auto& ns : namespaces) {
        for (auto cmd : ns.commands) {
            add(acl, {id(ns.name, "allow-" + dashed(cmd)), {std::string(cmd)}, {}, {}});
            add(acl, {id(ns.name, "deny-" + dashed(cmd)), {}, {std::string(cmd)}, {}});
        }
        velto::Permission def{id(ns.name, "default"), {}, {}, {}};
        for (auto cmd : ns.default_commands) def.includes.push_back(id(ns.name, "allow-" + dashed(cmd)));
        for (auto set : ns.default_sets) def.includes.emplace_back(set);
        add(acl, std::move(def));
    }

    velto::Capability main_window{"main", true, {}};
    main_window.permissions = {
        {"core:default", {}},
        {"core:app:allow-default-window-icon", {}},
        {"autostart:default", {}},
        {"http:default", http_scope()},
        {"notification:default", {}},
        {"os:default", {}},
        {"process:default", {}},
        {"shell:default", {}},
        {"updater:default", {}},
        {"shell:allow-execute", sidecar_scope()},
    };
    velto::resolve_capability(acl, main_window);
    return acl;
}

}  // namespace kalmir
