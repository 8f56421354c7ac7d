#pragma once
// A cheap, copyable, thread-safe handle to the running application.
#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/json.hpp"

namespace velto {

class Backend;

// What the shell offers to native code. The GTK application implements it; tests use a
// recording implementation.
class AppCore {
public:
    virtual ~AppCore() = default;
    // Sends an event to every listener of every page; false when it could not be sent.
    virtual bool emit(std::string_view event, const Json& payload) = 0;
    // Sends an event to the listeners of one window's page.
    virtual bool emit_to(std::string_view window_label, std::string_view event,
                         const Json& payload) = 0;
    // Sends one message on a page channel: channel_id is the callback id the page passed as
    // "__CHANNEL__:<id>" in a call from window_label's document numbered document
    // (PluginCall::document). Dropped once that document has gone. False when it could not
    // be sent.
    virtual bool send_channel(std::string_view window_label, std::uint64_t document,
                              std::uint64_t channel_id, const Json& message) {
        (void)window_label, (void)document, (void)channel_id, (void)message;
        return false;
    }
    // The shell's multi-thread async runtime.
    virtual asio::any_io_executor executor() = 0;
    // From any thread, as every call here: the shell's one way onto the main (event-loop) thread,
    // where every window, tray and menu operation goes. Page calls, window events, menu events
    // and second starts reach native code there already.
    virtual void run_on_main_thread(std::function<void()> fn) = 0;
    // Ends the process after the event loop has stopped.
    virtual void exit(int code) = 0;
    // A second start of the program handed over its arguments (program path first) and working
    // directory; the shell gives them to the second-start listeners (Builder::on_second_instance)
    // on the main thread.
    virtual void second_instance(std::vector<std::string> args, std::string cwd) {
        (void)args, (void)cwd;
    }
    // The platform's windows, monitors and trays (velto/window.hpp); none outside the shell.
    virtual Backend* backend() { return nullptr; }
};

class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    bool emit(std::string_view event, const Json& payload) const {
        return core_ && core_->emit(event, payload);
    }
    bool emit_to(std::string_view label, std::string_view event, const Json& payload) const {
        return core_ && core_->emit_to(label, event, payload);
    }
    bool send_channel(std::string_view label, std::uint64_t document, std::uint64_t channel_id,
                      const Json& message) const {
        return core_ && core_->send_channel(label, document, channel_id, message);
    }
    [[nodiscard]] asio::any_io_executor executor() const { return core_->executor(); }
    void run_on_main_thread(std::function<void()> fn) const {
        core_->run_on_main_thread(std::move(fn));
    }
    void exit(int code) const { core_->exit(code); }
    void second_instance(std::vector<std::string> args, std::string cwd) const {
        if (core_) core_->second_instance(std::move(args), std::move(cwd));
    }
    [[nodiscard]] Backend* backend() const { return core_ ? core_->backend() : nullptr; }
    [[nodiscard]] AppCore* core() const { return core_.get(); }

private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace velto
