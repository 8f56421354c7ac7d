// The "autostart" plug-in: registers the program to start when the user signs in.
// Commands, no arguments: enable -> null, disable -> null, is_enabled -> bool.
// Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/<identifier>.desktop (default
// ~/.config) whose Exec line is the program's absolute path and the launch arguments.
#include "autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {

#ifndef _WIN32
namespace {

// An empty or relative XDG_CONFIG_HOME falls back to $HOME/.config, and with HOME unset or empty
// to /.config. Example: identifier com.example.app with XDG_CONFIG_HOME=/home/u/cfg gives
// /home/u/cfg/autostart/com.example.app.desktop.
std::filesystem::path entry_path(const AutostartEntry& entry) {
    std::filesystem::path base = env_or("XDG_CONFIG_HOME", "");
    if (base.empty() || base.is_relative())
        base = std::filesystem::path(env_or("HOME", "/")) / ".config";
    return base / "autostart" / (entry.identifier + ".desktop");
}

// Gives, for example, "No such file or directory (os error 2)"; callers pass an errno saved right
// after the failing call, since later calls may overwrite it.
std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

bool autostart_enable(const AutostartEntry& entry, std::string& error) {
    auto path = entry_path(entry);
    std::error_code ec;
    // Succeeds when the directory already exists, so ec is set only on a real failure.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        error =
            "cannot enable start at sign-in: " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::vector<std::string> argv{entry.exe.string()};
    argv.insert(argv.end(), entry.args.begin(), entry.args.end());
    std::string name;
    // A line break in the name would end the Name= line and start a new key in the entry, so each
    // becomes a space.
    for (char c : entry.name) name += (c == '\n' || c == '\r') ? ' ' : c;
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name +
                       "\nExec=" + desktop_exec_line(argv) +
                       "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed, so a half-written entry is never read at sign-in.
    std::string tmp = path.string() + ".XXXXXX";
    // mkstemp rewrites the XXXXXX in tmp in place, so tmp then holds the real name used by rename
    // and unlink; being in the same directory, the rename replaces the entry in one step.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = "cannot enable start at sign-in: " + errno_text(errno);
        return false;
    }
    // mkstemp creates the file with mode 0600, and fchmod gives it 0644. A short write counts as
    // failure, and fsync puts the bytes on disk before the rename makes them visible. The && chain
    // stops at the first failed step, so errno still holds that step's error.
    bool ok = fchmod(fd, 0644) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    // Saved before close, which may change errno.
    int err = errno;
    // close runs even after an earlier failure, so the descriptor never leaks; ok stays false if
    // either failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        // Removes the temporary file on any failure, so no stray copy is left in the autostart
        // directory.
        unlink(tmp.c_str());
        error = "cannot enable start at sign-in: " + errno_text(err);
    }
    return ok;
}

bool autostart_disable(const AutostartEntry& entry, std::string& error) {
    auto path = entry_path(entry);
    // ENOENT means the entry is already gone, so disabling twice succeeds.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot disable start at sign-in: " + errno_text(errno);
        return false;
    }
    return true;
}

std::optional<bool> autostart_is_enabled(const AutostartEntry& entry, std::string& error) {
    // A missing or unreadable file reads as disabled, so this version never returns nullopt and
    // never sets error.
    std::ifstream in(entry_path(entry));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Only exact lines count: spaces around the "=" or a trailing carriage return do not
        // match.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    (void)error;
    return true;
}
#endif

namespace {

class AutostartPlugin final : public Plugin {
public:
    // The launch arguments become the arguments after the program path in every entry this plug-in
    // writes.
    explicit AutostartPlugin(std::vector<std::string> args) { entry_.args = std::move(args); }

    [[nodiscard]] std::string_view name() const override { return "autostart"; }

    // The defaults hold unless the configuration gives a non-empty identifier or product name.
    void initialize(const PluginContext& ctx) override {
        entry_.identifier = "com.anonymous.kalmir";
        entry_.name = "kalmir";
        if (ctx.context != nullptr) {
            if (!ctx.context->config.identifier.empty())
                entry_.identifier = ctx.context->config.identifier;
            if (!ctx.context->config.product_name.empty())
                entry_.name = ctx.context->config.product_name;
        }
    }

    void handle(PluginCall call) override {
        // Refills the entry when handle runs before initialize, since initialize never leaves
        // these empty.
        if (entry_.identifier.empty()) entry_.identifier = "com.anonymous.kalmir";
        if (entry_.name.empty()) entry_.name = "kalmir";
        std::string error;
        const auto& c = call.command;
        if (c == "enable") {
            // An entry naming no file would start nothing at sign-in, unseen.
            auto exe = program_path(error);
            if (!exe) {
                call.resolver.reject_text("cannot enable start at sign-in: " + error);
                return;
            }
            // Resolved anew on each enable, so the entry names the program file as it is now.
            entry_.exe = *exe;
        }
        if (c == "enable" || c == "disable") {
            bool ok =
                c == "enable" ? autostart_enable(entry_, error) : autostart_disable(entry_, error);
            if (ok)
                call.resolver.resolve(nullptr);
            else
                call.resolver.reject_text(error);
        } else if (c == "is_enabled") {
            // Empty only when the platform half reports an error, which it then writes to error.
            auto v = autostart_is_enabled(entry_, error);
            if (v)
                call.resolver.resolve(*v);
            else
                call.resolver.reject_text(error);
        } else {
            call.resolver.reject_text("Command " + c + " not found");
        }
    }

private:
    AutostartEntry entry_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart(std::vector<std::string> launch_args) {
    return std::make_unique<AutostartPlugin>(std::move(launch_args));
}

}  // namespace velto::plugins
