/*
 * A top-level GTK window with one WebKit view, set up by open and then queried and driven through
 * the PlatformWindow interface. Getters turn GTK's logical pixels into physical ones by
 * multiplying by the widget's scale factor. Before the window is realised they fall back to the
 * configuration or to defaults. Actions return a Failure text while window_ or view_ is null,
 * which is the case before open and after forget_widgets. close goes through the same delete-event
 * handler as the window manager's close, so the core's listeners can prevent it.
 */
#pragma once
// A top-level GTK window holding one WebKit web view: the shell's window on this backend.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "../src/shell_core.hpp"

namespace velto::gtk {

// Multiplies the monitor's logical geometry and work area by its scale factor: a 1920x1080 monitor
// at scale 2 reports 3840x2160.
Monitor to_monitor(GdkMonitor* m);

class GtkWindowImpl final : public detail::PlatformWindow {
public:
    GtkWindowImpl(detail::ShellCore* core, WebKitWebContext* web_context, const WindowConfig& cfg)
        : core_(core), web_context_(web_context), cfg_(cfg) {}
    // Destroying the widget emits "destroy", whose handler tells the core the label is gone.
    // forget_widgets skips this by clearing window_ first.
    ~GtkWindowImpl() override {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    }

    void open(const std::string& init_script) override;

    [[nodiscard]] std::string label() const override { return cfg_.label; }
    [[nodiscard]] std::vector<std::string> webview_labels() const override { return {cfg_.label}; }
    [[nodiscard]] std::string title() const override {
        const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
        return t ? t : "";
    }
    [[nodiscard]] double scale_factor() const override {
        return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
    }
    // Before realisation this reports the configured size times the scale, so 800x600 at scale 2
    // gives 1600x1200. Afterwards it reports the view's allocation, which fit_to_work_area may
    // have made smaller than the configured size.
    [[nodiscard]] PhysicalSize inner_size() const override {
        auto s = scale_factor();
        if (!view_ || !gtk_widget_get_realized(GTK_WIDGET(view_)))
            return {static_cast<std::uint32_t>(cfg_.width * s),
                    static_cast<std::uint32_t>(cfg_.height * s)};
        return {static_cast<std::uint32_t>(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s),
                static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s)};
    }
    // The frame extents include the decorations. Without a GdkWindow there is no frame to measure,
    // so the content size stands in.
    [[nodiscard]] PhysicalSize outer_size() const override {
        auto* gw = gdk();
        if (!gw) return inner_size();
        GdkRectangle r{};
        gdk_window_get_frame_extents(gw, &r);
        auto s = scale_factor();
        return {static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
    }
    // The screen origin of the client area, without the frame; {0,0} until the window is realised.
    [[nodiscard]] PhysicalPosition inner_position() const override {
        auto* gw = gdk();
        if (!gw) return {};
        int x = 0, y = 0;
        gdk_window_get_origin(gw, &x, &y);
        auto s = scale_factor();
        return {static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s)};
    }
    [[nodiscard]] PhysicalPosition outer_position() const override {
        auto* gw = gdk();
        if (!gw) return {};
        GdkRectangle r{};
        gdk_window_get_frame_extents(gw, &r);
        auto s = scale_factor();
        return {static_cast<std::int32_t>(r.x * s), static_cast<std::int32_t>(r.y * s)};
    }
    [[nodiscard]] std::optional<Monitor> current_monitor() const override {
        auto* gw = gdk();
        if (!gw) return std::nullopt;
        auto* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
        if (!m) return std::nullopt;
        return to_monitor(m);
    }
    [[nodiscard]] bool is_visible() const override {
        return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
    }
    [[nodiscard]] bool is_focused() const override {
        return window_ && gtk_window_is_active(window_);
    }
    [[nodiscard]] bool is_minimized() const override {
        return has_state(GDK_WINDOW_STATE_ICONIFIED);
    }
    [[nodiscard]] bool is_maximized() const override {
        return window_ && gtk_window_is_maximized(window_);
    }
    [[nodiscard]] bool is_fullscreen() const override {
        return has_state(GDK_WINDOW_STATE_FULLSCREEN);
    }
    [[nodiscard]] bool is_resizable() const override {
        return window_ && gtk_window_get_resizable(window_);
    }
    // Both flags are needed. toggle_maximize refuses on the same test, and the realize handler
    // takes the maximise function away when maximizable is off.
    [[nodiscard]] bool is_maximizable() const override {
        return cfg_.maximizable && cfg_.resizable;
    }
    [[nodiscard]] bool is_minimizable() const override { return cfg_.minimizable; }
    [[nodiscard]] bool is_closable() const override {
        return window_ && gtk_window_get_deletable(window_);
    }
    [[nodiscard]] bool is_decorated() const override {
        return window_ && gtk_window_get_decorated(window_);
    }
    [[nodiscard]] bool is_enabled() const override {
        return window_ && gtk_widget_is_sensitive(GTK_WIDGET(window_));
    }
    [[nodiscard]] bool is_always_on_top() const override {
        return has_state(GDK_WINDOW_STATE_ABOVE);
    }
    // Reads the default GTK settings, not this window's. The result is dark when dark is preferred
    // or when the theme name ends in "-dark", as with "Adwaita-dark".
    [[nodiscard]] Theme theme() const override {
        gboolean dark = FALSE;
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     "gtk-theme-name", &name, nullptr);
        bool is_dark = dark || (name && g_str_has_suffix(name, "-dark"));
        g_free(name);
        return is_dark ? Theme::Dark : Theme::Light;
    }
    [[nodiscard]] std::string url() const override {
        const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return u ? u : "";
    }

    Failure show() override {
        if (!window_) return "window is gone";
        gtk_widget_show(GTK_WIDGET(window_));
        return std::nullopt;
    }
    Failure hide() override {
        if (!window_) return "window is gone";
        gtk_widget_hide(GTK_WIDGET(window_));
        return std::nullopt;
    }
    Failure unminimize() override {
        if (!window_) return "window is gone";
        gtk_window_deiconify(window_);
        return std::nullopt;
    }
    Failure set_focus() override {
        if (!window_) return "window is gone";
        gtk_window_present(window_);
        return std::nullopt;
    }
    Failure toggle_maximize() override {
        if (!window_) return "window is gone";
        if (!is_maximizable()) return "window is not maximizable";
        if (gtk_window_is_maximized(window_))
            gtk_window_unmaximize(window_);
        else
            gtk_window_maximize(window_);
        return std::nullopt;
    }
    // The synthetic event holds its own reference to the GdkWindow, which gdk_event_free drops.
    // handled is TRUE only when a listener prevented the close. window_ is tested again because
    // the listeners run during the emission.
    Failure close() override {
        if (!window_) return "window is gone";
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        ev->any.window = gdk() ? GDK_WINDOW(g_object_ref(gdk())) : nullptr;
        ev->any.send_event = TRUE;
        gboolean handled = FALSE;
        g_signal_emit_by_name(window_, "delete-event", ev, &handled);
        gdk_event_free(ev);
        if (!handled && window_) gtk_widget_destroy(GTK_WIDGET(window_));
        return std::nullopt;
    }
    // The address is loaded as given, without the local-origin prefix open adds to relative paths.
    // The decide-policy handler admits it because the view's address already equals the target.
    Failure navigate(std::string_view url) override {
        if (!view_) return "window is gone";
        webkit_web_view_load_uri(view_, std::string(url).c_str());
        return std::nullopt;
    }

    WebKitWebView* view() const { return view_; }
    // No callback is passed, so the script's result and any error are dropped; nothing runs once
    // the view is gone.
    void evaluate(const std::string& script) override {
        if (view_)
            webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }
    // Drops the pointers without destroying anything. After this the destructor leaves GTK alone,
    // and every getter and action treats the window as gone.
    void forget_widgets() override {
        window_ = nullptr;
        view_ = nullptr;
    }

private:
    [[nodiscard]] GdkWindow* gdk() const {
        return window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    }
    // False while there is no GdkWindow, so minimised, fullscreen and always-on-top all read false
    // before realisation.
    [[nodiscard]] bool has_state(GdkWindowState s) const {
        auto* gw = gdk();
        return gw && (gdk_window_get_state(gw) & s) != 0;
    }

    detail::ShellCore* core_;
    WebKitWebContext* web_context_;
    WindowConfig cfg_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Set only inside open and released right after gtk_window_set_icon, so it is null at all
    // other times.
    GdkPixbuf* icon_ = nullptr;
    // Whether the last committed document came from the local origin. It is set on each commit and
    // handed with every page message, so access is judged by the posting document rather than by a
    // navigation that is still pending.
    bool committed_local_ = false;
};

}  // namespace velto::gtk
