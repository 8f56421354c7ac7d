/*
 * Runs a private dbus-daemon and a sim process for one test, and points the daemon-socket and
 * system-bus environment variables at them. The constructor makes a temporary directory, saves the
 * two variables, starts the bus, sets the variables and then, unless told not to, starts the sim.
 * cleanup undoes this in reverse order: sim, bus, environment, directory. Both children are
 * started by spawn with the write end of a pipe as their descriptor 3, and read_line waits there
 * for their first line: the bus address from the bus, "ready" from the sim. Every stop goes
 * through wait_for_exit, after the pid field has been cleared.
 */
#include "sim_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kalmir::testing {

namespace {

constexpr auto START_LIMIT = std::chrono::seconds(10);

std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Starts argv with fd `pass` as descriptor 3; the child dies with this thread's process.
pid_t spawn(const std::vector<std::string>& args, int pass) {
    // argv is built before fork so the child does not need to allocate.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether the process that forked it is still its
    // parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal will never come, so the
        // child quits instead.
        if (::getppid() != parent) ::_exit(127);
        // The pipe carries O_CLOEXEC. dup2 gives a descriptor 3 without that flag, but when pass
        // already is 3 dup2 does nothing, so the flag is cleared by hand.
        if (pass != 3) {
            ::dup2(pass, 3);
        } else {
            ::fcntl(3, F_SETFD, 0);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Reads one line from fd within the start limit; empty when nothing came.
std::string read_line(int fd) {
    std::string line;
    // One deadline covers the whole line, so several partial reads still end after START_LIMIT in
    // total.
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        char buf[256];
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return {};  // the child exited without a word
        line.append(buf, static_cast<std::size_t>(n));
    }
    // Anything after the first newline is dropped.
    line.resize(line.find('\n'));
    return line;
}

}  // namespace

const char* SimHarness::sim_program() { return KALMIRD_SIM_PATH; }

SimHarness::SimHarness(std::vector<std::string> sim_args, bool start_sim) {
    char pattern[] = "/tmp/kalmir-sim-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern then holds the path of the
    // created directory.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    socket_path_ = dir_ + "/daemon.sock";
    saved_socket_env_ = get_env("KALMIR_DAEMON_SOCKET");
    saved_bus_env_ = get_env("DBUS_SYSTEM_BUS_ADDRESS");
    // A throwing constructor skips the destructor, so cleanup runs here before the exception is
    // rethrown.
    try {
        start_bus();
        ::setenv("KALMIR_DAEMON_SOCKET", socket_path_.c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address_.c_str(), 1);
        if (start_sim) start(std::move(sim_args));
    } catch (...) {
        cleanup();
        throw;
    }
}

SimHarness::~SimHarness() { cleanup(); }

void SimHarness::cleanup() {
    // The sim is stopped before the bus it uses; std::exchange clears each pid first, so a second
    // cleanup does nothing.
    if (sim_pid_ > 0) wait_for_exit(std::exchange(sim_pid_, -1), SIGTERM);
    if (bus_pid_ > 0) wait_for_exit(std::exchange(bus_pid_, -1), SIGTERM);
    restore_env("KALMIR_DAEMON_SOCKET", saved_socket_env_);
    restore_env("DBUS_SYSTEM_BUS_ADDRESS", saved_bus_env_);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

void SimHarness::start_bus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    bus_pid_ =
        spawn({DBUS_DAEMON_PATH, "--nofork", "--nopidfile", "--config-file=" KALMIR_SYSTEM_BUS_CONF,
               "--address=unix:path=" + dir_ + "/bus.sock", "--print-address=3"},
              fds[1]);
    ::close(fds[1]);
    // The parent's write end is already closed, so read_line sees end of file if the daemon exits
    // without printing its address.
    bus_address_ = read_line(fds[0]);
    ::close(fds[0]);
    if (bus_address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

void SimHarness::start(std::vector<std::string> sim_args) {
    // Stops a running sim first, so the new one reuses the same socket path.
    if (sim_pid_ > 0) stop();
    std::vector<std::string> argv{sim_program(),    "--socket",   socket_path_,
                                  "--fake-systemd", "--ready-fd", "3"};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    sim_pid_ = spawn(argv, fds[1]);
    ::close(fds[1]);
    const auto line = read_line(fds[0]);
    ::close(fds[0]);
    // Anything but "ready", including a timeout or an early exit, kills the child and clears its
    // pid before throwing.
    if (line != "ready") {
        wait_for_exit(std::exchange(sim_pid_, -1), SIGKILL);
        throw std::runtime_error("kalmird-sim did not come up");
    }
}

void SimHarness::restart(std::vector<std::string> sim_args) { start(std::move(sim_args)); }

void SimHarness::stop() {
    if (sim_pid_ > 0) wait_for_exit(std::exchange(sim_pid_, -1), SIGTERM);
}

void SimHarness::kill() {
    if (sim_pid_ > 0) wait_for_exit(std::exchange(sim_pid_, -1), SIGKILL);
}

// Only delivers the signal; the pid stays recorded and nothing waits for an exit.
void SimHarness::signal(int sig) {
    if (sim_pid_ > 0) ::kill(sim_pid_, sig);
}

void SimHarness::wait_for_exit(pid_t pid, int first_signal) {
    ::kill(pid, first_signal);
    // Polls every 10 ms for up to 5 seconds, then sends SIGKILL and waits without a limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Done when the child is reaped or when waitpid fails for any reason other than
        // interruption, such as there being no such child.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kalmir::testing
