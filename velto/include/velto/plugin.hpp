#pragma once
// The interface every plug-in of the shell implements.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/app_handle.hpp"
#include "velto/invoke.hpp"
#include "velto/json.hpp"

namespace velto {

struct AppContext;

// A grant's scope: allow and deny lists of JSON values; the plug-in enforces them.
struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// What a plug-in declares about itself for the program's permissions: every command it
// answers to by name (the page is refused the others before the plug-in sees them), and
// what its "default" permission set allows, in order.
struct PluginCommands {
    std::span<const std::string_view> all;
    std::span<const std::string_view> defaults;
};

// An allowed call of "plugin:NAME|COMMAND".
struct PluginCall {
    std::string command;  // COMMAND, the part after '|'
    InvokeBody body;
    InvokeResolver resolver;
    std::string window_label;
    const Scope* scope = nullptr;  // the grant's scope, or none; lives as long as the context
    // The number of the calling window's document; a channel opened by the call is that
    // document's and goes with it (AppCore::send_channel).
    std::uint64_t document = 0;
};

struct PluginContext {
    AppHandle app;
    const AppContext* context = nullptr;
    const Json* config = nullptr;  // the plug-in's entry in the context's plug-in settings, if any
};

class Plugin {
public:
    virtual ~Plugin() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;  // "http", "updater", ...
    // Called once on the main thread, in registration order, before the platform starts (the
    // display, the web engine): slow work that needs none of it may begin here, on a thread
    // of the plug-in's own, and be waited for in initialize.
    virtual void prepare(const AppContext& /*context*/) {}
    // Called once on the main thread, in registration order, when the application is built.
    virtual void initialize(const PluginContext& /*ctx*/) {}
    // Script run in every page of the application before the page's own code.
    [[nodiscard]] virtual std::string init_script() const { return {}; }
    // Must answer the call exactly once, at once or later from any thread.
    virtual void handle(PluginCall call) = 0;
};

}  // namespace velto
