/*
 * Lists, for each plug-in the shell can build, the command names it answers to as constexpr arrays
 * of string_views, and declares the factory that makes it. Each PluginCommands value takes the
 * whole list first and the default-granted list second. Where one array is passed in both places,
 * every command of that plug-in is granted by default. Where join_commands puts a default array
 * ahead of a rest array, only that leading part is granted. The updater and os plug-ins take an
 * options struct, whose fields keep their initial values when the factory is called with no
 * argument.
 */
#pragma once
// Factories of the shell's plug-ins and the commands each answers to by name (what the
// program's permissions grant from). Each plug-in documents its commands and their
// arguments at the top of its source file.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/plugin.hpp"

namespace velto::plugins {

using sv = std::string_view;

// A plug-in's commands: those its default grants, then the rest.
template <std::size_t D, std::size_t R>
constexpr std::array<sv, D + R> join_commands(const std::array<sv, D>& defaults,
                                              const std::array<sv, R>& rest) {
    // The braces value-initialize every slot to an empty view before the two copies run; together
    // the copies fill all D + R slots, so none stays empty.
    std::array<sv, D + R> all{};
    // The defaults go into slots 0 to D-1. For the shell, D is 1 and R is 4, so "open" lands in
    // slot 0.
    std::copy(defaults.begin(), defaults.end(), all.begin());
    // The rest follows from slot D. For the shell that puts "execute" in slot 1 through
    // "stdin_write" in slot 4, giving five names in all.
    std::copy(rest.begin(), rest.end(), all.begin() + D);
    // The function is constexpr, so the joined arrays are built at compile time. Their size, D +
    // R, is deduced, which is why each joined constant below is declared with auto.
    return all;
}

// "http": fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body, all granted by
// default. This order numbers the HTTP scopes 1 to 5.
inline constexpr std::array<sv, 5> kHttpCommandNames{"fetch", "fetch_cancel", "fetch_send",
                                                     "fetch_read_body", "fetch_cancel_body"};
// One array fills both roles, so all five HTTP commands are default-granted. A scope's number is
// its position in this array: fetch is 1, fetch_cancel 2, fetch_send 3, fetch_read_body 4 and
// fetch_cancel_body 5. Reordering the array renumbers the scopes.
inline constexpr PluginCommands kHttpCommands{kHttpCommandNames, kHttpCommandNames};
std::unique_ptr<Plugin> make_http();

// "notification": notify/show through the desktop's notification service, plus bookkeeping.
inline constexpr std::array<sv, 16> kNotificationCommandNames{"batch",
                                                              "cancel",
                                                              "check_permissions",
                                                              "create_channel",
                                                              "delete_channel",
                                                              "get_active",
                                                              "get_pending",
                                                              "is_permission_granted",
                                                              "list_channels",
                                                              "notify",
                                                              "permission_state",
                                                              "register_action_types",
                                                              "register_listener",
                                                              "remove_active",
                                                              "request_permission",
                                                              "show"};
// The size in each std::array must equal its count of names. A larger size pads the end with empty
// names; a smaller one does not compile. All sixteen notification commands are default-granted.
inline constexpr PluginCommands kNotificationCommands{kNotificationCommandNames,
                                                      kNotificationCommandNames};
std::unique_ptr<Plugin> make_notification();

// "shell": open (http, https, mailto, tel) and execute within the grant's scope.
inline constexpr std::array<sv, 1> kShellDefaultNames{"open"};
// These four come after "open" in the joined list and stay outside the shell's default grant, so
// execute, kill, spawn and stdin_write need an explicit grant.
inline constexpr std::array<sv, 4> kShellOtherNames{"execute", "kill", "spawn", "stdin_write"};
inline constexpr auto kShellCommandNames = join_commands(kShellDefaultNames, kShellOtherNames);
// The joined list has five names, and only its first, "open", is in the default.
inline constexpr PluginCommands kShellCommands{kShellCommandNames, kShellDefaultNames};
std::unique_ptr<Plugin> make_shell();

// Options for the updater factory. An empty field means "ask the running program or system" rather
// than "none".
struct UpdaterOptions {
    // The program file an update replaces; empty: the running executable.
    std::filesystem::path install_path;
    // "<target>-<arch>" of this build; empty: the running system's.
    std::string target;
    // Together with target, this gives the "<target>-<arch>" pair. Whichever of the two is left
    // empty takes the running system's value.
    std::string arch;
};
// "updater": check, download, install, download_and_install.
inline constexpr std::array<sv, 4> kUpdaterCommandNames{"check", "download", "download_and_install",
                                                        "install"};
// All four updater commands are in both the full and the default list.
inline constexpr PluginCommands kUpdaterCommands{kUpdaterCommandNames, kUpdaterCommandNames};
// Called with no argument, install_path, target and arch are all empty, so the running executable
// and the running system's pair are used.
std::unique_ptr<Plugin> make_updater(UpdaterOptions options = {});

// "process": exit, restart.
inline constexpr std::array<sv, 2> kProcessCommandNames{"exit", "restart"};
// exit and restart are both default-granted.
inline constexpr PluginCommands kProcessCommands{kProcessCommandNames, kProcessCommandNames};
std::unique_ptr<Plugin> make_process();

// Options for the os factory.
struct OsOptions {
    // Keep the page's storage key in the desktop keyring when one is there.
    bool use_keyring = true;
};
// "os": the OS facts, also placed in the page; owns the page's storage key.
inline constexpr std::array<sv, 7> kOsDefaultNames{"arch",    "exe_extension", "family", "locale",
                                                   "os_type", "platform",      "version"};
// hostname is the one OS command left out of the default grant; the seven facts before it are
// granted.
inline constexpr std::array<sv, 1> kOsOtherNames{"hostname"};
inline constexpr auto kOsCommandNames = join_commands(kOsDefaultNames, kOsOtherNames);
// Eight names in all, seven of them default.
inline constexpr PluginCommands kOsCommands{kOsCommandNames, kOsDefaultNames};
std::unique_ptr<Plugin> make_os(OsOptions options = {});

// "autostart": enable, disable, is_enabled, with the launch arguments given here.
inline constexpr std::array<sv, 3> kAutostartCommandNames{"disable", "enable", "is_enabled"};
// All three autostart commands are default-granted. make_autostart takes the launch arguments by
// value, so the caller's vector can be moved in.
inline constexpr PluginCommands kAutostartCommands{kAutostartCommandNames, kAutostartCommandNames};
std::unique_ptr<Plugin> make_autostart(std::vector<std::string> launch_args);

// Core plug-ins answering the page's queries. Their lists also name what they do not do, so
// that a page asking for it is refused by name rather than by accident.
inline constexpr std::array<sv, 7> kAppDefaultNames{
    "bundle_type",     "identifier",    "name",   "register_listener",
    "remove_listener", "velto_version", "version"};
// Joined after the seven defaults, these seven names are outside the app plug-in's default grant.
// The fourteen-name list is what a permission can name for "app".
inline constexpr std::array<sv, 7> kAppOtherNames{
    "app_hide",          "app_show",      "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility"};
inline constexpr auto kAppCommandNames = join_commands(kAppDefaultNames, kAppOtherNames);
// The first seven names of the joined list form the default.
inline constexpr PluginCommands kAppCommands{kAppCommandNames, kAppDefaultNames};
std::unique_ptr<Plugin> make_app();  // "app"

// Eight path commands, all default-granted.
inline constexpr std::array<sv, 8> kPathCommandNames{
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
inline constexpr PluginCommands kPathCommands{kPathCommandNames, kPathCommandNames};
std::unique_ptr<Plugin> make_path();  // "path"

// The five commands that image.cpp's plug-in answers, from_path among them, all default-granted.
inline constexpr std::array<sv, 5> kImageCommandNames{"from_bytes", "from_path", "new", "rgba",
                                                      "size"};
inline constexpr PluginCommands kImageCommands{kImageCommandNames, kImageCommandNames};
std::unique_ptr<Plugin> make_image();  // "image"

// close frees any resource in the table, not only images, and is granted by default.
inline constexpr std::array<sv, 1> kResourcesCommandNames{"close"};
inline constexpr PluginCommands kResourcesCommands{kResourcesCommandNames, kResourcesCommandNames};
std::unique_ptr<Plugin> make_resources();  // "resources"

// On the shell's backend (windows, menus, tray icons); not in builds without the GUI.
// The window's default grants only the queries: nothing that shows, hides, moves, resizes or
// closes a window.
inline constexpr std::array<sv, 26> kWindowDefaultNames{"available_monitors",
                                                        "current_monitor",
                                                        "cursor_position",
                                                        "get_all_windows",
                                                        "inner_position",
                                                        "inner_size",
                                                        "internal_toggle_maximize",
                                                        "is_always_on_top",
                                                        "is_closable",
                                                        "is_decorated",
                                                        "is_enabled",
                                                        "is_focused",
                                                        "is_fullscreen",
                                                        "is_maximizable",
                                                        "is_maximized",
                                                        "is_minimizable",
                                                        "is_minimized",
                                                        "is_resizable",
                                                        "is_visible",
                                                        "monitor_from_point",
                                                        "outer_position",
                                                        "outer_size",
                                                        "primary_monitor",
                                                        "scale_factor",
                                                        "theme",
                                                        "title"};
// The 43 commands that change a window. Joined after the 26 queries, they make a 69-name list
// whose first 26 entries alone are the default.
inline constexpr std::array<sv, 43> kWindowOtherNames{"center",
                                                      "close",
                                                      "create",
                                                      "destroy",
                                                      "hide",
                                                      "maximize",
                                                      "minimize",
                                                      "request_user_attention",
                                                      "set_always_on_bottom",
                                                      "set_always_on_top",
                                                      "set_background_color",
                                                      "set_badge_count",
                                                      "set_closable",
                                                      "set_content_protected",
                                                      "set_cursor_grab",
                                                      "set_cursor_icon",
                                                      "set_cursor_position",
                                                      "set_cursor_visible",
                                                      "set_decorations",
                                                      "set_effects",
                                                      "set_enabled",
                                                      "set_focus",
                                                      "set_fullscreen",
                                                      "set_icon",
                                                      "set_ignore_cursor_events",
                                                      "set_max_size",
                                                      "set_maximizable",
                                                      "set_min_size",
                                                      "set_minimizable",
                                                      "set_position",
                                                      "set_progress_bar",
                                                      "set_resizable",
                                                      "set_shadow",
                                                      "set_size",
                                                      "set_skip_taskbar",
                                                      "set_title",
                                                      "set_visible_on_all_workspaces",
                                                      "show",
                                                      "start_dragging",
                                                      "start_resize_dragging",
                                                      "toggle_maximize",
                                                      "unmaximize",
                                                      "unminimize"};
inline constexpr auto kWindowCommandNames = join_commands(kWindowDefaultNames, kWindowOtherNames);
// The full list is 69 names, and the default is its leading 26.
inline constexpr PluginCommands kWindowCommands{kWindowCommandNames, kWindowDefaultNames};
std::unique_ptr<Plugin> make_window();  // "window"

// Four webview queries form the default.
inline constexpr std::array<sv, 4> kWebviewDefaultNames{
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
inline constexpr std::array<sv, 12> kWebviewOtherNames{"clear_all_browsing_data",
                                                       "create_webview",
                                                       "create_webview_window",
                                                       "reparent",
                                                       "set_webview_background_color",
                                                       "set_webview_focus",
                                                       "set_webview_position",
                                                       "set_webview_size",
                                                       "set_webview_zoom",
                                                       "webview_close",
                                                       "webview_hide",
                                                       "webview_show"};
// Twelve further webview commands follow the four defaults, for sixteen names in all.
inline constexpr auto kWebviewCommandNames =
    join_commands(kWebviewDefaultNames, kWebviewOtherNames);
inline constexpr PluginCommands kWebviewCommands{kWebviewCommandNames, kWebviewDefaultNames};
std::unique_ptr<Plugin> make_webview();  // "webview"

// All 22 menu names are default-granted. The list includes popup, set_as_app_menu and
// set_as_window_menu, which the menu plug-in in menu_tray.cpp answers with a rejection. It also
// includes the two nsapp commands, which that plug-in resolves as null without doing anything.
inline constexpr std::array<sv, 22> kMenuCommandNames{"append",
                                                      "create_default",
                                                      "get",
                                                      "insert",
                                                      "is_checked",
                                                      "is_enabled",
                                                      "items",
                                                      "new",
                                                      "popup",
                                                      "prepend",
                                                      "remove",
                                                      "remove_at",
                                                      "set_accelerator",
                                                      "set_as_app_menu",
                                                      "set_as_help_menu_for_nsapp",
                                                      "set_as_window_menu",
                                                      "set_as_windows_menu_for_nsapp",
                                                      "set_checked",
                                                      "set_enabled",
                                                      "set_icon",
                                                      "set_text",
                                                      "text"};
inline constexpr PluginCommands kMenuCommands{kMenuCommandNames, kMenuCommandNames};
std::unique_ptr<Plugin> make_menu();  // "menu"

// Eleven tray commands, each matched by a branch of the tray plug-in's dispatch in menu_tray.cpp,
// all default-granted.
inline constexpr std::array<sv, 11> kTrayCommandNames{"get_by_id",
                                                      "new",
                                                      "remove_by_id",
                                                      "set_icon",
                                                      "set_icon_as_template",
                                                      "set_menu",
                                                      "set_show_menu_on_left_click",
                                                      "set_temp_dir_path",
                                                      "set_title",
                                                      "set_tooltip",
                                                      "set_visible"};
inline constexpr PluginCommands kTrayCommands{kTrayCommandNames, kTrayCommandNames};
std::unique_ptr<Plugin> make_tray();  // "tray"

// The shell's version, as the app plug-in reports it.
inline constexpr const char* kVeltoVersion = "0.1.0";

}  // namespace velto::plugins
