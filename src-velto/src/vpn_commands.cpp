#include "vpn_commands.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "vpn_records.hpp"

namespace kalmir::vpn {

namespace {

using transport::Request;
using transport::Response;
namespace req = transport::request;
namespace rsp = transport::response;
namespace data = transport::response_data;

constexpr const char* NO_CLIENT = "VPN client not initialized";
constexpr const char* UNEXPECTED_RESPONSE = "Unexpected response";

// Sends request and maps the outcome: client errors and the daemon's error reply pass
// through as texts; a success goes to on_success.
template <typename OnSuccess>
asio::awaitable<CommandAnswer> forward(std::shared_ptr<VpnClient> client, Request request,
                                       OnSuccess on_success) {
    if (!client) co_return unexpected(std::string(NO_CLIENT));
    auto result = co_await client->send_command(std::move(request));
    if (!result) co_return unexpected(std::move(result).error());
    if (auto* err = std::get_if<rsp::Error>(&result->value))
        co_return unexpected(std::move(err->message));
    co_return on_success(std::get<rsp::Success>(result->value));
}

// Requests are built outside co_await expressions: GCC 12 destroys a braced temporary of
// non-trivial type inside one twice. (The field-less ones here are trivial.)
template <typename R>
Request request_of(R r) {
    return Request{std::move(r)};
}

template <typename T>
const T* data_of(const rsp::Success& ok) {
    return ok.data ? std::get_if<T>(&ok.data->value) : nullptr;
}

auto answer_text(const char* text) {
    return [text](const rsp::Success&) -> CommandAnswer { return velto::Json(text); };
}

std::string invalid_args(std::string_view key, std::string_view command, const std::string& part) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + part;
}

}  // namespace

asio::awaitable<CommandAnswer> vpn_connect(std::shared_ptr<VpnClient> client) {
    co_return co_await forward(std::move(client), request_of(req::Connect{}),
                               answer_text("Connected"));
}

asio::awaitable<CommandAnswer> vpn_disconnect(std::shared_ptr<VpnClient> client) {
    co_return co_await forward(std::move(client), request_of(req::Disconnect{}),
                               answer_text("Disconnected"));
}

asio::awaitable<CommandAnswer> vpn_set_config(std::shared_ptr<VpnClient> client,
                                              transport::VpnConfig config) {
    // Whatever the page was given, the daemon gets no text it did not mean to apply.
    if (auto checked = check_vpn_config(config); !checked)
        co_return unexpected(invalid_args("config", "vpn_set_config", checked.error()));
    Request request{req::SetConfig{std::move(config)}};
    co_return co_await forward(std::move(client), std::move(request), answer_text("Config set"));
}

asio::awaitable<CommandAnswer> vpn_get_status(std::shared_ptr<VpnClient> client) {
    co_return co_await forward(std::move(client), request_of(req::GetStatus{}),
                               [](const rsp::Success& ok) -> CommandAnswer {
                                   if (const auto* s = data_of<data::Status>(ok))
                                       return status_to_json(s->status);
                                   return unexpected(std::string(UNEXPECTED_RESPONSE));
                               });
}

asio::awaitable<CommandAnswer> vpn_generate_keypair(std::shared_ptr<VpnClient> client) {
    co_return co_await forward(std::move(client), request_of(req::GenerateKeypair{}),
                               [](const rsp::Success& ok) -> CommandAnswer {
                                   if (const auto* k = data_of<data::Keypair>(ok))
                                       return keypair_to_json(k->private_key, k->public_key);
                                   return unexpected(std::string(UNEXPECTED_RESPONSE));
                               });
}

asio::awaitable<CommandAnswer> vpn_get_daemon_logs(std::shared_ptr<VpnClient> client,
                                                   std::uint32_t count) {
    // A count past the cap is asked as the cap; a daemon that answers with more than asked
    // gets only what was asked passed on.
    count = std::min(count, transport::MAX_LOG_ENTRIES);
    co_return co_await forward(std::move(client), request_of(req::GetLogs{count}),
                               [count](const rsp::Success& ok) -> CommandAnswer {
                                   if (const auto* l = data_of<data::Logs>(ok))
                                       return log_entries_to_json(l->entries, count);
                                   return unexpected(std::string(UNEXPECTED_RESPONSE));
                               });
}

asio::awaitable<bool> vpn_is_daemon_connected(std::shared_ptr<VpnClient> client) {
    if (!client) co_return false;
    co_return co_await client->daemon_connected_value();
}

// ---- service-state queries ----

bool service_installed_from(const std::optional<transport::ServiceConfigInfo>& config) {
    if (!config) return false;
    if (config->start_type > 4) return false;
    if (config->error_control > 3) return false;
    return config->start_type == 2;  // automatic start, delayed or not
}

bool service_running_from(const std::optional<transport::ServiceStatusInfo>& status) {
    if (!status) return false;
    if (status->current_state < 1 || status->current_state > 7) return false;
    return status->current_state == 4;
}

bool vpn_is_service_installed() {
    try {
        auto manager = transport::open_service_manager();
        if (!manager) return false;
        // Declared after the manager, so it is closed first.
        auto service = transport::open_daemon_service(
            **manager, transport::SERVICE_QUERY_CONFIG | transport::SERVICE_QUERY_STATUS);
        if (!service) return false;
        return service_installed_from(transport::query_service_config(**service));
    } catch (const std::exception&) {
        return false;
    }
}

bool vpn_is_service_running() {
    try {
        auto manager = transport::open_service_manager();
        if (!manager) return false;
        auto service = transport::open_daemon_service(**manager, transport::SERVICE_QUERY_STATUS);
        if (!service) return false;
        return service_running_from(transport::query_service_status(**service));
    } catch (const std::exception&) {
        return false;
    }
}

// ---- dispatcher ----

namespace {

enum class Cmd {
    Connect,
    Disconnect,
    GetStatus,
    SetConfig,
    GenerateKeypair,
    IsServiceInstalled,
    IsServiceRunning,
    IsDaemonConnected,
    GetDaemonLogs,
};

struct Entry {
    std::string_view name;
    Cmd cmd;
};

// Compared in this order, byte for byte.
constexpr std::array<Entry, 9> kCommands{{
    {"vpn_connect", Cmd::Connect},
    {"vpn_disconnect", Cmd::Disconnect},
    {"vpn_get_status", Cmd::GetStatus},
    {"vpn_set_config", Cmd::SetConfig},
    {"vpn_generate_keypair", Cmd::GenerateKeypair},
    {"vpn_is_service_installed", Cmd::IsServiceInstalled},
    {"vpn_is_service_running", Cmd::IsServiceRunning},
    {"vpn_is_daemon_connected", Cmd::IsDaemonConnected},
    {"vpn_get_daemon_logs", Cmd::GetDaemonLogs},
}};

struct Args {
    std::optional<transport::VpnConfig> config;
    std::uint32_t count = 0;
};

// The value under key, or the error part of the invalid-args text.
Expected<const velto::Json*, std::string> arg_value(const velto::Invoke& call,
                                                    std::string_view key) {
    if (std::holds_alternative<velto::Bytes>(call.body)) {
        return unexpected("command " + call.command + " expected a value for key " +
                          std::string(key) + " but the IPC call used a bytes payload");
    }
    const auto& body = std::get<velto::Json>(call.body);
    if (body.is_object()) {
        auto it = body.find(key);
        if (it != body.end()) return &*it;
    }
    return unexpected("command " + call.command + " missing required key " + std::string(key));
}

// Reads the command's argument, if it has one; the error is the full invalid-args text.
Expected<Args, std::string> parse_args(Cmd cmd, const velto::Invoke& call) {
    Args args;
    if (cmd == Cmd::SetConfig) {
        auto v = arg_value(call, "config");
        if (!v) return unexpected(invalid_args("config", call.command, v.error()));
        auto c = read_vpn_config(**v);
        if (!c) return unexpected(invalid_args("config", call.command, c.error()));
        args.config = std::move(*c);
    } else if (cmd == Cmd::GetDaemonLogs) {
        auto v = arg_value(call, "count");
        if (!v) return unexpected(invalid_args("count", call.command, v.error()));
        auto n = read_u32(**v);
        if (!n) return unexpected(invalid_args("count", call.command, n.error()));
        args.count = *n;
    }
    return args;
}

// One service-state query on a thread of its own, started at the first call. The query may
// wait seconds for the service manager: the calls that come meanwhile share the next run, so
// a stuck manager costs one thread and no queue of runs. The thread is detached: a query
// still waiting for the manager must not hold up the end of the process.
class QueryRunner {
public:
    explicit QueryRunner(std::function<bool()> query)
        : state_(std::make_shared<State>(std::move(query))) {}
    QueryRunner(const QueryRunner&) = delete;
    QueryRunner& operator=(const QueryRunner&) = delete;
    // Calls still waiting are answered false; a run under way finishes on its own.
    ~QueryRunner() {
        std::lock_guard lock(state_->m);
        state_->stop = true;
        state_->cv.notify_all();
    }

    void submit(velto::InvokeResolver resolver) {
        std::unique_lock lock(state_->m);
        state_->waiting.push_back(std::move(resolver));
        if (!state_->started) {
            try {
                std::thread(run, state_).detach();
                state_->started = true;
            } catch (const std::exception&) {
                // No thread to be had: the query's answer for any failure.
                auto waiting = std::move(state_->waiting);
                lock.unlock();
                answer_all(std::move(waiting), false);
                return;
            }
        }
        state_->cv.notify_one();
    }

private:
    struct State {
        explicit State(std::function<bool()> q) : query(std::move(q)) {}
        std::mutex m;
        std::condition_variable cv;
        std::function<bool()> query;
        std::vector<velto::InvokeResolver> waiting;
        bool started = false;
        bool stop = false;
    };

    static void answer_all(std::vector<velto::InvokeResolver> resolvers, bool value) {
        for (const auto& r : resolvers) r.resolve(value);
    }

    static void run(const std::shared_ptr<State>& s) {
        for (;;) {
            std::unique_lock lock(s->m);
            s->cv.wait(lock, [&] { return s->stop || !s->waiting.empty(); });
            auto batch = std::move(s->waiting);
            s->waiting.clear();
            const bool stop = s->stop;
            lock.unlock();
            bool value = false;
            if (!stop) {
                try {
                    value = s->query();
                } catch (...) {
                    value = false;  // the query never fails: anything amiss is false
                }
            }
            answer_all(std::move(batch), value);
            if (stop) return;
        }
    }

    std::shared_ptr<State> state_;
};

struct ServiceRunners {
    explicit ServiceRunners(ServiceQueries q)
        : installed(std::move(q.installed)), running(std::move(q.running)) {}
    QueryRunner installed;
    QueryRunner running;
};

void answer(const velto::InvokeResolver& resolver, CommandAnswer a) {
    if (a)
        resolver.resolve(std::move(*a));
    else
        resolver.reject_text(std::move(a).error());
}

asio::awaitable<CommandAnswer> run_body(Cmd cmd, std::shared_ptr<VpnClient> client, Args args) {
    switch (cmd) {
        case Cmd::Connect:
            co_return co_await vpn_connect(std::move(client));
        case Cmd::Disconnect:
            co_return co_await vpn_disconnect(std::move(client));
        case Cmd::GetStatus:
            co_return co_await vpn_get_status(std::move(client));
        case Cmd::SetConfig:
            co_return co_await vpn_set_config(std::move(client), std::move(*args.config));
        case Cmd::GenerateKeypair:
            co_return co_await vpn_generate_keypair(std::move(client));
        case Cmd::IsDaemonConnected:
            co_return velto::Json(co_await vpn_is_daemon_connected(std::move(client)));
        case Cmd::GetDaemonLogs:
            co_return co_await vpn_get_daemon_logs(std::move(client), args.count);
        case Cmd::IsServiceInstalled:
        case Cmd::IsServiceRunning:
            break;  // answered by their runners, never as tasks
    }
    co_return unexpected(std::string("Command failed"));
}

asio::awaitable<void> run_task(Cmd cmd, velto::Invoke call, ClientSource source) {
    try {
        auto args = parse_args(cmd, call);
        if (!args) {
            call.resolver.reject_text(std::move(args).error());
            co_return;
        }
        answer(call.resolver, co_await run_body(cmd, source(), std::move(*args)));
    } catch (const std::exception& e) {
        // Answered all the same: a page call must never hang.
        call.resolver.reject_text(e.what());
    }
}

// Before the client exists no body can wait for anything: answered on the calling thread.
void answer_without_client(Cmd cmd, const velto::Invoke& call) {
    auto args = parse_args(cmd, call);
    if (!args) {
        call.resolver.reject_text(std::move(args).error());
        return;
    }
    if (cmd == Cmd::IsDaemonConnected)
        call.resolver.resolve(false);
    else
        call.resolver.reject_text(NO_CLIENT);
}

bool dispatch(velto::Invoke& call, const ClientSource& source, ServiceRunners& services) {
    const Entry* entry = nullptr;
    for (const auto& e : kCommands) {
        if (call.command == e.name) {
            entry = &e;
            break;
        }
    }
    if (!entry) return false;

    switch (entry->cmd) {
        case Cmd::IsServiceInstalled:
            services.installed.submit(call.resolver);
            return true;
        case Cmd::IsServiceRunning:
            services.running.submit(call.resolver);
            return true;
        default:
            break;
    }

    auto client = source();
    if (!client) {
        answer_without_client(entry->cmd, call);
        return true;
    }
    // On the client's loop, beside the connection task: the hand-over to it and its reply
    // wake no other thread.
    asio::co_spawn(client->executor(), run_task(entry->cmd, std::move(call), source),
                   asio::detached);
    return true;
}

}  // namespace

velto::InvokeHandler make_invoke_handler(ClientSource source, ServiceQueries queries) {
    auto services = std::make_shared<ServiceRunners>(std::move(queries));
    return [source = std::move(source), services](velto::Invoke& call) {
        return dispatch(call, source, *services);
    };
}

bool invoke_handler(velto::Invoke& call) {
    // Never destroyed: the process's runners live as long as it does.
    static auto* services = new ServiceRunners(ServiceQueries{});
    return dispatch(call, get_client, *services);
}

}  // namespace kalmir::vpn
