// The "shell" plug-in.
// Commands:
//   open {path} -> null: hands an http, https, mailto or tel address to the desktop's default
//       handler (xdg-open, started directly, no shell in between). Other addresses reject.
//   execute {program, args = [...], sidecar = false, options: {cwd}} -> {code, signal, stdout,
//   stderr}
//       Runs a program named by the grant's scope, without a shell, and waits for it. A scope
//       entry is {name, sidecar, args} where args is true (any), false/absent (none) or a list
//       whose items are a fixed string or {validator: regex} matched against the whole
//       argument. A sidecar "dir/name" is the program "name" beside the executable. Of
//       each output the first MiB is kept; the rest is read and dropped.
#include <asio/post.hpp>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>

#include "common.hpp"
#include "shell_process.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

bool openable(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "https")
        return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
    return (scheme == "mailto" || scheme == "tel") && url.size() > colon + 1;
}

bool arg_matches(const Json& rule, const std::string& arg) {
    if (rule.is_string()) return rule.get<std::string>() == arg;
    if (!rule.is_object()) return false;
    auto v = rule.find("validator");
    if (v == rule.end() || !v->is_string()) return false;
    try {
        std::regex re("^(?:" + v->get<std::string>() + ")$");
        return std::regex_match(arg, re);
    } catch (const std::regex_error&) {
        return false;
    }
}

bool entry_allows(const Json& entry, const std::string& program, bool sidecar,
                  const std::vector<std::string>& args) {
    if (!entry.is_object()) return false;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get<std::string>() != program)
        return false;
    auto sc = entry.find("sidecar");
    bool entry_sidecar = sc != entry.end() && sc->is_boolean() && sc->get<bool>();
    if (entry_sidecar != sidecar) return false;
    auto rules = entry.find("args");
    if (rules == entry.end() || rules->is_null() || (rules->is_boolean() && !rules->get<bool>()))
        return args.empty();
    if (rules->is_boolean()) return true;
    if (!rules->is_array() || rules->size() != args.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!arg_matches((*rules)[i], args[i])) return false;
    return true;
}

class ShellPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "shell"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) override {
        std::optional<asio::any_io_executor> ex;
        if (app_.core() != nullptr) ex = app_.executor();
        auto body = [call, ex]() mutable {
            guarded(call, [&] {
                Args args(call);
                if (call.command == "open")
                    open_url(call, args);
                else if (call.command == "execute")
                    execute(call, args, ex);
                else
                    call.resolver.reject_text("Command " + call.command + " not found");
            });
        };
        if (ex && call.command == "execute")
            asio::post(*ex, std::move(body));
        else
            body();
    }

private:
    static void open_url(const PluginCall& call, const Args& args) {
        auto url = args.string("path");
        if (args.has("with")) {
            call.resolver.reject_text("opening with a chosen program is not allowed");
            return;
        }
        if (!openable(url)) {
            call.resolver.reject_text("only http, https, mailto and tel addresses can be opened");
            return;
        }
        if (auto err = open_with_desktop(url)) {
            call.resolver.reject_text("cannot open " + url + ": " + *err);
            return;
        }
        call.resolver.resolve(nullptr);
    }

    static void execute(const PluginCall& call, const Args& args,
                        const std::optional<asio::any_io_executor>& ex) {
        auto program = args.string("program");
        std::vector<std::string> argv_in;
        if (args.has("args")) {
            const auto& a = args.get("args");
            if (a.is_string())
                argv_in.push_back(a.get<std::string>());
            else if (a.is_array()) {
                for (const auto& x : a) {
                    if (!x.is_string()) throw ArgError{args.error("args", "expected strings")};
                    argv_in.push_back(x.get<std::string>());
                }
            } else
                throw ArgError{args.error("args", "expected an array of strings")};
        }
        bool sidecar = args.boolean("sidecar", false);
        if (!scope_allows(call.scope, [&](const Json& e) {
                return entry_allows(e, program, sidecar, argv_in);
            })) {
            call.resolver.reject_text("program not allowed on the configured shell scope: " +
                                      program);
            return;
        }
        std::filesystem::path path = program;
        if (sidecar) {
            path = executable_dir() / std::filesystem::path(program).filename();
        }
        std::string cwd;
        if (const auto* o = args.find("options"); o != nullptr && o->is_object()) {
            if (auto it = o->find("cwd"); it != o->end() && it->is_string())
                cwd = it->get<std::string>();
        }
        run_program(call, path, argv_in, cwd, ex);
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace velto::plugins
