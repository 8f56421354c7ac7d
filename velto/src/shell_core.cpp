/*
 * Keeps the platform-neutral state of a running shell, such as its windows, per-window document
 * numbers and trays, and leaves platform work to a ShellBackend. Calls from any thread reach the
 * UI thread only by posting through the backend. Events, channel messages and call answers become
 * scripts evaluated there, and they are dropped once the window has committed a newer document.
 * Scheme requests are answered from the embedded assets: small files at once, and larger ones
 * either from a decode-ahead thread started in run or decoded on the runtime executor.
 */
#include "shell_core.hpp"

#include <asio/post.hpp>
#include <cstdio>
#include <utility>

namespace velto::detail {

// Returns the type of the first suffix in the table that path ends with. The match is
// case-sensitive, so "logo.PNG", or a path without a known suffix, gets application/octet-stream.
std::string_view mime_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},
        {".json", "application/json"}, {".map", "application/json"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".svg", "image/svg+xml"},     {".ico", "image/vnd.microsoft.icon"},
        {".webp", "image/webp"},       {".ttf", "font/ttf"},
        {".otf", "font/otf"},          {".woff", "font/woff"},
        {".woff2", "font/woff2"},      {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    };
    for (auto [ext, type] : kTypes)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::optional<AssetKey> resolve_asset(const EmbeddedAssetTable& assets, std::string path) {
    if (path.empty() || path == "/") path = "/index.html";
    if (auto size = assets.stored_size(path)) return AssetKey{path, *size};
    auto slash = path.rfind('/');
    // Falls back only when the last segment has no dot and the path does not end in '/': "/login"
    // tries "/login.html", while "/docs/" and "/app.js" get nothing.
    if (path.find('.', slash) == std::string::npos && path.back() != '/') {
        path += ".html";
        if (auto size = assets.stored_size(path)) return AssetKey{path, *size};
    }
    return std::nullopt;
}

std::optional<Bytes> lookup_asset(const EmbeddedAssetTable& assets, std::string path,
                                  std::string* served) {
    auto key = resolve_asset(assets, std::move(path));
    if (!key) return std::nullopt;
    auto body = assets.get(key->key);
    if (body) *served = key->key;
    return body;
}

void DecodedAhead::put(const std::string& key, Bytes body) {
    // One mutex guards both ready_ and asked_, so the check in put and the insert in take cannot
    // interleave: a body is either taken or dropped, never stranded.
    std::lock_guard hold(lock_);
    // A body finished after its key was taken would never be asked for again, so it is not stored.
    if (!asked_.contains(key)) ready_.insert_or_assign(key, std::move(body));
}

std::optional<Bytes> DecodedAhead::take(const std::string& key) {
    std::lock_guard hold(lock_);
    asked_.insert(key);
    auto it = ready_.find(key);
    if (it == ready_.end()) return std::nullopt;
    Bytes body = std::move(it->second);
    ready_.erase(it);
    return body;
}

std::vector<std::string> document_references(std::string_view html) {
    std::vector<std::string> out;
    // The leading space keeps attributes such as data-src from matching, and only double-quoted
    // values are recognised.
    for (std::string_view attr : {" src=\"", " href=\""}) {
        for (auto at = html.find(attr); at != std::string_view::npos;
             at = html.find(attr, at + 1)) {
            auto begin = at + attr.size();
            auto end = html.find('"', begin);
            if (end == std::string_view::npos) break;
            auto value = html.substr(begin, end - begin);
            value = value.substr(0, value.find_first_of("?#"));
            // Absolute paths only: "//host/x" is another origin, "x.js" is relative.
            if (value.size() > 1 && value[0] == '/' && value[1] != '/') out.emplace_back(value);
        }
    }
    return out;
}

namespace {

void answer_asset(SchemeRequest& req, std::optional<Bytes> body, std::string_view served) {
    if (body) {
        req.finish(200, mime_for(served), std::move(*body));
        return;
    }
    static constexpr std::string_view kNotFound = "Not Found";
    req.finish(404, "text/plain", Bytes(kNotFound.begin(), kNotFound.end()));
}

}  // namespace

ShellCore::ShellCore(Builder::Parts parts, AppContext context,
                     std::unique_ptr<ShellBackend> backend)
    : parts_(std::move(parts)),
      context_(std::make_unique<AppContext>(std::move(context))),
      backend_(std::move(backend)),
      runtime_(std::make_unique<Runtime>()),
      bus_(std::make_shared<EventBus>()) {
    backend_->attach(this);
}

ShellCore::~ShellCore() = default;

void ShellCore::init_bridge() {
    // shared_from_this needs an existing shared_ptr owner, which is why this runs after
    // construction rather than in the constructor.
    std::weak_ptr<ShellCore> weak = shared_from_this();
    std::vector<std::shared_ptr<Plugin>> plugins;
    // Holds the core weakly, so the bridge the core owns does not keep the core alive through this
    // plug-in.
    plugins.push_back(make_event_plugin(bus_, [weak](std::vector<EventDelivery> d) {
        if (auto self = weak.lock()) self->deliver(std::move(d));
    }));
    for (auto& p : parts_.plugins) plugins.push_back(p);
    bridge_ = std::make_unique<Bridge>(&context_->acl, parts_.invoke, std::move(plugins));
}

bool ShellCore::emit(std::string_view event, const Json& payload) {
    if (!EventBus::valid_name(event)) return false;
    deliver(bus_->deliveries(event, payload, std::nullopt));
    return true;
}

bool ShellCore::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    if (!EventBus::valid_name(event)) return false;
    deliver(bus_->deliveries(event, payload, label));
    return true;
}

bool ShellCore::send_channel(std::string_view label, std::uint64_t document, std::uint64_t id,
                             const Json& message) {
    // As with answers: the channel's id means something only to the document that opened it.
    run_on_main_thread(
        [self = shared_from_this(), label = std::string(label), document,
         script = callback_script(id, message)] { self->evaluate_for(label, document, script); });
    // Always reports success: whether the document still matches is decided later on the UI thread
    // and is not reported back.
    return true;
}

asio::any_io_executor ShellCore::executor() { return runtime_->executor(); }

void ShellCore::run_on_main_thread(std::function<void()> fn) { backend_->post(std::move(fn)); }

void ShellCore::exit(int code) {
    // Both flags are set before the quit is posted, so an exit requested before run reaches its
    // loop makes run skip the loop and return this code.
    exit_code_ = code;
    exit_requested_ = true;
    run_on_main_thread([self = shared_from_this()] { self->backend_->quit_loop(); });
}

void ShellCore::second_instance(std::vector<std::string> args, std::string cwd) {
    run_on_main_thread([self = shared_from_this(), args = std::move(args), cwd = std::move(cwd)] {
        for (const auto& l : self->parts_.second_instance_listeners) l(AppHandle(self), args, cwd);
    });
}

std::vector<std::shared_ptr<Window>> ShellCore::windows() {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [_, w] : windows_) out.push_back(w);
    return out;
}

std::shared_ptr<Window> ShellCore::window(std::string_view label) { return find(label); }

std::vector<Monitor> ShellCore::available_monitors() { return backend_->monitors(); }

std::optional<Monitor> ShellCore::primary_monitor() { return backend_->primary_monitor(); }

std::optional<Monitor> ShellCore::monitor_from_point(double x, double y) {
    for (auto& m : backend_->monitors()) {
        double left = m.position.x, top = m.position.y;
        // Rectangles are half-open, so a point on a shared edge belongs to one monitor only: with
        // a 1920-wide monitor at x 0 and another at x 1920, x = 1920 falls in the second.
        if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
    }
    return std::nullopt;
}

std::optional<PhysicalPosition> ShellCore::cursor_position() { return backend_->cursor_position(); }

std::shared_ptr<TrayIcon> ShellCore::create_tray(TrayIconBuilder builder, std::string* error) {
    // Only an explicit id is checked for clashes; an empty id gets one built from the configured
    // identifier and a counter.
    if (!builder.id.empty() && tray_by_id(builder.id)) {
        if (error) *error = "a tray icon with the id " + builder.id + " exists already";
        return nullptr;
    }
    // Advances on every attempt that gets this far, whether the id is explicit or not, and whether
    // or not the backend succeeds, so generated ids can skip numbers.
    const int n = ++tray_counter_;
    std::string id = builder.id.empty() ? context_->config.identifier + "-tray-" + std::to_string(n)
                                        : builder.id;
    auto tray = backend_->create_tray(std::move(builder), id, error);
    if (tray) trays_.push_back(tray);
    return tray;
}

std::shared_ptr<TrayIcon> ShellCore::tray_by_id(std::string_view id) {
    for (auto& t : trays_)
        if (t->id() == id) return t;
    return nullptr;
}

bool ShellCore::remove_tray_by_id(std::string_view id) {
    return std::erase_if(trays_, [&](auto& t) { return t->id() == id; }) > 0;
}

void ShellCore::on_menu_event(std::function<void(const MenuEvent&)> listener) {
    menu_listeners_.push_back(std::move(listener));
}

void ShellCore::menu_event(const MenuEvent& ev) {
    for (auto& l : menu_listeners_) l(ev);
}

void ShellCore::tray_menu_changed(std::string id) {
    run_on_main_thread([self = shared_from_this(), id = std::move(id)] {
        // The id is looked up only when the job runs, so a tray removed in between is skipped.
        for (const auto& t : self->trays_)
            if (t->id() == id) t->render_menu();
    });
}

std::shared_ptr<PlatformWindow> ShellCore::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void ShellCore::deliver(std::vector<EventDelivery> deliveries) {
    if (deliveries.empty()) return;
    run_on_main_thread([self = shared_from_this(), d = std::move(deliveries)] {
        for (const auto& one : d) {
            // The page that listened has gone since; its handler ids mean nothing here.
            if (self->bus_->page(one.webview_label) != one.page) continue;
            if (auto w = self->find(one.webview_label))
                w->evaluate(callback_script(one.handler, one.message));
        }
    });
}

void ShellCore::window_event(Window& w, WindowEvent& ev) {
    for (auto& l : parts_.window_listeners) l(w, ev);
}

void ShellCore::window_destroyed(const std::string& label) {
    bus_->forget_webview(label);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // keep holds the window alive past erase, so the Destroyed listeners below still get a live
    // Window.
    auto keep = it->second;
    keep->forget_widgets();
    windows_.erase(it);
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Destroyed;
    window_event(*keep, ev);
    // Closing the last window ends the loop only while running_ is set, that is, after run has
    // created its windows and before its loop returns.
    if (windows_.empty() && running_) backend_->quit_loop();
}

void ShellCore::page_committed(const std::string& label) {
    // A label never committed has no entry and counts as document 0; its first commit makes it 1,
    // the next 2, and so on.
    ++documents_[label];
    bus_->forget_webview(label);
}

std::uint64_t ShellCore::document_of(std::string_view label) const {
    auto it = documents_.find(label);
    return it == documents_.end() ? 0 : it->second;
}

void ShellCore::evaluate_for(const std::string& label, std::uint64_t document,
                             const std::string& script) {
    // A call's answer may carry what only the asking document should read: a document
    // that came after it in the window gets nothing.
    if (document_of(label) != document) return;
    if (auto w = find(label)) w->evaluate(script);
}

void ShellCore::page_message(const std::string& label, bool local, const std::string& text) {
    std::weak_ptr<ShellCore> weak = shared_from_this();
    // The document is fixed when the message arrives, so an answer sent after a newer commit
    // carries the old number and evaluate_for drops it.
    const std::uint64_t document = document_of(label);
    // answer_to refers to the caller's label, while each resolver it builds keeps its own copy
    // together with both callback ids; success picks ok, and failure picks err.
    auto answer_to = [weak, &label, document](std::uint64_t ok, std::uint64_t err) {
        return InvokeResolver([weak, label, document, ok, err](bool success, Json value) {
            // Held weakly: an unanswered call does not keep the core alive, and an answer that
            // comes after the core is gone does nothing.
            auto self = weak.lock();
            if (!self) return;
            auto script = callback_script(success ? ok : err, value);
            // A plug-in that answers at once, with nothing queued ahead, has the answer evaluated
            // there and then instead of on the next turn of the loop.
            if (self->backend_->on_ui_thread_and_idle()) {
                self->evaluate_for(label, document, script);
                return;
            }
            self->run_on_main_thread([self, label, document, script = std::move(script)] {
                self->evaluate_for(label, document, script);
            });
        });
    };
    bridge_->receive(text, answer_to, label, local, document);
}

void ShellCore::serve(std::string_view uri, std::string_view path,
                      std::unique_ptr<SchemeRequest> request) {
    // Only local URIs are served from the assets; any other URI gets no key and so a 404.
    const EmbeddedAssetTable* assets = is_local_url(uri) ? context_->assets.get() : nullptr;
    std::optional<AssetKey> key;
    if (assets) key = resolve_asset(*assets, path.empty() ? "/" : std::string(path));
    // Small files, the document above all, are decoded at once: a posted answer waits for
    // the UI thread to come round again, which during start-up (a window repaint) takes
    // tens of milliseconds, far longer than decoding them.
    if (!key || key->stored_size <= kDecodeHereBytes) {
        answer_asset(*request, key ? assets->get(key->key) : std::nullopt, key ? key->key : "");
        return;
    }
    // take also marks the key as asked, so a decode-ahead body that finishes after this point is
    // dropped rather than kept.
    if (auto ready = ahead_.take(key->key)) {
        answer_asset(*request, std::move(ready), key->key);
        return;
    }
    // Decoding the bundle takes a while: off the UI thread, answered back on it.
    std::shared_ptr<SchemeRequest> req = std::move(request);
    asio::post(runtime_->executor(), [self = shared_from_this(), req, key = std::move(*key)] {
        auto body = self->context_->assets->get(key.key);
        self->run_on_main_thread([req, body = std::move(body), served = key.key]() mutable {
            answer_asset(*req, std::move(body), served);
        });
    });
}

void ShellCore::decode_ahead(std::vector<std::string> documents) {
    if (!context_->assets || documents.empty()) return;
    // A thread of its own, joined before the core goes: a job on the runtime would keep the
    // core alive and could end up destroying it there.
    ahead_thread_ = std::jthread([this, documents = std::move(documents)] {
        const auto& assets = *context_->assets;
        for (const auto& path : documents) {
            auto document = resolve_asset(assets, path);
            if (!document || mime_for(document->key) != "text/html") continue;
            auto html = assets.get(document->key);
            if (!html) continue;
            std::string_view text(reinterpret_cast<const char*>(html->data()), html->size());
            for (const auto& ref : document_references(text)) {
                auto key = resolve_asset(assets, ref);
                // Small references are skipped because serve decodes them on the spot: with the 16
                // KiB limit, a 12 KiB script is left alone, while a 200 KiB bundle is decoded
                // here.
                if (!key || key->stored_size <= kDecodeHereBytes) continue;
                if (auto body = assets.get(key->key)) ahead_.put(key->key, std::move(*body));
            }
        }
    });
}

int ShellCore::run(App& app) {
    // The web engine takes a while to start: the documents' scripts are ready by then.
    std::vector<std::string> documents;
    // Configurations that create no window, and remote http or https URLs, name no embedded
    // document and are skipped.
    for (const auto& cfg : context_->config.windows) {
        if (!cfg.create || cfg.url.starts_with("http://") || cfg.url.starts_with("https://"))
            continue;
        std::string_view path = cfg.url;
        while (path.starts_with('/')) path.remove_prefix(1);
        documents.push_back("/" + std::string(path));
    }
    // Started before any window exists, so decoding overlaps the web engine's start-up.
    decode_ahead(std::move(documents));
    for (const auto& cfg : context_->config.windows) {
        if (!cfg.create) continue;
        auto w = backend_->create_window(cfg);
        windows_.emplace(cfg.label, w);
        w->open(bridge_->init_script(cfg.label, backend_->post_message_function()));
    }
    running_ = true;
    if (parts_.setup) {
        // Posted rather than called, so setup runs inside the event loop; an error it returns is
        // printed, stops the loop and makes run return 1.
        run_on_main_thread([this, &app] {
            if (auto failure = parts_.setup(app)) {
                std::fprintf(stderr, "error while running velto application: %s\n",
                             failure->c_str());
                exit_code_ = 1;
                backend_->quit_loop();
            }
        });
    }
    if (!exit_requested_) backend_->run_loop();
    running_ = false;
    trays_.clear();  // their image files go with them
    return exit_code_;
}

namespace {

class ShellApp final : public App {
public:
    explicit ShellApp(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}
    // ShellApp only forwards to the shared core; run passes this app on so the setup hook receives
    // it.
    AppHandle handle() override { return AppHandle(core_); }
    Backend& backend() override { return *core_; }
    [[nodiscard]] const AppContext& context() const override { return core_->context(); }
    int run() override { return core_->run(*this); }

private:
    std::shared_ptr<ShellCore> core_;
};

}  // namespace

PlatformApp make_shell_app(Builder::Parts parts, AppContext context,
                           std::unique_ptr<ShellBackend> backend) {
    auto core =
        std::make_shared<ShellCore>(std::move(parts), std::move(context), std::move(backend));
    core->init_bridge();
    PlatformApp out;
    out.plugin_context.app = AppHandle(core);
    // The plug-in context points into the core's AppContext, which sits behind a unique_ptr and so
    // keeps its address for the core's life.
    out.plugin_context.context = &core->context();
    out.app = std::make_unique<ShellApp>(core);
    return out;
}

}  // namespace velto::detail
