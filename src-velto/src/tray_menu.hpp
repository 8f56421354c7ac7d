#pragma once
// The tray icon with its three-item menu, and its two handlers.
#include <cstdint>
#include <span>

#include "velto/app.hpp"
#include "velto/tray.hpp"

namespace kalmir {

// 32 x 32 RGBA PNG, compiled in.
std::span<const std::uint8_t> tray_image();
#define TRAY_IMAGE (::kalmir::tray_image())

// Builds the menu Open, Close, Quit and the tray icon on the application.
velto::Failure create_tray(velto::App& app);

// "open": show and focus main; "close": hide it; "quit": end with exit code 0.
void on_tray_menu_event(const velto::AppHandle& app, const velto::MenuEvent& event);
// A left-button release on the icon shows and focuses main; everything else is ignored.
void on_tray_icon_event(velto::Backend& backend, const velto::TrayIconEvent& event);

}  // namespace kalmir
