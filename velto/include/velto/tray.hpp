/*
 * Declares the menu data model and the tray icon interface. A Menu holds its items through shared
 * pointers, while each MenuItem keeps only weak pointers back to the menus it is attached to, so
 * neither keeps the other alive. An item reaches those parents when it changes, and a Menu's
 * listeners, each filed under a token, run on notify. TrayIcon is an abstract handle whose setters
 * each return a Failure, and TrayIconBuilder is the plain bundle of settings and handlers given to
 * Backend::create_tray.
 */
#pragma once
// Menus and tray icons. Menus are plain data shared with the backend: a change to a
// menu or an item re-renders it wherever it is shown. Tray operations run on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/failure.hpp"
#include "velto/image.hpp"
#include "velto/json.hpp"
#include "velto/resources.hpp"

namespace velto {

class Menu;

// Kind and id are fixed at construction and need no lock, so id() can return a reference; every
// other field sits behind mu_, which is why their getters return copies.
class MenuItem : public Resource {
public:
    enum class Kind { Normal, Check, Separator, Submenu };

    MenuItem(Kind kind, std::string id, std::string text, bool enabled = true,
             std::string accelerator = {});
    // Builds a Kind::Normal item inside a shared_ptr, the form Menu::append, prepend and insert
    // take.
    static std::shared_ptr<MenuItem> normal(std::string id, std::string text, bool enabled = true,
                                            std::string accelerator = {});
    // Takes no id or text: a separator is never chosen, so it carries nothing for a MenuEvent.
    static std::shared_ptr<MenuItem> separator();

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] std::string text() const;
    [[nodiscard]] bool enabled() const;
    [[nodiscard]] bool checked() const;
    [[nodiscard]] std::string accelerator() const;
    [[nodiscard]] std::shared_ptr<Menu> submenu() const;  // Kind::Submenu only
    [[nodiscard]] std::optional<Image> icon() const;

    void set_text(std::string text);
    void set_enabled(bool enabled);
    void set_checked(bool checked);
    void set_accelerator(std::string accelerator);
    void set_icon(std::optional<Image> icon);
    void set_submenu(std::shared_ptr<Menu> menu);

    // The menus this item is in get told about every change.
    void attach(const std::shared_ptr<Menu>& menu);
    // Takes a plain pointer rather than a shared_ptr, so the caller needs no ownership of the
    // menu.
    void detach(const Menu* menu);

private:
    void changed();
    const Kind kind_;
    const std::string id_;
    // Mutable so the const getters can lock it.
    mutable std::mutex mu_;
    std::string text_;
    bool enabled_ = true;
    bool checked_ = false;
    std::string accelerator_;
    std::optional<Image> icon_;
    std::shared_ptr<Menu> submenu_;
    // Weak because each menu already holds this item strongly; strong links both ways would form a
    // cycle that is never freed.
    std::vector<std::weak_ptr<Menu>> parents_;
};

// The enable_shared_from_this base lets a Menu produce a shared_ptr to itself, which works only
// while some shared_ptr already owns it.
class Menu : public Resource, public std::enable_shared_from_this<Menu> {
public:
    explicit Menu(std::string id = {});
    static std::shared_ptr<Menu> with_items(std::string id,
                                            std::vector<std::shared_ptr<MenuItem>> items);

    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] std::vector<std::shared_ptr<MenuItem>> items() const;
    void append(std::shared_ptr<MenuItem> item);
    void prepend(std::shared_ptr<MenuItem> item);
    // False when position is past the end.
    bool insert(std::shared_ptr<MenuItem> item, std::size_t position);
    bool remove(const MenuItem* item);
    bool remove_at(std::size_t position);
    [[nodiscard]] std::shared_ptr<MenuItem> get(std::string_view item_id) const;

    // Called (on the thread making the change) whenever the menu or one of its items changes.
    using Listener = std::function<void()>;
    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t token);
    void notify();

private:
    const std::string id_;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    // Each listener is stored with its token so unsubscribe can find the one to drop.
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    // Starts at 1; the value the next subscribe hands out.
    std::uint64_t next_token_ = 1;
};

// Carries only the id, so handlers tell items apart by the ids given when the items were made.
struct MenuEvent {
    std::string id;  // the chosen item's id
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Down, Up };
    // The defaults describe a left-button click on release.
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
    std::string tray_id;
};

// Every operation reports its outcome as a Failure rather than throwing.
class TrayIcon : public Resource {
public:
    [[nodiscard]] virtual const std::string& id() const = 0;
    virtual Failure set_icon(std::optional<Image> icon) = 0;
    virtual Failure set_menu(std::shared_ptr<Menu> menu) = 0;
    [[nodiscard]] virtual std::shared_ptr<Menu> menu() const = 0;
    virtual Failure set_tooltip(std::optional<std::string> tooltip) = 0;
    virtual Failure set_title(std::optional<std::string> title) = 0;
    virtual Failure set_visible(bool visible) = 0;
    virtual Failure set_icon_as_template(bool as_template) = 0;
    virtual Failure set_show_menu_on_left_click(bool show) = 0;
    virtual Failure set_temp_dir_path(std::optional<std::string> path) = 0;
};

using TrayIconEventHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;
using MenuEventHandler = std::function<void(const MenuEvent&)>;

// Passed by value to Backend::create_tray; left at its defaults it gives an icon with no image,
// menu, tooltip or title that opens its menu on a left click.
struct TrayIconBuilder {
    std::string id;  // empty: the backend makes one
    std::optional<Image> icon;
    std::shared_ptr<Menu> menu;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    bool show_menu_on_left_click = true;
    std::optional<std::string> temp_dir_path;
    TrayIconEventHandler on_tray_icon_event;
    MenuEventHandler on_menu_event;
};

}  // namespace velto
