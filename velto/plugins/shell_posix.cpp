// Starting programs on POSIX: posix_spawn, pipes read through Asio, the end awaited on a pidfd.
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "common.hpp"
#include "shell_process.hpp"

extern char** environ;

namespace velto::plugins {
namespace {

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// What is kept of each of the child's outputs; the answer holds it several times over.
constexpr std::size_t kMaxOutput = 1 << 20;

// What the child writes on one pipe until it closes, up to kMaxOutput; the rest is read and
// dropped, so the child never waits on a full pipe.
asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& into) {
    char buf[4096];
    for (;;) {
        std::error_code ec;
        const std::size_t n = co_await pipe.async_read_some(
            asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        into.append(buf, std::min(n, kMaxOutput - into.size()));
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
        co_await exited.async_wait(asio::posix::descriptor_base::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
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
    call.resolver.resolve(Json{{"code", code},
                               {"signal", sig},
                               {"stdout", utf8_lossy(text[0])},
                               {"stderr", utf8_lossy(text[1])}});
}

}  // namespace

std::optional<std::string> open_with_desktop(const std::string& address) {
    std::string url = address;  // argv wants it writable
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), url.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return errno_text(rc);
    reap_later(pid);
    return std::nullopt;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// The output and the end are awaited on ex (no thread waits for them), or, without a runtime, here.
void run_program(const PluginCall& call, const std::filesystem::path& path,
                 const std::vector<std::string>& args, const std::string& cwd,
                 const std::optional<asio::any_io_executor>& ex) {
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

}  // namespace velto::plugins
