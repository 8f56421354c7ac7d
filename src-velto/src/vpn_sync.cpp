/*
 * Implements a first-come-first-served reader-writer lock for coroutines and a bounded FIFO
 * command queue with many senders, both built on a std::mutex and Wake objects. A coroutine that
 * cannot go ahead at once appends a shared waiter record to a deque kept in arrival order and
 * parks on that record's own Wake. The releasing side sets the record's flags under the mutex and
 * notifies: release_read or release_write for the lock, and try_receive or the receiver's
 * destructor for the queue. Each waiter loops, re-reading its flags under the mutex, because a
 * wake may not mean its turn has come. The receiver has a single shared Wake, made at its first
 * wait_ready; woken_early records a waker call made before that Wake exists.
 */
#include "vpn_sync.hpp"

#include <vector>

namespace kalmir::vpn {

// ---- AsyncRwLock ----

asio::awaitable<void> AsyncRwLock::acquire(bool writer) {
    // The executor is read before locking, because a waiter's Wake must post its completion to
    // this coroutine's executor.
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> me;
    {
        std::lock_guard lock(mutex_);
        // The fast path is taken only when nobody is queued. For example, with readers_ == 2 and a
        // writer waiting, a new reader queues behind the writer even though it could share.
        if (waiters_.empty() && !writer_ && (!writer || readers_ == 0)) {
            if (writer)
                writer_ = true;
            else
                ++readers_;
            co_return;
        }
        // The record is shared because grant_locked pops it from waiters_ while this coroutine may
        // still have to read granted.
        me = std::make_shared<Waiter>();
        me->writer = writer;
        me->wake = std::make_shared<Wake>(ex);
        waiters_.push_back(me);
    }
    // wait() also completes on cancellation, so granted is re-read under mutex_ and the coroutine
    // parks again when it is unset; the guard ends with each iteration, so the mutex is never held
    // across a suspension.
    for (;;) {
        co_await me->wake->wait();
        std::lock_guard lock(mutex_);
        // grant_locked has already counted this waiter in readers_ or writer_, so nothing is left
        // to update.
        if (me->granted) co_return;
    }
}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    co_await acquire(false);
    co_return ReadGuard(this);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    co_await acquire(true);
    co_return WriteGuard(this);
}

void AsyncRwLock::release_read() {
    std::lock_guard lock(mutex_);
    --readers_;
    grant_locked();
}

void AsyncRwLock::release_write() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    grant_locked();
}

// Hands the lock to the next waiters in arrival order: one writer, or a run of readers.
void AsyncRwLock::grant_locked() {
    // Setting writer_ ends the loop, so a pass grants at most one writer. Example: after a write
    // release with waiters [R, R, W, R], both Rs get in (readers_ = 2), W waits at the front, and
    // the last R stays behind it.
    while (!waiters_.empty() && !writer_) {
        auto& next = waiters_.front();
        if (next->writer) {
            // W stays at the front; the release_read that brings readers_ to 0 calls this again
            // and grants it.
            if (readers_ != 0) return;
            writer_ = true;
        } else {
            ++readers_;
        }
        next->granted = true;
        next->wake->notify();
        waiters_.pop_front();
    }
}

// ---- command queue ----

namespace detail {

struct SendWaiter {
    std::optional<PendingCommand> cmd;
    bool placed = false;
    bool lost = false;
    std::shared_ptr<Wake> wake;
};

struct QueueState {
    explicit QueueState(std::size_t cap) : capacity(cap) {}
    mutable std::mutex mutex;
    const std::size_t capacity;
    std::deque<PendingCommand> items;
    std::deque<std::shared_ptr<SendWaiter>> senders;  // waiting for a place, in arrival order
    // Counted up by each CommandSender constructor and down by its destructor.
    std::size_t sender_ends = 0;
    bool receiver_alive = true;
    std::shared_ptr<Wake> receiver_wake;  // made at the receiver's first wait
    bool woken_early = false;             // a waker call before that wait

    void notify_receiver_locked() const {
        if (receiver_wake) receiver_wake->notify();
    }
};

}  // namespace detail

std::pair<CommandSender, CommandReceiver> make_command_queue(std::size_t capacity) {
    // Zero is raised to one: with no places, items stays empty, so try_receive never frees one and
    // every send waits forever.
    auto s = std::make_shared<detail::QueueState>(capacity == 0 ? 1 : capacity);
    return {CommandSender(s), CommandReceiver(s)};
}

CommandSender::CommandSender(std::shared_ptr<detail::QueueState> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->sender_ends;
}

CommandSender::CommandSender(const CommandSender& o) : s_(o.s_) {
    std::lock_guard lock(s_->mutex);
    ++s_->sender_ends;
}

CommandSender::~CommandSender() {
    std::lock_guard lock(s_->mutex);
    --s_->sender_ends;
}

asio::awaitable<bool> CommandSender::send(PendingCommand cmd) {
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<detail::SendWaiter> me;
    {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver_alive) co_return false;
        // Requiring an empty senders deque stops a newcomer from overtaking senders that are
        // already waiting, even when a place is free.
        if (s_->senders.empty() && s_->items.size() < s_->capacity) {
            s_->items.push_back(std::move(cmd));
            s_->notify_receiver_locked();
            co_return true;
        }
        me = std::make_shared<detail::SendWaiter>();
        me->cmd.emplace(std::move(cmd));
        me->wake = std::make_shared<Wake>(ex);
        s_->senders.push_back(me);
    }
    for (;;) {
        co_await me->wake->wait();
        std::lock_guard lock(s_->mutex);
        if (me->placed) co_return true;
        if (me->lost) co_return false;
    }
}

CommandReceiver::CommandReceiver(std::shared_ptr<detail::QueueState> s) : s_(std::move(s)) {}

CommandReceiver::~CommandReceiver() {
    if (!s_) return;
    // Dropped outside the lock: dropping a command closes its reply slot.
    std::deque<PendingCommand> items;
    std::vector<std::optional<PendingCommand>> waiting;
    {
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        items.swap(s_->items);
        for (auto& w : s_->senders) {
            // lost makes the parked send return false; its command is moved out so that it is
            // destroyed after the lock is released.
            w->lost = true;
            waiting.push_back(std::move(w->cmd));
            w->wake->notify();
        }
        s_->senders.clear();
    }
}

bool CommandReceiver::ready() const {
    std::lock_guard lock(s_->mutex);
    return !s_->items.empty();
}

std::size_t CommandReceiver::size() const {
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
}

std::optional<PendingCommand> CommandReceiver::try_receive() {
    std::lock_guard lock(s_->mutex);
    if (s_->items.empty()) return std::nullopt;
    PendingCommand cmd = std::move(s_->items.front());
    s_->items.pop_front();
    // The freed place goes straight to the oldest waiting sender inside the same lock. Example:
    // capacity 2, items [A, B], C waiting: A is returned, items becomes [B, C], and C's send
    // returns true.
    if (!s_->senders.empty()) {
        auto w = std::move(s_->senders.front());
        s_->senders.pop_front();
        s_->items.push_back(std::move(*w->cmd));
        w->cmd.reset();
        w->placed = true;
        w->wake->notify();
    }
    return cmd;
}

asio::awaitable<void> CommandReceiver::wait_ready() {
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Wake> wake;
    {
        std::lock_guard lock(s_->mutex);
        // std::exchange consumes a single early wake, so the next wait parks again.
        if (!s_->items.empty() || std::exchange(s_->woken_early, false)) co_return;
        if (!s_->receiver_wake) s_->receiver_wake = std::make_shared<Wake>(ex);
        wake = s_->receiver_wake;
    }
    // The Wake keeps one pending wake-up, so a notify that comes between unlocking and waiting is
    // not lost.
    co_await wake->wait();
}

std::function<void()> CommandReceiver::waker() const {
    // The closure owns a reference to the state, so it can run on any thread after the receiver is
    // destroyed.
    return [s = s_] {
        std::lock_guard lock(s->mutex);
        if (s->receiver_wake)
            s->receiver_wake->notify();
        else
            s->woken_early = true;
    };
}

}  // namespace kalmir::vpn
