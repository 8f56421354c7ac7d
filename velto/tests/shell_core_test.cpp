// The platform-neutral core on a recording backend: what it asks of the platform.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../src/shell_core.hpp"

namespace velto::detail {
namespace {

// An in-memory asset table keyed by request path. get copies the stored string into Bytes,
// stored_size is the string's length, and the lists are empty.
class MapAssets final : public EmbeddedAssetTable {
public:
    // The std::less<> comparator lets find take a string_view directly.
    explicit MapAssets(std::map<std::string, std::string, std::less<>> files)
        : files_(std::move(files)) {}
    [[nodiscard]] std::optional<Bytes> get(std::string_view key) const override {
        auto it = files_.find(key);
        if (it == files_.end()) return std::nullopt;
        return Bytes(it->second.begin(), it->second.end());
    }
    [[nodiscard]] std::optional<std::size_t> stored_size(std::string_view key) const override {
        auto it = files_.find(key);
        if (it == files_.end()) return std::nullopt;
        return it->second.size();
    }
    [[nodiscard]] std::vector<std::string> entries() const override { return {}; }
    [[nodiscard]] std::vector<std::string> script_hashes() const override { return {}; }

private:
    std::map<std::string, std::string, std::less<>> files_;
};

// The cases show how lookup works. "/" and "" serve /index.html. A path with no extension in its
// last segment gets ".html" appended, so "/a.b/c" finds /a.b/c.html while "/app" looks for the
// absent /app.html. A trailing slash finds nothing, and served names the key that was used.
TEST(ShellCoreAssets, RequestPathsFindTheirFileAndType) {
    MapAssets assets({{"/index.html", "doc"},
                      {"/login.html", "login"},
                      {"/app.js", "js"},
                      {"/a.b/c.html", "c"}});
    struct Case {
        const char* path;
        const char* served;  // nullptr: not found
        std::string_view type;
    };
    for (const Case& c :
         {Case{"/", "/index.html", "text/html"}, Case{"", "/index.html", "text/html"},
          Case{"/login", "/login.html", "text/html"}, Case{"/app.js", "/app.js", "text/javascript"},
          Case{"/a.b/c", "/a.b/c.html", "text/html"}, Case{"/app", nullptr, ""},
          Case{"/login/", nullptr, ""}, Case{"/missing.js", nullptr, ""}}) {
        std::string served;
        auto body = lookup_asset(assets, c.path, &served);
        if (!c.served) {
            EXPECT_FALSE(body) << c.path;
            continue;
        }
        ASSERT_TRUE(body) << c.path;
        EXPECT_EQ(served, c.served) << c.path;
        EXPECT_EQ(mime_for(served), c.type) << c.path;
    }
    // The type comes from the extension, and a name with none is application/octet-stream.
    EXPECT_EQ(mime_for("/font.woff2"), "font/woff2");
    EXPECT_EQ(mime_for("/blob"), "application/octet-stream");
}

TEST(ShellCoreAssets, ADocumentRefersToItsOwnFilesByAbsolutePath) {
    const std::string_view html =
        R"(<link rel="icon" href="/favicon.ico" /><script type="module" src="/assets/a.js?v=2">)"
        R"(</script><script src="//cdn.example/x.js"></script><img src="rel.png">)"
        R"(<script src="https://example.com/y.js"></script><a href="/">home</a>)"
        R"(<link rel="stylesheet" href="/assets/s.css#top">)";
    // Only root-relative src and href values are kept, with the query and fragment removed. The
    // protocol-relative, absolute and relative ones are dropped, as is the link to "/". In the
    // expected list the script comes before the icon, which appears earlier in the text.
    EXPECT_EQ(document_references(html),
              (std::vector<std::string>{"/assets/a.js", "/favicon.ico", "/assets/s.css"}));
    // An attribute with no closing quote yields no reference.
    EXPECT_TRUE(document_references(R"(<script src="/cut)").empty());
}

// take hands over what put stored, once. take on a path not yet put marks it as asked for, so a
// later put of that path is dropped.
TEST(ShellCoreAssets, AFileDecodedAheadIsHandedOutOnceAndOnlyWhenNotAskedForYet) {
    DecodedAhead ahead;
    ahead.put("/a.js", Bytes{1, 2});
    EXPECT_EQ(ahead.take("/a.js"), (Bytes{1, 2}));
    EXPECT_FALSE(ahead.take("/a.js"));
    // Asked for before it was ready: that request went without it, and it is not kept.
    EXPECT_FALSE(ahead.take("/b.js"));
    ahead.put("/b.js", Bytes{3});
    EXPECT_FALSE(ahead.take("/b.js"));
}

// Everything the fake platform saw, shared by the windows and the backend and read by the test
// after run returns.
struct Recorded {
    std::mutex lock;  // post may come from any thread
    std::deque<std::function<void()>> posted;
    std::map<std::string, std::vector<std::string>> scripts;  // by window label
    std::vector<std::string> opened;
    int quits = 0;
};

// open records the window's label and keeps its init script. evaluate records scripts by label
// until forget_widgets is called. Every query returns a fixed value, and every action succeeds.
class FakeWindow final : public PlatformWindow {
public:
    FakeWindow(Recorded* r, std::string label) : r_(r), label_(std::move(label)) {}
    void open(const std::string& init_script) override {
        r_->opened.push_back(label_);
        init_script_ = init_script;
    }
    void evaluate(const std::string& script) override {
        // Once forget_widgets has run, scripts for this window are no longer recorded.
        if (!gone_) r_->scripts[label_].push_back(script);
    }
    void forget_widgets() override { gone_ = true; }
    [[nodiscard]] std::string label() const override { return label_; }
    [[nodiscard]] std::vector<std::string> webview_labels() const override { return {label_}; }
    [[nodiscard]] std::string title() const override { return {}; }
    [[nodiscard]] PhysicalSize inner_size() const override { return {}; }
    [[nodiscard]] PhysicalSize outer_size() const override { return {}; }
    [[nodiscard]] PhysicalPosition inner_position() const override { return {}; }
    [[nodiscard]] PhysicalPosition outer_position() const override { return {}; }
    [[nodiscard]] double scale_factor() const override { return 1; }
    [[nodiscard]] std::optional<Monitor> current_monitor() const override { return std::nullopt; }
    [[nodiscard]] bool is_visible() const override { return true; }
    [[nodiscard]] bool is_focused() const override { return false; }
    [[nodiscard]] bool is_minimized() const override { return false; }
    [[nodiscard]] bool is_maximized() const override { return false; }
    [[nodiscard]] bool is_fullscreen() const override { return false; }
    [[nodiscard]] bool is_resizable() const override { return true; }
    [[nodiscard]] bool is_maximizable() const override { return true; }
    [[nodiscard]] bool is_minimizable() const override { return true; }
    [[nodiscard]] bool is_closable() const override { return true; }
    [[nodiscard]] bool is_decorated() const override { return true; }
    [[nodiscard]] bool is_enabled() const override { return true; }
    [[nodiscard]] bool is_always_on_top() const override { return false; }
    [[nodiscard]] Theme theme() const override { return Theme::Light; }
    [[nodiscard]] std::string url() const override { return {}; }
    Failure show() override { return std::nullopt; }
    Failure hide() override { return std::nullopt; }
    Failure unminimize() override { return std::nullopt; }
    Failure set_focus() override { return std::nullopt; }
    Failure toggle_maximize() override { return std::nullopt; }
    Failure close() override { return std::nullopt; }
    Failure navigate(std::string_view) override { return std::nullopt; }

    std::string init_script_;

private:
    Recorded* r_;
    std::string label_;
    bool gone_ = false;
};

// Counts its menu renderings and whether each ran on the loop thread.
class FakeTray final : public PlatformTray {
public:
    FakeTray(std::string id, const std::thread::id* loop) : id_(std::move(id)), loop_(loop) {}
    [[nodiscard]] const std::string& id() const override { return id_; }
    Failure set_icon(std::optional<Image>) override { return std::nullopt; }
    Failure set_menu(std::shared_ptr<Menu>) override { return std::nullopt; }
    [[nodiscard]] std::shared_ptr<Menu> menu() const override { return nullptr; }
    Failure set_tooltip(std::optional<std::string>) override { return std::nullopt; }
    Failure set_title(std::optional<std::string>) override { return std::nullopt; }
    Failure set_visible(bool) override { return std::nullopt; }
    Failure set_icon_as_template(bool) override { return std::nullopt; }
    Failure set_show_menu_on_left_click(bool) override { return std::nullopt; }
    Failure set_temp_dir_path(std::optional<std::string>) override { return std::nullopt; }
    void render_menu() override {
        // loop_ points at the backend's loop-thread id, which run_loop sets, so the comparison is
        // made at render time.
        rendered_on_loop.push_back(std::this_thread::get_id() == *loop_);
    }

    std::vector<bool> rendered_on_loop;

private:
    std::string id_;
    const std::thread::id* loop_;
};

// A loop on one thread. post queues jobs under a lock, and run_loop runs the test's on_loop script
// first, then posted jobs in order.
class FakeBackend final : public ShellBackend {
public:
    explicit FakeBackend(Recorded* r) : r_(r) {}
    void attach(ShellCore* core) override { core_ = core; }
    void post(std::function<void()> fn) override {
        std::lock_guard hold(r_->lock);
        r_->posted.push_back(std::move(fn));
    }
    // The core counts as idle only when the loop is running, the caller is on the loop thread and
    // nothing is queued. The answer test below shows an answer evaluated at once only in that
    // state.
    [[nodiscard]] bool on_ui_thread_and_idle() const override {
        return running_ && std::this_thread::get_id() == loop_thread_ && r_->posted.empty();
    }
    [[nodiscard]] std::string_view post_message_function() const override { return "fakePost"; }
    std::shared_ptr<PlatformWindow> create_window(const WindowConfig& cfg) override {
        return std::make_shared<FakeWindow>(r_, cfg.label);
    }
    // Runs what was posted until quit; the test's script of platform events runs first.
    void run_loop() override {
        running_ = true;
        loop_thread_ = std::this_thread::get_id();
        // on_loop runs before any posted job. Jobs the core queued at start therefore wait unless
        // the script drains rec.posted itself, as several tests do.
        if (on_loop) on_loop(*core_);
        while (running_) {
            std::function<void()> fn;
            {
                std::lock_guard hold(r_->lock);
                // The loop also ends when the queue is empty, even without quit_loop. A test that
                // queues exit last has everything before it run first.
                if (r_->posted.empty()) break;
                fn = std::move(r_->posted.front());
                r_->posted.pop_front();
            }
            // The job runs outside the lock, so it can post further jobs, which this loop then
            // runs.
            fn();
        }
    }
    void quit_loop() override {
        ++r_->quits;
        // Clearing running_ ends the loop after the current job, leaving any later jobs unrun.
        running_ = false;
    }
    std::vector<Monitor> monitors() override { return {}; }
    std::optional<Monitor> primary_monitor() override { return std::nullopt; }
    std::optional<PhysicalPosition> cursor_position() override { return std::nullopt; }
    std::shared_ptr<PlatformTray> create_tray(TrayIconBuilder, const std::string& id,
                                              std::string* error) override {
        // Without make_trays, creation fails and reports "no trays here" when an error slot is
        // given.
        if (make_trays) return std::make_shared<FakeTray>(id, &loop_thread_);
        if (error) *error = "no trays here";
        return nullptr;
    }

    std::function<void(ShellCore&)> on_loop;
    bool make_trays = false;

private:
    Recorded* r_;
    ShellCore* core_ = nullptr;
    bool running_ = false;
    std::thread::id loop_thread_;
};

// Three window configs. "later" has create set to false, so only "main" and "other" are opened.
AppContext two_windows() {
    AppContext ctx;
    ctx.config.identifier = "test.velto";
    for (const char* label : {"main", "other"}) {
        WindowConfig w;
        w.label = label;
        ctx.config.windows.push_back(w);
    }
    WindowConfig later;
    later.label = "later";
    later.create = false;
    ctx.config.windows.push_back(later);
    return ctx;
}

// The local echo from "other" is answered with its args, and the remote call from "main" is
// refused in main. Destroying both windows quits the loop exactly once, and run returns 0.
TEST(ShellCore, AnswersAPageCallInTheCallingWindowAndQuitsWhenTheLastWindowIsGone) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    auto* fake = backend.get();
    Builder::Parts parts;
    parts.invoke = [](Invoke& call) {
        if (call.command != "echo") return false;
        call.resolver.resolve(std::get<Json>(call.body));
        return true;
    };
    fake->on_loop = [](ShellCore& core) {
        core.page_message("other", true, R"({"cmd":"echo","callback":7,"error":8,"args":{"n":1}})");
        core.page_message("main", false, R"({"cmd":"echo","callback":3,"error":4,"args":{}})");
        // The destruction is posted as a job, so it runs after on_loop returns and after anything
        // the two messages queued.
        core.run_on_main_thread([&core] {
            core.window_destroyed("main");
            core.window_destroyed("other");
        });
    };
    auto app = make_shell_app(std::move(parts), two_windows(), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    EXPECT_EQ(rec.opened, (std::vector<std::string>{"main", "other"}));
    ASSERT_EQ(rec.scripts["other"].size(), 1u);
    EXPECT_EQ(rec.scripts["other"][0], callback_script(7, Json{{"n", 1}}));
    // A remote page is refused the program's commands, in its own window.
    ASSERT_EQ(rec.scripts["main"].size(), 1u);
    EXPECT_EQ(rec.scripts["main"][0],
              callback_script(4, Json("Command echo not allowed from a remote origin")));
    EXPECT_EQ(rec.quits, 1);
}

// The first answer is evaluated inside page_message because the loop is idle. Once a job is
// queued, the second answer is posted behind it, giving the order first, queued job, second.
TEST(ShellCore, AnAnswerGivenAtOnceIsEvaluatedThereUnlessAJobIsQueuedAheadOfIt) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    Builder::Parts parts;
    parts.invoke = [](Invoke& call) {
        call.resolver.resolve(Json(call.command));
        return true;
    };
    std::vector<std::string> at_once, behind_queue;
    backend->on_loop = [&](ShellCore& core) {
        // Whatever the core queued for itself at start runs first.
        while (!rec.posted.empty()) {
            auto fn = std::move(rec.posted.front());
            rec.posted.pop_front();
            fn();
        }
        core.page_message("main", true, R"({"cmd":"first","callback":1,"error":2,"args":{}})");
        at_once = rec.scripts["main"];
        core.run_on_main_thread([&] { rec.scripts["main"].push_back("queued job"); });
        core.page_message("main", true, R"({"cmd":"second","callback":3,"error":4,"args":{}})");
        behind_queue = rec.scripts["main"];
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app(std::move(parts), two_windows(), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    const auto first = callback_script(1, Json("first"));
    const auto second = callback_script(3, Json("second"));
    EXPECT_EQ(at_once, (std::vector<std::string>{first}));
    // Right after the second message, only the first answer has been evaluated.
    EXPECT_EQ(behind_queue, (std::vector<std::string>{first}));
    EXPECT_EQ(rec.scripts["main"], (std::vector<std::string>{first, "queued job", second}));
}

TEST(ShellCore, AnAnswerReachesOnlyTheDocumentThatAsked) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    Builder::Parts parts;
    // Keeps each call's resolver by command, so the test can resolve them at chosen moments.
    std::map<std::string, InvokeResolver> later;
    parts.invoke = [&](Invoke& call) {
        later.emplace(call.command, call.resolver);
        return true;
    };
    backend->on_loop = [&](ShellCore& core) {
        auto call = [&core](const char* label, const char* cmd, int id) {
            core.page_message(label, true,
                              std::string(R"({"cmd":")") + cmd + R"(","callback":)" +
                                  std::to_string(id) + R"(,"error":0,"args":{}})");
        };
        auto from_thread = [&](const char* cmd, const char* value) {
            // Resolving from another thread makes the answer come back as a posted job, which runs
            // only after on_loop returns.
            std::thread([&] { later.at(cmd).resolve(Json(value)); }).join();
        };
        while (!rec.posted.empty()) {
            auto fn = std::move(rec.posted.front());
            rec.posted.pop_front();
            fn();
        }
        // page_committed starts a new document in the window. Answers to calls made by an earlier
        // document are then dropped.
        core.page_committed("main");
        for (const char* cmd : {"before", "queued", "here", "there"}) call("main", cmd, 1);
        call("other", "other", 2);
        // Resolved on the loop before the window moves on, so "kept" is evaluated at once.
        later.at("before").resolve(Json("kept"));
        // Answered before the window moves on, delivered after: too late as well.
        from_thread("queued", "posted");
        core.page_committed("main");
        // This call came from the old document, so its answer is dropped even though it is
        // resolved on the loop.
        later.at("here").resolve(Json("on the loop"));
        from_thread("there", "from a thread");
        // This call belongs to the new document, so its posted answer ("new") is delivered with id
        // 3.
        call("main", "after", 3);
        from_thread("after", "new");
        // "other" never committed a new document, so its answer is delivered.
        later.at("other").resolve(Json("untouched"));
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app(std::move(parts), two_windows(), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    EXPECT_EQ(rec.scripts["main"], (std::vector<std::string>{callback_script(1, Json("kept")),
                                                             callback_script(3, Json("new"))}));
    EXPECT_EQ(rec.scripts["other"],
              (std::vector<std::string>{callback_script(2, Json("untouched"))}));
}

// Listener 7 is picked for the first document, but the event reaches the window only after the
// second commit, so it is dropped. Only listener 8's event is delivered.
TEST(ShellCore, AnEventChosenForAnEarlierPageIsNotDelivered) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    AppContext ctx = two_windows();
    ctx.acl.grants["plugin:event|listen"] = Grant{"main", true, std::nullopt};
    backend->on_loop = [&](ShellCore& core) {
        while (!rec.posted.empty()) {
            auto fn = std::move(rec.posted.front());
            rec.posted.pop_front();
            fn();
        }
        auto listen = [&core](int handler) {
            core.page_message("main", true,
                              R"({"cmd":"plugin:event|listen","callback":1,"error":2,)"
                              R"("args":{"event":"e","target":{"kind":"Any"},"handler":)" +
                                  std::to_string(handler) + "}}");
        };
        core.page_committed("main");
        listen(7);
        // Chosen for the page that listened, delivered after the window moved on.
        core.emit("e", Json("for the old page"));
        core.page_committed("main");
        listen(8);
        core.emit("e", Json("for the new page"));
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app({}, std::move(ctx), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    std::vector<std::string> events;
    // Only scripts that carry "payload" are events. The answers to the two listen calls are left
    // out.
    for (const auto& script : rec.scripts["main"])
        if (script.find("payload") != std::string::npos) events.push_back(script);
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(rec.scripts["main"]);
    EXPECT_TRUE(events[0].starts_with("window.__VELTO_INTERNALS__.answer([8,")) << events[0];
    EXPECT_NE(events[0].find("for the new page"), std::string::npos) << events[0];
}

// A plug-in whose "open" call opens a channel: it keeps the channel's address.
class ChannelProbe final : public Plugin {
public:
    // Where a channel was opened: the window, the document number at that moment, and the channel
    // id from the args.
    struct Opened {
        std::string window;
        std::uint64_t document = 0;
        std::uint64_t id = 0;
    };
    [[nodiscard]] std::string_view name() const override { return "probe"; }
    void handle(PluginCall call) override {
        opened.push_back({call.window_label, call.document,
                          std::get<Json>(call.body).at("channel").get<std::uint64_t>()});
        call.resolver.resolve(nullptr);
    }
    std::vector<Opened> opened;
};

// A message sent on a channel reaches only the window and document that opened it. "queued" is
// sent before a commit but delivered after it, and "after" names the old document, so both are
// dropped. Once "other" is destroyed, its sends record nothing.
TEST(ShellCore, AChannelCarriesMessagesOnlyToTheDocumentThatOpenedIt) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    auto probe = std::make_shared<ChannelProbe>();
    Builder::Parts parts;
    parts.plugins.push_back(probe);
    AppContext ctx = two_windows();
    ctx.acl.grants["plugin:probe|open"] = Grant{"*", true, std::nullopt};
    auto drain = [&] {
        while (!rec.posted.empty()) {
            auto fn = std::move(rec.posted.front());
            rec.posted.pop_front();
            fn();
        }
    };
    backend->on_loop = [&](ShellCore& core) {
        auto open = [&](const char* label, int channel) {
            core.page_message(label, true,
                              R"({"cmd":"plugin:probe|open","callback":1,"error":2,)"
                              R"("args":{"channel":)" +
                                  std::to_string(channel) + "}}");
            return probe->opened.back();
        };
        auto send = [&](const ChannelProbe::Opened& ch, const char* text) {
            std::thread([&] {
                // Sent from another thread, so the delivery is posted and runs when the queue is
                // drained.
                core.send_channel(ch.window, ch.document, ch.id, Json(text));
            }).join();
        };
        drain();
        core.page_committed("main");
        core.page_committed("other");
        auto first = open("main", 5);
        auto elsewhere = open("other", 6);
        send(first, "delivered");
        drain();
        // Sent before the window moves on, delivered after: the document has gone.
        send(first, "queued");
        core.page_committed("main");
        send(first, "after");
        auto second = open("main", 7);
        send(second, "new");
        send(elsewhere, "untouched");
        drain();
        core.window_destroyed("other");
        send(elsewhere, "window gone");
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app(std::move(parts), std::move(ctx), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    // Each open call resolves with null, which gives this answer on callback 1.
    const auto answer = callback_script(1, nullptr);
    EXPECT_EQ(rec.scripts["main"],
              (std::vector<std::string>{answer, callback_script(5, Json("delivered")), answer,
                                        callback_script(7, Json("new"))}));
    EXPECT_EQ(rec.scripts["other"],
              (std::vector<std::string>{answer, callback_script(6, Json("untouched"))}));
}

// A scheme request that records its answer.
class FakeRequest final : public SchemeRequest {
public:
    // Appends each finished request's status and body text. The content type is ignored.
    explicit FakeRequest(std::vector<std::pair<int, std::string>>* answers) : answers_(answers) {}
    void finish(int status, std::string_view, Bytes body) override {
        answers_->emplace_back(status, std::string(body.begin(), body.end()));
    }

private:
    std::vector<std::pair<int, std::string>>* answers_;
};

// kDecodeHereBytes + 1 pushes the file over the size that is decoded at once. The document answers
// 200, and both a missing file and another origin's request answer 404. The large file answers 200
// either at once, if decoded ahead, or later from a posted job.
TEST(ShellCore, SmallFilesAreAnsweredAtOnceAndLargeOnesOnceDecodedElsewhere) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    const std::string big(kDecodeHereBytes + 1, 'x');
    // The document refers to the large file, which is then decoded ahead as the window opens;
    // its request is answered whether or not that has finished.
    static constexpr const char* kDoc = R"(<script src="/big.js"></script>)";
    AppContext ctx = two_windows();
    ctx.assets = std::make_unique<MapAssets>(
        std::map<std::string, std::string, std::less<>>{{"/index.html", kDoc}, {"/big.js", big}});
    std::vector<std::pair<int, std::string>> answers, at_once;
    backend->on_loop = [&](ShellCore& core) {
        core.serve("velto://localhost/", "/", std::make_unique<FakeRequest>(&answers));
        core.serve("velto://localhost/missing.js", "/missing.js",
                   std::make_unique<FakeRequest>(&answers));
        // Another origin's request never reaches the page's files.
        core.serve("https://example.com/index.html", "/index.html",
                   std::make_unique<FakeRequest>(&answers));
        core.serve("velto://localhost/big.js", "/big.js", std::make_unique<FakeRequest>(&answers));
        // The first three answers are always given inside serve. The large file's answer is there
        // only if its decoding had already finished.
        at_once = answers;
        // Unless it was ready, the large file comes back to this thread as a posted job.
        for (int i = 0; i < 500 && answers.size() < 4; ++i) {
            {
                std::lock_guard hold(rec.lock);
                // Waits up to 500 × 10 ms, 5 s, for either the fourth answer or a posted job. The
                // exit job is queued behind that job, so the answer runs before the loop quits.
                if (!rec.posted.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app(Builder::Parts{}, std::move(ctx), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    using Answer = std::pair<int, std::string>;
    const std::vector<Answer> first{{200, kDoc}, {404, "Not Found"}, {404, "Not Found"}};
    ASSERT_GE(at_once.size(), 3u);
    EXPECT_EQ(std::vector<Answer>(at_once.begin(), at_once.begin() + 3), first);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3], (Answer{200, big}));
}

// A second start reported from another thread calls no listener there. It is posted to the loop,
// where both listeners receive the args and the working directory.
TEST(ShellCore, ASecondStartReachesTheListenersOnTheLoopThread) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    Builder::Parts parts;
    std::vector<std::pair<std::vector<std::string>, std::string>> got;
    std::vector<bool> on_loop_thread;
    std::thread::id loop_thread;
    // Two listeners, so got and on_loop_thread each end with two entries.
    for (int i = 0; i < 2; ++i)
        parts.second_instance_listeners.emplace_back(
            [&](AppHandle app, std::vector<std::string> args, std::string cwd) {
                EXPECT_NE(app.backend(), nullptr);
                on_loop_thread.push_back(std::this_thread::get_id() == loop_thread);
                got.emplace_back(std::move(args), std::move(cwd));
            });
    backend->on_loop = [&](ShellCore& core) {
        loop_thread = std::this_thread::get_id();
        // As the single-instance server does: from a thread of its own.
        std::thread([&core] { core.second_instance({"/usr/bin/app", "--x"}, "/tmp"); }).join();
        EXPECT_TRUE(got.empty());  // not on the server's thread
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app(std::move(parts), two_windows(), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);

    const std::pair<std::vector<std::string>, std::string> handed{{"/usr/bin/app", "--x"}, "/tmp"};
    EXPECT_EQ(got, (std::vector{handed, handed}));
    EXPECT_EQ(on_loop_thread, (std::vector<bool>{true, true}));
}

// A menu change from another thread posts one render to the loop thread. The change for an unknown
// tray id renders nothing.
TEST(ShellCore, AMenuChangeFromAnyThreadRendersTheTrayOnTheLoopThread) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    backend->make_trays = true;
    std::shared_ptr<TrayIcon> tray;
    backend->on_loop = [&](ShellCore& core) {
        TrayIconBuilder b;
        b.id = "tray";
        tray = core.create_tray(std::move(b), nullptr);
        ASSERT_TRUE(tray);
        std::thread([&core] {
            core.tray_menu_changed("tray");
            core.tray_menu_changed("no such tray");
        }).join();
        EXPECT_TRUE(static_cast<FakeTray&>(*tray).rendered_on_loop.empty());
        core.run_on_main_thread([&core] { core.exit(0); });
    };
    auto app = make_shell_app({}, two_windows(), std::move(backend));
    EXPECT_EQ(app.app->run(), 0);
    ASSERT_TRUE(tray);
    EXPECT_EQ(static_cast<FakeTray&>(*tray).rendered_on_loop, std::vector<bool>{true});
}

// The init script calls the backend's post function, "fakePost", and no "__VELTO_POST__" text
// remains in it. A failed tray creation passes the backend's error through, and exit(3) makes run
// return 3.
TEST(ShellCore, WindowsGetTheBackendsPostCallAndTraysReportTheBackendsRefusal) {
    Recorded rec;
    auto backend = std::make_unique<FakeBackend>(&rec);
    std::shared_ptr<PlatformWindow> main;
    std::string tray_error;
    backend->on_loop = [&](ShellCore& core) {
        main = core.find("main");
        EXPECT_FALSE(core.create_tray(TrayIconBuilder{}, &tray_error));
        core.exit(3);
    };
    auto app = make_shell_app({}, two_windows(), std::move(backend));
    EXPECT_EQ(app.app->run(), 3);
    ASSERT_TRUE(main);
    const auto& script = static_cast<FakeWindow&>(*main).init_script_;
    EXPECT_NE(script.find("fakePost(JSON.stringify(msg))"), std::string::npos);
    EXPECT_EQ(script.find("__VELTO_POST__"), std::string::npos);
    EXPECT_EQ(tray_error, "no trays here");
}

}  // namespace
}  // namespace velto::detail
