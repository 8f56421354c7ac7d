#pragma once
// What a platform backend provides to the builder.
#include <memory>
#include <string>

#include "velto/app.hpp"

namespace velto::detail {

// Sets up the platform (display, web engine) for the parts and the context; none and *error
// when that is impossible. Plug-ins are initialised by the caller afterwards.
struct PlatformApp {
    std::unique_ptr<App> app;
    PluginContext plugin_context;  // for initialising the plug-ins
};
PlatformApp create_platform_app(Builder::Parts parts, AppContext context, std::string* error);
// Process-wide settings the platform needs made before any plug-in starts a thread of its own
// (environment variables: setting one races with threads that read them).
void prepare_process(const BuildOptions& options);

}  // namespace velto::detail
