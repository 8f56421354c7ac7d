/*
 * Collects plugins, hooks, listeners and options, then build prepares the process and the plugins,
 * creates the platform app from the collected parts, and initializes each plugin with its own
 * config section.
 */
#include <utility>

#include "platform.hpp"

namespace velto {

Builder::Builder() = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    parts_.plugins.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    parts_.setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
    parts_.window_listeners.push_back(std::move(listener));
    return *this;
}
Builder& Builder::on_second_instance(SecondInstanceListener listener) {
    parts_.second_instance_listeners.push_back(std::move(listener));
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    parts_.invoke = std::move(handler);
    return *this;
}
Builder& Builder::options(BuildOptions options) {
    parts_.options = options;
    return *this;
}

Builder::Built Builder::build(AppContext context) {
    // Copied because parts_ is moved into create_platform_app below and the list is still needed
    // for initialize.
    auto plugins = parts_.plugins;
    detail::prepare_process(parts_.options);
    // prepare runs before the platform exists; initialize runs after, with the platform's context.
    for (const auto& p : plugins) p->prepare(context);
    std::string error;
    auto platform = detail::create_platform_app(std::move(parts_), std::move(context), &error);
    if (!platform.app)
        return {nullptr, error.empty() ? std::string("platform setup failed") : error};
    for (const auto& p : plugins) {
        PluginContext pc = platform.plugin_context;
        auto it = pc.context->config.plugins.find(p->name());
        // A plugin with no config entry under its name gets a null config.
        pc.config = it == pc.context->config.plugins.end() ? nullptr : &it->second;
        p->initialize(pc);
    }
    return {std::move(platform.app), {}};
}

}  // namespace velto
