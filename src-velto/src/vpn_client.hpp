#pragma once
// The process-wide daemon client and its two tasks.
//
// Use from the shell's setup hook (main thread):
//
//     auto [client, commands] = kalmir::vpn::VpnClient::create(app_handle);
//     kalmir::vpn::VPN_CLIENT.set(client);          // before either task starts
//     runtime.spawn(kalmir::vpn::publish_initial_state(client));
//     runtime.spawn(kalmir::vpn::connection_task(client, std::move(commands)));
//
// and register kalmir::vpn::invoke_handler (vpn_commands.hpp) as the program's command
// dispatcher. Both coroutines are started on AppHandle::executor()'s runtime; their handles
// are dropped. connection_task never returns: it and every command run on the client's own
// one-thread loop (VpnClient::executor()).
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kalmir/transport/protocol.hpp"
#include "velto/app_handle.hpp"
#include "vpn_reply.hpp"
#include "vpn_sync.hpp"

namespace kalmir::vpn {

using namespace std::chrono_literals;

inline constexpr std::size_t COMMAND_QUEUE_CAPACITY = 32;
inline constexpr std::chrono::milliseconds COMMAND_TIMEOUT = 10s;
inline constexpr std::chrono::milliseconds FIRST_CONNECT_DELAY = 100ms;
inline constexpr std::chrono::milliseconds RECONNECT_DELAY = 2s;
inline constexpr std::chrono::milliseconds HEARTBEAT_INTERVAL = 2s;
inline constexpr std::chrono::milliseconds HEARTBEAT_IDLE_THRESHOLD = 2s;
inline constexpr std::chrono::milliseconds HEARTBEAT_TIMEOUT = 5s;

inline constexpr const char* DAEMON_CONNECTION_EVENT = "vpn-daemon-connection";
inline constexpr const char* STATUS_SYNC_EVENT = "vpn-status-sync";

// The client's timing; tests shorten what they do not look at.
struct VpnTimings {
    std::chrono::milliseconds command_timeout = COMMAND_TIMEOUT;
    std::chrono::milliseconds first_connect_delay = FIRST_CONNECT_DELAY;
    std::chrono::milliseconds reconnect_delay = RECONNECT_DELAY;
    std::chrono::milliseconds heartbeat_interval = HEARTBEAT_INTERVAL;
    std::chrono::milliseconds heartbeat_idle_threshold = HEARTBEAT_IDLE_THRESHOLD;
    std::chrono::milliseconds heartbeat_timeout = HEARTBEAT_TIMEOUT;
    // The daemon's endpoint, composed afresh before every connect.
    std::function<std::string()> endpoint;
};

class VpnClient {
public:
    // Builds the queue (COMMAND_QUEUE_CAPACITY places), the flag (false) and the client; the
    // receiving end of the queue belongs to connection_task.
    static std::pair<std::shared_ptr<VpnClient>, CommandReceiver> create(
        velto::AppHandle app_handle, VpnTimings timings = {});

    // Queues request (waiting without limit for a place) and waits at most command_timeout,
    // counted from having the place, for the reply. Errors: "Daemon connection lost",
    // "Command timed out", "Response channel closed", or what the connection task delivered.
    asio::awaitable<CommandResult> send_command(transport::Request request);

    // Stores the flag under the write lock, then emits "vpn-daemon-connection" (every call).
    asio::awaitable<void> set_daemon_connected(bool connected);
    // The flag, read under the read lock.
    asio::awaitable<bool> daemon_connected_value();

    [[nodiscard]] const VpnTimings& timings() const { return timings_; }
    // The client's own loop, one thread, that the connection task and every command task
    // run on: a command's hand-overs (to the queue, the connection task, the pipe and back
    // through its reply slot) then stay on that thread instead of waking another of the
    // runtime's threads each time, and the two sides of every race against a timer never
    // run at once.
    [[nodiscard]] asio::any_io_executor executor() const;

    velto::AppHandle app_handle;
    CommandSender command_tx;
    std::shared_ptr<AsyncRwCell<bool>> daemon_connected;

    VpnClient(velto::AppHandle app, CommandSender tx, VpnTimings timings);

    class Loop;  // the client's own thread (vpn_client.cpp)

private:
    VpnTimings timings_;
    std::shared_ptr<Loop> loop_;
};

// A cell that is set at most once and never cleared; reads take no lock.
class ClientCell {
public:
    // False when already set; the cell then keeps its value and client is dropped.
    bool set(std::shared_ptr<VpnClient> client);
    [[nodiscard]] std::shared_ptr<VpnClient> get() const;

private:
    std::atomic<int> state_{0};  // 0 empty, 1 being set, 2 set
    std::shared_ptr<VpnClient> value_;
};

extern ClientCell VPN_CLIENT;

// The client in VPN_CLIENT, or none before the setup hook stored it.
std::shared_ptr<VpnClient> get_client();

// One report of false, then the task ends.
asio::awaitable<void> publish_initial_state(std::shared_ptr<VpnClient> client);

// Owns the daemon connection for ever: connect, report, status sync, serve commands and
// heartbeats, and after any failure report disconnected, wait and connect again.
asio::awaitable<void> connection_task(std::shared_ptr<VpnClient> client, CommandReceiver commands);

// RFC 3339 in UTC with the offset "+00:00": no fraction on a whole second, otherwise 3, 6 or
// 9 digits, whichever is the shortest exact one.
std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace kalmir::vpn
