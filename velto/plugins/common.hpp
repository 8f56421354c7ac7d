#pragma once
// Helpers shared by the plug-ins: argument access, scope matching, channels, resources.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kalmir/base64.hpp"
#include "velto/app_handle.hpp"
#include "velto/json.hpp"
#include "velto/plugin.hpp"
#include "velto/resources.hpp"
#include "velto/window.hpp"

namespace velto::plugins {

// A call's arguments: the JSON object the page sent (an empty object for a raw payload).
class Args {
public:
    explicit Args(const PluginCall& call);

    [[nodiscard]] bool has(std::string_view key) const;
    [[nodiscard]] const Json* find(std::string_view key) const;
    // Each throws ArgError (text ready for the page) when the key is missing or mistyped.
    [[nodiscard]] const Json& get(std::string_view key) const;
    [[nodiscard]] std::string string(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> opt_string(std::string_view key) const;
    [[nodiscard]] std::int64_t integer(std::string_view key) const;
    [[nodiscard]] std::uint64_t unsigned_int(std::string_view key) const;
    [[nodiscard]] std::uint32_t rid(std::string_view key = "rid") const;
    [[nodiscard]] bool boolean(std::string_view key, bool fallback) const;
    [[nodiscard]] const Json& root() const { return json_; }

    [[nodiscard]] std::string error(std::string_view key, std::string_view reason) const;

private:
    Json json_;
    std::string command_;
};

struct ArgError {
    std::string text;
};

// Runs body and turns an ArgError (or any other exception) into the call's rejection.
template <typename F>
void guarded(const PluginCall& call, F&& body) {
    try {
        body();
    } catch (const ArgError& e) {
        call.resolver.reject_text(e.text);
    } catch (const std::exception& e) {
        call.resolver.reject_text(e.what());
    }
}

// "*" matches any run of characters (also none); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The call's scope allows value when an allow entry accepts it and no deny entry does.
// accepts(entry) decides for one entry. No scope allows nothing.
template <typename Accepts>
bool scope_allows(const Scope* scope, Accepts&& accepts) {
    if (scope == nullptr) return false;
    for (const auto& d : scope->deny)
        if (accepts(d)) return false;
    for (const auto& a : scope->allow)
        if (accepts(a)) return true;
    return false;
}

// A page channel passed as "__CHANNEL__:<id>", addressed to the document of the call that
// passed it: its messages are dropped once that document has gone.
struct Channel {
    AppHandle app;
    std::string window_label;
    std::uint64_t document = 0;
    std::uint64_t id = 0;
    // The channel value in a call, or none when it is not one.
    static std::optional<Channel> of(const AppHandle& app, const PluginCall& call,
                                     const Json& value);
    bool send(const Json& message) const {
        return app.send_channel(window_label, document, id, message);
    }
};
std::optional<std::uint64_t> parse_channel(const Json& value);

using kalmir::base64_encode;
// White space inside is skipped: key and signature files wrap their lines.
inline std::optional<Bytes> base64_decode(std::string_view text) {
    return kalmir::base64_decode(text, " \t\r\n");
}

// Bytes sent by the page: an array of numbers 0-255, or a string taken as UTF-8.
std::optional<Bytes> bytes_from_json(const Json& value);
Json bytes_to_json(const Bytes& bytes);

// The application's table of native objects the page refers to by number: the backend's
// when the shell has one, else one for the process (tests, tools).
velto::ResourceTable& resources(const AppHandle& app);

// The processor architecture in the names pages use: "x86_64", "aarch64", "i686", ...
std::string system_arch();

// text with every byte sequence that is not UTF-8 replaced by U+FFFD, so it can go into JSON.
std::string utf8_lossy(std::string_view text);

// Environment value or fallback when unset or empty.
std::string env_or(const char* name, std::string fallback);

// The running program's file, as link (this process's /proc/self/exe, or /proc/PID/exe of
// another) names it. Once an update has replaced the file, the kernel names the old one
// "<path> (deleted)", and the file now at <path> is the program. None, with the reason in
// error, when no program file is there.
std::optional<std::filesystem::path> program_path(
    std::string& error, const std::filesystem::path& link = "/proc/self/exe");
// The same from the link's text and the link itself (which opens the file that runs).
std::optional<std::filesystem::path> program_file(const std::string& text,
                                                  const std::filesystem::path& link);

}  // namespace velto::plugins
