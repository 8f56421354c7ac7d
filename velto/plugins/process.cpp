// The "process" plug-in.
// Commands:
//   exit {code = 0} -> (the process ends with code)
//   restart {} -> (a new instance with the same arguments is started, then this one ends)
//       The new instance is started once this one has ended (so it does not hand over to
//       it), at most 30 s later; it finds this one's process id in VELTO_RESTARTED_FROM.
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common.hpp"
#include "velto/plugins/plugins.hpp"

extern char** environ;

namespace velto::plugins {
namespace {

// This process's own argument list, as it was started.
std::vector<std::string> own_argv() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class ProcessPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "process"; }
    void initialize(const PluginContext& ctx) override { app_ = ctx.app; }

    void handle(PluginCall call) override {
        guarded(call, [&] {
            Args args(call);
            if (call.command == "exit") {
                auto code = args.has("code") ? args.integer("code") : 0;
                call.resolver.resolve(nullptr);
                app_.exit(static_cast<int>(code));
            } else if (call.command == "restart") {
                restart(call);
            } else {
                call.resolver.reject_text("Command " + call.command + " not found");
            }
        });
    }

private:
    void restart(const PluginCall& call) {
        auto args = own_argv();
        if (args.empty()) {
            call.resolver.reject_text("cannot restart: the program's arguments are unknown");
            return;
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_store;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "VELTO_RESTARTED_FROM=", 21) != 0) env_store.emplace_back(*e);
        env_store.push_back("VELTO_RESTARTED_FROM=" + std::to_string(getpid()));
        std::vector<char*> envp;
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The file an update has put in place; without one, the image that runs now.
        std::string error;
        auto file = program_path(error);
        std::string exe = file ? file->string() : "/proc/self/exe";
        if (access(exe.c_str(), X_OK) != 0) exe = "/proc/self/exe";
        // The new instance starts once this one has ended: while this one runs it still holds
        // the single-instance lock, and a start now would only hand over to it and quit.
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            int err = errno;
            call.resolver.reject_text("cannot restart: " + std::string(std::strerror(err)) +
                                      " (os error " + std::to_string(err) + ")");
            return;
        }
        if (pid == 0) {
            // Only async-signal-safe calls from here on; everything was prepared before fork.
            timespec tick{0, 20 * 1000 * 1000};
            for (int i = 0; i < 1500 && getppid() == parent; ++i) nanosleep(&tick, nullptr);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        call.resolver.resolve(nullptr);
        app_.exit(0);
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace velto::plugins
