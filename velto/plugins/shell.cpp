// The "shell" plug-in.
// Commands:
//   open {path} -> null: hands an http, https, mailto or tel address to the desktop's default
//       handler (xdg-open, started directly, no shell in between). Other addresses reject.
//   execute {program, args = [...], sidecar = false, options: {cwd}} -> {code, signal, stdout, stderr}
//       Runs a program named by the grant's scope, without a shell, and waits for it. A scope
//       entry is {name, sidecar, args} where args is true (any), false/absent (none) or a list
//       whose items are a fixed string or {validator: regex} matched against the whole
//       argument. A sidecar "dir/name" is the program "name" beside the executable.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <regex>
#include <thread>

#include "common.hpp"
#include "velto/plugins/plugins.hpp"

extern char** environ;

namespace velto::plugins {
namespace {

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool openable(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "https") return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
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

bool entry_allows(const Json& entry, const std::string& program, bool sidecar, const std::vector<std::string>& args) {
    if (!entry.is_object()) return false;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get<std::string>() != program) return false;
    auto sc = entry.find("sidecar");
    bool entry_sidecar = sc != entry.end() && sc->is_boolean() && sc->get<bool>();
    if (entry_sidecar != sidecar) return false;
    auto rules = entry.find("args");
    if (rules == entry.end() || rules->is_null() || (rules->is_boolean() && !rules->get<bool>())) return args.empty();
    if (rules->is_boolean()) return true;
    if (!rules->is_array() || rules->size() != args.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!arg_matches((*rules)[i], args[i])) return false;
    return true;
}

void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

class ShellPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "shell"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) override {
        auto body = [call]() mutable {
            guarded(call, [&] {
                Args args(call);
                if (call.command == "open") open_url(call, args);
                else if (call.command == "execute") execute(call, args);
                else call.resolver.reject_text("Command " + call.command + " not found");
            });
        };
        if (app_.core() != nullptr && call.command == "execute") asio::post(app_.executor(), std::move(body));
        else body();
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
        std::string prog = "xdg-open";
        char* argv[] = {prog.data(), url.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            call.resolver.reject_text("cannot open " + url + ": " + errno_text(rc));
            return;
        }
        reap_later(pid);
        call.resolver.resolve(nullptr);
    }

    static void execute(const PluginCall& call, const Args& args) {
        auto program = args.string("program");
        std::vector<std::string> argv_in;
        if (args.has("args")) {
            const auto& a = args.get("args");
            if (a.is_string()) argv_in.push_back(a.get<std::string>());
            else if (a.is_array()) {
                for (const auto& x : a) {
                    if (!x.is_string()) throw ArgError{args.error("args", "expected strings")};
                    argv_in.push_back(x.get<std::string>());
                }
            } else throw ArgError{args.error("args", "expected an array of strings")};
        }
        bool sidecar = args.boolean("sidecar", false);
        if (!scope_allows(call.scope, [&](const Json& e) { return entry_allows(e, program, sidecar, argv_in); })) {
            call.resolver.reject_text("program not allowed on the configured shell scope: " + program);
            return;
        }
        std::filesystem::path path = program;
        if (sidecar) {
            std::error_code ec;
            auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
            path = exe.parent_path() / std::filesystem::path(program).filename();
        }
        std::string cwd;
        if (const auto* o = args.find("options"); o != nullptr && o->is_object()) {
            if (auto it = o->find("cwd"); it != o->end() && it->is_string()) cwd = it->get<std::string>();
        }
        run(call, path, argv_in, cwd);
    }

    static void run(const PluginCall& call, const std::filesystem::path& path, const std::vector<std::string>& args,
                    const std::string& cwd) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            call.resolver.reject_text("cannot start " + path.string() + ": " + errno_text(errno));
            return;
        }
        if (pipe2(err, O_CLOEXEC) != 0) {
            int e = errno;
            close(out[0]);
            close(out[1]);
            call.resolver.reject_text("cannot start " + path.string() + ": " + errno_text(e));
            return;
        }
        std::vector<std::string> store{path.string()};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        pid_t pid = 0;
        int rc = posix_spawn(&pid, store[0].c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        if (rc != 0) {
            close(out[0]);
            close(err[0]);
            call.resolver.reject_text("cannot start " + path.string() + ": " + errno_text(rc));
            return;
        }
        std::string text[2];
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_fds = 2;
        while (open_fds > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                auto n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    text[i].append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) close(f.fd);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Json code = WIFEXITED(status) ? Json(WEXITSTATUS(status)) : Json(nullptr);
        Json sig = WIFSIGNALED(status) ? Json(WTERMSIG(status)) : Json(nullptr);
        call.resolver.resolve(Json{{"code", code}, {"signal", sig}, {"stdout", utf8_lossy(text[0])}, {"stderr", utf8_lossy(text[1])}});
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace velto::plugins
