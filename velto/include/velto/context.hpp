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
    std::string label;       // "main"
    std::string url;         // path into the asset table, e.g. "index.html"
    std::string title;
    double width = 800;      // logical pixels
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
};

struct BuildConfig {
    std::string frontend_dist;  // "../dist"
    std::string dev_url;        // "http://localhost:8081/"
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    std::map<std::string, Json, std::less<>> plugins;  // plug-in name -> settings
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
    std::span<const std::uint8_t> rgba;  // read in place from the program's data
};

struct AppContext {
    Config config;
    std::unique_ptr<EmbeddedAssetTable> assets;
    Icon default_window_icon;
    PackageInfo package;
    AccessControl acl;
};

}  // namespace velto
