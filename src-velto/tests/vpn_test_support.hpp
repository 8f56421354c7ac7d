/*
 * run blocks the calling thread on a future until a coroutine on the runtime finishes.
 * RecordingCore appends every emission under a mutex and wakes any thread waiting on its
 * condition. Call keeps its answer in shared state that the resolver fills in, so a test can block
 * on it with a limit. FakeConsumer runs a coroutine that drains the command queue, records each
 * request, and replies from its script.
 */
#pragma once
// Shared pieces of the daemon-client tests: a runtime, a recording shell core, answered
// calls, and a stand-in for the connection task that answers from a script.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto/app_handle.hpp"
#include "velto/invoke.hpp"
#include "velto/runtime.hpp"
#include "vpn_client.hpp"

namespace vpn_test {

using namespace std::chrono_literals;
namespace tr = kalmir::transport;

// Runs aw on rt and waits for its result.
template <typename T>
T run(velto::Runtime& rt, asio::awaitable<T> aw) {
    // get() rethrows any exception the coroutine ended with.
    return asio::co_spawn(rt.executor(), std::move(aw), asio::use_future).get();
}
inline void run(velto::Runtime& rt, asio::awaitable<void> aw) {
    asio::co_spawn(rt.executor(), std::move(aw), asio::use_future).get();
}

struct Event {
    std::string name;
    velto::Json payload;
    std::chrono::steady_clock::time_point at;
};

// Records every emission; the executor is the test's runtime.
class RecordingCore : public velto::AppCore {
public:
    explicit RecordingCore(velto::Runtime& rt) : rt_(rt) {}

    bool emit(std::string_view event, const velto::Json& payload) override {
        std::lock_guard lock(m_);
        // The time is taken when the event is recorded, so tests can measure the gaps between
        // events.
        events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
        // This wakes any wait_for call so it re-checks its predicate.
        cv_.notify_all();
        return true;
    }
    bool emit_to(std::string_view, std::string_view event, const velto::Json& payload) override {
        // The target is ignored, so a targeted emission is recorded like a broadcast.
        return emit(event, payload);
    }
    asio::any_io_executor executor() override { return rt_.executor(); }
    // fn runs at once on the calling thread.
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    void exit(int) override {}

    std::vector<Event> events() const {
        std::lock_guard lock(m_);
        // A copy is returned so callers can read it without holding the lock.
        return events_;
    }
    std::vector<Event> events_named(const std::string& name) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Waits until pred holds for the events so far; false after limit.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds limit = 20s) const {
        std::unique_lock lock(m_);
        // pred runs while m_ is held, so it must not call events(), which would lock the same
        // mutex again.
        return cv_.wait_for(lock, limit, [&] { return pred(events_); });
    }

private:
    velto::Runtime& rt_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// The connection flags reported so far, in order.
inline std::vector<bool> connection_reports(const std::vector<Event>& events) {
    std::vector<bool> out;
    for (const auto& e : events)
        if (e.name == kalmir::vpn::DAEMON_CONNECTION_EVENT)
            out.push_back(e.payload["connected"].get<bool>());
    return out;
}

// A call whose answer can be waited for.
struct Call {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::pair<bool, velto::Json>> answer;
        int answers = 0;
    };
    // The resolver holds its own reference to the state, so the answer can be stored even after
    // this Call has been moved from.
    std::shared_ptr<State> state = std::make_shared<State>();
    velto::Invoke invoke;

    Call(std::string command, velto::InvokeBody body)
        : invoke{std::move(command), std::move(body), make_resolver(state), "main"} {}

    static velto::InvokeResolver make_resolver(std::shared_ptr<State> s) {
        return velto::InvokeResolver([s](bool ok, velto::Json v) {
            std::lock_guard lock(s->m);
            // A later answer replaces the earlier one; answers counts how many arrived, so a test
            // can detect more than one resolution.
            s->answer.emplace(ok, std::move(v));
            ++s->answers;
            s->cv.notify_all();
        });
    }
    // The answer, waiting up to limit; none when it did not come.
    std::optional<std::pair<bool, velto::Json>> wait(std::chrono::milliseconds limit = 20s) const {
        std::unique_lock lock(state->m);
        // On timeout this returns whatever is there, which is nullopt if no answer came.
        state->cv.wait_for(lock, limit, [&] { return state->answer.has_value(); });
        return state->answer;
    }
    [[nodiscard]] bool answered() const {
        std::lock_guard lock(state->m);
        return state->answer.has_value();
    }
};

inline velto::Json no_args() { return velto::Json::object(); }

// Stands in for the connection task: takes commands in order and answers each with
// script(request); none leaves the reply slot to be dropped unanswered.
class FakeConsumer {
public:
    using Script = std::function<std::optional<kalmir::vpn::CommandResult>(const tr::Request&)>;

    FakeConsumer(velto::Runtime& rt, kalmir::vpn::CommandReceiver rx, Script script)
        : state_(std::make_shared<State>(std::move(rx), std::move(script))) {
        // The loop holds its own reference to the state, so the state lives on after this object
        // is destroyed, until the loop sees stop.
        asio::co_spawn(rt.executor(), loop(state_), asio::detached);
    }
    // The destructor only sets the flag; the loop notices it within one 50 ms timer period.
    ~FakeConsumer() { state_->stop = true; }

    std::vector<tr::Request> received() const {
        std::lock_guard lock(state_->m);
        return state_->seen;
    }

private:
    struct State {
        State(kalmir::vpn::CommandReceiver r, Script s) : rx(std::move(r)), script(std::move(s)) {}
        kalmir::vpn::CommandReceiver rx;
        Script script;
        std::atomic<bool> stop{false};
        mutable std::mutex m;
        std::vector<tr::Request> seen;
    };
    static asio::awaitable<void> loop(std::shared_ptr<State> s) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!s->stop) {
            // While commands are queued, they are taken one after another without waiting.
            if (auto cmd = s->rx.try_receive()) {
                {
                    std::lock_guard lock(s->m);
                    s->seen.push_back(cmd->request);
                }
                if (auto r = s->script(cmd->request))
                    kalmir::vpn::deliver_reply(cmd->reply, std::move(*r));
                continue;
            }
            timer.expires_after(50ms);  // re-checks stop now and then
            (void)co_await (s->rx.wait_ready() ||
                            timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        }
    }
    std::shared_ptr<State> state_;
};

// A success response, with data only when some is given.
inline tr::Response ok(std::optional<tr::ResponseData> data = std::nullopt) {
    return tr::Response{tr::response::Success{std::move(data)}};
}
// A daemon-side error response that carries the given text.
inline tr::Response daemon_error(std::string text) {
    return tr::Response{tr::response::Error{std::move(text)}};
}

}  // namespace vpn_test
