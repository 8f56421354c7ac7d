// GTK3 + WebKitGTK 4.1 + Ayatana AppIndicator backend of the shell.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "../src/platform.hpp"
#include "bench_probe.hpp"
#include "velto/bridge.hpp"
#include "velto/events.hpp"
#include "velto/runtime.hpp"
#include "velto/tray.hpp"

namespace velto {
namespace {

std::string_view mime_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"}, {".json", "application/json"}, {".map", "application/json"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".ico", "image/vnd.microsoft.icon"},
        {".webp", "image/webp"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    };
    for (auto [ext, type] : kTypes)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

// "/" is the document; a route without extension ("/login") falls back to its ".html".
std::optional<Bytes> lookup_asset(const EmbeddedAssetTable& assets, std::string path,
                                  std::string* served) {
    if (path.empty() || path == "/") path = "/index.html";
    if (auto b = assets.get(path)) {
        *served = path;
        return b;
    }
    auto slash = path.rfind('/');
    if (path.find('.', slash) == std::string::npos && path.back() != '/') {
        if (auto b = assets.get(path + ".html")) {
            *served = path + ".html";
            return b;
        }
    }
    return std::nullopt;
}

std::filesystem::path user_data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base = xdg && *xdg == '/' ? std::filesystem::path(xdg)
                                                     : std::filesystem::path(g_get_home_dir()) / ".local/share";
    return base / identifier;
}
std::filesystem::path user_cache_dir(const std::string& identifier) {
    return std::filesystem::path(g_get_user_cache_dir()) / identifier;
}

Monitor to_monitor(GdkMonitor* m) {
    Monitor out;
    GdkRectangle g{}, w{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    out.name = model ? model : "";
    out.scale_factor = scale;
    out.size = {static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale)};
    out.position = {g.x * scale, g.y * scale};
    out.work_area_size = {static_cast<std::uint32_t>(w.width * scale), static_cast<std::uint32_t>(w.height * scale)};
    out.work_area_position = {w.x * scale, w.y * scale};
    return out;
}

class GtkCore;

class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(GtkCore* core, const WindowConfig& cfg) : core_(core), cfg_(cfg) {}
    ~GtkWindowImpl() override {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    }

    void create(WebKitWebContext* ctx, const std::string& init_script, bool automation,
                const Icon& icon);

    [[nodiscard]] std::string label() const override { return cfg_.label; }
    [[nodiscard]] std::vector<std::string> webview_labels() const override { return {cfg_.label}; }
    [[nodiscard]] std::string title() const override {
        const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
        return t ? t : "";
    }
    [[nodiscard]] double scale_factor() const override {
        return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
    }
    [[nodiscard]] PhysicalSize inner_size() const override {
        auto s = scale_factor();
        if (!view_ || !gtk_widget_get_realized(GTK_WIDGET(view_)))
            return {static_cast<std::uint32_t>(cfg_.width * s), static_cast<std::uint32_t>(cfg_.height * s)};
        return {static_cast<std::uint32_t>(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s),
                static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s)};
    }
    [[nodiscard]] PhysicalSize outer_size() const override {
        auto* gw = gdk();
        if (!gw) return inner_size();
        GdkRectangle r{};
        gdk_window_get_frame_extents(gw, &r);
        auto s = scale_factor();
        return {static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
    }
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
    [[nodiscard]] bool is_focused() const override { return window_ && gtk_window_is_active(window_); }
    [[nodiscard]] bool is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
    [[nodiscard]] bool is_maximized() const override { return window_ && gtk_window_is_maximized(window_); }
    [[nodiscard]] bool is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
    [[nodiscard]] bool is_resizable() const override { return window_ && gtk_window_get_resizable(window_); }
    [[nodiscard]] bool is_maximizable() const override { return cfg_.maximizable && cfg_.resizable; }
    [[nodiscard]] bool is_minimizable() const override { return cfg_.minimizable; }
    [[nodiscard]] bool is_closable() const override { return window_ && gtk_window_get_deletable(window_); }
    [[nodiscard]] bool is_decorated() const override { return window_ && gtk_window_get_decorated(window_); }
    [[nodiscard]] bool is_enabled() const override {
        return window_ && gtk_widget_is_sensitive(GTK_WIDGET(window_));
    }
    [[nodiscard]] bool is_always_on_top() const override { return has_state(GDK_WINDOW_STATE_ABOVE); }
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
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
        return std::nullopt;
    }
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
    Failure navigate(std::string_view url) override {
        if (!view_) return "window is gone";
        webkit_web_view_load_uri(view_, std::string(url).c_str());
        return std::nullopt;
    }

    WebKitWebView* view() const { return view_; }
    void evaluate(const std::string& script) {
        if (view_)
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void forget_widgets() {
        window_ = nullptr;
        view_ = nullptr;
    }

private:
    [[nodiscard]] GdkWindow* gdk() const {
        return window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    }
    [[nodiscard]] bool has_state(GdkWindowState s) const {
        auto* gw = gdk();
        return gw && (gdk_window_get_state(gw) & s) != 0;
    }

    GtkCore* core_;
    WindowConfig cfg_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    bool committed_local_ = false;
};

class GtkTray;

class GtkCore final : public AppCore, public Backend, public std::enable_shared_from_this<GtkCore> {
public:
    GtkCore(Builder::Parts parts, AppContext context)
        : parts_(std::move(parts)), context_(std::make_unique<AppContext>(std::move(context))),
          runtime_(std::make_unique<Runtime>()), bus_(std::make_shared<EventBus>()) {}

    void init_bridge() {
        std::weak_ptr<GtkCore> weak = shared_from_this();
        std::vector<std::shared_ptr<Plugin>> plugins;
        plugins.push_back(make_event_plugin(bus_, [weak](std::vector<EventDelivery> d) {
            if (auto self = weak.lock()) self->deliver(std::move(d));
        }));
        for (auto& p : parts_.plugins) plugins.push_back(p);
        bridge_ = std::make_unique<Bridge>(&context_->acl, parts_.invoke, std::move(plugins));
    }

    // AppCore
    bool emit(std::string_view event, const Json& payload) override {
        if (!EventBus::valid_name(event)) return false;
        deliver(bus_->deliveries(event, payload, std::nullopt));
        return true;
    }
    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        if (!EventBus::valid_name(event)) return false;
        deliver(bus_->deliveries(event, payload, label));
        return true;
    }
    bool send_channel(std::string_view label, std::uint64_t id, const Json& message) override {
        run_on_main_thread([self = shared_from_this(), label = std::string(label), s = callback_script(id, message)] {
            if (auto w = self->find(label)) w->evaluate(s);
        });
        return true;
    }
    asio::any_io_executor executor() override { return runtime_->executor(); }
    void run_on_main_thread(std::function<void()> fn) override {
        queued_->fetch_add(1);
        // The count drops once fn has run (or is dropped unrun with the loop).
        struct Job {
            std::function<void()> fn;
            std::shared_ptr<std::atomic<int>> queued;
            ~Job() { queued->fetch_sub(1); }
        };
        auto* heap = new Job{std::move(fn), queued_};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                static_cast<Job*>(p)->fn();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<Job*>(p); });
    }
    // Carries an answer's script to a page. A plug-in that answers at once, on the main thread
    // with nothing queued for it ahead of this, has it evaluated there and then instead of on
    // the next turn of the loop; anything else goes in order behind what is queued.
    void answer_page(const std::string& label, std::string script) {
        if (queued_->load() == 0 && g_main_context_is_owner(g_main_context_default())) {
            if (auto w = find(label)) w->evaluate(script);
            return;
        }
        run_on_main_thread([self = shared_from_this(), label, script = std::move(script)] {
            if (auto w = self->find(label)) w->evaluate(script);
        });
    }
    void exit(int code) override {
        exit_code_ = code;
        exit_requested_ = true;
        run_on_main_thread([self = shared_from_this()] {
            if (self->loop_) g_main_loop_quit(self->loop_);
        });
    }
    Backend* backend() override { return this; }

    // Backend
    std::vector<std::shared_ptr<Window>> windows() override {
        std::vector<std::shared_ptr<Window>> out;
        for (auto& [_, w] : windows_) out.push_back(w);
        return out;
    }
    std::shared_ptr<Window> window(std::string_view label) override { return find(label); }
    std::vector<Monitor> available_monitors() override {
        std::vector<Monitor> out;
        auto* d = gdk_display_get_default();
        if (!d) return out;
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
            out.push_back(to_monitor(gdk_display_get_monitor(d, i)));
        return out;
    }
    std::optional<Monitor> primary_monitor() override {
        auto* d = gdk_display_get_default();
        auto* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (!m) return std::nullopt;
        return to_monitor(m);
    }
    std::optional<Monitor> monitor_from_point(double x, double y) override {
        auto* d = gdk_display_get_default();
        if (!d) return std::nullopt;
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
            auto m = to_monitor(gdk_display_get_monitor(d, i));
            double left = m.position.x, top = m.position.y;
            if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height)
                return m;
        }
        return std::nullopt;
    }
    std::optional<PhysicalPosition> cursor_position() override {
        auto* d = gdk_display_get_default();
        auto* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        auto* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!ptr) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(ptr, nullptr, &x, &y);
        return PhysicalPosition{x, y};
    }
    std::shared_ptr<TrayIcon> create_tray(TrayIconBuilder builder, std::string* error) override;
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
    bool remove_tray_by_id(std::string_view id) override;
    ResourceTable& resources() override { return resources_; }
    void on_menu_event(std::function<void(const MenuEvent&)> listener) override {
        menu_listeners_.push_back(std::move(listener));
    }

    // Shell internals
    std::shared_ptr<GtkWindowImpl> find(std::string_view label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    void deliver(std::vector<EventDelivery> deliveries) {
        if (deliveries.empty()) return;
        run_on_main_thread([self = shared_from_this(), d = std::move(deliveries)] {
            for (const auto& one : d)
                if (auto w = self->find(one.webview_label)) w->evaluate(callback_script(one.handler, one.message));
        });
    }
    void window_event(GtkWindowImpl& w, WindowEvent& ev) {
        for (auto& l : parts_.window_listeners) l(w, ev);
    }
    void window_destroyed(const std::string& label) {
        bus_->forget_webview(label);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        auto keep = it->second;
        keep->forget_widgets();
        windows_.erase(it);
        WindowEvent ev;
        ev.kind = WindowEvent::Kind::Destroyed;
        window_event(*keep, ev);
        if (windows_.empty() && loop_) g_main_loop_quit(loop_);
    }
    void on_message(const std::string& label, bool local, const std::string& text) {
        std::weak_ptr<GtkCore> weak = shared_from_this();
        auto answer_to = [weak, &label](std::uint64_t ok, std::uint64_t err) {
            return InvokeResolver([weak, label, ok, err](bool success, Json value) {
                auto self = weak.lock();
                if (!self) return;
                self->answer_page(label, callback_script(success ? ok : err, value));
            });
        };
        bridge_->receive(text, answer_to, label, local);
    }
    void serve_scheme(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        bool ours = uri && is_local_url(uri);
        std::string p = path ? path : "/";
        g_object_ref(request);
        // Decoding the bundle takes a while: off the main thread, answered back on it.
        asio::post(runtime_->executor(), [self = shared_from_this(), request, ours, p] {
            std::string served;
            std::optional<Bytes> body;
            if (ours && self->context_->assets) body = lookup_asset(*self->context_->assets, p, &served);
            self->run_on_main_thread([request, body = std::move(body), served]() mutable {
                GBytes* bytes = nullptr;
                int status = 200;
                std::string type;
                if (body) {
                    auto* heap = new Bytes(std::move(*body));
                    bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                                       [](gpointer b) { delete static_cast<Bytes*>(b); }, heap);
                    type = mime_for(served);
                } else {
                    static constexpr char kNotFound[] = "Not Found";
                    bytes = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
                    status = 404;
                    type = "text/plain";
                }
                auto len = static_cast<gint64>(g_bytes_get_size(bytes));
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                g_bytes_unref(bytes);
                WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, len);
                webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
                webkit_uri_scheme_response_set_content_type(resp, type.c_str());
                webkit_uri_scheme_request_finish_with_response(request, resp);
                g_object_unref(resp);
                g_object_unref(stream);
                g_object_unref(request);
            });
        });
    }

    void setup_platform();
    int run(App& app);

    Builder::Parts parts_;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<EventBus> bus_;
    std::unique_ptr<Bridge> bridge_;
    std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
    std::vector<std::shared_ptr<GtkTray>> trays_;
    ResourceTable resources_;
    WebKitWebContext* web_context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> exit_requested_{false};
    // Jobs handed to the main loop and not yet run or dropped.
    std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::function<void(const MenuEvent&)>> menu_listeners_;
    int tray_counter_ = 0;
};

void GtkWindowImpl::create(WebKitWebContext* ctx, const std::string& init_script, bool automation,
                           const Icon& icon) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, cfg_.title.c_str());
    gtk_window_set_resizable(window_, cfg_.resizable);
    gtk_window_set_decorated(window_, cfg_.decorations);
    gtk_window_set_deletable(window_, cfg_.closable);
    gtk_window_set_skip_taskbar_hint(window_, cfg_.skip_taskbar);
    gtk_window_set_accept_focus(window_, cfg_.focus);
    gtk_window_set_default_size(window_, static_cast<int>(cfg_.width), static_cast<int>(cfg_.height));
    if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
        icon_ = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                         static_cast<int>(icon.width), static_cast<int>(icon.height),
                                         static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_icon(window_, icon_);
        g_object_unref(icon_);
        icon_ = nullptr;
    }

    auto* ucm = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-received::velto",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         JSCValue* v = webkit_javascript_result_get_js_value(r);
                         if (!w->view_ || !jsc_value_is_string(v)) return;
                         gchar* s = jsc_value_to_string(v);
                         std::string text = s ? s : "";
                         g_free(s);
                         w->core_->on_message(w->cfg_.label, w->committed_local_, text);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm, "velto");
    bench_probe::install(ucm);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    auto* settings = webkit_web_view_get_settings(view_);
    // Composited rendering loads the GL stack into the web process (with Mesa's software
    // driver some 70 MiB, a real GPU driver less but still tens of MiB) and keeps its
    // threads; one small window of a page paints well enough without it. WebKitWebDriver's
    // screenshots wait for a composited frame, so a driven window keeps the default.
    if (!automation)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A fixed size: with a non-resizable window GTK sizes the window to its content.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(cfg_.width), static_cast<int>(cfg_.height));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         if (e != WEBKIT_LOAD_COMMITTED) return;
                         // The view's address changes as soon as a navigation starts, while the
                         // old document still runs: its origin is the committed one.
                         const char* uri = webkit_web_view_get_uri(w->view_);
                         w->committed_local_ = uri && is_local_url(uri);
                         w->core_->bus_->forget_webview(w->cfg_.label);
                     }),
                     this);
    // The bridge answers for the window's document, whichever frame posts: no frame may load
    // a document of its own (the page's policy forbids frames too; this holds for any page).
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
                         if (webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
                         webkit_policy_decision_ignore(d);  // a frame's document
                         return TRUE;
                     }),
                     nullptr);
    // A crashed web process would leave a blank window for good: load the page again.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                         webkit_web_view_reload(v);
                     }),
                     nullptr);
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* wid, gpointer self) {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         if (!w->cfg_.maximizable)
                             gdk_window_set_functions(gtk_widget_get_window(wid),
                                                      static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE |
                                                                                 (w->cfg_.resizable ? 0 : GDK_FUNC_RESIZE)));
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         auto keep = w->core_->find(w->cfg_.label);
                         WindowEvent ev;
                         ev.kind = WindowEvent::Kind::CloseRequested;
                         w->core_->window_event(*w, ev);
                         return ev.close_prevented() ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWindowImpl*>(self);
                         WindowEvent ev;
                         ev.kind = WindowEvent::Kind::Focused;
                         ev.focused = true;
                         w->core_->window_event(*w, ev);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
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
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A tray icon through Ayatana AppIndicator (StatusNotifierItem). The indicator takes its
// image from a file, so every image is written to a fresh PNG in a private directory.
// AppIndicator reports no clicks on the icon itself: the host opens the menu on any click,
// and a middle click (secondary activate) activates the menu's first item.
class GtkTray final : public TrayIcon {
public:
    GtkTray(GtkCore* core, TrayIconBuilder b) : core_(core), b_(std::move(b)) {}
    ~GtkTray() override {
        if (menu_ && token_) menu_->unsubscribe(token_);
        if (indicator_) g_object_unref(indicator_);
        std::error_code ec;
        if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
        if (!icon_file_.empty()) std::filesystem::remove(icon_file_.parent_path(), ec);  // when empty
    }

    std::string build(const std::string& identifier, int n) {
        id_ = b_.id.empty() ? identifier + "-tray-" + std::to_string(n) : b_.id;
        std::string ind_id = id_;
        for (auto& c : ind_id)
            if (!g_ascii_isalnum(c)) c = '_';
        indicator_ = app_indicator_new(ind_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) return "could not create the tray indicator";
        if (auto e = set_icon(b_.icon)) return *e;
        if (b_.title) app_indicator_set_title(indicator_, b_.title->c_str());
        set_menu(b_.menu);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    [[nodiscard]] const std::string& id() const override { return id_; }
    Failure set_icon(std::optional<Image> icon) override {
        if (!icon) {
            app_indicator_set_icon_full(indicator_, "", "");
            return std::nullopt;
        }
        if (icon->rgba.size() < std::size_t{icon->width} * icon->height * 4 || icon->width == 0)
            return "tray image has no pixels";
        auto dir = icon_dir();
        if (dir.empty()) return "no private directory for the tray image";
        auto file = dir / (id_ + "-" + std::to_string(++icon_serial_) + ".png");
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                 static_cast<int>(icon->width * 4), nullptr, nullptr);
        GError* err = nullptr;
        bool saved = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
        g_object_unref(pb);
        if (!saved) {
            std::string why = err ? err->message : "could not write the tray image";
            g_clear_error(&err);
            return why;
        }
        app_indicator_set_icon_full(indicator_, file.c_str(), "");
        std::error_code ec;
        if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
        icon_file_ = file;
        return std::nullopt;
    }
    Failure set_menu(std::shared_ptr<Menu> menu) override {
        if (menu_ && token_) menu_->unsubscribe(token_);
        menu_ = std::move(menu);
        token_ = 0;
        if (menu_) {
            token_ = menu_->subscribe([self = core_->shared_from_this(), id = id_] {
                self->run_on_main_thread([self, id] {
                    if (auto t = self->tray_by_id(id)) static_cast<GtkTray&>(*t).render();
                });
            });
        }
        render();
        return std::nullopt;
    }
    [[nodiscard]] std::shared_ptr<Menu> menu() const override { return menu_; }
    Failure set_tooltip(std::optional<std::string>) override { return std::nullopt; }  // no such thing
    Failure set_title(std::optional<std::string> title) override {
        app_indicator_set_title(indicator_, title ? title->c_str() : "");
        return std::nullopt;
    }
    Failure set_visible(bool visible) override {
        app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        return std::nullopt;
    }
    Failure set_icon_as_template(bool) override { return std::nullopt; }  // a macOS notion
    Failure set_show_menu_on_left_click(bool show) override {
        b_.show_menu_on_left_click = show;  // the indicator host decides; kept for queries
        return std::nullopt;
    }
    Failure set_temp_dir_path(std::optional<std::string> path) override {
        b_.temp_dir_path = std::move(path);
        return std::nullopt;
    }

    void render() {
        GtkWidget* gmenu = gtk_menu_new();
        GtkWidget* first = nullptr;
        if (menu_) fill(GTK_MENU_SHELL(gmenu), *menu_, &first);
        gtk_widget_show_all(gmenu);
        // AppIndicator needs a menu to show the icon at all.
        app_indicator_set_menu(indicator_, GTK_MENU(gmenu));
        if (first) app_indicator_set_secondary_activate_target(indicator_, first);
    }

    void menu_event(const std::string& item_id) {
        MenuEvent ev{item_id};
        if (b_.on_menu_event) b_.on_menu_event(ev);
        for (auto& l : core_->menu_listeners_) l(ev);
    }

private:
    std::filesystem::path icon_dir() {
        std::filesystem::path base;
        if (b_.temp_dir_path) base = *b_.temp_dir_path;
        else if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') base = rt;
        else base = g_get_tmp_dir();
        auto dir = base / ("velto-tray-" + std::to_string(::getpid()));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        return ec ? std::filesystem::path() : dir;
    }

    void fill(GtkMenuShell* shell, const Menu& menu, GtkWidget** first) {
        for (const auto& item : menu.items()) {
            GtkWidget* w = nullptr;
            switch (item->kind()) {
            case MenuItem::Kind::Separator:
                w = gtk_separator_menu_item_new();
                break;
            case MenuItem::Kind::Check:
                w = gtk_check_menu_item_new_with_label(item->text().c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item->checked());
                break;
            case MenuItem::Kind::Submenu:
                w = gtk_menu_item_new_with_label(item->text().c_str());
                if (auto sub = item->submenu()) {
                    GtkWidget* gsub = gtk_menu_new();
                    fill(GTK_MENU_SHELL(gsub), *sub, nullptr);
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), gsub);
                }
                break;
            case MenuItem::Kind::Normal:
                w = gtk_menu_item_new_with_label(item->text().c_str());
                break;
            }
            gtk_widget_set_sensitive(w, item->enabled());
            if (item->kind() == MenuItem::Kind::Normal || item->kind() == MenuItem::Kind::Check) {
                auto* id = g_strdup(item->id().c_str());
                g_object_set_data_full(G_OBJECT(w), "velto-tray", this, nullptr);
                g_signal_connect_data(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                          auto* tray = static_cast<GtkTray*>(g_object_get_data(G_OBJECT(mi), "velto-tray"));
                                          if (tray) tray->menu_event(static_cast<const char*>(data));
                                      }),
                                      id, [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
                if (first && !*first) *first = w;
            }
            gtk_menu_shell_append(shell, w);
        }
    }

    GtkCore* core_;
    TrayIconBuilder b_;
    std::string id_;
    AppIndicator* indicator_ = nullptr;
    std::shared_ptr<Menu> menu_;
    std::uint64_t token_ = 0;
    std::filesystem::path icon_file_;
    int icon_serial_ = 0;
};

#pragma GCC diagnostic pop

std::shared_ptr<TrayIcon> GtkCore::create_tray(TrayIconBuilder builder, std::string* error) {
    if (!builder.id.empty() && tray_by_id(builder.id)) {
        if (error) *error = "a tray icon with the id " + builder.id + " exists already";
        return nullptr;
    }
    auto tray = std::make_shared<GtkTray>(this, std::move(builder));
    auto why = tray->build(context_->config.identifier, ++tray_counter_);
    if (!why.empty()) {
        if (error) *error = why;
        return nullptr;
    }
    trays_.push_back(tray);
    return tray;
}
std::shared_ptr<TrayIcon> GtkCore::tray_by_id(std::string_view id) {
    for (auto& t : trays_)
        if (t->id() == id) return t;
    return nullptr;
}
bool GtkCore::remove_tray_by_id(std::string_view id) {
    return std::erase_if(trays_, [&](auto& t) { return t->id() == id; }) > 0;
}

void GtkCore::setup_platform() {
    const auto& id = context_->config.identifier;
    auto data = user_data_dir(id) / "webview";
    auto cache = user_cache_dir(id) / "webview";
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // One page from memory, no browsing: no back-forward page cache, a small memory cache.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        web_context_, std::string(kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkCore*>(self)->serve_scheme(request); },
        this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    if (parts_.options.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             auto* core = static_cast<GtkCore*>(self);
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, core->context_->config.product_name.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                                  auto* c = static_cast<GtkCore*>(s);
                                                  if (c->windows_.empty()) return nullptr;
                                                  return c->windows_.begin()->second->view();
                                              }),
                                              self);
                         }),
                         this);
    }
}

int GtkCore::run(App& app) {
    for (const auto& cfg : context_->config.windows) {
        if (!cfg.create) continue;
        auto w = std::make_shared<GtkWindowImpl>(this, cfg);
        windows_.emplace(cfg.label, w);
        w->create(web_context_, bridge_->init_script(cfg.label, "window.webkit.messageHandlers.velto.postMessage"), parts_.options.automation,
                  context_->default_window_icon);
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (parts_.setup) {
        run_on_main_thread([this, &app] {
            if (auto err = parts_.setup(app)) {
                g_printerr("error while running velto application: %s\n", err->c_str());
                exit_code_ = 1;
                g_main_loop_quit(loop_);
            }
        });
    }
    if (!exit_requested_) g_main_loop_run(loop_);
    trays_.clear();  // their image files go with them
    return exit_code_;
}

class GtkApp final : public App {
public:
    explicit GtkApp(std::shared_ptr<GtkCore> core) : core_(std::move(core)) {}
    AppHandle handle() override { return AppHandle(core_); }
    Backend& backend() override { return *core_; }
    [[nodiscard]] const AppContext& context() const override { return *core_->context_; }
    int run() override { return core_->run(*this); }

private:
    std::shared_ptr<GtkCore> core_;
};

}  // namespace

namespace {

// "size-prepared": a size of 0 x 0 makes the loader stop before it allocates or decodes.
void stop_when_too_large(GdkPixbufLoader* loader, int w, int h, gpointer user) {
    if (image_size_allowed(static_cast<std::uint64_t>(std::max(w, 0)), static_cast<std::uint64_t>(std::max(h, 0))))
        return;
    *static_cast<std::optional<std::pair<int, int>>*>(user) = std::pair{w, h};
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::optional<Image> decode_image(std::span<const std::uint8_t> data, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // A size of 0 x 0 stops the loader before it allocates or decodes any pixel.
    std::optional<std::pair<int, int>> too_large;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(stop_when_too_large), &too_large);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err) &&
              gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* pb = ok && !too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pb) {
        if (error)
            *error = too_large ? image_too_large_text(static_cast<std::uint64_t>(too_large->first),
                                                      static_cast<std::uint64_t>(too_large->second))
                               : err ? err->message : "not an image";
        g_clear_error(&err);
        if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return std::nullopt;
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    Image img;
    img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    img.rgba.resize(std::size_t{img.width} * img.height * 4);
    for (std::size_t y = 0; y < img.height; ++y)
        std::copy_n(px + y * stride, std::size_t{img.width} * 4, img.rgba.data() + y * img.width * 4);
    g_object_unref(rgba);
    g_object_unref(loader);
    return img;
}

namespace detail {

PlatformApp create_platform_app(Builder::Parts parts, AppContext context, std::string* error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        if (error) *error = "cannot open the display";
        return {};
    }
    auto core = std::make_shared<GtkCore>(std::move(parts), std::move(context));
    core->init_bridge();
    core->setup_platform();
    PlatformApp out;
    out.plugin_context.app = AppHandle(core);
    out.plugin_context.context = core->context_.get();
    out.app = std::make_unique<GtkApp>(core);
    return out;
}

}  // namespace detail
}  // namespace velto
