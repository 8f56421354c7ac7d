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
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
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

// Everything the child writes on one pipe, until it closes.
asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& into) {
    char buf[4096];
    for (;;) {
        std::error_code ec;
        const std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        into.append(buf, n);
        if (ec) co_return;  // the end of the stream, or an error: either way nothing more comes
    }
}

// The child's wait status, waited for without holding a thread: its pidfd turns readable
// when it ends; without pidfds, a short poll.
asio::awaitable<int> wait_exit(pid_t pid) {
    auto ex = co_await asio::this_coro::executor;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        asio::posix::stream_descriptor exited(ex, pidfd);
        std::error_code ec;
        co_await exited.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    }
    asio::steady_timer tick(ex);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) co_return status;
        if (r < 0 && errno != EINTR) co_return 0;
        tick.expires_after(std::chrono::milliseconds(20));
        std::error_code ec;
        co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> collect(PluginCall call, pid_t pid, int out_fd, int err_fd) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out(ex, out_fd), err(ex, err_fd);
    std::string text[2];
    co_await (drain(out, text[0]) && drain(err, text[1]));
    const int status = co_await wait_exit(pid);
    Json code = WIFEXITED(status) ? Json(WEXITSTATUS(status)) : Json(nullptr);
    Json sig = WIFSIGNALED(status) ? Json(WTERMSIG(status)) : Json(nullptr);
    call.resolver.resolve(
        Json{{"code", code}, {"signal", sig}, {"stdout", utf8_lossy(text[0])}, {"stderr", utf8_lossy(text[1])}});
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
                if (call.command == "open") open_url(call, args);
                else if (call.command == "execute") execute(call, args, ex);
                else call.resolver.reject_text("Command " + call.command + " not found");
            });
        };
        if (ex && call.command == "execute") asio::post(*ex, std::move(body));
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

    static void execute(const PluginCall& call, const Args& args, const std::optional<asio::any_io_executor>& ex) {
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
        run(call, path, argv_in, cwd, ex);
    }

    // Starts the program; its output and its end are awaited on ex (no thread waits for them),
    // or, without a runtime, here.
    static void run(const PluginCall& call, const std::filesystem::path& path, const std::vector<std::string>& args,
                    const std::string& cwd, const std::optional<asio::any_io_executor>& ex) {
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
        auto failed = [call](const std::exception_ptr& e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                call.resolver.reject_text(std::string("waiting for the program failed: ") + x.what());
            }
        };
        if (ex) {
            asio::co_spawn(asio::make_strand(*ex), collect(call, pid, out[0], err[0]), failed);
            return;
        }
        asio::io_context io;
        asio::co_spawn(io, collect(call, pid, out[0], err[0]), failed);
        io.run();
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace velto::plugins
