// kalmird-sim on POSIX: serves the daemon protocol on a Unix socket, one client at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "fake_systemd.hpp"
#include "options.hpp"
#include "session.hpp"
#include "sim_daemon.hpp"

using namespace kalmird_sim;
using asio::local::stream_protocol;

namespace {

// Serves one connection at a time: the next accept is issued only after serve_connection returns,
// so other clients wait in the listen backlog. as_tuple delivers errors as values.
// operation_aborted, which comes from the SIGINT/SIGTERM handler closing the acceptor, ends the
// loop, and any other accept error is retried.
asio::awaitable<void> accept_loop(stream_protocol::acceptor& acceptor, SimDaemon& daemon,
                                  Faults& faults) {
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(tuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) continue;
        daemon.log("info", "kalmird::ipc", "client connected");
        co_await serve_connection(socket, daemon, faults);
        std::error_code ignored;
        // The close error is ignored because the peer may already have closed.
        socket.close(ignored);
        daemon.log("info", "kalmird::ipc", "client disconnected");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // A problem that starts with "usage" is a help request: it is printed as is and exits 0. Any
    // other problem also gets a newline and USAGE, and exits 2.
    if (auto problem = parse_options({argv + 1, argv + argc}, options)) {
        std::cerr << *problem << (problem->starts_with("usage") ? "" : "\n")
                  << (problem->starts_with("usage") ? "" : USAGE);
        return problem->starts_with("usage") ? 0 : 2;
    }
    if (options.socket_path.empty()) {
        std::cerr << "--socket is required\n" << USAGE;
        return 2;
    }
    // With SIGPIPE ignored, writing to a client that went away returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    FakeSystemd systemd;
    if (options.fake_systemd) {
        // The fake systemd gets this process's own pid, so the unit's MainPID names the sim
        // itself, as the status test expects.
        if (auto problem = systemd.start(options, static_cast<std::uint32_t>(::getpid()));
            !problem.empty()) {
            std::cerr << "kalmird-sim: " << problem << "\n";
            return 1;
        }
    }

    asio::io_context io;
    SimDaemon daemon(options.error_state,
                     {options.handshake, options.config_out, options.fail_keypair});
    stream_protocol::acceptor acceptor(io);
    std::error_code ec;
    ::unlink(options.socket_path.c_str());  // a socket left by an earlier run
    // Each step runs only if the previous one succeeded, so ec holds the first failure.
    acceptor.open(stream_protocol(), ec);
    if (!ec) acceptor.bind(stream_protocol::endpoint(options.socket_path), ec);
    if (!ec) acceptor.listen(16, ec);
    if (ec) {
        std::cerr << "kalmird-sim: cannot serve " << options.socket_path << ": " << ec.message()
                  << "\n";
        return 1;
    }

    asio::signal_set stop_signals(io, SIGINT, SIGTERM);
    // Closing the acceptor aborts the pending accept so accept_loop returns, and io.stop() ends
    // run() even with the SIGUSR1 wait still armed.
    stop_signals.async_wait([&](const std::error_code&, int) {
        acceptor.close();
        io.stop();
    });
    asio::signal_set toggles(io, SIGUSR1);
    // Each SIGUSR1 flips faults.hang, which accept_loop received by reference. A signal_set wait
    // fires once, so the handler arms itself again, and it stops doing so once its wait is
    // cancelled with an error.
    std::function<void(const std::error_code&, int)> toggle = [&](const std::error_code& e, int) {
        if (e) return;
        options.faults.hang = !options.faults.hang;
        daemon.log("info", "kalmird::main",
                   options.faults.hang ? "hanging from now on" : "answering again");
        toggles.async_wait(toggle);
    };
    toggles.async_wait(toggle);

    asio::co_spawn(io, accept_loop(acceptor, daemon, options.faults), asio::detached);

    if (options.ready_fd >= 0) {
        static constexpr char ready[] = "ready\n";
        // "ready" is written only after the socket is listening, so whoever reads ready_fd can
        // connect at once. sizeof ready - 1 leaves out the terminating NUL.
        [[maybe_unused]] auto n = ::write(options.ready_fd, ready, sizeof ready - 1);
        ::close(options.ready_fd);
    }
    std::cout << "kalmird-sim: serving " << options.socket_path << std::endl;
    // run() returns only after the stop signal.
    io.run();
    // The fake systemd is stopped after the server loop ends, and the socket file is removed last.
    systemd.stop();
    ::unlink(options.socket_path.c_str());
    return 0;
}
