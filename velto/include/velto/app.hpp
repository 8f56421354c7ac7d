#pragma once
// The application builder and the built application.
//
//   velto::Builder b;
//   b.plugin(make_http()).setup(setup_app).on_window_event(on_window_event)
//    .on_second_instance(on_second_instance).invoke_handler(invoke_handler);
//   auto app = b.build(std::move(context));   // plug-ins initialised in order
//   return app.value->run();                  // event loop on this (main) thread
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velto/app_handle.hpp"
#include "velto/context.hpp"
#include "velto/failure.hpp"
#include "velto/invoke.hpp"
#include "velto/plugin.hpp"
#include "velto/window.hpp"

namespace velto {

class App {
public:
    virtual ~App() = default;
    [[nodiscard]] virtual AppHandle handle() = 0;
    [[nodiscard]] virtual Backend& backend() = 0;
    [[nodiscard]] virtual const AppContext& context() const = 0;
    // Creates the configured windows, runs the setup hook and then the event loop until
    // AppHandle::exit. Returns the exit code.
    virtual int run() = 0;
};

using SetupHook = std::function<Failure(App&)>;
using WindowEventListener = std::function<void(Window&, WindowEvent&)>;
// A second start's arguments (program path first) and working directory, on the main thread.
using SecondInstanceListener =
    std::function<void(AppHandle, std::vector<std::string> args, std::string cwd)>;

struct BuildOptions {
    // Lets WebKitWebDriver drive the web views (development and tests only).
    bool automation = false;
};

class Builder {
public:
    Builder();
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventListener listener);
    // Second starts handed over by the single-instance plug-in.
    Builder& on_second_instance(SecondInstanceListener listener);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& options(BuildOptions options);

    struct Built {
        std::unique_ptr<App> app;
        std::string error;  // when app is null
    };
    // Starts the shell's runtime, sets up the platform and initialises the plug-ins in the
    // order they were added. A plug-in may end the process here (single instance hand-over).
    Built build(AppContext context);

    // What build hands to the platform.
    struct Parts {
        std::vector<std::shared_ptr<Plugin>> plugins;
        SetupHook setup;
        std::vector<WindowEventListener> window_listeners;
        std::vector<SecondInstanceListener> second_instance_listeners;
        InvokeHandler invoke;
        BuildOptions options;
    };

private:
    Parts parts_;
};

}  // namespace velto
