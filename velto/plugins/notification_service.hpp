#pragma once
// The desktop's notification service, as the "notification" plug-in uses it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::plugins {

struct DesktopNotification {
    std::string app_name;
    std::string icon;
    std::string title;
    std::string body;
};

// Shows n; the text of why not when the service cannot be reached or refuses. *id is the
// service's id for it when it gave one.
std::optional<std::string> show_desktop_notification(const DesktopNotification& n,
                                                     std::optional<std::uint32_t>* id);
// Closes notifications shown before; ones already gone are no error.
void close_desktop_notifications(const std::vector<std::uint32_t>& ids);

}  // namespace velto::plugins
