#pragma once
// The platform-neutral part of the running shell: the window registry, event delivery, the
// bridge's messages and their answers, and the program's own scheme. A platform backend
// (ShellBackend) does what needs the platform: windows, the event loop, monitors, trays.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform.hpp"
#include "velto/assets.hpp"
#include "velto/bridge.hpp"
#include "velto/events.hpp"
#include "velto/runtime.hpp"
#include "velto/tray.hpp"
#include "velto/window.hpp"

namespace velto::detail {

// A window as the core drives it.
class PlatformWindow : public Window {
public:
    // Makes the platform's window and starts its page with init_script at document start;
    // shows it when its configuration asks for it. Called once, after the core took it in.
    virtual void open(const std::string& init_script) = 0;
    // Runs script in the window's page; nothing when the page is gone.
    virtual void evaluate(const std::string& script) = 0;
    // The platform destroyed the window: every later call fails softly.
    virtual void forget_widgets() = 0;
};

// A tray icon as the core drives it.
class PlatformTray : public TrayIcon {
public:
    // Builds the platform's menu again from the tray's Menu.
    virtual void render_menu() = 0;
};

// One request for a page of the program's own scheme, answered exactly once.
class SchemeRequest {
public:
    virtual ~SchemeRequest() = default;
    virtual void finish(int status, std::string_view content_type, Bytes body) = 0;
};

class ShellCore;

// Files decoded before the page asks for them, each handed out once: the document's own
// scripts and styles, decoded while the web engine starts. Any thread.
class DecodedAhead {
public:
    // Dropped when the key has been asked for already: that request was answered without it.
    void put(const std::string& key, Bytes body);
    // The decoded file, if it is ready; either way the key counts as asked for.
    std::optional<Bytes> take(const std::string& key);

private:
    std::mutex lock_;
    std::map<std::string, Bytes, std::less<>> ready_;
    std::set<std::string, std::less<>> asked_;
};

// The program's own files a document refers to (src and href attributes that are absolute
// paths, "/assets/index.js"), without query or fragment: those of src first, then of href.
std::vector<std::string> document_references(std::string_view html);

// What a platform does for the core. Every call but post comes on the UI thread.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    // Called once, before anything else, with the core the backend reports to.
    virtual void attach(ShellCore* core) = 0;
    // From any thread: fn runs on the UI thread soon.
    virtual void post(std::function<void()> fn) = 0;
    // From any thread: the caller is on the UI thread and no posted job waits to run, so
    // work done now keeps its order behind everything posted before.
    [[nodiscard]] virtual bool on_ui_thread_and_idle() const = 0;
    // The JavaScript function that carries one message text from a page to the shell.
    [[nodiscard]] virtual std::string_view post_message_function() const = 0;
    // The window for cfg, not yet open (PlatformWindow::open).
    virtual std::shared_ptr<PlatformWindow> create_window(const WindowConfig& cfg) = 0;
    // Runs the event loop until quit_loop.
    virtual void run_loop() = 0;
    virtual void quit_loop() = 0;

    [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;
    [[nodiscard]] virtual std::optional<Monitor> primary_monitor() = 0;
    [[nodiscard]] virtual std::optional<PhysicalPosition> cursor_position() = 0;
    // A tray icon under id; none and *error when the platform cannot make one.
    virtual std::shared_ptr<PlatformTray> create_tray(TrayIconBuilder builder,
                                                      const std::string& id,
                                                      std::string* error) = 0;
};

class ShellCore final : public AppCore,
                        public Backend,
                        public std::enable_shared_from_this<ShellCore> {
public:
    ShellCore(Builder::Parts parts, AppContext context, std::unique_ptr<ShellBackend> backend);
    ~ShellCore() override;
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    // AppCore: from any thread.
    bool emit(std::string_view event, const Json& payload) override;
    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    bool send_channel(std::string_view label, std::uint64_t document, std::uint64_t id,
                      const Json& message) override;
    asio::any_io_executor executor() override;
    // The one way onto the UI thread.
    void run_on_main_thread(std::function<void()> fn) override;
    void exit(int code) override;
    void second_instance(std::vector<std::string> args, std::string cwd) override;
    Backend* backend() override { return this; }

    // Backend: on the UI thread.
    std::vector<std::shared_ptr<Window>> windows() override;
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<Monitor> available_monitors() override;
    std::optional<Monitor> primary_monitor() override;
    std::optional<Monitor> monitor_from_point(double x, double y) override;
    std::optional<PhysicalPosition> cursor_position() override;
    std::shared_ptr<TrayIcon> create_tray(TrayIconBuilder builder, std::string* error) override;
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
    bool remove_tray_by_id(std::string_view id) override;
    ResourceTable& resources() override { return resources_; }
    void on_menu_event(std::function<void(const MenuEvent&)> listener) override;

    // What the backend reports, on the UI thread.
    [[nodiscard]] std::shared_ptr<PlatformWindow> find(std::string_view label) const;
    void window_event(Window& w, WindowEvent& ev);
    void window_destroyed(const std::string& label);
    // A page of the window has been committed: its event listeners are gone, and answers to
    // the calls of the document before it are dropped.
    void page_committed(const std::string& label);
    // A message text from the window's page; local: the committed document is the program's own.
    // The plug-ins get their calls here, on the UI thread, so none posts for itself.
    void page_message(const std::string& label, bool local, const std::string& text);
    // A tray menu's item was chosen.
    void menu_event(const MenuEvent& ev);
    // From any thread: the menu shown by the tray id changed; it is built again on the UI thread.
    void tray_menu_changed(std::string id);
    // A request of the program's scheme; answered on the UI thread.
    void serve(std::string_view uri, std::string_view path, std::unique_ptr<SchemeRequest> request);

    [[nodiscard]] const AppContext& context() const { return *context_; }
    [[nodiscard]] const Builder::Parts& parts() const { return parts_; }
    [[nodiscard]] ShellBackend& platform() { return *backend_; }

    // Creates the configured windows, runs the setup hook and then the event loop.
    int run(App& app);

private:
    friend PlatformApp make_shell_app(Builder::Parts, AppContext, std::unique_ptr<ShellBackend>);
    void init_bridge();
    void deliver(std::vector<EventDelivery> deliveries);
    [[nodiscard]] std::uint64_t document_of(std::string_view label) const;
    // Runs script in the window's page if it still shows the document numbered document
    // (answers and channel messages).
    void evaluate_for(const std::string& label, std::uint64_t document, const std::string& script);
    // Decodes the large files the documents at these paths refer to, on a thread of its own.
    void decode_ahead(std::vector<std::string> documents);

    Builder::Parts parts_;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<ShellBackend> backend_;
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<EventBus> bus_;
    std::unique_ptr<Bridge> bridge_;
    DecodedAhead ahead_;
    std::map<std::string, std::shared_ptr<PlatformWindow>, std::less<>> windows_;
    // Per window, the number of the document it shows, counted up at each commit.
    std::map<std::string, std::uint64_t, std::less<>> documents_;
    std::vector<std::shared_ptr<PlatformTray>> trays_;
    ResourceTable resources_;
    std::vector<std::function<void(const MenuEvent&)>> menu_listeners_;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> exit_requested_{false};
    bool running_ = false;
    int tray_counter_ = 0;
    std::jthread ahead_thread_;  // last: joined before anything it uses goes
};

// The shell on backend: the core, its bridge and the application the builder hands out.
PlatformApp make_shell_app(Builder::Parts parts, AppContext context,
                           std::unique_ptr<ShellBackend> backend);

// The MIME type served for an asset path.
std::string_view mime_for(std::string_view path);
// The key a request path is served from: "/" is the document; a route without extension
// ("/login") falls back to its ".html".
struct AssetKey {
    std::string key;
    std::size_t stored_size = 0;
};
std::optional<AssetKey> resolve_asset(const EmbeddedAssetTable& assets, std::string path);
// The asset for a request path, as resolve_asset finds it. *served is the key found.
std::optional<Bytes> lookup_asset(const EmbeddedAssetTable& assets, std::string path,
                                  std::string* served);
// Files stored in at most this many bytes are decoded on the UI thread when requested.
inline constexpr std::size_t kDecodeHereBytes = std::size_t{16} * 1024;

}  // namespace velto::detail
