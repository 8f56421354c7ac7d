#pragma once
// The tray icon on this backend.
#include <memory>
#include <string>

#include "../src/shell_core.hpp"

namespace velto::gtk {

// A tray icon under id, reporting its menu choices to core; none and *error when the
// indicator cannot be made.
std::shared_ptr<detail::PlatformTray> make_tray(detail::ShellCore* core, TrayIconBuilder builder,
                                                const std::string& id, std::string* error);

}  // namespace velto::gtk
