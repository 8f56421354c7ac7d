#pragma once
// The nine native commands of the page and their dispatcher.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalmir/transport/expected.hpp"
#include "kalmir/transport/service.hpp"
#include "velto/invoke.hpp"
#include "velto/json.hpp"
#include "vpn_client.hpp"

namespace kalmir::vpn {

// A command's result: its JSON answer, or the plain error text the page's call is rejected with.
using CommandAnswer = Expected<velto::Json, std::string>;

// The forwarding bodies; client is what get_client gave (none: "VPN client not initialized").
asio::awaitable<CommandAnswer> vpn_connect(std::shared_ptr<VpnClient> client);
asio::awaitable<CommandAnswer> vpn_disconnect(std::shared_ptr<VpnClient> client);
asio::awaitable<CommandAnswer> vpn_get_status(std::shared_ptr<VpnClient> client);
asio::awaitable<CommandAnswer> vpn_set_config(std::shared_ptr<VpnClient> client,
                                              transport::VpnConfig config);
asio::awaitable<CommandAnswer> vpn_generate_keypair(std::shared_ptr<VpnClient> client);
asio::awaitable<CommandAnswer> vpn_get_daemon_logs(std::shared_ptr<VpnClient> client,
                                                   std::uint32_t count);
// Never fails; false without a client.
asio::awaitable<bool> vpn_is_daemon_connected(std::shared_ptr<VpnClient> client);

// The service-state queries: every failure answers false.
bool vpn_is_service_installed();
bool vpn_is_service_running();
// Their decisions on what the service manager reported (none: it could not be read).
bool service_installed_from(const std::optional<transport::ServiceConfigInfo>& config);
bool service_running_from(const std::optional<transport::ServiceStatusInfo>& status);

// Where the asynchronous commands find the client; invoke_handler uses get_client.
using ClientSource = std::function<std::shared_ptr<VpnClient>()>;

// The two service-state queries the dispatcher runs; tests put a service manager of their own.
struct ServiceQueries {
    std::function<bool()> installed = vpn_is_service_installed;
    std::function<bool()> running = vpn_is_service_running;
};

// The dispatcher over a client source. Task commands run detached on the client's runtime
// (AppHandle::executor()); before a client exists they are answered on the calling thread,
// since there is nothing they could wait for. The service-state queries, which may wait
// seconds for the service manager, run on a thread of their own per query, never on the
// calling thread: calls that come while one runs share the next run.
velto::InvokeHandler make_invoke_handler(ClientSource source, ServiceQueries queries = {});

// The program's command dispatcher: true when the name is one of the nine (the call is then
// answered by the command), false otherwise (the call is left unanswered).
bool invoke_handler(velto::Invoke& call);

}  // namespace kalmir::vpn
