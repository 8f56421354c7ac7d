// The core "window" and "webview" plug-ins: the page's queries about its window, answered
// by the shell's backend on the main thread. Only queries: nothing here shows, hides, moves,
// resizes or closes a window, except the maximise toggle of a maximisable window.
//
// window commands (label: a window label, default the calling window):
//   title, scale_factor, theme ("light" | "dark"), inner_size, outer_size ({width, height},
//   physical pixels), inner_position, outer_position ({x, y}), is_visible, is_focused,
//   is_minimized, is_maximized, is_fullscreen, is_resizable, is_maximizable, is_minimizable,
//   is_closable, is_decorated, is_enabled, is_always_on_top (bool)       {label}
//   current_monitor {label}, primary_monitor, monitor_from_point {x, y} -> Monitor | null
//   available_monitors -> [Monitor]; cursor_position -> {x, y}; get_all_windows -> [label]
//   internal_toggle_maximize {label} -> null (does nothing unless the window is maximisable)
//   Monitor: {name, size: {width, height}, position: {x, y}, scaleFactor,
//             workArea: {size: {width, height}, position: {x, y}}}
// webview commands:
//   get_all_webviews -> [{label, windowLabel}]; webview_size {label} -> {width, height};
//   webview_position {label} -> {x, y} (within its window); internal_toggle_devtools -> null
#include "velto/window.hpp"
#include "common.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json monitor_json(const std::optional<Monitor>& m) {
    if (!m) return nullptr;
    return Json{{"name", m->name},
                {"size", size_json(m->size)},
                {"position", position_json(m->position)},
                {"scaleFactor", m->scale_factor},
                {"workArea",
                 {{"size", size_json(m->work_area_size)},
                  {"position", position_json(m->work_area_position)}}}};
}

std::string label_of(const PluginCall& call, const Args& args) {
    auto l = args.opt_string("label");
    return l ? *l : call.window_label;
}

// A plug-in the shell's backend answers. The shell hands every page call over on the main
// thread, where the backend lives.
class BackendPlugin : public Plugin {
public:
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) final {
        guarded(call, [&] {
            Args args(call);
            std::string label = label_of(call, args);
            Backend* backend = app_.core() != nullptr ? app_.backend() : nullptr;
            if (backend == nullptr) return call.resolver.reject_text("no window backend");
            answer(*backend, call, args, label);
        });
    }

protected:
    // Answers the call; label names a window or web view, the caller's unless given.
    virtual void answer(Backend& b, const PluginCall& call, const Args& args,
                        const std::string& label) = 0;

private:
    AppHandle app_;
};

class WindowPlugin final : public BackendPlugin {
public:
    [[nodiscard]] std::string_view name() const override { return "window"; }

protected:
    void answer(Backend& b, const PluginCall& call, const Args& args,
                const std::string& label) override {
        const std::string& c = call.command;
        const auto& r = call.resolver;
        if (c == "available_monitors") {
            Json out = Json::array();
            for (const auto& m : b.available_monitors()) out.push_back(monitor_json(m));
            return r.resolve(out);
        }
        if (c == "primary_monitor") return r.resolve(monitor_json(b.primary_monitor()));
        if (c == "monitor_from_point") {
            auto num = [&](const char* k) {
                const auto& v = args.get(k);
                if (!v.is_number()) throw ArgError{args.error(k, "expected a number")};
                return v.get<double>();
            };
            double x = num("x");
            return r.resolve(monitor_json(b.monitor_from_point(x, num("y"))));
        }
        if (c == "cursor_position") {
            auto p = b.cursor_position();
            if (!p) return r.reject_text("the cursor position is not available");
            return r.resolve(position_json(*p));
        }
        if (c == "get_all_windows") {
            Json out = Json::array();
            for (const auto& w : b.windows()) out.push_back(w->label());
            return r.resolve(out);
        }
        auto w = b.window(label);
        if (!w) return r.reject_text("window not found: " + label);
        if (c == "title") return r.resolve(w->title());
        if (c == "scale_factor") return r.resolve(w->scale_factor());
        if (c == "theme") return r.resolve(w->theme() == Theme::Dark ? "dark" : "light");
        if (c == "inner_size") return r.resolve(size_json(w->inner_size()));
        if (c == "outer_size") return r.resolve(size_json(w->outer_size()));
        if (c == "inner_position") return r.resolve(position_json(w->inner_position()));
        if (c == "outer_position") return r.resolve(position_json(w->outer_position()));
        if (c == "current_monitor") return r.resolve(monitor_json(w->current_monitor()));
        if (c == "is_visible") return r.resolve(w->is_visible());
        if (c == "is_focused") return r.resolve(w->is_focused());
        if (c == "is_minimized") return r.resolve(w->is_minimized());
        if (c == "is_maximized") return r.resolve(w->is_maximized());
        if (c == "is_fullscreen") return r.resolve(w->is_fullscreen());
        if (c == "is_resizable") return r.resolve(w->is_resizable());
        if (c == "is_maximizable") return r.resolve(w->is_maximizable());
        if (c == "is_minimizable") return r.resolve(w->is_minimizable());
        if (c == "is_closable") return r.resolve(w->is_closable());
        if (c == "is_decorated") return r.resolve(w->is_decorated());
        if (c == "is_enabled") return r.resolve(w->is_enabled());
        if (c == "is_always_on_top") return r.resolve(w->is_always_on_top());
        if (c == "internal_toggle_maximize") {
            // The title bar's double click: a window that may not be maximised stays.
            if (w->is_maximizable() && w->is_resizable())
                if (auto err = w->toggle_maximize()) return r.reject_text(*err);
            return r.resolve(nullptr);
        }
        r.reject_text("Command " + c + " not found");
    }
};

class WebviewPlugin final : public BackendPlugin {
public:
    [[nodiscard]] std::string_view name() const override { return "webview"; }

protected:
    void answer(Backend& b, const PluginCall& call, const Args&,
                const std::string& label) override {
        const std::string& c = call.command;
        const auto& r = call.resolver;
        if (c == "get_all_webviews") {
            Json out = Json::array();
            for (const auto& w : b.windows())
                for (const auto& v : w->webview_labels())
                    out.push_back({{"label", v}, {"windowLabel", w->label()}});
            return r.resolve(out);
        }
        if (c == "internal_toggle_devtools") return r.resolve(nullptr);
        // The web view fills its window.
        std::shared_ptr<Window> win;
        for (const auto& w : b.windows())
            for (const auto& v : w->webview_labels())
                if (v == label) win = w;
        if (!win) return r.reject_text("webview not found: " + label);
        if (c == "webview_size") return r.resolve(size_json(win->inner_size()));
        if (c == "webview_position") return r.resolve(position_json(PhysicalPosition{0, 0}));
        r.reject_text("Command " + c + " not found");
    }
};

}  // namespace

std::unique_ptr<Plugin> make_window() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> make_webview() { return std::make_unique<WebviewPlugin>(); }

}  // namespace velto::plugins
