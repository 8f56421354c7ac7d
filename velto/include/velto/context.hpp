#pragma once
// The application context: everything the shell needs to know about the program, built once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto/acl.hpp"
#include "velto/assets.hpp"
#include "velto/json.hpp"

namespace velto {

struct WindowConfig {
    std::string label;  // "main"
    std::string url;    // path into the asset table, e.g. "index.html"
    std::string title;
    double width = 800;  // logical pixels
    double height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool create = true;
    bool decorations = true;
    bool focus = true;
    bool skip_taskbar = false;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    // The rest of a window's settings, at what a new window has when nothing is said.
    bool center = false;  // no position either: the system places it
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;  // the page is served over the plain custom scheme
    bool javascript_disabled = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<std::string> theme;  // none: follow the system
    std::optional<std::string> background_color;
    std::optional<bool> devtools;  // none: the build's default
};

struct BuildConfig {
    std::string frontend_dist;  // "../dist"
    std::string dev_url;        // "http://localhost:8081/"
};

// No content-security policy for the built program or for development runs.
struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    std::map<std::string, Json, std::less<>> plugins;  // plug-in name -> settings
    SecurityConfig security;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Icon {
    std::uint32_t width = 0, height = 0;
    std::span<const std::uint8_t> rgba;  // read in place from the program's data; 4 bytes a pixel
};

struct AppContext {
    Config config;
    std::unique_ptr<EmbeddedAssetTable> assets;
    Icon default_window_icon;
    PackageInfo package;
    AccessControl acl;
};

}  // namespace velto
