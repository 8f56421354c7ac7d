#include "vpn_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <pthread.h>
#endif

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/platform.hpp"
#include "vpn_records.hpp"

namespace kalmir::vpn {

using steady = std::chrono::steady_clock;
using transport::Message;
using transport::PipeClient;
using transport::Request;
using transport::Response;
using transport::TransportError;

// ---- VpnClient ----

// One thread running one io_context, ended with the runtime the client was made on (so the
// connection ends when that runtime does, as it would if it ran there) or with the client.
class VpnClient::Loop {
public:
    Loop()
        : io_(std::make_unique<asio::io_context>(1)),
          ex_(io_->get_executor()),
          work_(asio::make_work_guard(*io_)),
          thread_([io = io_.get()] {
#if defined(__linux__)
              pthread_setname_np(pthread_self(), "vpn-client");
#endif
              io->run();
          }) {
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() { end(); }

    [[nodiscard]] asio::any_io_executor executor() const { return ex_; }

    // Stops the thread and drops every task still on the loop. On the loop's own thread
    // (a task let go of the last hold on the client) the loop can only be stopped: the
    // thread ends by itself and its io_context is left to the process.
    void end() {
        std::lock_guard lock(mutex_);
        if (!io_) return;
        work_.reset();
        io_->stop();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            (void)io_.release();
            return;
        }
        if (thread_.joinable()) thread_.join();
        io_.reset();  // destroys the tasks' frames, and with them their holds on the client
    }

private:
    std::recursive_mutex mutex_;  // end() may come back through a destroyed task
    std::unique_ptr<asio::io_context> io_;
    asio::any_io_executor ex_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

namespace {

// Ends the loops of the clients made on a runtime when that runtime's io_context shuts down.
class LoopRegistry final : public asio::execution_context::service {
public:
    using key_type = LoopRegistry;
    static inline asio::execution_context::id id;
    explicit LoopRegistry(asio::execution_context& ctx) : service(ctx) {}
    void add(const std::shared_ptr<VpnClient::Loop>& loop) {
        std::lock_guard lock(mutex_);
        std::erase_if(loops_, [](const auto& w) { return w.expired(); });
        loops_.push_back(loop);
    }

private:
    void shutdown() override {
        std::vector<std::shared_ptr<VpnClient::Loop>> alive;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : loops_)
                if (auto l = w.lock()) alive.push_back(std::move(l));
            loops_.clear();
        }
        for (auto& l : alive) l->end();
    }
    std::mutex mutex_;
    std::vector<std::weak_ptr<VpnClient::Loop>> loops_;
};

std::shared_ptr<VpnClient::Loop> make_loop(const asio::any_io_executor& runtime) {
    auto loop = std::make_shared<VpnClient::Loop>();
    if (runtime)
        asio::use_service<LoopRegistry>(asio::query(runtime, asio::execution::context)).add(loop);
    return loop;
}

}  // namespace

VpnClient::VpnClient(velto::AppHandle app, CommandSender tx, VpnTimings timings)
    : app_handle(std::move(app)),
      command_tx(std::move(tx)),
      daemon_connected(std::make_shared<AsyncRwCell<bool>>(false)),
      timings_(std::move(timings)),
      loop_(make_loop(app_handle.core() ? app_handle.executor() : asio::any_io_executor())) {}

asio::any_io_executor VpnClient::executor() const { return loop_->executor(); }

std::pair<std::shared_ptr<VpnClient>, CommandReceiver> VpnClient::create(
    velto::AppHandle app_handle, VpnTimings timings) {
    auto [tx, rx] = make_command_queue(COMMAND_QUEUE_CAPACITY);
    auto client =
        std::make_shared<VpnClient>(std::move(app_handle), std::move(tx), std::move(timings));
    return {std::move(client), std::move(rx)};
}

asio::awaitable<CommandResult> VpnClient::send_command(Request request) {
    auto ex = co_await asio::this_coro::executor;
    auto [reply_tx, reply_rx] = make_reply_slot(ex);
    // Named, not a braced temporary: GCC 12 destroys braced temporaries inside a co_await
    // expression twice.
    PendingCommand cmd{std::move(request), std::move(reply_tx)};
    if (!co_await command_tx.send(std::move(cmd)))
        co_return unexpected(std::string("Daemon connection lost"));

    const auto deadline = steady::now() + timings_.command_timeout;
    switch (co_await reply_rx.wait_until(deadline)) {
        case ReplyWait::Ready:
            if (auto value = reply_rx.try_take()) co_return std::move(*value);
            break;
        case ReplyWait::Closed:
            break;
        case ReplyWait::TimedOut:
            co_return unexpected(std::string("Command timed out"));
    }
    co_return unexpected(std::string("Response channel closed"));
}

asio::awaitable<void> VpnClient::set_daemon_connected(bool connected) {
    co_await daemon_connected->set(connected);
    // Emitted after the lock is released, so no holder of the lock waits on the page.
    velto::Json payload = velto::Json::object();
    payload["connected"] = connected;
    payload["timestamp"] = format_rfc3339(std::chrono::system_clock::now());
    try {
        (void)app_handle.emit(DAEMON_CONNECTION_EVENT, payload);
    } catch (const std::exception&) {
        // A failed emission changes nothing: the flag holds the new value.
    }
}

asio::awaitable<bool> VpnClient::daemon_connected_value() {
    co_return co_await daemon_connected->get();
}

// ---- VPN_CLIENT ----

ClientCell VPN_CLIENT;

bool ClientCell::set(std::shared_ptr<VpnClient> client) {
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    value_ = std::move(client);
    state_.store(2, std::memory_order_release);
    return true;
}

std::shared_ptr<VpnClient> ClientCell::get() const {
    if (state_.load(std::memory_order_acquire) != 2) return nullptr;
    return value_;
}

std::shared_ptr<VpnClient> get_client() { return VPN_CLIENT.get(); }

asio::awaitable<void> publish_initial_state(std::shared_ptr<VpnClient> client) {
    co_await client->set_daemon_connected(false);
}

// ---- connection task ----

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// One request with a limit on the whole exchange; expiry is TransportError::Timeout, after
// which the pipe is out of step and the caller drops the connection.
asio::awaitable<Expected<Response, TransportError>> request_within(
    PipeClient& pipe, Request request, std::chrono::milliseconds limit) {
    Message message{std::move(request)};
    co_return co_await pipe.request(std::move(message), limit);
}

Request status_request() { return Request{transport::request::GetStatus{}}; }

const transport::ConnectionStatus* status_of(const Response& r) {
    const auto* ok = std::get_if<transport::response::Success>(&r.value);
    if (!ok || !ok->data) return nullptr;
    const auto* s = std::get_if<transport::response_data::Status>(&ok->data->value);
    return s ? &s->status : nullptr;
}

class Connection {
public:
    Connection(VpnClient& client, CommandReceiver& commands, std::mt19937& rng)
        : client_(client), commands_(commands), rng_(rng), t_(client.timings()) {}

    // One cycle from connect to failure; returns the reason it ended.
    asio::awaitable<std::string> run(const std::string& path) {
        auto opened = co_await PipeClient::connect(path);
        if (!opened) co_return "Failed to connect: " + opened.error().to_string();
        PipeClient pipe = std::move(*opened);
        co_await client_.set_daemon_connected(true);

        // Bounded, unlike a plain request: a daemon that accepts and never answers would
        // otherwise hold the task, the queue and the heartbeat for ever.
        auto sync = co_await request_within(pipe, status_request(), t_.heartbeat_timeout);
        if (sync) {
            if (const auto* status = status_of(*sync))
                emit_quietly(STATUS_SYNC_EVENT, status_to_json(*status));
        } else if (sync.error().kind() == TransportError::Kind::Timeout) {
            co_return "Status sync failed: " + sync.error().to_string();
        }
        // Any other outcome of the sync is dropped; a broken pipe shows at the next request.

        co_return co_await serve(pipe);
    }

private:
    void emit_quietly(const char* event, const velto::Json& payload) {
        try {
            (void)client_.app_handle.emit(event, payload);
        } catch (const std::exception&) {
        }
    }

    asio::awaitable<std::string> serve(PipeClient& pipe) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        const auto start = steady::now();
        auto next_tick = start;  // the first tick falls at once
        auto armed_for = start;  // the timer is set only when the next tick moves
        auto last_activity = start;
        // The timer ends the wait for commands as a command would: one wait, no race.
        const auto wake = commands_.waker();
        std::bernoulli_distribution coin(0.5);

        for (;;) {
            // Which ready event is looked at first is drawn afresh before every wait.
            const bool command_first = coin(rng_);
            const bool tick_due = steady::now() >= next_tick;
            std::optional<PendingCommand> cmd;
            bool tick = false;
            if (command_first) {
                cmd = commands_.try_receive();
                tick = !cmd && tick_due;
            } else if (tick_due) {
                tick = true;
            } else {
                cmd = commands_.try_receive();
            }

            if (cmd) {
                last_activity = steady::now();
                auto r = co_await request_within(pipe, cmd->request.clone(), t_.command_timeout);
                if (r) {
                    deliver_reply(cmd->reply, std::move(*r));
                    continue;
                }
                std::string text = "Command failed: " + r.error().to_string();
                deliver_reply(cmd->reply, unexpected(text));
                co_return text;
            }

            if (tick) {
                const auto taken = steady::now();
                // Missed ticks are skipped: the next one is the first grid point after now.
                const auto periods = (taken - start) / t_.heartbeat_interval;
                next_tick = start + (periods + 1) * t_.heartbeat_interval;
                if (taken < last_activity || taken - last_activity < t_.heartbeat_idle_threshold)
                    continue;
                last_activity = taken;
                auto r = co_await request_within(pipe, status_request(), t_.heartbeat_timeout);
                if (r) continue;  // any reply is proof of life; nothing is emitted
                if (r.error().kind() == TransportError::Kind::Timeout)
                    co_return std::string("Heartbeat timed out");
                co_return "Heartbeat failed: " + r.error().to_string();
            }

            if (armed_for != next_tick) {
                armed_for = next_tick;
                timer.expires_at(next_tick);  // a stale wake-up of the old setting is harmless
                timer.async_wait([wake](const asio::error_code& ec) {
                    if (!ec) wake();
                });
            }
            co_await commands_.wait_ready();
        }
    }

    VpnClient& client_;
    CommandReceiver& commands_;
    std::mt19937& rng_;
    const VpnTimings& t_;
};

}  // namespace

namespace {

asio::awaitable<void> connection_loop(std::shared_ptr<VpnClient> client, CommandReceiver commands) {
    const auto& t = client->timings();
    std::mt19937 rng(std::random_device{}());
    co_await sleep_for(t.first_connect_delay);
    for (;;) {
        const std::string path = t.endpoint ? t.endpoint() : transport::daemon_endpoint();
        std::string reason;
        try {
            Connection conn(*client, commands, rng);
            reason = co_await conn.run(path);
        } catch (const std::exception& e) {
            // The task must outlive anything one connection can throw.
            reason = e.what();
        }
        // The reason reaches neither the page nor a log; the flag and its event tell the page.
        (void)reason;
        co_await client->set_daemon_connected(false);
        co_await sleep_for(t.reconnect_delay);
    }
}

}  // namespace

asio::awaitable<void> connection_task(std::shared_ptr<VpnClient> client, CommandReceiver commands) {
    auto loop = client->executor();
    co_await asio::co_spawn(loop, connection_loop(std::move(client), std::move(commands)),
                            asio::use_awaitable);
}

// ---- timestamp ----

std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> hms{t - day};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                          static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    const long long sub = hms.subseconds().count();
    if (sub != 0) {
        if (sub % 1'000'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03lld", sub / 1'000'000);
        else if (sub % 1'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06lld", sub / 1'000);
        else
            n = std::snprintf(buf, sizeof buf, ".%09lld", sub);
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += "+00:00";
    return out;
}

}  // namespace kalmir::vpn
