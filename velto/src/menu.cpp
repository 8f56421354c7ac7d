/*
 * Menus and menu items shared between threads, with change notification. Each MenuItem guards its
 * fields with its own mutex and keeps weak pointers to the menus holding it. A setter updates
 * under the lock, then changed() notifies each live parent menu. Menu keeps its items and
 * subscribed listeners under its mutex; notify calls a copy of the listeners with the lock
 * released. A Menu must be owned by a shared_ptr, because adding an item passes shared_from_this
 * to it.
 */
#include <algorithm>
#include <utility>

#include "velto/tray.hpp"

namespace velto {

MenuItem::MenuItem(Kind kind, std::string id, std::string text, bool enabled,
                   std::string accelerator)
    : kind_(kind),
      id_(std::move(id)),
      text_(std::move(text)),
      enabled_(enabled),
      accelerator_(std::move(accelerator)) {}

std::shared_ptr<MenuItem> MenuItem::normal(std::string id, std::string text, bool enabled,
                                           std::string accelerator) {
    return std::make_shared<MenuItem>(Kind::Normal, std::move(id), std::move(text), enabled,
                                      std::move(accelerator));
}
std::shared_ptr<MenuItem> MenuItem::separator() {
    return std::make_shared<MenuItem>(Kind::Separator, std::string(), std::string());
}

std::string MenuItem::text() const {
    std::lock_guard l(mu_);
    return text_;
}
bool MenuItem::enabled() const {
    std::lock_guard l(mu_);
    return enabled_;
}
bool MenuItem::checked() const {
    std::lock_guard l(mu_);
    return checked_;
}
std::string MenuItem::accelerator() const {
    std::lock_guard l(mu_);
    return accelerator_;
}
std::shared_ptr<Menu> MenuItem::submenu() const {
    std::lock_guard l(mu_);
    return submenu_;
}
std::optional<Image> MenuItem::icon() const {
    std::lock_guard l(mu_);
    return icon_;
}

void MenuItem::set_text(std::string text) {
    {
        std::lock_guard l(mu_);
        text_ = std::move(text);
    }
    // The lock is released before notifying, so listeners can read this item without waiting on
    // mu_.
    changed();
}
void MenuItem::set_enabled(bool enabled) {
    {
        std::lock_guard l(mu_);
        enabled_ = enabled;
    }
    changed();
}
void MenuItem::set_checked(bool checked) {
    {
        std::lock_guard l(mu_);
        checked_ = checked;
    }
    changed();
}
void MenuItem::set_accelerator(std::string a) {
    {
        std::lock_guard l(mu_);
        accelerator_ = std::move(a);
    }
    changed();
}
void MenuItem::set_icon(std::optional<Image> icon) {
    {
        std::lock_guard l(mu_);
        icon_ = std::move(icon);
    }
    changed();
}
void MenuItem::set_submenu(std::shared_ptr<Menu> menu) {
    {
        std::lock_guard l(mu_);
        submenu_ = std::move(menu);
    }
    changed();
}

void MenuItem::attach(const std::shared_ptr<Menu>& menu) {
    std::lock_guard l(mu_);
    // Stored as a weak pointer, so an item does not keep its menus alive.
    parents_.push_back(menu);
}
// Also drops parents that have expired.
void MenuItem::detach(const Menu* menu) {
    std::lock_guard l(mu_);
    std::erase_if(parents_, [&](const std::weak_ptr<Menu>& w) {
        auto m = w.lock();
        return !m || m.get() == menu;
    });
}
// Live parents are collected under the lock and notified after it is released; expired entries are
// skipped but stay until detach.
void MenuItem::changed() {
    std::vector<std::shared_ptr<Menu>> parents;
    {
        std::lock_guard l(mu_);
        for (auto& w : parents_)
            if (auto m = w.lock()) parents.push_back(std::move(m));
    }
    for (auto& m : parents) m->notify();
}

Menu::Menu(std::string id) : id_(std::move(id)) {}

std::shared_ptr<Menu> Menu::with_items(std::string id,
                                       std::vector<std::shared_ptr<MenuItem>> items) {
    // make_shared is needed because append calls shared_from_this.
    auto m = std::make_shared<Menu>(std::move(id));
    for (auto& i : items) m->append(std::move(i));
    return m;
}

std::vector<std::shared_ptr<MenuItem>> Menu::items() const {
    std::lock_guard l(mu_);
    return items_;
}
void Menu::append(std::shared_ptr<MenuItem> item) {
    // append attaches before taking the menu's lock; insert attaches inside it.
    item->attach(shared_from_this());
    {
        std::lock_guard l(mu_);
        items_.push_back(std::move(item));
    }
    notify();
}
void Menu::prepend(std::shared_ptr<MenuItem> item) { insert(std::move(item), 0); }
// A position equal to the size appends; a larger one fails without attaching the item.
bool Menu::insert(std::shared_ptr<MenuItem> item, std::size_t position) {
    {
        std::lock_guard l(mu_);
        if (position > items_.size()) return false;
        item->attach(shared_from_this());
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    }
    notify();
    return true;
}
bool Menu::remove(const MenuItem* item) {
    // Matched by pointer identity; gone keeps the item alive until it is detached outside the
    // lock.
    std::shared_ptr<MenuItem> gone;
    {
        std::lock_guard l(mu_);
        auto it =
            std::find_if(items_.begin(), items_.end(), [&](auto& i) { return i.get() == item; });
        if (it == items_.end()) return false;
        gone = *it;
        items_.erase(it);
    }
    gone->detach(this);
    notify();
    return true;
}
bool Menu::remove_at(std::size_t position) {
    std::shared_ptr<MenuItem> gone;
    {
        std::lock_guard l(mu_);
        if (position >= items_.size()) return false;
        gone = items_[position];
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    gone->detach(this);
    notify();
    return true;
}
// Depth-first: each item is checked before its submenu, and the first match in that order is
// returned.
std::shared_ptr<MenuItem> Menu::get(std::string_view item_id) const {
    std::lock_guard l(mu_);
    for (const auto& i : items_) {
        if (i->id() == item_id) return i;
        if (auto sub = i->submenu())
            if (auto found = sub->get(item_id)) return found;
    }
    return nullptr;
}

std::uint64_t Menu::subscribe(Listener listener) {
    std::lock_guard l(mu_);
    // Tokens rise by one per subscription and are what unsubscribe takes.
    auto t = next_token_++;
    listeners_.emplace_back(t, std::move(listener));
    return t;
}
void Menu::unsubscribe(std::uint64_t token) {
    std::lock_guard l(mu_);
    std::erase_if(listeners_, [&](auto& p) { return p.first == token; });
}
// Works on a copy, so a subscribe or unsubscribe made during a call affects only the next notify.
void Menu::notify() {
    std::vector<Listener> ls;
    {
        std::lock_guard l(mu_);
        for (auto& p : listeners_) ls.push_back(p.second);
    }
    for (auto& f : ls) f();
}

}  // namespace velto
