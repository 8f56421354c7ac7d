#pragma once
// The program's start-up and its window and second-start handlers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/app.hpp"

namespace kalmir {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view START_HIDDEN_ARG = "--start-hidden";
// Given by WebKitWebDriver; honoured only in builds with KALMIR_WEBVIEW_AUTOMATION.
inline constexpr std::string_view AUTOMATION_ARG = "--automation";

// The process's arguments, program path first.
std::vector<std::string> process_arguments();
// True when any argument, the program path included, is exactly "--start-hidden".
bool scan_start_hidden(const std::vector<std::string>& args);

// The plug-ins in their fixed order: HTTP, notification, shell, updater, process, OS,
// single instance, start at sign-in (after the shell's own core plug-ins).
std::vector<std::shared_ptr<velto::Plugin>> make_plugins();

// The web-view window labelled "main"; none when absent or when that window also holds a
// web view with another label.
std::shared_ptr<velto::Window> main_window(velto::Backend& backend);
// main_window, show, focus; results ignored.
void show_main_window(velto::Backend& backend);

// A close request hides the window instead; if hiding fails the close goes ahead.
void on_window_event(velto::Window& window, velto::WindowEvent& event);
// Shows, unminimises and focuses main; the handed-over arguments are not looked at.
void on_second_instance(const velto::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

velto::Failure setup_app(velto::App& app, bool start_hidden);

// Runs build on a thread named "generated velto context creation" (cut to the 15 bytes the
// system allows) with an 8 MiB stack and waits for it. None when build throws; *thread_error
// set (and none) when the thread cannot be started.
std::optional<velto::AppContext> build_context_on_thread(
    const std::function<velto::AppContext()>& build, std::string* thread_error);

// Builds and runs the application; never returns.
[[noreturn]] void run();

}  // namespace kalmir
