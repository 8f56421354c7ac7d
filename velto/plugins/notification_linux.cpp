// org.freedesktop.Notifications on the session bus.
#include <systemd/sd-bus.h>

#include <cstring>

#include "notification_service.hpp"

namespace velto::plugins {
namespace {

constexpr const char* kDest = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Prefers the error's message, then its name; when the call set neither, it falls back to the text
// of rc, since sd-bus reports failure as a negated errno.
std::string bus_error_text(const sd_bus_error& e, int rc) {
    if (e.message != nullptr) return e.message;
    if (e.name != nullptr) return e.name;
    return std::string(std::strerror(-rc));
}

}  // namespace

std::optional<std::string> show_desktop_notification(const DesktopNotification& n,
                                                     std::optional<std::uint32_t>* id) {
    sd_bus* bus = nullptr;
    // Each call opens its own connection to the user's session bus and closes it before returning,
    // so no connection is kept between calls.
    int rc = sd_bus_open_user(&bus);
    if (rc < 0)
        return "no notification service: cannot reach the session bus: " +
               std::string(std::strerror(-rc));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The arguments are the app name, a replaces-id of 0 so a new notification is made, icon,
    // title, body, empty actions and hints (the two zero counts), and an expire timeout of -1.
    rc = sd_bus_call_method(bus, kDest, kPath, kDest, "Notify", &error, &reply, "susssasa{sv}i",
                            n.app_name.c_str(), 0u, n.icon.c_str(), n.title.c_str(), n.body.c_str(),
                            0, 0, -1);
    std::optional<std::string> result;
    if (rc < 0) {
        result = "no notification service: " + bus_error_text(error, rc);
    } else {
        std::uint32_t shown = 0;
        // The reply holds the new id as one uint32; if reading it fails or id is null, *id is left
        // as it was and the call still counts as success.
        if (sd_bus_message_read(reply, "u", &shown) >= 0 && id) *id = shown;
    }
    // Cleanup runs on both the failure and the success path, so every early exit goes through
    // here.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result;
}

void close_desktop_notifications(const std::vector<std::uint32_t>& ids) {
    sd_bus* bus = nullptr;
    // An empty list returns before any bus is opened; an unreachable bus is ignored silently.
    if (ids.empty() || sd_bus_open_user(&bus) < 0) return;
    // Each close result is ignored, so one failed or unknown id does not stop the others.
    for (auto id : ids)
        sd_bus_call_method(bus, kDest, kPath, kDest, "CloseNotification", nullptr, nullptr, "u",
                           id);
    sd_bus_flush_close_unref(bus);
}

}  // namespace velto::plugins
