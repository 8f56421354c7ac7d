// The core "app" plug-in: what the program says about itself, from the application context.
// Commands, no arguments unless shown:
//   version -> "1.14.3"; name -> "kalmir"; identifier -> "com.anonymous.kalmir";
//   velto_version -> the shell's version; bundle_type -> null (no installer format known);
//   default_window_icon -> resource id of an image (see the "image" plug-in), or null;
//   register_listener {event, handler} -> null; remove_listener {event, id} -> null.
#include "common.hpp"
#include "semver.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"
#include "velto/tray.hpp"

namespace velto::plugins {
namespace {

class AppPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "app"; }
    void initialize(const PluginContext& ctx) override {
        context_ = ctx.context;
        app_ = ctx.app;
    }

    void handle(PluginCall call) override {
        const auto& c = call.command;
        if (context_ == nullptr && c != "velto_version") {
            call.resolver.reject_text("the application context is not available");
            return;
        }
        if (c == "version")
            call.resolver.resolve(context_->config.version.empty()
                                      ? to_string(context_->package.version)
                                      : context_->config.version);
        else if (c == "name")
            call.resolver.resolve(context_->config.product_name.empty()
                                      ? context_->package.name
                                      : context_->config.product_name);
        else if (c == "identifier")
            call.resolver.resolve(context_->config.identifier);
        else if (c == "velto_version")
            call.resolver.resolve(kVeltoVersion);
        else if (c == "bundle_type")
            call.resolver.resolve(nullptr);
        else if (c == "default_window_icon")
            default_icon(call);
        else if (c == "register_listener" || c == "remove_listener")
            call.resolver.resolve(nullptr);
        else
            call.resolver.reject_text("Command " + c + " not found");
    }

private:
    void default_icon(const PluginCall& call) {
        const auto& icon = context_->default_window_icon;
        if (icon.width == 0 || icon.height == 0 ||
            icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
            call.resolver.resolve(nullptr);
            return;
        }
        auto img = std::make_shared<Image>();
        img->width = icon.width;
        img->height = icon.height;
        img->rgba.assign(icon.rgba.begin(), icon.rgba.end());
        call.resolver.resolve(resources(app_).add(std::move(img)));
    }

    const AppContext* context_ = nullptr;
    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_app() { return std::make_unique<AppPlugin>(); }

}  // namespace velto::plugins
