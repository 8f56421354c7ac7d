/*
 * Builds the page's access-control table from eighteen fixed namespaces and grants a set of it to
 * the window "main". Each command yields an allow and a deny permission. Each namespace gets a
 * "default" that includes the allow permissions of its default commands or, for "core", the
 * default sets of other namespaces. The "main" capability then names default sets plus two scoped
 * grants and is resolved against the finished table. Adding any identifier twice throws.
 */
#include "permissions.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "velto/events.hpp"
#include "velto/plugins/plugins.hpp"

namespace kalmir {

namespace {

using sv = std::string_view;

// Each names the "default" permission of one core namespace listed below.
constexpr std::array<sv, 9> core_sets{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// No plug-in answers "log"; its namespace is there so that the page is refused by name.
constexpr std::array<sv, 1> log_cmds{"log"};

// The empty list, for namespaces without commands, default commands or sets.
constexpr std::span<const sv> none{};

namespace vp = velto::plugins;

// A plug-in namespace takes both command lists from its plug-in and includes no other sets.
constexpr PermissionNamespace of(sv name, const velto::PluginCommands& c) {
    return {name, c.all, c.defaults, none};
}

// Every command list is the plug-in's own.
const std::array<PermissionNamespace, 18> namespaces{{
    of("autostart", vp::kAutostartCommands),
    {"core", none, none, core_sets},
    of("core:app", vp::kAppCommands),
    of("core:event", velto::kEventCommands),
    of("core:image", vp::kImageCommands),
    of("core:menu", vp::kMenuCommands),
    of("core:path", vp::kPathCommands),
    of("core:resources", vp::kResourcesCommands),
    of("core:tray", vp::kTrayCommands),
    of("core:webview", vp::kWebviewCommands),
    of("core:window", vp::kWindowCommands),
    of("http", vp::kHttpCommands),
    {"log", log_cmds, log_cmds, none},
    of("notification", vp::kNotificationCommands),
    of("os", vp::kOsCommands),
    of("process", vp::kProcessCommands),
    of("shell", vp::kShellCommands),
    of("updater", vp::kUpdaterCommands),
}};

// id("http", "default") gives "http:default".
std::string id(sv ns, sv name) {
    std::string s(ns);
    s += ':';
    s += name;
    return s;
}

void add(velto::AccessControl& acl, velto::Permission p) {
    // The identifier is copied before the emplace call moves p, so the key never comes from a
    // moved-from string.
    auto key = p.identifier;
    if (!acl.permissions.emplace(std::move(key), std::move(p)).second)
        throw std::invalid_argument("duplicate permission");
}

// Any http or https URL is admitted; the second part is left empty.
velto::Scope http_scope() {
    return {{velto::Json{{"url", "http://*"}}, velto::Json{{"url", "https://*"}}}, {}};
}

// The page may run only the shipped daemon helper, with "--ui" and one of three modes.
velto::Scope sidecar_scope() {
    velto::Json entry = {
        {"name", "sidecar/daemon"},
        {"sidecar", true},
        {"args", velto::Json::array({"--ui", {{"validator", "--daemon|--install|--uninstall"}}})}};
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
            // In "http", "fetch_read_body" gives "http:allow-fetch-read-body" with the command in
            // the first list and "http:deny-fetch-read-body" with it in the second.
            add(acl, {id(ns.name, "allow-" + dashed(cmd)), {std::string(cmd)}, {}, {}});
            add(acl, {id(ns.name, "deny-" + dashed(cmd)), {}, {std::string(cmd)}, {}});
        }
        velto::Permission def{id(ns.name, "default"), {}, {}, {}};
        for (auto cmd : ns.default_commands)
            def.includes.push_back(id(ns.name, "allow-" + dashed(cmd)));
        // Only "core" has sets, so "core:default" includes all nine core defaults.
        for (auto set : ns.default_sets) def.includes.emplace_back(set);
        add(acl, std::move(def));
    }

    velto::Capability main_window{"main", true, {}};
    main_window.permissions = {
        {"core:default", {}},         {"core:app:allow-default-window-icon", {}},
        {"autostart:default", {}},    {"http:default", http_scope()},
        {"notification:default", {}}, {"os:default", {}},
        {"process:default", {}},      {"shell:default", {}},
        {"updater:default", {}},      {"shell:allow-execute", sidecar_scope()},
    };
    velto::resolve_capability(acl, main_window);
    return acl;
}

}  // namespace kalmir
