#pragma once
// The platform backend's windows, monitors and window events. Every method of Window and
// Backend must be called on the main thread (AppHandle::run_on_main_thread from elsewhere).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/failure.hpp"

namespace velto {

class TrayIcon;
struct TrayIconBuilder;
class ResourceTable;
struct MenuEvent;

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};

struct Monitor {
    std::string name;
    PhysicalSize size;
    PhysicalPosition position;
    double scale_factor = 1.0;
    PhysicalSize work_area_size;
    PhysicalPosition work_area_position;
};

enum class Theme { Light, Dark };

// A native window holding one web view; the web view carries the window's label.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    // Labels of the web views inside this window (one for every window this shell makes).
    [[nodiscard]] virtual std::vector<std::string> webview_labels() const = 0;
    [[nodiscard]] virtual std::string title() const = 0;
    [[nodiscard]] virtual PhysicalSize inner_size() const = 0;
    [[nodiscard]] virtual PhysicalSize outer_size() const = 0;
    [[nodiscard]] virtual PhysicalPosition inner_position() const = 0;
    [[nodiscard]] virtual PhysicalPosition outer_position() const = 0;
    [[nodiscard]] virtual double scale_factor() const = 0;
    [[nodiscard]] virtual std::optional<Monitor> current_monitor() const = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
    [[nodiscard]] virtual bool is_focused() const = 0;
    [[nodiscard]] virtual bool is_minimized() const = 0;
    [[nodiscard]] virtual bool is_maximized() const = 0;
    [[nodiscard]] virtual bool is_fullscreen() const = 0;
    [[nodiscard]] virtual bool is_resizable() const = 0;
    [[nodiscard]] virtual bool is_maximizable() const = 0;
    [[nodiscard]] virtual bool is_minimizable() const = 0;
    [[nodiscard]] virtual bool is_closable() const = 0;
    [[nodiscard]] virtual bool is_decorated() const = 0;
    [[nodiscard]] virtual bool is_enabled() const = 0;
    [[nodiscard]] virtual bool is_always_on_top() const = 0;
    [[nodiscard]] virtual Theme theme() const = 0;
    // The web view's current address.
    [[nodiscard]] virtual std::string url() const = 0;

    virtual Failure show() = 0;
    virtual Failure hide() = 0;
    virtual Failure unminimize() = 0;
    virtual Failure set_focus() = 0;
    virtual Failure toggle_maximize() = 0;
    // Asks the window to close, as the user's close button does (listeners may cancel it).
    virtual Failure close() = 0;
    // Loads another address into the window's web view.
    virtual Failure navigate(std::string_view url) = 0;
};

// A window event as the listeners see it. Only a close request can be cancelled.
struct WindowEvent {
    enum class Kind {
        CloseRequested,
        Destroyed,
        Focused,
        Resized,
        Moved,
        ScaleFactorChanged,
        ThemeChanged
    };
    Kind kind = Kind::CloseRequested;
    bool focused = false;  // Kind::Focused: gained (true) or lost focus

    void prevent_close() { close_prevented_ = true; }
    [[nodiscard]] bool close_prevented() const { return close_prevented_; }

private:
    bool close_prevented_ = false;
};

class Backend {
public:
    virtual ~Backend() = default;
    [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() = 0;
    [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    [[nodiscard]] virtual std::vector<Monitor> available_monitors() = 0;
    [[nodiscard]] virtual std::optional<Monitor> primary_monitor() = 0;
    [[nodiscard]] virtual std::optional<Monitor> monitor_from_point(double x, double y) = 0;
    [[nodiscard]] virtual std::optional<PhysicalPosition> cursor_position() = 0;

    // Tray icons live until removed or until the process ends.
    virtual std::shared_ptr<TrayIcon> create_tray(TrayIconBuilder builder, std::string* error) = 0;
    [[nodiscard]] virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;
    virtual bool remove_tray_by_id(std::string_view id) = 0;

    [[nodiscard]] virtual ResourceTable& resources() = 0;

    // Every menu item chosen in any tray menu, after the tray's own handler.
    virtual void on_menu_event(std::function<void(const MenuEvent&)> listener) { (void)listener; }
};

}  // namespace velto
