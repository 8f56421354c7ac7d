#pragma once
// The async building blocks of the daemon client: a reader-writer lock whose waiters park
// their coroutine instead of a thread, and the bounded command queue.
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vpn_reply.hpp"

namespace kalmir::vpn {

// First come, first served: a waiting writer keeps later readers out, so writes are never
// starved by a stream of readers.
class AsyncRwLock {
public:
    class ReadGuard;
    class WriteGuard;

    asio::awaitable<ReadGuard> read();
    asio::awaitable<WriteGuard> write();

    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (lock_) lock_->release_read();
        }

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(AsyncRwLock* l) : lock_(l) {}
        AsyncRwLock* lock_;
    };
    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (lock_) lock_->release_write();
        }

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(AsyncRwLock* l) : lock_(l) {}
        AsyncRwLock* lock_;
    };

private:
    struct Waiter {
        bool writer = false;
        bool granted = false;
        std::shared_ptr<Wake> wake;
    };
    asio::awaitable<void> acquire(bool writer);
    void release_read();
    void release_write();
    void grant_locked();

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A value behind an AsyncRwLock.
template <typename T>
class AsyncRwCell {
public:
    explicit AsyncRwCell(T value) : value_(std::move(value)) {}
    asio::awaitable<T> get() {
        auto guard = co_await lock_.read();
        T copy = value_;
        co_return copy;
    }
    asio::awaitable<void> set(T value) {
        auto guard = co_await lock_.write();
        value_ = std::move(value);
    }

private:
    AsyncRwLock lock_;
    T value_;
};

// One item of the command queue: the request and where its reply goes.
struct PendingCommand {
    transport::Request request;
    ReplySender reply;
};

namespace detail {
struct QueueState;
}

// The sending end. Copies share the queue; the queue closes for the receiver when the last
// sending end is gone.
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<detail::QueueState> s);
    CommandSender(const CommandSender&);
    CommandSender& operator=(const CommandSender&) = delete;
    ~CommandSender();

    // Waits, without limit, for a place and puts cmd there. False when the receiving end is
    // gone, before or during the wait; cmd is then dropped.
    asio::awaitable<bool> send(PendingCommand cmd);

private:
    std::shared_ptr<detail::QueueState> s_;
};

// The receiving end, owned by the connection task alone.
class CommandReceiver {
public:
    explicit CommandReceiver(std::shared_ptr<detail::QueueState> s);
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) = delete;
    CommandReceiver(const CommandReceiver&) = delete;
    ~CommandReceiver();

    [[nodiscard]] bool ready() const;
    // The oldest queued command, if any; frees its place for the first waiting sender.
    std::optional<PendingCommand> try_receive();
    // Completes when a command may be ready (re-check with try_receive), or on cancellation.
    // Never completes for a closed, empty queue.
    asio::awaitable<void> wait_ready();
    // Something that ends a wait_ready as a new command would, from any thread; a call with
    // nobody waiting ends the next wait at once. Safe to keep after the receiver is gone.
    [[nodiscard]] std::function<void()> waker() const;
    [[nodiscard]] std::size_t size() const;

private:
    std::shared_ptr<detail::QueueState> s_;
};

// A bounded first-in first-out queue with capacity places.
std::pair<CommandSender, CommandReceiver> make_command_queue(std::size_t capacity);

}  // namespace kalmir::vpn
