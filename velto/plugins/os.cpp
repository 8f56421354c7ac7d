// The "os" plug-in: facts about the operating system. Every command takes no arguments:
//   platform -> "linux" | "windows"      arch -> "x86_64" | "aarch64" | ...
//   family -> "unix" | "windows"          os_type -> "linux" | "windows"
//   version -> the OS release ("12", ...) exe_extension -> "" | "exe"
//   locale -> BCP-47 tag ("de-DE") or null hostname -> the host name (not granted to the page)
// Before the page's own code runs, window.__VELTO_INTERNALS__.plugins.os holds
// {platform, arch, family, os_type, version, exe_extension, eol}, and
// window.__VELTO_INTERNALS__.plugins.storage.key the page's storage key (Base64, 32 bytes).
#include <fstream>
#include <future>

#include "common.hpp"
#include "embedded/kOsScript.hpp"
#include "os_system.hpp"
#include "storage_key.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

std::string os_version() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        auto v = line.substr(11);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    auto kernel = kernel_facts();
    return kernel ? kernel->release : std::string("unknown");
}

Json os_locale() {
    std::string v;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        v = env_or(name, "");
        if (!v.empty()) break;
    }
    v = v.substr(0, v.find_first_of(".@"));
    if (v.empty() || v == "C" || v == "POSIX") return nullptr;
    for (auto& c : v)
        if (c == '_') c = '-';
    return v;
}

class OsPlugin final : public Plugin {
public:
    explicit OsPlugin(OsOptions options) : options_(options) {}

    [[nodiscard]] std::string_view name() const override { return "os"; }

    // The keyring answers over D-Bus, some tens of milliseconds at start: asked while the
    // platform starts rather than after it.
    void prepare(const AppContext& context) override {
        key_lookup_ = std::async(std::launch::async, [identifier = identifier_of(&context),
                                                      keyring = options_.use_keyring] {
            std::string error;
            return load_or_create_storage_key(identifier, keyring, error);
        });
    }

    void initialize(const PluginContext& ctx) override {
        if (key_lookup_.valid()) {
            storage_key_ = key_lookup_.get();
            return;
        }
        std::string error;
        storage_key_ =
            load_or_create_storage_key(identifier_of(ctx.context), options_.use_keyring, error);
    }

    [[nodiscard]] Json facts() const {
        return Json{{"platform", "linux"}, {"arch", system_arch()},   {"family", "unix"},
                    {"os_type", "linux"},  {"version", os_version()}, {"exe_extension", ""},
                    {"eol", "\n"}};
    }

    [[nodiscard]] std::string init_script() const override {
        Json storage = {{"key", storage_key_ ? Json(*storage_key_) : Json(nullptr)}};
        std::string s(embedded::kOsScript);
        auto put = [&s](std::string_view what, const std::string& with) {
            if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
        };
        put("__VELTO_OS_FACTS__", facts().dump());
        put("__VELTO_STORAGE__", storage.dump());
        return s;
    }

    void handle(PluginCall call) override {
        const auto& c = call.command;
        auto f = facts();
        if (c == "platform" || c == "arch" || c == "family" || c == "os_type" || c == "version" ||
            c == "exe_extension")
            call.resolver.resolve(f[c]);
        else if (c == "locale")
            call.resolver.resolve(os_locale());
        else if (c == "hostname")
            call.resolver.resolve(host_name());
        else
            call.resolver.reject_text("Command " + c + " not found");
    }

private:
    static std::string identifier_of(const AppContext* context) {
        if (context != nullptr && !context->config.identifier.empty())
            return context->config.identifier;
        return "com.anonymous.kalmir";
    }

    OsOptions options_;
    std::future<std::optional<std::string>> key_lookup_;
    std::optional<std::string> storage_key_;
};

}  // namespace

std::unique_ptr<Plugin> make_os(OsOptions options) { return std::make_unique<OsPlugin>(options); }

}  // namespace velto::plugins
