/*
 * Tests the asynchronous pieces between callers and the connection task: a bounded
 * first-in-first-out command queue, a reader-writer lock that lets a waiting writer go ahead of
 * later readers, and a one-shot reply slot. Each test builds a runtime and drives coroutines on
 * it, either through run or through co_spawn with a future. A short future wait that times out
 * shows that a coroutine is still blocked. Sleeps give spawned coroutines time to reach their
 * waiting point, and the ordering checks rely on those pauses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vpn_sync.hpp"
#include "vpn_test_support.hpp"

namespace {

using namespace vpn_test;
using namespace kalmir::vpn;
using kalmir::vpn::ReplyWait;

// The GetLogs count tags each command, so count_of can tell queued commands apart; the reply
// sender is empty by default.
kalmir::vpn::PendingCommand command(std::uint32_t n, kalmir::vpn::ReplySender reply = {}) {
    return {tr::Request{tr::request::GetLogs{n}}, std::move(reply)};
}
std::uint32_t count_of(const tr::Request& r) {
    return std::get<tr::request::GetLogs>(r.value).count;
}

// Polls cond for up to limit.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    // After the deadline, cond() is checked once more, so a condition met during the last sleep
    // still counts.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

TEST(CommandQueue, FirstInFirstOutAndWaitsForAPlace) {
    velto::Runtime rt(2);
    // Capacity is two places.
    auto [tx, rx] = make_command_queue(2);
    EXPECT_TRUE(run(rt, tx.send(command(1))));
    EXPECT_TRUE(run(rt, tx.send(command(2))));

    // The third waits for a place, then takes the last one.
    auto third = asio::co_spawn(rt.executor(), tx.send(command(3)), asio::use_future);
    // The third send stays blocked while both places are taken; a 200 ms timeout shows that it is
    // waiting.
    EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(rx.size(), 2U);

    auto first = rx.try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(count_of(first->request), 1U);
    // Taking one command frees a place, so the third send completes with true, and the order stays
    // 1, 2, 3.
    EXPECT_TRUE(third.get());
    EXPECT_EQ(count_of(rx.try_receive()->request), 2U);
    EXPECT_EQ(count_of(rx.try_receive()->request), 3U);
    EXPECT_FALSE(rx.try_receive());
}

TEST(CommandQueue, ReceiverGoneLosesWaitingSendersAndClosesQueuedReplies) {
    velto::Runtime rt(2);
    auto ex = rt.executor();
    // This slot travels with command 1, so its fate can be observed after the receiver is dropped.
    auto [queued_tx, queued_rx] = kalmir::vpn::make_reply_slot(ex);
    // The sender lives in an optional outside the block so it outlives the receiver created
    // inside.
    std::optional<CommandSender> tx;
    std::future<bool> waiting;
    {
        auto [t, rx] = make_command_queue(1);
        tx.emplace(t);
        EXPECT_TRUE(run(rt, tx->send(command(1, std::move(queued_tx)))));
        waiting = asio::co_spawn(ex, tx->send(command(2)), asio::use_future);
        EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    }  // the receiving end goes away
    // The send that was waiting for a place resolves false once the receiver is gone.
    EXPECT_FALSE(waiting.get());
    // Later sends fail at once instead of waiting.
    EXPECT_FALSE(run(rt, tx->send(command(3))));
    // The command that had a place is dropped with its slot unanswered.
    EXPECT_EQ(run(rt, queued_rx.wait_until(std::chrono::steady_clock::now() + 5s)),
              ReplyWait::Closed);
}

TEST(CommandQueue, WaitReadyWakesOnSend) {
    velto::Runtime rt(2);
    auto [tx, rx] = make_command_queue(4);
    // wait_ready suspends while the queue is empty and resumes when a command arrives.
    auto woke = asio::co_spawn(rt.executor(), rx.wait_ready(), asio::use_future);
    EXPECT_EQ(woke.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(run(rt, tx.send(command(7))));
    EXPECT_EQ(woke.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(rx.ready());
}

TEST(AsyncRwLock, WriterExcludesReadersAndIsNotStarved) {
    // Three threads let the reader, the writer and the late reader make progress at the same time.
    velto::Runtime rt(3);
    AsyncRwLock lock;
    std::atomic<int> step{0};
    std::atomic<bool> release_reader{false};
    std::atomic<int> order_writer{-1}, order_late_reader{-1};
    std::atomic<int> counter{0};

    // A reader holds the lock until told to let go.
    auto reader = asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
            auto g = co_await lock.read();
            step = 1;
            asio::steady_timer t(co_await asio::this_coro::executor);
            while (!release_reader) {
                t.expires_after(5ms);
                co_await t.async_wait(asio::use_awaitable);
            }
        },
        asio::use_future);
    // The writer is started only once the first reader holds the lock.
    ASSERT_TRUE(eventually([&] { return step == 1; }));

    auto writer = asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
            auto g = co_await lock.write();
            // counter records the order in which the lock was granted: the writer should get 0 and
            // the late reader 1.
            order_writer = counter++;
        },
        asio::use_future);
    // This pause lets the writer queue before the late reader arrives.
    std::this_thread::sleep_for(50ms);
    // A reader arriving after the waiting writer queues behind it.
    auto late = asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
            auto g = co_await lock.read();
            order_late_reader = counter++;
        },
        asio::use_future);
    std::this_thread::sleep_for(50ms);
    // Neither may proceed while the first reader still holds the lock.
    EXPECT_EQ(order_writer, -1);
    EXPECT_EQ(order_late_reader, -1);

    release_reader = true;
    reader.get();
    writer.get();
    late.get();
    EXPECT_EQ(order_writer, 0);
    EXPECT_EQ(order_late_reader, 1);
}

TEST(AsyncRwLock, ReadersShare) {
    velto::Runtime rt(2);
    AsyncRwCell<bool> cell(false);
    // The cell is set, and its value is read back at the end.
    run(rt, cell.set(true));
    auto both = [&]() -> asio::awaitable<bool> {
        AsyncRwLock lock;
        // One coroutine takes two read guards in a row, which only completes if readers share the
        // lock.
        auto a = co_await lock.read();
        auto b = co_await lock.read();  // would never return if readers excluded each other
        co_return true;
    };
    EXPECT_TRUE(run(rt, both()));
    EXPECT_TRUE(run(rt, cell.get()));
}

TEST(ReplySlot, Outcomes) {
    velto::Runtime rt(2);
    auto ex = rt.executor();
    // Each call computes its deadline fresh, five seconds ahead.
    const auto soon = [] { return std::chrono::steady_clock::now() + 5s; };

    {  // a value
        auto [tx, rx] = kalmir::vpn::make_reply_slot(ex);
        kalmir::vpn::deliver_reply(tx, ok());
        EXPECT_EQ(run(rt, rx.wait_until(soon())), ReplyWait::Ready);
        // try_take gives the delivered result, and its value is the Response that was sent.
        EXPECT_EQ(rx.try_take()->value(), ok());
    }
    {  // an error text travels as the value
        auto [tx, rx] = kalmir::vpn::make_reply_slot(ex);
        kalmir::vpn::deliver_reply(
            tx, kalmir::unexpected(std::string("Command failed: Connection lost")));
        EXPECT_EQ(run(rt, rx.wait_until(soon())), ReplyWait::Ready);
        EXPECT_EQ(rx.try_take()->error(), "Command failed: Connection lost");
    }
    {  // the sender dropped without a value
        auto [tx, rx] = kalmir::vpn::make_reply_slot(ex);
        { auto gone = std::move(tx); }
        EXPECT_EQ(run(rt, rx.wait_until(soon())), ReplyWait::Closed);
    }
    {  // nothing before the deadline
        auto [tx, rx] = kalmir::vpn::make_reply_slot(ex);
        EXPECT_EQ(run(rt, rx.wait_until(std::chrono::steady_clock::now() + 50ms)),
                  ReplyWait::TimedOut);
        // A timeout does not close the slot: the sender still sees the receiver alive.
        EXPECT_TRUE(tx.receiver_alive());
    }
    {  // a value present when the deadline has passed is still taken
        auto [tx, rx] = kalmir::vpn::make_reply_slot(ex);
        kalmir::vpn::deliver_reply(tx, ok());
        // The deadline has already passed, but a value that is already there still wins.
        EXPECT_EQ(run(rt, rx.wait_until(std::chrono::steady_clock::now() - 1s)), ReplyWait::Ready);
    }
    {  // a value delivered while waiting wakes the waiter
        auto [tx, rx] = kalmir::vpn::make_reply_slot(ex);
        auto w = asio::co_spawn(ex, rx.wait_until(soon()), asio::use_future);
        std::this_thread::sleep_for(50ms);
        kalmir::vpn::deliver_reply(tx, ok());
        EXPECT_EQ(w.get(), ReplyWait::Ready);
    }
    {  // the receiver gone: the hand-over fails quietly
        std::optional<kalmir::vpn::ReplySender> tx;
        {
            auto [t, rx] = kalmir::vpn::make_reply_slot(ex);
            tx.emplace(std::move(t));
        }
        EXPECT_FALSE(tx->receiver_alive());
        // Sending to a vanished receiver returns false instead of failing loudly.
        EXPECT_FALSE(tx->send(ok()));
    }
}

}  // namespace
