#pragma once
// The application's table of native objects the page refers to by a numeric id (menus, tray
// icons, images, ...). The page closes them with "plugin:resources|close".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velto {

class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    using Id = std::uint32_t;

    Id add(std::shared_ptr<Resource> r) {
        std::lock_guard lock(mu_);
        Id id = next_++;
        items_.emplace(id, std::move(r));
        return id;
    }
    [[nodiscard]] std::shared_ptr<Resource> get(Id id) const {
        std::lock_guard lock(mu_);
        auto it = items_.find(id);
        return it == items_.end() ? nullptr : it->second;
    }
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> get_as(Id id) const {
        return std::dynamic_pointer_cast<T>(get(id));
    }
    // False when no resource has that id.
    bool close(Id id) {
        std::shared_ptr<Resource> dropped;  // destroyed outside the lock
        std::lock_guard lock(mu_);
        auto it = items_.find(id);
        if (it == items_.end()) return false;
        dropped = std::move(it->second);
        items_.erase(it);
        return true;
    }

private:
    mutable std::mutex mu_;
    Id next_ = 1;
    std::map<Id, std::shared_ptr<Resource>> items_;
};

}  // namespace velto
