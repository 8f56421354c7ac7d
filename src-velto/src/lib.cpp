/*
 * Starts the desktop shell. run reads the arguments, registers plug-ins and window hooks, builds
 * the application record on a thread with an 8 MiB stack, and then runs the app, ending the
 * process with its exit code. setup_app runs inside the app. It creates the VPN client, stores it
 * in a global slot, starts its two coroutines on the app's executor, and adds the tray before
 * optionally showing the main window. Closing the window hides it, and a second launch brings it
 * back.
 */
#include "lib.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "context.hpp"
#include "tray_menu.hpp"
#include "velto/process.hpp"
#include "velto/single_instance.hpp"
#include "vpn_client.hpp"
#include "vpn_commands.hpp"

#ifdef KALMIR_HAVE_VELTO_PLUGINS
#include "velto/plugins/plugins.hpp"
#endif

namespace kalmir {
namespace {

// Exits with code 101 through std::_Exit, which skips destructors and atexit handlers. The stream
// flush before it keeps the message from being lost.
[[noreturn]] void die(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
}

#ifndef KALMIR_HAVE_VELTO_PLUGINS
// Stands in for a plug-in that is not built yet: registered under its name, refuses everything.
class StubPlugin final : public velto::Plugin {
public:
    explicit StubPlugin(std::string name) : name_(std::move(name)) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    void handle(velto::PluginCall call) override {
        call.resolver.reject_text("plugin " + name_ + " is not available in this build");
    }

private:
    std::string name_;
};
#endif

}  // namespace

std::vector<std::string> process_arguments() { return velto::process_arguments(); }

bool scan_start_hidden(const std::vector<std::string>& args) {
    // Only an exact match of the whole argument counts. Any other prefix or spelling is ignored.
    for (const auto& a : args)
        if (a == START_HIDDEN_ARG) return true;
    return false;
}

std::vector<std::shared_ptr<velto::Plugin>> make_plugins() {
    std::vector<std::shared_ptr<velto::Plugin>> p;
    // Created before the branch, so both builds register the single-instance plug-in.
    auto single = velto::make_single_instance_plugin();
#ifdef KALMIR_HAVE_VELTO_PLUGINS
    namespace vp = velto::plugins;
    // The shell's core plug-ins answer the page's queries.
    p.push_back(vp::make_app());
    p.push_back(vp::make_path());
    p.push_back(vp::make_image());
    p.push_back(vp::make_resources());
    p.push_back(vp::make_window());
    p.push_back(vp::make_webview());
    p.push_back(vp::make_menu());
    p.push_back(vp::make_tray());
    p.push_back(vp::make_http());
    p.push_back(vp::make_notification());
    p.push_back(vp::make_shell());
    p.push_back(vp::make_updater());
    p.push_back(vp::make_process());
    p.push_back(vp::make_os());
    p.push_back(std::move(single));
    p.push_back(vp::make_autostart({std::string(START_HIDDEN_ARG)}));
#else
    // Builds without the plug-in library register stubs under these names. A page call to any of
    // them gets a rejection text instead of a missing handler.
    for (const char* name : {"http", "notification", "shell", "updater", "process", "os"})
        p.push_back(std::make_shared<StubPlugin>(name));
    p.push_back(std::move(single));
    p.push_back(std::make_shared<StubPlugin>("autostart"));
#endif
    return p;
}

// Returns null when the main window is absent or hosts any webview labelled other than the main
// label. Callers then do nothing.
std::shared_ptr<velto::Window> main_window(velto::Backend& backend) {
    auto w = backend.window(MAIN_WINDOW_LABEL);
    if (!w) return nullptr;
    for (const auto& label : w->webview_labels())
        if (label != MAIN_WINDOW_LABEL) return nullptr;
    return w;
}

void show_main_window(velto::Backend& backend) {
    auto w = main_window(backend);
    if (!w) return;
    (void)w->show();
    (void)w->set_focus();
}

void on_window_event(velto::Window& window, velto::WindowEvent& event) {
    if (event.kind != velto::WindowEvent::Kind::CloseRequested) return;
    // Hidden: keep running in the tray. A window that cannot hide closes.
    if (auto failure = window.hide(); !failure) event.prevent_close();
}

// The other instance's arguments and directory are ignored. It only restores and focuses the
// existing main window.
void on_second_instance(const velto::AppHandle& app, const std::vector<std::string>&,
                        const std::string&) {
    auto* backend = app.backend();
    if (!backend) return;
    auto w = main_window(*backend);
    if (!w) return;
    (void)w->show();
    (void)w->unminimize();
    (void)w->set_focus();
}

// Runs build on its own 8 MiB-stack thread. An exception from build leaves the result empty, and a
// thread that cannot start fills thread_error and also returns empty.
std::optional<velto::AppContext> build_context_on_thread(
    const std::function<velto::AppContext()>& build, std::string* thread_error) {
    std::optional<velto::AppContext> context;
    auto job = [&] {
        try {
            context.emplace(build());
        } catch (...) {
            context.reset();
        }
    };
    // Thread names are limited to 15 bytes here; the full name does not fit.
    if (!velto::run_on_own_thread(8u * 1024u * 1024u, "generated velto", job, thread_error))
        return std::nullopt;
    return context;
}

// The order matters: the client must be stored before its coroutines run. A tray failure is
// returned before any window is shown.
velto::Failure setup_app(velto::App& app, bool start_hidden) {
    auto [client, commands] = vpn::VpnClient::create(app.handle());
    vpn::VPN_CLIENT.set(client);
    auto ex = app.handle().executor();
    asio::co_spawn(ex, vpn::publish_initial_state(client), asio::detached);
    asio::co_spawn(ex, vpn::connection_task(client, std::move(commands)), asio::detached);

    if (auto err = create_tray(app)) return err;
    if (start_hidden) return std::nullopt;
    show_main_window(app.backend());
    return std::nullopt;
}

void run() {
    velto::Builder builder;
    auto args = process_arguments();
    bool start_hidden = scan_start_hidden(args);
    for (auto& plugin : make_plugins()) builder.plugin(std::move(plugin));
    builder.setup([start_hidden](velto::App& app) { return setup_app(app, start_hidden); })
        .on_window_event(on_window_event)
        .on_second_instance(on_second_instance)
        .invoke_handler(vpn::invoke_handler);
#ifdef KALMIR_WEBVIEW_AUTOMATION
    for (const auto& a : args)
        if (a == AUTOMATION_ARG) builder.options({.automation = true});
#endif

    std::string thread_error;
    auto context = build_context_on_thread(build_app_context, &thread_error);
    // Checked before context: a thread that failed to start also leaves context empty, and this
    // test picks the right message.
    if (!thread_error.empty()) die("unable to create thread with 8MiB stack", thread_error);
    if (!context) {
        std::fputs("the generated Velto `Context` panicked during creation\n", stderr);
        std::fflush(nullptr);
        std::_Exit(101);
    }

    auto built = builder.build(std::move(*context));
    if (!built.app) die("error while running velto application", built.error);
    // The app's code becomes the process exit code. std::_Exit then skips static destructors, so
    // the output is flushed first.
    int code = built.app->run();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace kalmir
