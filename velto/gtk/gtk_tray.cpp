/*
 * Provides tray icons for the GTK backend through Ayatana AppIndicator. make_tray makes a GtkTray
 * whose build() creates the indicator, writes the icon, sets the title and menu and makes it
 * active; the tray is returned only when the indicator and the icon succeed. A subscription tells
 * the core when the Menu model changes, and render_menu rebuilds the whole GTK menu from it.
 * Activating an item passes its id to the builder's handler and then to the core. Icon images live
 * in one folder per process, and a tray removes its old file when it sets a new image or goes
 * away.
 */
#include "gtk_tray.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>

namespace velto::gtk {
namespace {

// A tray icon through Ayatana AppIndicator (StatusNotifierItem). The indicator takes its
// image from a file, so every image is written to a fresh PNG in a private directory.
// AppIndicator reports no clicks on the icon itself: the host opens the menu on any click,
// and a middle click (secondary activate) activates the menu's first item.
class GtkTray final : public detail::PlatformTray {
public:
    GtkTray(detail::ShellCore* core, TrayIconBuilder b) : core_(core), b_(std::move(b)) {}
    // The folder removal fails while other trays of the process still have files in it; the
    // error_code absorbs that.
    ~GtkTray() override {
        if (menu_ && token_) menu_->unsubscribe(token_);
        if (indicator_) g_object_unref(indicator_);
        std::error_code ec;
        if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
        if (!icon_file_.empty())
            std::filesystem::remove(icon_file_.parent_path(), ec);  // when empty
    }

    // Empty, or why the indicator could not be made.
    std::string build(const std::string& id) {
        id_ = id;
        // Every byte that is not an ASCII letter or digit becomes '_', including bytes of
        // non-ASCII text. For example, "main-tray.1" becomes "main_tray_1".
        std::string ind_id = id_;
        for (auto& c : ind_id)
            if (!g_ascii_isalnum(c)) c = '_';
        indicator_ =
            app_indicator_new(ind_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) return "could not create the tray indicator";
        // On failure make_tray drops the tray, and its destructor releases the indicator.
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
        // Needs a nonzero width and at least width × height × 4 bytes. For example, 16 × 16 needs
        // 1024 bytes.
        if (icon->rgba.size() < std::size_t{icon->width} * icon->height * 4 || icon->width == 0)
            return "tray image has no pixels";
        auto dir = icon_dir();
        if (dir.empty()) return "no private directory for the tray image";
        auto file = dir / (id_ + "-" + std::to_string(++icon_serial_) + ".png");
        // The pixbuf wraps the icon's own pixels, tightly packed at width × 4 bytes per row, with
        // no destroy function. icon outlives pb, which is released right after saving.
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(
            icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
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
        // The old file is removed only after the indicator points at the new one.
        if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ec);
        icon_file_ = file;
        return std::nullopt;
    }
    Failure set_menu(std::shared_ptr<Menu> menu) override {
        // The old subscription is dropped first; token_ 0 means none is held.
        if (menu_ && token_) menu_->unsubscribe(token_);
        menu_ = std::move(menu);
        token_ = 0;
        if (menu_) {
            // A change may come from any thread; the core brings it to the UI thread.
            token_ = menu_->subscribe(
                [core = core_->shared_from_this(), id = id_] { core->tray_menu_changed(id); });
        }
        // A null menu renders as an empty menu, which still lets the icon show.
        render_menu();
        return std::nullopt;
    }
    [[nodiscard]] std::shared_ptr<Menu> menu() const override { return menu_; }
    Failure set_tooltip(std::optional<std::string>) override {
        return std::nullopt;
    }  // no such thing
    Failure set_title(std::optional<std::string> title) override {
        app_indicator_set_title(indicator_, title ? title->c_str() : "");
        return std::nullopt;
    }
    Failure set_visible(bool visible) override {
        app_indicator_set_status(
            indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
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

    void render_menu() override {
        // A fresh GtkMenu is built on every call and handed to the indicator in place of the one
        // it had.
        GtkWidget* gmenu = gtk_menu_new();
        GtkWidget* first = nullptr;
        if (menu_) fill(GTK_MENU_SHELL(gmenu), *menu_, &first);
        gtk_widget_show_all(gmenu);
        // AppIndicator needs a menu to show the icon at all.
        app_indicator_set_menu(indicator_, GTK_MENU(gmenu));
        // The secondary target is set only when some top-level Normal or Check item exists; items
        // in submenus never qualify.
        if (first) app_indicator_set_secondary_activate_target(indicator_, first);
    }

    void menu_event(const std::string& item_id) {
        MenuEvent ev{item_id};
        // The builder's handler runs before the core hears of the event.
        if (b_.on_menu_event) b_.on_menu_event(ev);
        core_->menu_event(ev);
    }

private:
    std::filesystem::path icon_dir() {
        std::filesystem::path base;
        // The base is the tray's temp_dir_path, else XDG_RUNTIME_DIR when it is absolute, else
        // GLib's temporary folder. For example, process 4242 with XDG_RUNTIME_DIR=/run/user/1000
        // gives /run/user/1000/velto-tray-4242.
        if (b_.temp_dir_path)
            base = *b_.temp_dir_path;
        else if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/')
            base = rt;
        else
            base = g_get_tmp_dir();
        auto dir = base / ("velto-tray-" + std::to_string(::getpid()));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The folder is limited to its owner. An error yields an empty path, which set_icon
        // reports as a failure.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        return ec ? std::filesystem::path() : dir;
    }

    // Recurses into submenus with first set to null. Separators and submenu items get no activate
    // handler.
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
                // The item id is copied for the handler and freed by the closure's destroy notify
                // when the handler goes with the widget.
                auto* id = g_strdup(item->id().c_str());
                // The tray pointer rides on the widget with no destroy notify; the handler reads
                // it back only when the item is activated.
                g_object_set_data_full(G_OBJECT(w), "velto-tray", this, nullptr);
                g_signal_connect_data(
                    w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                        auto* tray =
                            static_cast<GtkTray*>(g_object_get_data(G_OBJECT(mi), "velto-tray"));
                        if (tray) tray->menu_event(static_cast<const char*>(data));
                    }),
                    id, [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
                if (first && !*first) *first = w;
            }
            gtk_menu_shell_append(shell, w);
        }
    }

    detail::ShellCore* core_;
    TrayIconBuilder b_;
    std::string id_;
    AppIndicator* indicator_ = nullptr;
    std::shared_ptr<Menu> menu_;
    std::uint64_t token_ = 0;
    std::filesystem::path icon_file_;
    int icon_serial_ = 0;
};

}  // namespace

std::shared_ptr<detail::PlatformTray> make_tray(detail::ShellCore* core, TrayIconBuilder builder,
                                                const std::string& id, std::string* error) {
    auto tray = std::make_shared<GtkTray>(core, std::move(builder));
    // An empty string means success. Otherwise the reason goes to *error and the tray is released.
    auto why = tray->build(id);
    if (!why.empty()) {
        if (error) *error = why;
        return nullptr;
    }
    return tray;
}

}  // namespace velto::gtk

#pragma GCC diagnostic pop
