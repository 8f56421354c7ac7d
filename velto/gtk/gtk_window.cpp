#include "gtk_window.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "bench_probe.hpp"
#include "velto/bridge.hpp"

namespace velto::gtk {

Monitor to_monitor(GdkMonitor* m) {
    Monitor out;
    GdkRectangle g{}, w{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    out.name = model ? model : "";
    out.scale_factor = scale;
    out.size = {static_cast<std::uint32_t>(g.width * scale),
                static_cast<std::uint32_t>(g.height * scale)};
    out.position = {g.x * scale, g.y * scale};
    out.work_area_size = {static_cast<std::uint32_t>(w.width * scale),
                          static_cast<std::uint32_t>(w.height * scale)};
    out.work_area_position = {w.x * scale, w.y * scale};
    return out;
}

namespace {

// WebKit hands each script message to this process as a JavaScript value, and the first one
// starts JavaScriptCore here: some 10 ms, at the moment the page waits for its first
// answers. Started once, while the thread has nothing to do before the page is up.
void start_javascript_core_early() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            JSCContext* context = jsc_context_new();
            g_object_unref(jsc_context_evaluate(context, "0", -1));
            g_object_unref(context);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

// A posted message's text, all of it. The engine's UTF-8 form of a string ends early at a
// lone surrogate, which a raw message may hold (JSON.stringify escapes them): its call would
// never be answered. Such a text is taken from its escaped form instead, with the surrogate
// in a form the bridge refuses, so that the call gets the reason.
std::string message_text(JSCValue* v) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
    std::string text(data ? data : "", data ? size : 0);
    if (bytes) g_bytes_unref(bytes);
    std::size_t units = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;  // a pair
    }
    JSCValue* length = jsc_value_object_get_property(v, "length");
    const bool whole = !length || static_cast<double>(units) == jsc_value_to_double(length);
    if (length) g_object_unref(length);
    if (whole) return text;
    gchar* json = jsc_value_to_json(v, 0);
    auto escaped = json ? text_of_script_string(json) : std::nullopt;
    g_free(json);
    return escaped ? std::move(*escaped) : text;
}

// What GTK draws for the page, the pop-up list of a <select> above all, cannot take the
// page's colours: it takes the dark or the light variant of the GTK theme, following the
// page's theme colour (<meta name="theme-color">). A page without one, as one that follows
// the system, leaves the system's own choice, which is also what its colour-scheme query
// then reads.
void follow_page_theme(WebKitWebView* view) {
#if WEBKIT_CHECK_VERSION(2, 50, 0)
    static std::optional<gboolean> system_choice;
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(view));
    if (!system_choice) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        system_choice = dark;
    }
    GdkRGBA c{};
    const bool has = webkit_web_view_get_theme_color(view, &c) && c.alpha > 0;
    const double luminance = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
    const gboolean dark = has ? (luminance < 0.5 ? TRUE : FALSE) : *system_choice;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
#else
    (void)view;
#endif
}

// The window keeps the program's own page: nothing the page does (a link, location.href, a
// meta refresh, window.open) takes it or a new window to another origin; its links go to the
// system's browser through the shell plug-in instead. A load the shell itself starts (or a
// test driver) is told apart by the view's address, which it sets before this decision, while
// one the page starts sets it only after.
bool may_navigate(WebKitWebView* view, WebKitNavigationPolicyDecision* d,
                  WebKitPolicyDecisionType type) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(d);
    const char* to = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!to) return false;
    if (is_local_url(to)) return true;
    const char* at = webkit_web_view_get_uri(view);
    return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && at &&
           std::strcmp(at, to) == 0 && !webkit_navigation_action_is_redirect(action);
}

// The configured content size, made smaller where the monitor's work area cannot hold the
// window with its frame (a small laptop screen): the page scrolls instead of running off the
// screen. The frame is known once the window is shown; place: also move the window inside.
void fit_to_work_area(GtkWindow* window, GtkWidget* view, int width, int height, bool place) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    const bool mapped = gw && gtk_widget_get_mapped(GTK_WIDGET(window));
    GdkMonitor* monitor = mapped ? gdk_display_get_monitor_at_window(display, gw)
                                 : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    GdkRectangle outer{};
    int frame_w = 0, frame_h = 0;
    if (mapped) {
        gdk_window_get_frame_extents(gw, &outer);
        frame_w = std::max(0, outer.width - gdk_window_get_width(gw));
        frame_h = std::max(0, outer.height - gdk_window_get_height(gw));
    }
    const int w = std::min(width, std::max(1, work.width - frame_w));
    const int h = std::min(height, std::max(1, work.height - frame_h));
    int now_w = -1, now_h = -1;
    gtk_widget_get_size_request(view, &now_w, &now_h);
    if (now_w != w || now_h != h) {
        gtk_widget_set_size_request(view, w, h);
        // GTK keeps a window at least at its default size, resizable or not.
        gtk_window_set_default_size(window, w, h);
    }
    if (!mapped || !place) return;
    const int x = std::clamp(outer.x, work.x, std::max(work.x, work.x + work.width - w - frame_w));
    const int y = std::clamp(outer.y, work.y, std::max(work.y, work.y + work.height - h - frame_h));
    if (x != outer.x || y != outer.y) gtk_window_move(window, x, y);
}

}  // namespace

void GtkWindowImpl::open(const std::string& init_script) {
    const bool automation = core_->parts().options.automation;
    const Icon& icon = core_->context().default_window_icon;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, cfg_.title.c_str());
    gtk_window_set_resizable(window_, cfg_.resizable);
    gtk_window_set_decorated(window_, cfg_.decorations);
    gtk_window_set_deletable(window_, cfg_.closable);
    gtk_window_set_skip_taskbar_hint(window_, cfg_.skip_taskbar);
    gtk_window_set_accept_focus(window_, cfg_.focus);
    gtk_window_set_default_size(window_, static_cast<int>(cfg_.width),
                                static_cast<int>(cfg_.height));
    if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
        icon_ = gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_icon(window_, icon_);
        g_object_unref(icon_);
        icon_ = nullptr;
    }

    auto* ucm = webkit_user_content_manager_new();
    auto* script =
        webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(
        ucm, "script-message-received::velto",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
            auto* w = static_cast<GtkWindowImpl*>(self);
            JSCValue* v = webkit_javascript_result_get_js_value(r);
            if (!w->view_ || !jsc_value_is_string(v)) return;
            w->core_->page_message(w->cfg_.label, w->committed_local_, message_text(v));
        }),
        this);
    webkit_user_content_manager_register_script_message_handler(ucm, "velto");
    bench_probe::install(ucm);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", ucm, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    auto* settings = webkit_web_view_get_settings(view_);
    // Composited rendering loads the GL stack into the web process (with Mesa's software
    // driver some 70 MiB, a real GPU driver less but still tens of MiB) and keeps its
    // threads; one small window of a page paints well enough without it. WebKitWebDriver's
    // screenshots wait for a composited frame, so a driven window keeps the default.
    if (!automation)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A fixed size: with a non-resizable window GTK sizes the window to its content.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    fit_to_work_area(window_, GTK_WIDGET(view_), static_cast<int>(cfg_.width),
                     static_cast<int>(cfg_.height), false);
    // Shown: the frame is there, and the window is moved inside if the system placed it partly
    // outside. Moved or framed anew later (another monitor, a new frame): the size again.
    for (const char* signal : {"map-event", "configure-event"})
        g_signal_connect(
            window_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent* ev, gpointer self) -> gboolean {
                auto* w = static_cast<GtkWindowImpl*>(self);
                if (w->view_)
                    fit_to_work_area(w->window_, GTK_WIDGET(w->view_),
                                     static_cast<int>(w->cfg_.width),
                                     static_cast<int>(w->cfg_.height), ev->type == GDK_MAP);
                return FALSE;
            }),
            this);
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         if (e != WEBKIT_LOAD_COMMITTED) return;
                         // The view's address changes as soon as a navigation starts, while the
                         // old document still runs: its origin is the committed one.
                         const char* uri = webkit_web_view_get_uri(w->view_);
                         w->committed_local_ = uri && is_local_url(uri);
                         w->core_->page_committed(w->cfg_.label);
                     }),
                     this);
    // The bridge answers for the window's document, whichever frame posts: no frame may load
    // a document of its own (the page's policy forbids frames too; this holds for any page).
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d,
                                    WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                             if (may_navigate(v, WEBKIT_NAVIGATION_POLICY_DECISION(d), type))
                                 return FALSE;
                             webkit_policy_decision_ignore(d);
                             return TRUE;
                         }
                         auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
                         if (webkit_response_policy_decision_is_main_frame_main_resource(r))
                             return FALSE;
                         webkit_policy_decision_ignore(d);  // a frame's document
                         return TRUE;
                     }),
                     nullptr);
#if WEBKIT_CHECK_VERSION(2, 50, 0)
    g_signal_connect(
        view_, "notify::theme-color",
        G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) { follow_page_theme(v); }),
        nullptr);
#endif
    // A crashed web process would leave a blank window for good: load the page again.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                         webkit_web_view_reload(v);
                     }),
                     nullptr);
    g_signal_connect(
        window_, "realize", G_CALLBACK(+[](GtkWidget* wid, gpointer self) {
            auto* w = static_cast<GtkWindowImpl*>(self);
            if (!w->cfg_.maximizable)
                gdk_window_set_functions(
                    gtk_widget_get_window(wid),
                    static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE |
                                               (w->cfg_.resizable ? 0 : GDK_FUNC_RESIZE)));
        }),
        this);
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         auto keep = w->core_->find(w->cfg_.label);
                         WindowEvent ev;
                         ev.kind = WindowEvent::Kind::CloseRequested;
                         w->core_->window_event(*w, ev);
                         return ev.close_prevented() ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         WindowEvent ev;
                         ev.kind = WindowEvent::Kind::Focused;
                         ev.focused = true;
                         w->core_->window_event(*w, ev);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         WindowEvent ev;
                         ev.kind = WindowEvent::Kind::Focused;
                         ev.focused = false;
                         w->core_->window_event(*w, ev);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         w->core_->window_destroyed(w->cfg_.label);
                     }),
                     this);

    std::string url = cfg_.url;
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        while (!url.empty() && url.front() == '/') url.erase(0, 1);
        url = std::string(kLocalOrigin) + "/" + url;
    }
    webkit_web_view_load_uri(view_, url.c_str());
    if (cfg_.visible) gtk_widget_show(GTK_WIDGET(window_));
    start_javascript_core_early();
}

}  // namespace velto::gtk
