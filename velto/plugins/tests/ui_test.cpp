/*
 * Tests the window, webview, menu and tray plugins against an in-memory backend instead of a real
 * desktop. FakeBackend hands out one FakeWindow and keeps the FakeTray objects it creates.
 * CoreWithBackend exposes that backend through the fake core, so every plugin initialised by
 * Ui::init reaches it. Tests drive the plugins only through testing::call with JSON arguments,
 * then check both the JSON answer and the state left in the fakes. The menu and tray test must run
 * in order, because later calls name resource ids returned by earlier ones.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "velto/plugins/plugins.hpp"
#include "velto/tray.hpp"
#include "velto/window.hpp"

namespace velto::plugins {
namespace {

// Every query returns a fixed value so each expected JSON answer in WindowAndWebviewQueries can be
// written out by hand. Only maximized changes, and only through toggle_maximize.
class FakeWindow final : public Window {
public:
    std::string label() const override { return "main"; }
    std::vector<std::string> webview_labels() const override { return {"main"}; }
    std::string title() const override { return "Kalmir"; }
    // 750x1350 is the expected answer for both the window's "inner_size" and the webview's
    // "webview_size" cases.
    PhysicalSize inner_size() const override { return {750, 1350}; }
    PhysicalSize outer_size() const override { return {750, 1390}; }
    // The inner position differs from the outer one, so the "outer_position" case shows which of
    // the two the plugin reads.
    PhysicalPosition inner_position() const override { return {10, 60}; }
    PhysicalPosition outer_position() const override { return {10, 20}; }
    double scale_factor() const override { return 1.5; }
    // This returns the same static monitor as the backend's listings, so one Json value is the
    // expected answer for both "current_monitor" and "available_monitors".
    std::optional<Monitor> current_monitor() const override { return monitor(); }
    bool is_visible() const override { return true; }
    bool is_focused() const override { return false; }
    bool is_minimized() const override { return false; }
    bool is_maximized() const override { return maximized; }
    bool is_fullscreen() const override { return false; }
    bool is_resizable() const override { return false; }
    // WindowAndWebviewQueries expects maximized to be still false after
    // "internal_toggle_maximize". A toggle that reached toggle_maximize despite this flag would
    // fail that check.
    bool is_maximizable() const override { return false; }
    bool is_minimizable() const override { return true; }
    bool is_closable() const override { return true; }
    bool is_decorated() const override { return true; }
    bool is_enabled() const override { return true; }
    bool is_always_on_top() const override { return false; }
    Theme theme() const override { return Theme::Dark; }
    std::string url() const override { return "velto://localhost/"; }
    Failure show() override { return {}; }
    Failure hide() override { return {}; }
    Failure unminimize() override { return {}; }
    Failure set_focus() override { return {}; }
    // Flipping the field makes any call that reaches here visible to the test, which reads
    // maximized directly.
    Failure toggle_maximize() override {
        maximized = !maximized;
        return {};
    }
    Failure close() override { return {}; }
    Failure navigate(std::string_view) override { return {}; }

    // The fields are, in order: the name, a 2560x1440 size at 0,0, scale 1.5, and a work area of
    // 2560x1400 at 0,40. They match the monitor Json in WindowAndWebviewQueries field for field.
    static Monitor monitor() {
        return Monitor{"DP-1", {2560, 1440}, {0, 0}, 1.5, {2560, 1400}, {0, 40}};
    }
    bool maximized = false;
};

// Each setter writes its value back into the builder the tray was created from. The test can then
// read what the plugin set through b_ and fire the builder's own event callbacks to act as the
// platform.
class FakeTray final : public TrayIcon {
public:
    explicit FakeTray(TrayIconBuilder b) : b_(std::move(b)) {}
    const std::string& id() const override { return b_.id; }
    Failure set_icon(std::optional<Image> icon) override {
        // The comma operator stores the icon first, then returns an empty Failure, which the
        // plugin treats as success.
        return b_.icon = std::move(icon), Failure{};
    }
    Failure set_menu(std::shared_ptr<Menu> menu) override {
        return b_.menu = std::move(menu), Failure{};
    }
    std::shared_ptr<Menu> menu() const override { return b_.menu; }
    Failure set_tooltip(std::optional<std::string> t) override {
        return b_.tooltip = std::move(t), Failure{};
    }
    Failure set_title(std::optional<std::string> t) override {
        return b_.title = std::move(t), Failure{};
    }
    // visible is kept outside the builder, and this is its only writer. It starts true, so a false
    // value proves that the plugin's set_visible reached the tray.
    Failure set_visible(bool v) override { return visible = v, Failure{}; }
    Failure set_icon_as_template(bool) override { return {}; }
    Failure set_show_menu_on_left_click(bool s) override {
        return b_.show_menu_on_left_click = s, Failure{};
    }
    Failure set_temp_dir_path(std::optional<std::string>) override { return {}; }
    TrayIconBuilder b_;
    bool visible = true;
};

// Serves one window labelled "main" and keeps trays in a public vector in creation order, so the
// test can inspect what the plugins created.
class FakeBackend final : public Backend {
public:
    std::vector<std::shared_ptr<Window>> windows() override { return {window_}; }
    std::shared_ptr<Window> window(std::string_view label) override {
        // Any other label gives nullptr. WindowAndWebviewQueries expects a call naming "other" to
        // fail rather than answer null.
        return label == "main" ? window_ : nullptr;
    }
    std::vector<Monitor> available_monitors() override { return {FakeWindow::monitor()}; }
    std::optional<Monitor> primary_monitor() override { return FakeWindow::monitor(); }
    // This never finds a monitor, so the "monitor_from_point" case expects null whatever point it
    // asks about.
    std::optional<Monitor> monitor_from_point(double, double) override { return std::nullopt; }
    std::optional<PhysicalPosition> cursor_position() override { return PhysicalPosition{5, 6}; }
    // The error out-parameter is left alone and creation always succeeds. An empty id becomes
    // "tray-1". Duplicate ids are not checked, so tray_by_id returns the first tray with a given
    // id.
    std::shared_ptr<TrayIcon> create_tray(TrayIconBuilder b, std::string*) override {
        if (b.id.empty()) b.id = "tray-1";
        auto t = std::make_shared<FakeTray>(std::move(b));
        trays.push_back(t);
        return t;
    }
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override {
        for (auto& t : trays)
            if (t->id() == id) return t;
        return nullptr;
    }
    bool remove_tray_by_id(std::string_view id) override {
        // erase_if returns how many trays it removed. Every tray with the id goes, and the answer
        // is true when at least one did.
        return std::erase_if(trays, [&](const auto& t) { return t->id() == id; }) > 0;
    }
    velto::ResourceTable& resources() override { return table_; }

    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    std::vector<std::shared_ptr<FakeTray>> trays;

private:
    velto::ResourceTable table_;
};

// backend() returns the address of a member. The backend lives exactly as long as this core, which
// the fixture holds in a shared_ptr.
class CoreWithBackend final : public testing::FakeCore {
public:
    Backend* backend() override { return &backend_; }
    FakeBackend backend_;
};

class Ui : public ::testing::Test {
protected:
    // Initialises with the fake core and null for the other two context fields, so these plugins
    // get no app context or settings.
    std::unique_ptr<Plugin> init(std::unique_ptr<Plugin> p) {
        p->initialize(PluginContext{AppHandle(core), nullptr, nullptr});
        return p;
    }
    std::shared_ptr<CoreWithBackend> core = testing::make_core<CoreWithBackend>();
};

// Table-driven: each case names a plugin, a command, its arguments and the exact JSON answer. Case
// order matters once, because the toggle case runs before the final check on maximized.
TEST_F(Ui, WindowAndWebviewQueries) {
    auto window = init(make_window());
    auto webview = init(make_webview());
    Json monitor = {
        {"name", "DP-1"},
        {"size", {{"width", 2560}, {"height", 1440}}},
        {"position", {{"x", 0}, {"y", 0}}},
        {"scaleFactor", 1.5},
        {"workArea",
         {{"size", {{"width", 2560}, {"height", 1400}}}, {"position", {{"x", 0}, {"y", 40}}}}}};
    struct Case {
        Plugin* plugin;
        const char* command;
        Json args;
        Json expected;
    } cases[] = {
        {window.get(), "title", Json::object(), "Kalmir"},
        {window.get(), "inner_size", Json::object(), {{"width", 750}, {"height", 1350}}},
        {window.get(), "outer_position", {{"label", "main"}}, {{"x", 10}, {"y", 20}}},
        {window.get(), "scale_factor", Json::object(), 1.5},
        {window.get(), "theme", Json::object(), "dark"},
        {window.get(), "is_resizable", Json::object(), false},
        {window.get(), "is_minimizable", Json::object(), true},
        {window.get(), "current_monitor", Json::object(), monitor},
        {window.get(), "available_monitors", Json::object(), Json::array({monitor})},
        {window.get(), "monitor_from_point", {{"x", 1e6}, {"y", 0}}, nullptr},
        {window.get(), "cursor_position", Json::object(), {{"x", 5}, {"y", 6}}},
        {window.get(), "get_all_windows", Json::object(), Json::array({"main"})},
        {window.get(), "internal_toggle_maximize", Json::object(), nullptr},
        {webview.get(), "get_all_webviews", Json::object(),
         Json::array({{{"label", "main"}, {"windowLabel", "main"}}})},
        {webview.get(), "webview_size", Json::object(), {{"width", 750}, {"height", 1350}}},
        {webview.get(), "webview_position", Json::object(), {{"x", 0}, {"y", 0}}},
    };
    // Each call must both succeed and equal the expected value. The plugin's answer is printed on
    // failure to show what came back instead.
    for (const auto& c : cases) {
        auto a = testing::call(*c.plugin, c.command, c.args);
        EXPECT_TRUE(a.ok) << c.command << ": " << a.value.dump();
        EXPECT_EQ(a.value, c.expected) << c.command;
    }
    EXPECT_FALSE(core->backend_.window_->maximized);  // not maximisable: the toggle does nothing
    // The backend has no window labelled "other", so the command must fail instead of answering
    // for "main".
    EXPECT_FALSE(testing::call(*window, "title", {{"label", "other"}}).ok);
}

// Steps build on each other. The item's rid goes into the menu, the menu's rid into the tray, and
// the tray's rid into later tray calls.
TEST_F(Ui, MenusAndTrayIcons) {
    auto menu = init(make_menu());
    auto tray = init(make_tray());
    // The handlers are the calling document's, whichever window that is.
    const testing::Caller other{"other", 3};
    // The answer is an array whose first element is the new item's resource id, reused below.
    auto open = testing::call(other, *menu, "new",
                              {{"kind", "MenuItem"},
                               {"options", {{"id", "open"}, {"text", "Open"}}},
                               {"handler", "__CHANNEL__:5"}});
    ASSERT_TRUE(open.ok) << open.value.dump();
    // The menu is built from three kinds of item entry. The first is an existing item named as
    // [rid, kind]. The second is a predefined Separator. The third is a new item with "checked",
    // which the plugin turns into a Check item.
    auto m = testing::call(
        *menu, "new",
        {{"kind", "Menu"},
         {"options",
          {{"items", Json::array({Json::array({open.value[0], "MenuItem"}),
                                  {{"item", "Separator"}},
                                  {{"id", "auto"}, {"text", "Autostart"}, {"checked", true}}})}}}});
    ASSERT_TRUE(m.ok) << m.value.dump();
    // Menu commands name their target as this {rid, kind} pair. Check items below use the same
    // shape.
    Json mref = {{"rid", m.value[0]}, {"kind", "Menu"}};
    // Each entry is an array: [0] the resource id, [1] the kind, and for the first item [2] its
    // id. So three entries of the expected shape prove that all three descriptions were accepted.
    auto items = testing::call(*menu, "items", mref).value;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0][2], "open");
    EXPECT_EQ(items[1][1], "Predefined");
    EXPECT_EQ(items[2][1], "Check");
    Json check = {{"rid", items[2][0]}, {"kind", "Check"}};
    // Copies the base reference and merges the extra keys into it. The extra keys win on a clash,
    // which adds one argument to a {rid, kind} reference.
    auto with = [](Json base, const Json& extra) {
        base.update(extra);
        return base;
    };
    EXPECT_EQ(testing::call(*menu, "is_checked", check).value, true);
    ASSERT_TRUE(testing::call(*menu, "set_checked", with(check, {{"checked", false}})).ok);
    EXPECT_EQ(testing::call(*menu, "is_checked", check).value, false);
    ASSERT_TRUE(testing::call(*menu, "set_text", with(check, {{"text", "Start at sign-in"}})).ok);
    EXPECT_EQ(testing::call(*menu, "text", check).value, "Start at sign-in");
    // Looking up by id "open" returns the same resource id as the item created first, so the menu
    // holds that item rather than a copy with a new rid.
    EXPECT_EQ(testing::call(*menu, "get", with(mref, {{"id", "open"}})).value[0], open.value[0]);
    // Position 1 is the Separator, and the answer reports the removed item as [rid, kind].
    auto removed = testing::call(*menu, "remove_at", with(mref, {{"position", 1}}));
    EXPECT_EQ(removed.value[1], "Predefined");
    EXPECT_EQ(testing::call(*menu, "items", mref).value.size(), 2u);
    EXPECT_FALSE(testing::call(*menu, "popup", mref).ok);

    // Another caller creates the tray with the menu, named as [rid, "Menu"], and a handler on
    // channel 6. The answer is [rid, id], with the id the options gave.
    auto t = testing::call(
        other, *tray, "new",
        {{"options", {{"id", "main-tray"}, {"tooltip", "Kalmir"}, {"menu", {m.value[0], "Menu"}}}},
         {"handler", "__CHANNEL__:6"}});
    ASSERT_TRUE(t.ok) << t.value.dump();
    EXPECT_EQ(t.value[1], "main-tray");
    ASSERT_EQ(core->backend_.trays.size(), 1u);
    auto& fake = *core->backend_.trays[0];
    EXPECT_EQ(fake.b_.tooltip, "Kalmir");
    // The tray's menu is the same menu object that lost its Separator above, so it shows two
    // items.
    EXPECT_EQ(fake.b_.menu->items().size(), 2u);
    // Choosing "Open" in the tray's menu reaches the item's handler; a click the tray's.
    fake.b_.on_menu_event(MenuEvent{"open"});
    // The item's handler received the item id as its one message.
    EXPECT_EQ(core->channel(5), std::vector<Json>{Json("open")});
    fake.b_.on_tray_icon_event(
        fake, TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                            TrayIconEvent::ButtonState::Up, "main-tray"});
    // Only the tray's own handler on channel 6 receives the click, and its payload names the event
    // type.
    ASSERT_EQ(core->channel(6).size(), 1u);
    EXPECT_EQ(core->channel(6)[0]["type"], "Click");
    using To = std::vector<std::pair<std::string, std::uint64_t>>;
    // Both channels delivered to label "other", document 3, which called "new". The test itself
    // calls later with the default caller, and that does not change where messages go.
    EXPECT_EQ(core->addressed(5), (To{{"other", 3}}));
    EXPECT_EQ(core->addressed(6), (To{{"other", 3}}));

    // The plugin's set_visible must reach FakeTray::set_visible, the only writer of visible.
    EXPECT_TRUE(testing::call(*tray, "set_visible", {{"rid", t.value[0]}, {"visible", false}}).ok);
    EXPECT_FALSE(fake.visible);
    EXPECT_EQ(testing::call(*tray, "get_by_id", {{"id", "main-tray"}}).value, t.value[0]);
    // Removal goes through the backend, which empties its tray list. Afterwards the id looks up as
    // null, and the old rid is rejected by "set_title".
    EXPECT_TRUE(testing::call(*tray, "remove_by_id", {{"id", "main-tray"}}).ok);
    EXPECT_TRUE(core->backend_.trays.empty());
    EXPECT_TRUE(testing::call(*tray, "get_by_id", {{"id", "main-tray"}}).value.is_null());
    EXPECT_FALSE(testing::call(*tray, "set_title", {{"rid", t.value[0]}, {"title", "x"}}).ok);
}

}  // namespace
}  // namespace velto::plugins
