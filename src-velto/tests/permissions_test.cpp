// The page's permissions as data: the plug-ins' sets, the 128 grants of "main", the scopes,
// and what the bridge refuses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "permissions.hpp"

namespace {

using Commands = std::vector<std::string>;

// The access control is built once, on first use, and shared by every test in this file.
const velto::AccessControl& acl() {
    static const velto::AccessControl a = kalmir::build_access_control();
    return a;
}

// A leading "core:" is stripped, so "core:window" becomes "window", while the plain "core" keeps
// its name; grant keys use this stripped form.
std::string plugin_of(std::string_view ns) {
    return std::string(ns.starts_with("core:") ? ns.substr(5) : ns);
}

// What the window "main" is granted, plug-in by plug-in: every plug-in's default list (not
// "log", which no plug-in answers), the app's window-icon query and the shell's execute.
const std::map<std::string, Commands>& granted() {
    // The lambda runs once; default lists whose namespaces map to the same plug-in name are
    // appended in namespace order, and operator[] starts an empty list the first time a name
    // appears.
    static const std::map<std::string, Commands> g = [] {
        std::map<std::string, Commands> m;
        for (const auto& ns : kalmir::permission_namespaces())
            if (ns.name != "log")
                for (auto cmd : ns.default_commands) m[plugin_of(ns.name)].emplace_back(cmd);
        m["app"].emplace_back("default_window_icon");
        m["shell"].emplace_back("execute");
        return m;
    }();
    return g;
}

// Keys look like "plugin:http|fetch": the plug-in name, a bar, then the command.
std::string key(const std::string& plugin, std::string_view cmd) {
    return "plugin:" + plugin + "|" + std::string(cmd);
}

TEST(Permissions, TheEighteenNamespacesAndTheirSets) {
    const std::vector<std::string> names{
        "autostart", "core",           "core:app",  "core:event",   "core:image",  "core:menu",
        "core:path", "core:resources", "core:tray", "core:webview", "core:window", "http",
        "log",       "notification",   "os",        "process",      "shell",       "updater"};
    std::vector<std::string> got;
    std::size_t expected_permissions = 0;
    // The namespaces must come back in the listed order, not merely as the same set.
    for (const auto& ns : kalmir::permission_namespaces()) {
        got.emplace_back(ns.name);
        std::string prefix(ns.name);
        ASSERT_TRUE(acl().permissions.contains(prefix + ":default")) << prefix;
        for (auto cmd : ns.commands) {
            // Permission names use the dashed form of the command; fetch_read_body, for example,
            // appears as "http:allow-fetch-read-body".
            auto allow = acl().permissions.find(prefix + ":allow-" + kalmir::dashed(cmd));
            auto deny = acl().permissions.find(prefix + ":deny-" + kalmir::dashed(cmd));
            ASSERT_NE(allow, acl().permissions.end()) << cmd;
            ASSERT_NE(deny, acl().permissions.end()) << cmd;
            EXPECT_EQ(allow->second.allow, Commands{std::string(cmd)});
            EXPECT_EQ(deny->second.deny, Commands{std::string(cmd)});
        }
        // Each namespace adds one default permission plus an allow and a deny per command, so
        // across 18 namespaces 406 = 18 + 2 × 194, which means 194 commands in all.
        expected_permissions += 2 * ns.commands.size() + 1;
    }
    EXPECT_EQ(got, names);
    EXPECT_EQ(expected_permissions, 406u);
    EXPECT_EQ(acl().permissions.size(), 406u);
    EXPECT_EQ(acl().permissions.at("http:allow-fetch-read-body").allow,
              Commands{"fetch_read_body"});
    // The vector comparison is order-sensitive: the nine core defaults must be included in this
    // sequence.
    EXPECT_EQ(acl().permissions.at("core:default").includes,
              (Commands{"core:path:default", "core:event:default", "core:window:default",
                        "core:webview:default", "core:app:default", "core:image:default",
                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_TRUE(acl().permissions.contains("log:default"));
    EXPECT_TRUE(acl().permissions.contains("os:allow-hostname"));
}

TEST(Permissions, ExactlyTheGrantedKeys) {
    std::set<std::string> expected;
    for (const auto& [plugin, cmds] : granted())
        for (const auto& c : cmds) expected.insert(key(plugin, c));
    // Being a set, this counts distinct plug-in and command pairs.
    EXPECT_EQ(expected.size(), 128u);
    for (const char* k :
         {"plugin:app|default_window_icon", "plugin:event|listen", "plugin:http|fetch_cancel_body",
          "plugin:os|locale", "plugin:shell|execute", "plugin:shell|open", "plugin:window|title",
          "plugin:webview|webview_size"})
        EXPECT_TRUE(expected.contains(k)) << k;
    std::set<std::string> got;
    for (const auto& [k, g] : acl().grants) {
        got.insert(k);
        // Every grant is tied to the window "main" and to local pages only.
        EXPECT_EQ(g.window_pattern, "main") << k;
        EXPECT_TRUE(g.local_only) << k;
    }
    // Set equality means no expected grant is missing and no extra grant exists.
    EXPECT_EQ(got, expected);
    // Of these, the core sets give 88: all but the app's window-icon query and the plug-ins'.
    std::size_t core = 0;
    for (const char* p :
         {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
        core += granted().at(p).size();
    // The nine core plug-in lists include the added default_window_icon, so one is taken off to
    // leave the 88 from the core default sets; the other 39 grants belong to the remaining plug-in
    // names.
    EXPECT_EQ(core - 1, 88u);
}

TEST(Permissions, Scopes) {
    ASSERT_EQ(acl().scopes.size(), 6u);
    // Each of the five http scopes allows any http or https URL and denies nothing.
    const velto::Json http_allow =
        velto::Json::array({{{"url", "http://*"}}, {{"url", "https://*"}}});
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(velto::Json(acl().scopes[i].allow), http_allow) << i + 1;
        EXPECT_TRUE(acl().scopes[i].deny.empty());
    }
    const velto::Json sidecar = velto::Json::parse(
        R"([{"name":"sidecar/daemon","sidecar":true,"args":["--ui",{"validator":"--daemon|--install|--uninstall"}]}])",
        nullptr, true, false);
    EXPECT_EQ(velto::Json(acl().scopes[5].allow), sidecar);
    EXPECT_TRUE(acl().scopes[5].deny.empty());

    // Grants refer to scopes by 1-based number, so number n resolves to scopes[n - 1]: the five
    // fetch commands use 1 to 5 and shell execute uses 6.
    const std::map<std::string, std::size_t> numbered{{"plugin:http|fetch", 1},
                                                      {"plugin:http|fetch_cancel", 2},
                                                      {"plugin:http|fetch_send", 3},
                                                      {"plugin:http|fetch_read_body", 4},
                                                      {"plugin:http|fetch_cancel_body", 5},
                                                      {"plugin:shell|execute", 6}};
    for (const auto& [k, g] : acl().grants) {
        auto it = numbered.find(k);
        if (it == numbered.end()) {
            EXPECT_FALSE(g.scope.has_value()) << k;
        } else {
            EXPECT_EQ(g.scope, it->second) << k;
            auto d = velto::check_access(acl(), k, "main", true);
            ASSERT_TRUE(d.allowed) << k;
            // check_access points into acl().scopes itself, so the address must be that exact
            // element.
            EXPECT_EQ(d.scope, &acl().scopes[it->second - 1]) << k;
        }
    }
}

TEST(Permissions, WhatTheBridgeRefuses) {
    // Every command a plug-in has beyond the grant is refused on "main" from a local page:
    // the host-name query, all of "log", and every window command that changes a window.
    std::size_t refused = 0;
    for (const auto& ns : kalmir::permission_namespaces()) {
        auto plugin = plugin_of(ns.name);
        for (auto cmd : ns.commands) {
            auto k = key(plugin, cmd);
            auto it = granted().find(plugin);
            // A command counts as granted only when its stripped plug-in name has a list that
            // contains it.
            bool is_granted =
                it != granted().end() &&
                std::find(it->second.begin(), it->second.end(), cmd) != it->second.end();
            auto d = velto::check_access(acl(), k, "main", true);
            EXPECT_EQ(d.allowed, is_granted) << k;
            if (!is_granted) {
                ++refused;
                EXPECT_EQ(d.refusal, k + " not allowed on window main");
            }
        }
    }
    // 194 commands minus 128 granted leaves 66 refused.
    EXPECT_EQ(refused, 194u - 128u);

    // "plugin:core:window|title" is refused because grants use the stripped name, "main2" because
    // the window must be exactly "main", and an unknown plug-in gets the same wording as an
    // ungranted command; a granted key from a remote page gets the remote-origin wording instead.
    struct Case {
        const char* key;
        const char* window;
        bool local;
        const char* refusal;
    } cases[] = {
        {"plugin:os|hostname", "main", true, "plugin:os|hostname not allowed on window main"},
        {"plugin:log|log", "main", true, "plugin:log|log not allowed on window main"},
        {"plugin:window|close", "main", true, "plugin:window|close not allowed on window main"},
        {"plugin:window|hide", "main", true, "plugin:window|hide not allowed on window main"},
        {"plugin:window|set_position", "main", true,
         "plugin:window|set_position not allowed on window main"},
        {"plugin:window|set_size", "main", true,
         "plugin:window|set_size not allowed on window main"},
        {"plugin:shell|spawn", "main", true, "plugin:shell|spawn not allowed on window main"},
        {"plugin:http|fetch", "settings", true, "plugin:http|fetch not allowed on window settings"},
        {"plugin:http|fetch", "main2", true, "plugin:http|fetch not allowed on window main2"},
        {"plugin:http|fetch", "main", false, "plugin:http|fetch not allowed from a remote origin"},
        {"plugin:event|listen", "main", false,
         "plugin:event|listen not allowed from a remote origin"},
        {"plugin:core:window|title", "main", true,
         "plugin:core:window|title not allowed on window main"},
        {"plugin:nope|fetch", "main", true, "plugin:nope|fetch not allowed on window main"},
    };
    for (const auto& c : cases) {
        auto d = velto::check_access(acl(), c.key, c.window, c.local);
        EXPECT_FALSE(d.allowed) << c.key;
        EXPECT_EQ(d.refusal, c.refusal);
    }
    // A page from elsewhere gets nothing at all.
    for (const auto& [k, g] : acl().grants)
        EXPECT_FALSE(velto::check_access(acl(), k, "main", false).allowed) << k;
}

}  // namespace
