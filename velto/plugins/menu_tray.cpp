// The core "menu" and "tray" plug-ins over the shell's menus and tray icons. Menus, items
// and tray icons are resources ("plugin:resources|close" frees them); changes run on the
// main thread, where the shell re-renders them.
//
// A menu thing is named by [rid, kind], kind one of "Menu", "Submenu", "MenuItem", "Check",
// "Icon", "Predefined". Item options: {id, text, enabled = true, checked (Check),
// accelerator, icon (Icon), item: "Separator" (Predefined), items: [...] (Menu, Submenu)};
// an entry of items is either [rid, kind] of an existing item or item options (kind taken
// from them: item -> Predefined, checked -> Check, items -> Submenu, icon -> Icon).
// menu commands:
//   new {kind, options, handler: "__CHANNEL__:<id>"} -> [rid, id]; the handler gets the item's
//       id each time the item is chosen
//   create_default -> [rid, id] (an empty menu: this desktop has no application menu)
//   append / prepend {rid, kind, items}; insert {rid, kind, items, position} -> null
//   remove {rid, kind, item: [rid, kind]} -> null; remove_at {rid, kind, position} -> [rid, kind] |
//   null items {rid, kind} -> [[rid, kind, id], ...]; get {rid, kind, id} -> [rid, kind] | null
//   text / set_text {text}, is_enabled / set_enabled {enabled}, is_checked / set_checked
//   {checked}, set_accelerator {accelerator}, set_icon {icon}     (each with rid, kind)
//   set_as_help_menu_for_nsapp, set_as_windows_menu_for_nsapp -> null (macOS only)
//   popup, set_as_app_menu, set_as_window_menu -> rejected: no popup or window menus here
// tray commands:
//   new {options: {id, icon, menu: [rid, kind], tooltip, title, tempDirPath, iconAsTemplate,
//        showMenuOnLeftClick}, handler: "__CHANNEL__:<id>"} -> [rid, id]; the handler gets
//        {type: "Click" | "DoubleClick" | "Enter" | "Move" | "Leave", id, button, buttonState}
//   get_by_id {id} -> rid | null; remove_by_id {id} -> null
//   set_icon {rid, icon}, set_menu {rid, menu}, set_tooltip {rid, tooltip}, set_title {rid, title},
//   set_visible {rid, visible}, set_icon_as_template {rid, asTemplate},
//   set_show_menu_on_left_click {rid, onLeft}, set_temp_dir_path {rid, path} -> null
// icon: an image rid ("plugin:image"), the bytes of a PNG, or null.
#include <map>
#include <mutex>

#include "common.hpp"
#include "image_decode.hpp"
#include "velto/plugins/plugins.hpp"
#include "velto/tray.hpp"

namespace velto::plugins {
namespace {

// Item ids -> the page's handler channel, shared by the menu and tray plug-ins.
struct Handlers {
    // Guards by_item and next_id. MenuPlugin::make_item also takes this lock directly when it
    // registers a handler, which is why the mutex is a public member.
    std::mutex mutex;
    // Keyed by item id, not by resource id. Two items created with the same id and a handler share
    // one entry, and the later registration replaces the earlier channel.
    std::map<std::string, Channel> by_item;
    // One counter serves every generated id of both plug-ins: the first make_id("velto-menu-")
    // gives "velto-menu-1", the next "velto-menu-2".
    std::uint64_t next_id = 1;

    // A function-local static is built on first use, and that first construction is thread-safe in
    // C++11 and later.
    static Handlers& instance() {
        static Handlers h;
        return h;
    }
    // The channel is copied out under the lock and sent after the lock is released, so sending
    // never holds the mutex. An id with no registered handler sends nothing. The message is the
    // chosen item's id string.
    void dispatch(const std::string& id) {
        std::optional<Channel> ch;
        {
            std::lock_guard lock(mutex);
            if (auto it = by_item.find(id); it != by_item.end()) ch = it->second;
        }
        if (ch) ch->send(id);
    }
    std::string make_id(const char* prefix) {
        std::lock_guard lock(mutex);
        return std::string(prefix) + std::to_string(next_id++);
    }
};

// The kind string the page gets back for an item. A Normal item reports "Icon" only while it holds
// an icon, so an item created as "Icon" without one reads back as "MenuItem".
const char* kind_name(const MenuItem& item) {
    switch (item.kind()) {
        case MenuItem::Kind::Normal:
            return item.icon() ? "Icon" : "MenuItem";
        case MenuItem::Kind::Check:
            return "Check";
        case MenuItem::Kind::Separator:
            return "Predefined";
        case MenuItem::Kind::Submenu:
            return "Submenu";
    }
    // Reached only for a kind value outside the four enumerators.
    return "MenuItem";
}

// Reads an icon argument in one of three forms. Null gives no image, which lets set_icon clear an
// icon. An integer is taken as an image rid. Any other value is taken as bytes and decoded. Decode
// failures come back as an ArgError under key.
std::optional<Image> image_arg(velto::ResourceTable& table, const Json& v, const Args& args,
                               const char* key) {
    if (v.is_null()) return std::nullopt;
    // Only integral JSON numbers are treated as rids. A fractional number falls through to the
    // bytes path and is refused there.
    if (v.is_number_unsigned() || v.is_number_integer()) {
        // The Image is copied out of the table into the optional, so the menu or tray keeps its
        // own pixels even if the image rid is later closed.
        auto img = table.get_as<Image>(v.get<std::uint32_t>());
        if (!img) throw ArgError{args.error(key, "unknown image " + v.dump())};
        return *img;
    }
    auto bytes = bytes_from_json(v);
    // A JSON string is refused here even when bytes_from_json reads it, so only a byte array
    // counts as image bytes.
    if (!bytes || v.is_string())
        throw ArgError{args.error(key, "expected an image id or image bytes")};
    std::string error;
    auto img = decode_image_bytes(*bytes, error);
    if (!img) throw ArgError{args.error(key, error)};
    return *img;
}

class MenuPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "menu"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    // The lambda holds its own copy of call. Every ArgError thrown by dispatch or its helpers
    // propagates out to guarded.
    void handle(PluginCall call) override {
        // The shell hands every page call over on the main thread, where menus and trays live.
        guarded(call, [this, call] { dispatch(call); });
    }

private:
    velto::ResourceTable& table() { return resources(app_); }

    // The rid of item, registering it when the page has none for it yet.
    std::uint32_t rid_of(const std::shared_ptr<MenuItem>& item) {
        // mutex_ guards rids_.
        std::lock_guard lock(mutex_);
        // The cached rid is reused only while the table still maps it to this very item. After the
        // page closes the rid, or if a new item reuses the address, the lookup fails and a fresh
        // rid is added. For example, an item at rid 7 that the page closed gets a new rid the next
        // time "items" lists it.
        if (auto it = rids_.find(item.get());
            it != rids_.end() && table().get_as<MenuItem>(it->second) == item)
            return it->second;
        auto rid = table().add(item);
        // The map is overwritten, so each item keeps one current rid here.
        rids_[item.get()] = rid;
        return rid;
    }

    std::shared_ptr<MenuItem> make_item(const Json& o, std::string kind, const Args& args,
                                        const std::optional<Channel>& handler) {
        // In the two lambdas below, a key of the wrong type is treated as absent. For example,
        // {"enabled": "no"} leaves the item enabled.
        if (!o.is_object()) throw ArgError{args.error("options", "expected an object")};
        auto str = [&](const char* k, std::string fallback = {}) {
            auto it = o.find(k);
            return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
        };
        auto flag = [&](const char* k, bool fallback) {
            auto it = o.find(k);
            return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        if (kind.empty()) {
            // When the caller gives no kind, the first matching key decides it, in this order:
            // item, then items, then checked, then icon. So {items: [...], checked: true} becomes
            // a Submenu.
            kind = o.contains("item")      ? "Predefined"
                   : o.contains("items")   ? "Submenu"
                   : o.contains("checked") ? "Check"
                   : o.contains("icon")    ? "Icon"
                                           : "MenuItem";
        }
        auto id = str("id");
        // An empty or missing id is replaced by a generated one, so every item has a non-empty id
        // to register handlers under.
        if (id.empty()) id = Handlers::instance().make_id("velto-menu-");
        std::shared_ptr<MenuItem> item;
        if (kind == "Predefined") {
            auto it = o.find("item");
            // Only the exact string "Separator" makes a separator.
            bool separator =
                it != o.end() && it->is_string() && it->get<std::string>() == "Separator";
            if (separator)
                item = MenuItem::separator();
            else
                item = MenuItem::normal(
                    id,
                    str("text", it != o.end() && it->is_string() ? it->get<std::string>() : ""));
        } else if (kind == "MenuItem" || kind == "Icon") {
            item = MenuItem::normal(id, str("text"), flag("enabled", true), str("accelerator"));
            // Both MenuItem and Icon take an optional icon. An "icon": null clears it through
            // image_arg, and no icon key leaves a plain item.
            if (auto it = o.find("icon"); it != o.end())
                item->set_icon(image_arg(table(), *it, args, "options"));
        } else if (kind == "Check") {
            item = std::make_shared<MenuItem>(MenuItem::Kind::Check, id, str("text"),
                                              flag("enabled", true), str("accelerator"));
            // A check item starts unchecked unless checked is a boolean true.
            item->set_checked(flag("checked", false));
        } else if (kind == "Submenu") {
            item = std::make_shared<MenuItem>(MenuItem::Kind::Submenu, id, str("text"),
                                              flag("enabled", true));
            // The submenu's Menu takes the item's id.
            auto sub = std::make_shared<Menu>(id);
            // Child entries go back through resolve_items, which may call make_item again, so
            // nested options build nested submenus. Children made that way get no handler of their
            // own.
            if (auto it = o.find("items"); it != o.end())
                for (auto& child : resolve_items(*it, args)) sub->append(std::move(child));
            item->set_submenu(sub);
        } else {
            throw ArgError{args.error("kind", "unknown menu kind " + kind)};
        }
        // The handler is registered under the item's id once construction has succeeded.
        // Separators never register, because they cannot be chosen.
        if (handler && item->kind() != MenuItem::Kind::Separator) {
            std::lock_guard lock(Handlers::instance().mutex);
            Handlers::instance().by_item[item->id()] = *handler;
        }
        return item;
    }

    std::vector<std::shared_ptr<MenuItem>> resolve_items(const Json& list, const Args& args) {
        // An entry that is a two-element array starting with a number refers to an existing item.
        // That item's pointer is shared, so one item can appear in several menus. Any other entry
        // is built as new options with its kind inferred.
        if (!list.is_array()) throw ArgError{args.error("items", "expected an array")};
        std::vector<std::shared_ptr<MenuItem>> out;
        for (const auto& e : list) {
            if (e.is_array() && e.size() == 2 && e[0].is_number()) {
                auto item = table().get_as<MenuItem>(e[0].get<std::uint32_t>());
                // A rid naming a Menu rather than a MenuItem is refused here too.
                if (!item) throw ArgError{args.error("items", "unknown menu item " + e[0].dump())};
                out.push_back(item);
            } else {
                out.push_back(make_item(e, "", args, std::nullopt));
            }
        }
        return out;
    }

    // The kind argument selects the lookup. "Menu" needs a Menu rid, and "Submenu" needs a
    // MenuItem that has a submenu. Any mismatch, such as a Menu's rid with kind "Submenu", throws.
    std::shared_ptr<Menu> container(const Args& args) {
        auto rid = args.rid();
        auto kind = args.string("kind");
        if (kind == "Menu")
            if (auto m = table().get_as<Menu>(rid)) return m;
        if (kind == "Submenu")
            if (auto i = table().get_as<MenuItem>(rid); i && i->submenu()) return i->submenu();
        throw ArgError{args.error("rid", "no menu or submenu " + std::to_string(rid))};
    }

    std::shared_ptr<MenuItem> item(const Args& args) {
        auto i = table().get_as<MenuItem>(args.rid());
        if (!i) throw ArgError{args.error("rid", "no menu item " + std::to_string(args.rid()))};
        return i;
    }

    // Gives the [rid, kind] pair the page uses to name an item, registering a rid if the item has
    // none yet.
    Json ref(const std::shared_ptr<MenuItem>& i) { return Json::array({rid_of(i), kind_name(*i)}); }

    // A depth-first search in item order: a submenu is searched before the siblings after it, and
    // the first item with a matching id wins.
    static std::shared_ptr<MenuItem> find(const Menu& m, const std::string& id) {
        for (const auto& i : m.items()) {
            if (i->id() == id) return i;
            if (auto sub = i->submenu())
                if (auto f = find(*sub, id)) return f;
        }
        return nullptr;
    }

    void dispatch(const PluginCall& call) {
        Args args(call);
        const auto& c = call.command;
        auto& r = call.resolver;
        if (c == "new") {
            auto kind = args.string("kind");
            // A call without options gets an empty object, so kind inference and the id fallback
            // still apply.
            Json options = args.has("options") ? args.get("options") : Json::object();
            std::optional<Channel> handler;
            if (args.has("handler")) handler = Channel::of(app_, call, args.get("handler"));
            // A Menu is added to the table directly rather than through rid_of, so each "new"
            // gives a new rid. No handler is registered for the Menu itself.
            if (kind == "Menu") {
                auto id = options.is_object() && options.contains("id") && options["id"].is_string()
                              ? options["id"].get<std::string>()
                              : Handlers::instance().make_id("velto-menu-");
                auto m = std::make_shared<Menu>(id);
                if (options.is_object() && options.contains("items"))
                    for (auto& i : resolve_items(options["items"], args)) m->append(std::move(i));
                return r.resolve(Json::array({table().add(m), id}));
            }
            auto i = make_item(options, kind, args, handler);
            // The item's rid comes from rid_of, so rids_ knows it for later listings.
            return r.resolve(Json::array({rid_of(i), i->id()}));
        }
        if (c == "create_default") {
            // The default menu is empty and is added like any other Menu.
            auto id = Handlers::instance().make_id("velto-menu-");
            return r.resolve(Json::array({table().add(std::make_shared<Menu>(id)), id}));
        }
        if (c == "append" || c == "prepend" || c == "insert") {
            auto m = container(args);
            auto items = resolve_items(args.get("items"), args);
            if (c == "append")
                for (auto& i : items) m->append(i);
            else if (c == "prepend")
                for (auto it = items.rbegin(); it != items.rend(); ++it) m->prepend(*it);
            else {
                // Item k goes to position pos + k, so the items land together: inserting [A, B] at
                // 1 into [X, Y] gives X, A, B, Y. If one insert fails, the items inserted before
                // it stay in place.
                auto pos = static_cast<std::size_t>(args.unsigned_int("position"));
                for (std::size_t k = 0; k < items.size(); ++k)
                    if (!m->insert(items[k], pos + k))
                        return r.reject_text("position past the end of the menu");
            }
            return r.resolve(nullptr);
        }
        if (c == "remove") {
            auto m = container(args);
            const auto& ref_json = args.get("item");
            // Only the rid at item[0] is read; the kind in item[1] is not checked.
            if (!ref_json.is_array() || ref_json.empty() || !ref_json[0].is_number())
                throw ArgError{args.error("item", "expected [rid, kind]")};
            auto i = table().get_as<MenuItem>(ref_json[0].get<std::uint32_t>());
            if (!i || !m->remove(i.get())) return r.reject_text("the item is not in this menu");
            return r.resolve(nullptr);
        }
        if (c == "remove_at") {
            auto m = container(args);
            auto pos = static_cast<std::size_t>(args.unsigned_int("position"));
            // The list is copied before remove_at, so the removed item can still be reported
            // afterwards. A position past the end resolves null instead of rejecting.
            auto items = m->items();
            if (pos >= items.size()) return r.resolve(nullptr);
            auto removed = items[pos];
            m->remove_at(pos);
            return r.resolve(ref(removed));
        }
        if (c == "items") {
            Json out = Json::array();
            // Listing registers a rid for each item through rid_of, so items built from nested
            // options become addressable here.
            for (const auto& i : container(args)->items())
                out.push_back(Json::array({rid_of(i), kind_name(*i), i->id()}));
            return r.resolve(out);
        }
        if (c == "get") {
            // The search covers nested submenus as well as the container's own items.
            auto f = find(*container(args), args.string("id"));
            return r.resolve(f ? ref(f) : Json(nullptr));
        }
        if (c == "set_as_help_menu_for_nsapp" || c == "set_as_windows_menu_for_nsapp")
            return r.resolve(nullptr);
        if (c == "popup") return r.reject_text("menu popups are not supported by this shell");
        if (c == "set_as_app_menu" || c == "set_as_window_menu")
            return r.reject_text("window menus are not supported by this shell");
        // Every command past this point needs an item rid. An unknown rid throws before the
        // command name is compared, so a bad rid with an unknown command is reported as a rid
        // error.
        auto i = item(args);
        if (c == "text") return r.resolve(i->text());
        if (c == "set_text") return i->set_text(args.string("text")), r.resolve(nullptr);
        if (c == "is_enabled") return r.resolve(i->enabled());
        // A missing "enabled" argument means enable.
        if (c == "set_enabled")
            return i->set_enabled(args.boolean("enabled", true)), r.resolve(nullptr);
        if (c == "is_checked") return r.resolve(i->checked());
        if (c == "set_checked") {
            // Only check items can be set. is_checked above answers for any kind.
            if (i->kind() != MenuItem::Kind::Check) return r.reject_text("not a check item");
            return i->set_checked(args.boolean("checked", false)), r.resolve(nullptr);
        }
        // A missing or null accelerator becomes an empty string.
        if (c == "set_accelerator")
            return i->set_accelerator(args.opt_string("accelerator").value_or("")),
                   r.resolve(nullptr);
        if (c == "set_icon") {
            // With no "icon" argument, null is passed and the item's icon is cleared.
            auto icon = image_arg(table(), args.find("icon") ? args.get("icon") : Json(nullptr),
                                  args, "icon");
            return i->set_icon(std::move(icon)), r.resolve(nullptr);
        }
        r.reject_text("Command " + c + " not found");
    }

    AppHandle app_;
    std::mutex mutex_;
    // Keyed by item address and guarded by mutex_; rid_of checks each entry against the table
    // before reusing it.
    std::map<const MenuItem*, std::uint32_t> rids_;
};

const char* event_kind(TrayIconEvent::Kind k) {
    switch (k) {
        case TrayIconEvent::Kind::Click:
            return "Click";
        case TrayIconEvent::Kind::DoubleClick:
            return "DoubleClick";
        case TrayIconEvent::Kind::Enter:
            return "Enter";
        case TrayIconEvent::Kind::Move:
            return "Move";
        case TrayIconEvent::Kind::Leave:
            return "Leave";
    }
    // Reached only for a kind value outside the five enumerators.
    return "Click";
}

class TrayPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "tray"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) override {
        // Without a backend every tray command is rejected, before any argument is read.
        if (app_.backend() == nullptr) {
            call.resolver.reject_text("no tray backend");
            return;
        }
        // The shell hands every page call over on the main thread, where menus and trays live.
        guarded(call, [this, call] { dispatch(call); });
    }

private:
    velto::ResourceTable& table() { return resources(app_); }

    std::shared_ptr<Menu> menu_arg(const Json& v, const Args& args) {
        if (v.is_null()) return nullptr;
        // Accepts either [rid, kind] or a bare rid, ignoring the kind. A Menu is looked up first,
        // then a MenuItem's submenu. A null value gives nullptr, which removes the tray's menu.
        auto rid_json = v.is_array() && !v.empty() ? v[0] : v;
        if (!rid_json.is_number()) throw ArgError{args.error("menu", "expected [rid, kind]")};
        auto rid = rid_json.get<std::uint32_t>();
        if (auto m = table().get_as<Menu>(rid)) return m;
        if (auto i = table().get_as<MenuItem>(rid); i && i->submenu()) return i->submenu();
        throw ArgError{args.error("menu", "no menu " + std::to_string(rid))};
    }

    void dispatch(const PluginCall& call) {
        Args args(call);
        const auto& c = call.command;
        auto& r = call.resolver;
        auto& backend = *app_.backend();
        if (c == "new") {
            Json o = args.has("options") ? args.get("options") : Json::object();
            if (!o.is_object()) throw ArgError{args.error("options", "expected an object")};
            TrayIconBuilder b;
            auto opt_str = [&](const char* k) -> std::optional<std::string> {
                auto it = o.find(k);
                if (it == o.end() || !it->is_string()) return std::nullopt;
                return it->get<std::string>();
            };
            // An empty id is passed on to create_tray; the id returned to the page is whatever
            // tray->id() reports.
            b.id = opt_str("id").value_or("");
            if (auto it = o.find("icon"); it != o.end())
                b.icon = image_arg(table(), *it, args, "options");
            if (auto it = o.find("menu"); it != o.end()) b.menu = menu_arg(*it, args);
            b.tooltip = opt_str("tooltip");
            b.title = opt_str("title");
            b.temp_dir_path = opt_str("tempDirPath");
            // Both keys are read in this order, so when both are booleans, menuOnLeftClick wins.
            for (const char* k : {"showMenuOnLeftClick", "menuOnLeftClick"})
                if (auto it = o.find(k); it != o.end() && it->is_boolean())
                    b.show_menu_on_left_click = it->get<bool>();
            std::optional<Channel> channel;
            if (args.has("handler")) channel = Channel::of(app_, call, args.get("handler"));
            // The optional channel is captured by value. Events from a tray created without a
            // handler are dropped. Any button other than Left or Right is reported as "Middle",
            // and any state other than Down as "Up".
            b.on_tray_icon_event = [channel](TrayIcon&, const TrayIconEvent& e) {
                if (!channel) return;
                channel->send(
                    {{"type", event_kind(e.kind)},
                     {"id", e.tray_id},
                     {"button", e.button == TrayIconEvent::Button::Left    ? "Left"
                                : e.button == TrayIconEvent::Button::Right ? "Right"
                                                                           : "Middle"},
                     {"buttonState", e.state == TrayIconEvent::ButtonState::Down ? "Down" : "Up"}});
            };
            // Tray menu choices go through the shared Handlers by item id, reaching the channel
            // that the menu plug-in's "new" registered.
            b.on_menu_event = [](const MenuEvent& e) { Handlers::instance().dispatch(e.id); };
            bool as_template = false;
            if (auto it = o.find("iconAsTemplate"); it != o.end() && it->is_boolean())
                as_template = it->get<bool>();
            std::string error;
            auto tray = backend.create_tray(std::move(b), &error);
            if (!tray) return r.reject_text(error.empty() ? "cannot create the tray icon" : error);
            // The template flag is applied after creation, and its result is discarded.
            if (as_template) (void)tray->set_icon_as_template(true);
            auto rid = table().add(tray);
            {
                std::lock_guard lock(mutex_);
                // The rid is recorded by tray id, replacing any earlier rid for that id.
                by_id_[tray->id()] = rid;
            }
            return r.resolve(Json::array({rid, tray->id()}));
        }
        if (c == "get_by_id") {
            auto id = args.string("id");
            auto tray = backend.tray_by_id(id);
            if (!tray) return r.resolve(nullptr);
            std::lock_guard lock(mutex_);
            auto it = by_id_.find(id);
            // The recorded rid is reused only while the table still holds this same tray under it.
            // Otherwise a new rid is added and recorded.
            if (it != by_id_.end() && table().get_as<TrayIcon>(it->second) == tray)
                return r.resolve(it->second);
            auto rid = table().add(tray);
            by_id_[id] = rid;
            return r.resolve(rid);
        }
        if (c == "remove_by_id") {
            auto id = args.string("id");
            // Resolves null even when no tray has the id. The rid is closed so the table no longer
            // holds the tray.
            backend.remove_tray_by_id(id);
            std::lock_guard lock(mutex_);
            if (auto it = by_id_.find(id); it != by_id_.end()) {
                table().close(it->second);
                by_id_.erase(it);
            }
            return r.resolve(nullptr);
        }
        auto tray = table().get_as<TrayIcon>(args.rid());
        if (!tray) return r.reject_text("no tray icon " + std::to_string(args.rid()));
        // Each setter returns a Failure. A set one carries the text for the rejection, and an
        // empty one means success.
        Failure s;
        if (c == "set_icon")
            s = tray->set_icon(image_arg(
                table(), args.find("icon") ? args.get("icon") : Json(nullptr), args, "icon"));
        else if (c == "set_menu")
            s = tray->set_menu(
                menu_arg(args.find("menu") ? args.get("menu") : Json(nullptr), args));
        else if (c == "set_tooltip")
            s = tray->set_tooltip(args.opt_string("tooltip"));
        else if (c == "set_title")
            s = tray->set_title(args.opt_string("title"));
        else if (c == "set_visible")
            s = tray->set_visible(args.boolean("visible", true));
        else if (c == "set_icon_as_template")
            s = tray->set_icon_as_template(args.boolean("asTemplate", false));
        else if (c == "set_show_menu_on_left_click")
            s = tray->set_show_menu_on_left_click(args.boolean("onLeft", true));
        else if (c == "set_temp_dir_path")
            s = tray->set_temp_dir_path(args.opt_string("path"));
        else
            return r.reject_text("Command " + c + " not found");
        if (s)
            r.reject_text(*s);
        else
            r.resolve(nullptr);
    }

    AppHandle app_;
    std::mutex mutex_;
    // Tray id to rid, guarded by mutex_. get_by_id and remove_by_id use it to find the rid of a
    // tray known by id.
    std::map<std::string, std::uint32_t> by_id_;
};

}  // namespace

std::unique_ptr<Plugin> make_menu() { return std::make_unique<MenuPlugin>(); }
std::unique_ptr<Plugin> make_tray() { return std::make_unique<TrayPlugin>(); }

}  // namespace velto::plugins
