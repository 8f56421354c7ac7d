// The application context as the shell receives it.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "context.hpp"
#include "icon.hpp"

namespace {

// The context is built once, on first call, and every test reads that same instance, so no test
// may change it.
const velto::AppContext& ctx() {
    static const velto::AppContext c = kalmir::build_app_context();
    return c;
}

TEST(Context, IdentityAndPackage) {
    const auto& c = ctx().config;
    EXPECT_EQ(c.product_name, "kalmir");
    EXPECT_EQ(c.version, "1.14.3");
    EXPECT_EQ(c.identifier, "com.anonymous.kalmir");
    const auto& p = ctx().package;
    EXPECT_EQ(p.name, "kalmir");
    EXPECT_EQ(p.authors, "Kalmir Team");
    EXPECT_EQ(p.description, "Kalmir Desktop Client");
    EXPECT_EQ(p.crate_name, "kalmir");
    // The package version is the parsed form of the config's "1.14.3": major 1, minor 14, patch 3,
    // and empty pre-release and build parts.
    EXPECT_EQ(p.version.major, 1u);
    EXPECT_EQ(p.version.minor, 14u);
    EXPECT_EQ(p.version.patch, 3u);
    EXPECT_EQ(p.version.pre, "");
    EXPECT_EQ(p.version.build, "");
}

TEST(Context, TheOneWindow) {
    ASSERT_EQ(ctx().config.windows.size(), 1u);
    const auto& w = ctx().config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Kalmir");
    EXPECT_EQ(w.width, 500);
    EXPECT_EQ(w.height, 900);
    // Only these three switches differ from a new window's.
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_FALSE(w.visible);
    velto::WindowConfig fresh;
    // The comma operators chain the assignments, which still run left to right, so the copy shares
    // the shown window's identity and size.
    fresh.label = w.label, fresh.url = w.url, fresh.title = w.title;
    fresh.width = w.width, fresh.height = w.height;
    fresh.resizable = fresh.maximizable = fresh.visible = false;
    auto same = [](const velto::WindowConfig& a, const velto::WindowConfig& b) {
        // std::tie builds tuples of references, so == compares every listed field in turn and is
        // true only when all of them equal a fresh window's defaults; the fields copied above are
        // not in the list.
        return std::tie(a.minimizable, a.closable, a.create, a.decorations, a.focus, a.skip_taskbar,
                        a.zoom_hotkeys_enabled, a.incognito, a.center, a.focusable, a.fullscreen,
                        a.maximized, a.transparent, a.always_on_top, a.always_on_bottom,
                        a.visible_on_all_workspaces, a.content_protected, a.shadow,
                        a.drag_drop_enabled, a.browser_extensions_enabled, a.use_https_scheme,
                        a.javascript_disabled, a.min_width, a.min_height, a.max_width, a.max_height,
                        a.theme, a.background_color, a.devtools) ==
               std::tie(b.minimizable, b.closable, b.create, b.decorations, b.focus, b.skip_taskbar,
                        b.zoom_hotkeys_enabled, b.incognito, b.center, b.focusable, b.fullscreen,
                        b.maximized, b.transparent, b.always_on_top, b.always_on_bottom,
                        b.visible_on_all_workspaces, b.content_protected, b.shadow,
                        b.drag_drop_enabled, b.browser_extensions_enabled, b.use_https_scheme,
                        b.javascript_disabled, b.min_width, b.min_height, b.max_width, b.max_height,
                        b.theme, b.background_color, b.devtools);
    };
    EXPECT_TRUE(same(w, fresh));
    // This spells out the defaults the comparison relies on, so a change to them fails here rather
    // than passing with both sides changed.
    EXPECT_TRUE(w.create && w.minimizable && w.closable && w.decorations && w.focus && w.shadow);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.skip_taskbar || w.use_https_scheme);
}

TEST(Context, BuildBundleAndSecurity) {
    const auto& c = ctx().config;
    EXPECT_EQ(c.build.frontend_dist, "../dist");
    EXPECT_EQ(c.build.dev_url, "http://localhost:8081/");
    // Vector equality compares element by element, so the five icon paths must come in this order.
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
    EXPECT_FALSE(c.security.csp.has_value());
    EXPECT_FALSE(c.security.dev_csp.has_value());
}

TEST(Context, UpdaterSettings) {
    const auto& plugins = ctx().config.plugins;
    ASSERT_EQ(plugins.size(), 1u);
    // With exactly one plug-in entry, at() either finds "updater" or throws, which fails the test.
    const auto& u = plugins.at("updater");
    ASSERT_TRUE(u.is_object());
    ASSERT_EQ(u.size(), 2u);
    // The object has two keys; "endpoints" must be first in iteration order and "pubkey" is read
    // below.
    EXPECT_EQ(u.begin().key(), "endpoints");
    ASSERT_TRUE(u["endpoints"].is_array());
    ASSERT_EQ(u["endpoints"].size(), 1u);
    auto endpoint = u["endpoints"][0].get<std::string>();
    EXPECT_EQ(endpoint, kalmir::update_endpoint());
    // The double-brace placeholders stay unexpanded in the stored endpoint; only this path and
    // query are fixed, not the host.
    EXPECT_NE(endpoint.find("/updates/com.anonymous.kalmir/velto/{{target}}-{{arch}}"
                            "?currentVersion={{current_version}}"),
              std::string::npos);
    EXPECT_TRUE(endpoint.starts_with("https://") || endpoint.starts_with("http://"));
    ASSERT_TRUE(u["pubkey"].is_string());
    auto key = u["pubkey"].get<std::string>();
    EXPECT_EQ(key, kalmir::update_pubkey());
    // Empty: this build refuses updates. Otherwise a minisign public-key file in Base64.
    EXPECT_TRUE(key.empty() || key.size() == 152) << key;
}

TEST(Context, DefaultWindowIconIsReadInPlace) {
    const auto& icon = ctx().default_window_icon;
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    // 256 × 256 pixels × 4 bytes (red, green, blue, alpha) = 262144.
    ASSERT_EQ(icon.rgba.size(), 262144u);
    // Equal data pointers show the context refers to the embedded icon's bytes instead of holding
    // a copy.
    EXPECT_EQ(icon.rgba.data(), kalmir::DEFAULT_WINDOW_ICON.rgba.data());
    std::size_t transparent = 0;
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        if (icon.rgba[i + 3] != 255) ++transparent;
        // Red, green and blue are packed into one 24-bit number without alpha; bytes 0x12, 0x34,
        // 0x56 give 0x123456, so each distinct colour counts once.
        colours.insert(std::uint32_t{icon.rgba[i]} << 16 | std::uint32_t{icon.rgba[i + 1]} << 8 |
                       icon.rgba[i + 2]);
    }
    EXPECT_EQ(transparent, 0u);
    EXPECT_GT(colours.size(), 16u) << "the logo is more than a flat square";
}

TEST(Context, EmbeddedPage) {
    const auto& assets = *ctx().assets;
    auto keys = assets.entries();
    ASSERT_FALSE(keys.empty());
    for (const auto& k : keys) {
        // Every listed key must be an absolute path, and every entry must decode.
        EXPECT_EQ(k.front(), '/') << k;
        EXPECT_TRUE(assets.get(k).has_value()) << k << " does not decode";
    }
    auto shell = assets.get("/index.html");
    ASSERT_TRUE(shell.has_value());
    std::string html(shell->begin(), shell->end());
    EXPECT_NE(html.find("<html"), std::string::npos);
    for (const char* router_page : {"/_sitemap.html", "/+not-found.html"})
        EXPECT_TRUE(assets.get(router_page).has_value()) << router_page;
    // Lookups use the exact key, so the same page without its leading slash is not found.
    EXPECT_FALSE(assets.get("index.html").has_value());
    for (const auto& h : assets.script_hashes()) {
        // 53 characters: 8 for "'sha256-", 44 for a Base64-encoded 32-byte digest and 1 for the
        // closing quote; any number of hashes, including none, passes the loop.
        EXPECT_EQ(h.size(), 53u) << h;
        EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
    }
}

TEST(Context, PermissionsAreThere) {
    // These counts must match what the permission tests derive from the namespaces.
    EXPECT_EQ(ctx().acl.grants.size(), 128u);
    EXPECT_EQ(ctx().acl.permissions.size(), 406u);
    EXPECT_EQ(ctx().acl.scopes.size(), 6u);
}

TEST(Context, BuildingTwiceSharesTheData) {
    auto again = kalmir::build_app_context();
    // A second build points at the same icon bytes and lists the same assets as the cached first
    // one.
    EXPECT_EQ(again.default_window_icon.rgba.data(), ctx().default_window_icon.rgba.data());
    EXPECT_EQ(again.assets->entries(), ctx().assets->entries());
}

TEST(ContextSemVer, Parse) {
    // The good cases end with the largest unsigned 64-bit major; the last one shows that a hyphen
    // inside the pre-release is kept and '+' starts the build part.
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    } good[] = {
        {"1.14.3", 1, 14, 3, "", ""},
        {"0.0.0", 0, 0, 0, "", ""},
        {"2.0.0-rc.1", 2, 0, 0, "rc.1", ""},
        {"2.0.0+build.5", 2, 0, 0, "", "build.5"},
        {"1.2.3-alpha-1+sha.0a1", 1, 2, 3, "alpha-1", "sha.0a1"},
        {"18446744073709551615.0.1", 18446744073709551615u, 0, 1, "", ""},
    };
    for (const auto& c : good) {
        auto v = kalmir::parse_semver(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.pre, c.pre) << c.text;
        EXPECT_EQ(v.build, c.build) << c.text;
    }
    // Each text must throw std::invalid_argument: too few or too many parts, a leading zero, a
    // letter or prefix, an empty pre-release or build, an empty identifier, an underscore, leading
    // space, a sign, or a major one past the 64-bit limit.
    for (const char* bad :
         {"", "1", "1.14", "1.14.3.0", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3+",
          "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.-3", "18446744073709551616.0.0"})
        EXPECT_THROW(kalmir::parse_semver(bad), std::invalid_argument) << bad;
}

}  // namespace
