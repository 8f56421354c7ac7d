#pragma once
// Factories of the shell's plug-ins. Each plug-in documents its commands and their
// arguments at the top of its source file.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto/plugin.hpp"

namespace velto::plugins {

// "http": fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
std::unique_ptr<Plugin> make_http();

// "notification": notify/show through the desktop's notification service, plus bookkeeping.
std::unique_ptr<Plugin> make_notification();

// "shell": open (http, https, mailto, tel) and execute within the grant's scope.
std::unique_ptr<Plugin> make_shell();

struct UpdaterOptions {
    // The program file an update replaces; empty: the running executable.
    std::filesystem::path install_path;
    // "<target>-<arch>" of this build; empty: the running system's.
    std::string target;
    std::string arch;
};
// "updater": check, download, install, download_and_install.
std::unique_ptr<Plugin> make_updater(UpdaterOptions options = {});

// "process": exit, restart.
std::unique_ptr<Plugin> make_process();

struct OsOptions {
    // Keep the page's storage key in the desktop keyring when one is there.
    bool use_keyring = true;
};
// "os": the OS facts, also placed in the page; owns the page's storage key.
std::unique_ptr<Plugin> make_os(OsOptions options = {});

// "autostart": enable, disable, is_enabled, with the launch arguments given here.
std::unique_ptr<Plugin> make_autostart(std::vector<std::string> launch_args);

// Core plug-ins answering the page's queries.
std::unique_ptr<Plugin> make_app();        // "app"
std::unique_ptr<Plugin> make_path();       // "path"
std::unique_ptr<Plugin> make_image();      // "image"
std::unique_ptr<Plugin> make_resources();  // "resources"
// On the shell's backend (windows, menus, tray icons); not in builds without the GUI.
std::unique_ptr<Plugin> make_window();   // "window"
std::unique_ptr<Plugin> make_webview();  // "webview"
std::unique_ptr<Plugin> make_menu();     // "menu"
std::unique_ptr<Plugin> make_tray();     // "tray"

// The shell's version, as the app plug-in reports it.
inline constexpr const char* kVeltoVersion = "0.1.0";

}  // namespace velto::plugins
