// The core "path" plug-in: path text operations and the user's well-known folders.
// Commands:
//   basename {path, ext (optional suffix to drop)} -> text
//   dirname {path} -> text; extname {path} -> text (without the dot)
//   is_absolute {path} -> bool; normalize {path} -> text
//   join {paths: [...]} -> text; resolve {paths: [...]} -> absolute, normalized text
//   resolve_directory {directory, path = ""} -> absolute text, where directory is one of
//       "Home", "Config", "Data", "LocalData", "Cache", "Temp", "Runtime", "Desktop",
//       "Document", "Download", "Picture", "Audio", "Video", "Public", "Template", "Font",
//       "Resource", "AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog"
#include <glib.h>

#include <filesystem>

#include "common.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

// An empty path becomes "."; lexically_normal folds "." and "..", and repeated slashes, without
// touching the disk; trailing slashes are then cut unless the path is only "/", so "a/b/../c/"
// gives "a/c".
std::string normalize(const std::string& p) {
    if (p.empty()) return ".";
    auto n = fs::path(p).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n.empty() ? "." : n;
}

// Every element must be a string; the first one that is not throws ArgError naming "paths", as
// does a non-array value.
std::vector<std::string> path_list(const Args& args) {
    const auto& v = args.get("paths");
    if (!v.is_array()) throw ArgError{args.error("paths", "expected an array of strings")};
    std::vector<std::string> out;
    for (const auto& p : v) {
        if (!p.is_string()) throw ArgError{args.error("paths", "expected an array of strings")};
        out.push_back(p.get<std::string>());
    }
    return out;
}

// glib gives null when the user has no such folder set, which becomes none and makes
// resolve_directory reject.
std::optional<fs::path> special(GUserDirectory d) {
    const char* p = g_get_user_special_dir(d);
    if (p == nullptr) return std::nullopt;
    return fs::path(p);
}

class PathPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "path"; }
    void initialize(const PluginContext& ctx) override {
        // The default identifier stays when there is no app context or its identifier is empty.
        if (ctx.context != nullptr && !ctx.context->config.identifier.empty())
            identifier_ = ctx.context->config.identifier;
    }

    void handle(PluginCall call) override {
        guarded(call, [&] {
            Args args(call);
            const auto& c = call.command;
            if (c == "basename") {
                // Normalizing first keeps a trailing slash from leaving an empty file name:
                // "dir/a.txt/" gives "a.txt".
                auto name = fs::path(normalize(args.string("path"))).filename().string();
                // The suffix is dropped only when it is strictly shorter than the name and ends
                // it: "a.txt" with ".txt" gives "a", but "txt" with "txt" stays "txt".
                if (auto ext = args.opt_string("ext");
                    ext && name.size() > ext->size() &&
                    name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
                    name.resize(name.size() - ext->size());
                // "/" has an empty file name, and "." is what an empty path normalizes to.
                if (name.empty() || name == "/" || name == ".")
                    call.resolver.reject_text("path has no file name");
                else
                    call.resolver.resolve(name);
            } else if (c == "dirname") {
                auto p = fs::path(normalize(args.string("path")));
                // "a" has no parent path and "/" equals its root, so both reject; "/a" gives "/".
                if (!p.has_parent_path() || p == p.root_path())
                    call.resolver.reject_text("path has no parent");
                else
                    call.resolver.resolve(p.parent_path().string());
            } else if (c == "extname") {
                // extension() keeps the dot, so "file." yields "." and rejects; "a.tar.gz"
                // resolves "gz".
                auto ext = fs::path(normalize(args.string("path"))).extension().string();
                if (ext.size() <= 1)
                    call.resolver.reject_text("path has no extension");
                else
                    call.resolver.resolve(ext.substr(1));
            } else if (c == "is_absolute") {
                // This checks the raw text, not the normalized path.
                call.resolver.resolve(fs::path(args.string("path")).is_absolute());
            } else if (c == "normalize") {
                call.resolver.resolve(normalize(args.string("path")));
            } else if (c == "join") {
                fs::path p;
                // /= restarts at any absolute element: ["a", "/b", "c"] gives "/b/c".
                for (const auto& s : path_list(args)) p /= s;
                call.resolver.resolve(normalize(p.string()));
            } else if (c == "resolve") {
                std::error_code ec;
                // Relative elements are appended to the working directory; an absolute element
                // replaces it.
                fs::path p = fs::current_path(ec);
                for (const auto& s : path_list(args)) p /= s;
                call.resolver.resolve(normalize(p.string()));
            } else if (c == "resolve_directory") {
                // Names match exactly, including case; unknown names and unset user folders both
                // reject.
                auto base = directory(args.string("directory"));
                if (!base) {
                    call.resolver.reject_text("unknown or unavailable directory " +
                                              args.string("directory"));
                    return;
                }
                auto sub = args.opt_string("path").value_or("");
                // Without a path argument, the base folder itself is returned, normalized.
                call.resolver.resolve(normalize((sub.empty() ? *base : *base / sub).string()));
            } else {
                call.resolver.reject_text("Command " + c + " not found");
            }
        });
    }

private:
    std::optional<fs::path> directory(const std::string& d) const {
        // All three XDG base folders are read on every call, even for names that use none of them.
        fs::path config = g_get_user_config_dir(), data = g_get_user_data_dir(),
                 cache = g_get_user_cache_dir();
        if (d == "Home") return fs::path(g_get_home_dir());
        if (d == "Config") return config;
        // Data and LocalData give the same folder, as AppData and AppLocalData do below.
        if (d == "Data" || d == "LocalData") return data;
        if (d == "Cache") return cache;
        if (d == "Temp") return fs::path(g_get_tmp_dir());
        if (d == "Runtime") return fs::path(g_get_user_runtime_dir());
        if (d == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
        if (d == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
        if (d == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
        if (d == "Picture") return special(G_USER_DIRECTORY_PICTURES);
        if (d == "Audio") return special(G_USER_DIRECTORY_MUSIC);
        if (d == "Video") return special(G_USER_DIRECTORY_VIDEOS);
        if (d == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
        if (d == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
        if (d == "Font") return data / "fonts";
        if (d == "Resource") {
            std::error_code ec;
            // Resource is the folder holding the running executable, found through /proc/self/exe;
            // an unreadable link gives none.
            auto exe = fs::read_symlink("/proc/self/exe", ec);
            if (ec) return std::nullopt;
            return exe.parent_path();
        }
        // The App folders add the identifier under the base: with the default one, AppConfig is
        // the config folder plus "com.anonymous.kalmir", and AppLog adds "logs" under the app's
        // data folder.
        if (d == "AppConfig") return config / identifier_;
        if (d == "AppData" || d == "AppLocalData") return data / identifier_;
        if (d == "AppCache") return cache / identifier_;
        if (d == "AppLog") return data / identifier_ / "logs";
        return std::nullopt;
    }

    // Used for the App folders until initialize finds a non-empty identifier.
    std::string identifier_ = "com.anonymous.kalmir";
};

}  // namespace

// Each call makes a new plug-in, which holds the default identifier until it is initialized.
std::unique_ptr<Plugin> make_path() { return std::make_unique<PathPlugin>(); }

}  // namespace velto::plugins
