// The program's argument scan and its window, tray and second-start handlers, against a
// recording backend.
#include <gtest/gtest.h>

#include <pthread.h>

#include <asio/io_context.hpp>
#include <stdexcept>

#include "lib.hpp"
#include "tray_menu.hpp"
#include "velto/tray.hpp"

namespace kalmir {
namespace {

// A window that records each action's name in ops, in call order, while every query returns a
// fixed value.
class FakeWindow final : public velto::Window {
public:
    FakeWindow(std::string label, std::vector<std::string> webviews)
        : label_(std::move(label)), webviews_(std::move(webviews)) {}
    std::vector<std::string> ops;
    // When set, hide() reports failure, so tests can reach the handler path where hiding does not
    // work.
    bool fail_hide = false;

    [[nodiscard]] std::string label() const override { return label_; }
    [[nodiscard]] std::vector<std::string> webview_labels() const override { return webviews_; }
    [[nodiscard]] std::string title() const override { return "Kalmir"; }
    [[nodiscard]] velto::PhysicalSize inner_size() const override { return {}; }
    [[nodiscard]] velto::PhysicalSize outer_size() const override { return {}; }
    [[nodiscard]] velto::PhysicalPosition inner_position() const override { return {}; }
    [[nodiscard]] velto::PhysicalPosition outer_position() const override { return {}; }
    [[nodiscard]] double scale_factor() const override { return 1; }
    [[nodiscard]] std::optional<velto::Monitor> current_monitor() const override { return {}; }
    [[nodiscard]] bool is_visible() const override { return false; }
    [[nodiscard]] bool is_focused() const override { return false; }
    [[nodiscard]] bool is_minimized() const override { return false; }
    [[nodiscard]] bool is_maximized() const override { return false; }
    [[nodiscard]] bool is_fullscreen() const override { return false; }
    [[nodiscard]] bool is_resizable() const override { return false; }
    [[nodiscard]] bool is_maximizable() const override { return false; }
    [[nodiscard]] bool is_minimizable() const override { return true; }
    [[nodiscard]] bool is_closable() const override { return true; }
    [[nodiscard]] bool is_decorated() const override { return true; }
    [[nodiscard]] bool is_enabled() const override { return true; }
    [[nodiscard]] bool is_always_on_top() const override { return false; }
    [[nodiscard]] velto::Theme theme() const override { return velto::Theme::Light; }
    [[nodiscard]] std::string url() const override { return {}; }
    velto::Failure show() override { return op("show"); }
    // "hide" is recorded before the result is chosen, so a failed hide still shows in ops.
    velto::Failure hide() override {
        ops.push_back("hide");
        return fail_hide ? velto::Failure("cannot hide") : std::nullopt;
    }
    velto::Failure unminimize() override { return op("unminimize"); }
    velto::Failure set_focus() override { return op("focus"); }
    velto::Failure toggle_maximize() override { return op("toggle_maximize"); }
    velto::Failure close() override { return op("close"); }
    velto::Failure navigate(std::string_view) override { return op("navigate"); }

private:
    // The shared recorder for every action other than hide; it always succeeds.
    velto::Failure op(const char* name) {
        ops.emplace_back(name);
        return std::nullopt;
    }
    std::string label_;
    std::vector<std::string> webviews_;
};

// Serves as both Backend and AppCore, and backend() returns itself. Windows are keyed by label,
// and std::less<> lets find() take a string_view without building a string.
class FakeBackend final : public velto::Backend, public velto::AppCore {
public:
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> wins;
    std::optional<int> exit_code;

    // Comes back in label order because wins is a std::map.
    std::vector<std::shared_ptr<velto::Window>> windows() override {
        std::vector<std::shared_ptr<velto::Window>> out;
        for (auto& [_, w] : wins) out.push_back(w);
        return out;
    }
    // Gives null for an unknown label, which tests use for a missing main window.
    std::shared_ptr<velto::Window> window(std::string_view label) override {
        auto it = wins.find(label);
        return it == wins.end() ? nullptr : it->second;
    }
    std::vector<velto::Monitor> available_monitors() override { return {}; }
    std::optional<velto::Monitor> primary_monitor() override { return {}; }
    std::optional<velto::Monitor> monitor_from_point(double, double) override { return {}; }
    std::optional<velto::PhysicalPosition> cursor_position() override { return {}; }
    // Creates no tray: the handlers under test never need one.
    std::shared_ptr<velto::TrayIcon> create_tray(velto::TrayIconBuilder, std::string*) override {
        return {};
    }
    std::shared_ptr<velto::TrayIcon> tray_by_id(std::string_view) override { return {}; }
    bool remove_tray_by_id(std::string_view) override { return false; }
    velto::ResourceTable& resources() override { return table; }

    bool emit(std::string_view, const velto::Json&) override { return true; }
    bool emit_to(std::string_view, std::string_view, const velto::Json&) override { return true; }
    asio::any_io_executor executor() override { return io.get_executor(); }
    // Runs fn at once on the calling thread, so a handler's effects are in ops as soon as it
    // returns.
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    // Records the code instead of ending the process; exit_code stays empty unless exit is called.
    void exit(int code) override { exit_code = code; }
    velto::Backend* backend() override { return this; }

    velto::ResourceTable table;
    asio::io_context io;
};

// One backend holding a single window labelled "main", whose only webview is also "main".
struct World {
    World() {
        main = std::make_shared<FakeWindow>("main", std::vector<std::string>{"main"});
        core->wins["main"] = main;
    }
    std::shared_ptr<FakeBackend> core = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeWindow> main;
    // Wraps the shared core, so the handlers act on the same windows the test inspects.
    velto::AppHandle handle() { return velto::AppHandle(core); }
};

using Ops = std::vector<std::string>;

// Only an exact, case-sensitive match of a whole argument counts, at any position, index 0
// included; surrounding spaces, a value suffix or a prefix do not.
TEST(AppArgs, StartHiddenOnlyOnAnExactArgument) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"/usr/bin/kalmir"}, false},
        {{"/usr/bin/kalmir", "--start-hidden"}, true},
        {{"/usr/bin/kalmir", "x", "--start-hidden", "y"}, true},
        {{"--start-hidden"}, true},  // the program path counts too
        {{"/usr/bin/kalmir", "--START-HIDDEN"}, false},
        {{"/usr/bin/kalmir", "--start-hidden "}, false},
        {{"/usr/bin/kalmir", " --start-hidden"}, false},
        {{"/usr/bin/kalmir", "--start-hidden=1"}, false},
        {{"/usr/bin/kalmir", "--start-hid"}, false},
        {{}, false},
    };
    for (const auto& [args, want] : cases) {
        std::string joined;
        // The brackets show leading and trailing spaces in a failure message, for example
        // "[/usr/bin/kalmir][--start-hidden ]".
        for (auto& a : args) joined += "[" + a + "]";
        EXPECT_EQ(scan_start_hidden(args), want) << joined;
    }
}

// Reads the real process, so the first entry is the path of the running test binary.
TEST(AppArgs, ProcessArgumentsStartWithTheProgram) {
    auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("app_tests"), std::string::npos);
}

// A close request is cancelled only when hiding succeeded. When hide fails the close goes through,
// so the window is not left neither hidden nor closed. A Focused event touches nothing.
TEST(AppWindow, CloseRequestHidesAndCancelsUnlessHidingFails) {
    World w;
    velto::WindowEvent close;
    close.kind = velto::WindowEvent::Kind::CloseRequested;
    on_window_event(*w.main, close);
    EXPECT_EQ(w.main->ops, Ops{"hide"});
    EXPECT_TRUE(close.close_prevented());

    w.main->ops.clear();
    w.main->fail_hide = true;
    velto::WindowEvent again;
    again.kind = velto::WindowEvent::Kind::CloseRequested;
    on_window_event(*w.main, again);
    EXPECT_FALSE(again.close_prevented());

    w.main->ops.clear();
    velto::WindowEvent focus;
    focus.kind = velto::WindowEvent::Kind::Focused;
    on_window_event(*w.main, focus);
    EXPECT_TRUE(w.main->ops.empty());
}

// main_window wants the label "main" and webview labels exactly {"main"}; one extra webview
// disqualifies the window.
TEST(AppWindow, MainWindowNeedsTheLabelAndNoForeignWebview) {
    World w;
    EXPECT_EQ(main_window(*w.core), w.main);
    w.core->wins["main"] =
        std::make_shared<FakeWindow>("main", std::vector<std::string>{"main", "extra"});
    EXPECT_EQ(main_window(*w.core), nullptr);
    w.core->wins.clear();
    EXPECT_EQ(main_window(*w.core), nullptr);
    // With no main window, each handler below must return without effect or crash.
    show_main_window(*w.core);  // nothing to do, nothing breaks
    on_tray_menu_event(w.handle(), {"close"});
    on_second_instance(w.handle(), {"kalmir"}, "/");
}

// Menu ids match exactly: a capital letter, a trailing space or an empty id does nothing. Each
// case gets a fresh World, so ops starts empty.
TEST(AppTray, MenuItemsDoWhatTheySay) {
    const std::vector<std::pair<std::string, Ops>> cases = {
        {"open", {"show", "focus"}}, {"close", {"hide"}}, {"Open", {}}, {"quit ", {}}, {"", {}},
    };
    for (const auto& [id, want] : cases) {
        World w;
        on_tray_menu_event(w.handle(), {id});
        EXPECT_EQ(w.main->ops, want) << id;
        EXPECT_FALSE(w.core->exit_code) << id;
    }
    World w;
    // "quit" asks for exit code 0 and leaves the window alone.
    on_tray_menu_event(w.handle(), {"quit"});
    EXPECT_EQ(w.core->exit_code, 0);
    EXPECT_TRUE(w.main->ops.empty());
}

// Each row changes one field of the first row; only a left-button release on a Click shows and
// focuses the main window.
TEST(AppTray, OnlyALeftButtonReleaseShowsTheWindow) {
    using E = velto::TrayIconEvent;
    const std::vector<std::pair<E, bool>> cases = {
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Up, "t"}, true},
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Down, "t"}, false},
        {{E::Kind::Click, E::Button::Right, E::ButtonState::Up, "t"}, false},
        {{E::Kind::Click, E::Button::Middle, E::ButtonState::Up, "t"}, false},
        {{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up, "t"}, false},
        {{E::Kind::Enter, E::Button::Left, E::ButtonState::Up, "t"}, false},
        {{E::Kind::Move, E::Button::Left, E::ButtonState::Up, "t"}, false},
        {{E::Kind::Leave, E::Button::Left, E::ButtonState::Up, "t"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        World w;
        on_tray_icon_event(*w.core, cases[i].first);
        // The first Ops is in parentheses because its braces would split the macro arguments.
        EXPECT_EQ(w.main->ops, cases[i].second ? (Ops{"show", "focus"}) : Ops()) << "case " << i;
    }
}

// Both the arguments and the working directory are ignored: even --start-hidden still brings the
// window up.
TEST(AppSecondInstance, ShowsUnminimisesAndFocusesIgnoringArguments) {
    World w;
    on_second_instance(w.handle(), {"/usr/bin/kalmir", "--start-hidden"}, "/tmp");
    EXPECT_EQ(w.main->ops, (Ops{"show", "unminimize", "focus"}));
}

TEST(AppPlugins, FixedRegistrationOrder) {
    std::vector<std::string> names;
    for (auto& p : make_plugins()) names.emplace_back(p->name());
    // Only the last eight names are checked, so plugins registered before them may change freely.
    std::vector<std::string> tail(names.end() - 8, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"http", "notification", "shell", "updater", "process",
                                              "os", "single-instance", "autostart"}));
}

// The builder records, from inside its thread, the thread's name, its stack size and whether it
// differs from the test's thread. The stack must be at least 8 × 1024 × 1024 = 8388608 bytes.
TEST(AppContextThread, BuildsOnANamedThreadWithAn8MiBStack) {
    std::string name;
    std::size_t stack = 0;
    bool other_thread = false;
    const auto main_id = pthread_self();
    std::string err;
    auto ctx = build_context_on_thread(
        [&] {
            char buf[32] = {};
            // Linux thread names hold at most 15 characters plus the terminator, so a 32-byte
            // buffer is ample.
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            name = buf;
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            // pthread_equal is used because pthread_t values cannot portably be compared with ==.
            other_thread = !pthread_equal(pthread_self(), main_id);
            velto::AppContext c;
            c.config.identifier = "com.anonymous.kalmir";
            return c;
        },
        &err);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(ctx->config.identifier, "com.anonymous.kalmir");
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(name, "generated velto");
    EXPECT_GE(stack, 8u * 1024u * 1024u);
}

// An exception thrown by the builder does not escape build_context_on_thread; it yields an empty
// result.
TEST(AppContextThread, AFailedBuildGivesNoContext) {
    std::string err;
    auto ctx = build_context_on_thread(
        []() -> velto::AppContext { throw std::runtime_error("bad constant"); }, &err);
    EXPECT_FALSE(ctx);
    EXPECT_TRUE(err.empty());  // the thread itself ran
}

TEST(AppTray, TrayImageIs32By32) {
    std::string why;
    // why receives the reason when decoding fails, and the assertion prints it.
    auto img = velto::decode_image(TRAY_IMAGE, &why);
    ASSERT_TRUE(img) << why;
    EXPECT_EQ(img->width, 32u);
    EXPECT_EQ(img->height, 32u);
}

}  // namespace
}  // namespace kalmir
