// GTK3 + WebKitGTK 4.1 backend of the shell: the event loop, the web context and the
// program's scheme, monitors; windows (gtk_window.cpp) and tray icons (gtk_tray.cpp).
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "../src/platform.hpp"
#include "../src/shell_core.hpp"
#include "gtk_body_stream.hpp"
#include "gtk_tray.hpp"
#include "gtk_window.hpp"
#include "kalmir/private_dir.hpp"
#include "velto/bridge.hpp"

namespace velto::gtk {
namespace {

// XDG_DATA_HOME counts only when it is an absolute path; an unset, empty or relative value falls
// back to the home folder. For example, XDG_DATA_HOME=/d with id "app" gives /d/app, and
// XDG_DATA_HOME=rel gives ~/.local/share/app.
std::filesystem::path user_data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base = xdg && *xdg == '/'
                                     ? std::filesystem::path(xdg)
                                     : std::filesystem::path(g_get_home_dir()) / ".local/share";
    return base / identifier;
}
// The cache and config bases come from GLib, which does its own XDG lookup.
std::filesystem::path user_cache_dir(const std::string& identifier) {
    return std::filesystem::path(g_get_user_cache_dir()) / identifier;
}
std::filesystem::path user_config_dir(const std::string& identifier) {
    return std::filesystem::path(g_get_user_config_dir()) / identifier;
}

// The page's web storage, cookies and caches live in the data and cache folders: nobody but
// the user may enter them, also when an earlier start left them open. Nothing is written to
// a configuration folder, but one that exists is closed too.
void make_program_dirs_private(const std::string& identifier) {
    // A failure is only reported on stderr; start-up goes on.
    auto close_up = [](const std::filesystem::path& dir) {
        if (auto error = kalmir::make_private_dir(dir))
            std::fprintf(stderr, "cannot close the folder to others: %s\n", error->c_str());
    };
    // Both the base and its "webview" subfolder are closed, because attach hands the "webview"
    // folders to WebKit.
    for (const auto& base : {user_data_dir(identifier), user_cache_dir(identifier)}) {
        close_up(base);
        close_up(base / "webview");
    }
    std::error_code ec;
    // The config folder is touched only when it is already a directory. The error_code keeps
    // is_directory from throwing, and an error counts as absent.
    if (std::filesystem::is_directory(user_config_dir(identifier), ec))
        close_up(user_config_dir(identifier));
}

// A scheme request answered through WebKit.
class GtkSchemeRequest final : public detail::SchemeRequest {
public:
    // Takes its own reference on WebKit's request, so the core may answer after the scheme
    // callback has returned. The destructor drops that reference.
    explicit GtkSchemeRequest(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~GtkSchemeRequest() override { g_object_unref(request_); }
    GtkSchemeRequest(const GtkSchemeRequest&) = delete;
    GtkSchemeRequest& operator=(const GtkSchemeRequest&) = delete;

    void finish(int status, std::string_view content_type, Bytes body) override {
        // body is moved into the stream next, so its size is taken first and passed to WebKit as
        // the response length.
        const auto len = static_cast<gint64>(body.size());
        GInputStream* stream = body_stream_new(std::move(body));
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, len);
        // No reason phrase is given, only the status code.
        webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(resp, std::string(content_type).c_str());
        webkit_uri_scheme_request_finish_with_response(request_, resp);
        // This code releases its references to the response and the stream once the request has
        // been finished with them.
        g_object_unref(resp);
        g_object_unref(stream);
    }

private:
    WebKitURISchemeRequest* request_;
};

class GtkBackend final : public detail::ShellBackend {
public:
    // The loop runs on the default context, the same context post() adds its idle sources to.
    GtkBackend() : loop_(g_main_loop_new(nullptr, FALSE)) {}
    ~GtkBackend() override { g_main_loop_unref(loop_); }
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    void attach(detail::ShellCore* core) override;
    void post(std::function<void()> fn) override {
        // The count rises before the job is queued, so on_ui_thread_and_idle never sees zero while
        // a job is pending.
        queued_->fetch_add(1);
        // The count drops once fn has run (or is dropped unrun with the loop).
        struct Job {
            std::function<void()> fn;
            // Each job shares ownership of the counter, so its decrement stays valid even when the
            // backend is destroyed first.
            std::shared_ptr<std::atomic<int>> queued;
            ~Job() { queued->fetch_sub(1); }
        };
        auto* heap = new Job{std::move(fn), queued_};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                // Runs once and removes its source; GLib then calls the destroy notify, which
                // deletes the Job.
                static_cast<Job*>(p)->fn();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<Job*>(p); });
    }
    [[nodiscard]] bool on_ui_thread_and_idle() const override {
        // True only on the thread that owns the default main context, and only with no posted job
        // still pending. For example, one queued job makes it false even on the UI thread.
        return queued_->load() == 0 && g_main_context_is_owner(g_main_context_default());
    }
    [[nodiscard]] std::string_view post_message_function() const override {
        return "window.webkit.messageHandlers.velto.postMessage";
    }
    std::shared_ptr<detail::PlatformWindow> create_window(const WindowConfig& cfg) override {
        // Every window shares the one web context made in attach, so attach must come first;
        // before it, web_context_ is null.
        return std::make_shared<GtkWindowImpl>(core_, web_context_, cfg);
    }
    void run_loop() override { g_main_loop_run(loop_); }
    void quit_loop() override { g_main_loop_quit(loop_); }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        auto* d = gdk_display_get_default();
        // Without a default display the list is empty.
        if (!d) return out;
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
            out.push_back(to_monitor(gdk_display_get_monitor(d, i)));
        return out;
    }
    std::optional<Monitor> primary_monitor() override {
        auto* d = gdk_display_get_default();
        auto* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        // When no primary monitor is set, the first monitor stands in. The result is empty only
        // with no display or no monitors.
        if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (!m) return std::nullopt;
        return to_monitor(m);
    }
    std::optional<PhysicalPosition> cursor_position() override {
        auto* d = gdk_display_get_default();
        auto* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        auto* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // Empty when there is no display, seat or pointer device.
        if (!ptr) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(ptr, nullptr, &x, &y);
        return PhysicalPosition{x, y};
    }
    std::shared_ptr<detail::PlatformTray> create_tray(TrayIconBuilder builder,
                                                      const std::string& id,
                                                      std::string* error) override {
        return make_tray(core_, std::move(builder), id, error);
    }

private:
    void serve_scheme(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        // Null strings from WebKit become empty strings. The core takes ownership of the request
        // wrapper, so it can answer later.
        core_->serve(uri ? uri : "", path ? path : "", std::make_unique<GtkSchemeRequest>(request));
    }

    // Both core_ and web_context_ stay null until attach.
    detail::ShellCore* core_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    GMainLoop* loop_;
    // Jobs handed to the main loop and not yet run or dropped.
    std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);
};

void GtkBackend::attach(detail::ShellCore* core) {
    core_ = core;
    const auto& id = core_->context().config.identifier;
    // The folders are closed before WebKit is pointed at them, so the data manager never works in
    // an open folder.
    make_program_dirs_private(id);
    auto data = user_data_dir(id) / "webview";
    auto cache = user_cache_dir(id) / "webview";
    // Website data and cache go into the program's own "webview" subfolders.
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    // The context keeps the manager, so this code's reference is released right away.
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // One page from memory, no browsing: no back-forward page cache, a small memory cache.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // this is passed without a destroy notify, so the backend must outlive the web context that
    // calls it.
    webkit_web_context_register_uri_scheme(
        web_context_, std::string(kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<GtkBackend*>(self)->serve_scheme(request);
        },
        this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    // The scheme is marked secure and CORS-enabled, so its pages count as a secure origin and can
    // make cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kScheme).c_str());

    // Remote automation is allowed only when the build options ask for it.
    if (core_->parts().options.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(
            web_context_, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                auto* backend = static_cast<GtkBackend*>(self);
                auto* info = webkit_application_info_new();
                // The session reports the program's product name as its application name.
                webkit_application_info_set_name(
                    info, backend->core_->context().config.product_name.c_str());
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(
                    session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                        auto* b = static_cast<GtkBackend*>(s);
                        auto all = b->core_->windows();
                        if (all.empty()) return nullptr;
                        return static_cast<GtkWindowImpl&>(*all.front()).view();
                    }),
                    self);
            }),
            this);
    }
}

}  // namespace
}  // namespace velto::gtk

namespace velto::detail {

void prepare_process(const BuildOptions& options) {
    // Windows paint without compositing (see the window's settings), so the DMA-BUF renderer
    // has nothing to do; choosing it still brings up EGL and the GL driver in this process
    // before the first page loads, some 150 ms of start-up with Mesa. A value the user set
    // stands.
    if (!options.automation) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// GTK is given no command-line arguments. Without a display the result is an empty PlatformApp,
// with the reason in *error when error is non-null.
PlatformApp create_platform_app(Builder::Parts parts, AppContext context, std::string* error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        if (error) *error = "cannot open the display";
        return {};
    }
    return make_shell_app(std::move(parts), std::move(context),
                          std::make_unique<gtk::GtkBackend>());
}

}  // namespace velto::detail
