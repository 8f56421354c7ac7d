#pragma once
// The daemon client's one-shot reply slot between a waiting command and the connection
// task, and the cross-thread wake-up it is built on.
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kalmir/transport/expected.hpp"
#include "kalmir/transport/protocol.hpp"

namespace kalmir::vpn {

using transport::Response;

// Wakes one coroutine from any thread. At most one wake-up is kept while nobody waits, so a
// waiter must re-check its own condition after every wake: a wake-up may be stale, and one
// that lost a race against a timer is gone. Completions are always posted, never run inside
// notify(), so notify() may be called with the caller's own mutex held.
class Wake {
public:
    explicit Wake(const asio::any_io_executor& ex) : ch_(ex, 1) {}
    void notify() { (void)ch_.try_send(asio::error_code{}, true); }
    // Completes on a wake-up or on cancellation (for instance losing an `||` race).
    asio::awaitable<void> wait() {
        (void)co_await ch_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }

private:
    // The bool carries nothing; a signature of error_code alone does not build with Asio 1.22.
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> ch_;
};

// What a command gets back: the daemon's Response, or an error text of the client side.
using CommandResult = Expected<Response, std::string>;

namespace detail {
struct ReplyState {
    explicit ReplyState(const asio::any_io_executor& ex) : wake(ex) {}
    std::mutex mutex;
    std::optional<CommandResult> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    Wake wake;
};
}  // namespace detail

// The sending end: filled at most once; dropping it unfilled tells the receiver so.
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<detail::ReplyState> s) : s_(std::move(s)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { release(); }

    // False when the receiver is gone (the result is dropped) or the slot was already used.
    bool send(CommandResult result) {
        if (!s_) return false;
        auto s = std::move(s_);
        std::lock_guard lock(s->mutex);
        s->sender_alive = false;
        if (!s->receiver_alive) return false;
        s->value.emplace(std::move(result));
        s->wake.notify();
        return true;
    }
    [[nodiscard]] bool receiver_alive() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mutex);
        return s_->receiver_alive;
    }

private:
    void release() {
        if (!s_) return;
        auto s = std::move(s_);
        std::lock_guard lock(s->mutex);
        s->sender_alive = false;
        s->wake.notify();
    }
    std::shared_ptr<detail::ReplyState> s_;
};

enum class ReplyWait { Ready, Closed, TimedOut };

// The receiving end, held by the waiting command.
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> s) : s_(std::move(s)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) = delete;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        s_->value.reset();
    }

    // The value, when one has been delivered and not yet taken.
    std::optional<CommandResult> try_take() {
        std::lock_guard lock(s_->mutex);
        auto v = std::move(s_->value);
        s_->value.reset();
        return v;
    }

    // Waits until a value is there, the sender is gone without one, or the deadline passes.
    // The slot is looked at before the deadline at every wake-up, so a value present when
    // the deadline passes still counts as Ready. A Ready value is taken with try_take().
    asio::awaitable<ReplyWait> wait_until(std::chrono::steady_clock::time_point deadline) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        // The deadline wakes the waiter as the reply does: one wait, not a race of two
        // operations, each of which would cost the reply a trip through the scheduler.
        timer.async_wait([s = s_](const asio::error_code& ec) {
            if (!ec) s->wake.notify();
        });
        for (;;) {
            {
                std::lock_guard lock(s_->mutex);
                if (s_->value) co_return ReplyWait::Ready;
                if (!s_->sender_alive) co_return ReplyWait::Closed;
            }
            if (std::chrono::steady_clock::now() >= deadline) co_return ReplyWait::TimedOut;
            co_await s_->wake.wait();
        }
    }

private:
    std::shared_ptr<detail::ReplyState> s_;
};

// A new slot whose receiver waits on ex.
inline std::pair<ReplySender, ReplyReceiver> make_reply_slot(const asio::any_io_executor& ex) {
    auto s = std::make_shared<detail::ReplyState>(ex);
    return {ReplySender(s), ReplyReceiver(s)};
}

// Hands result over once. When the command has stopped waiting the result is dropped; the
// caller learns nothing either way.
inline void deliver_reply(ReplySender& reply, CommandResult result) {
    (void)reply.send(std::move(result));
}

}  // namespace kalmir::vpn
