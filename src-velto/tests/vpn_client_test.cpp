/*
 * These tests cover the client side of the daemon link. VpnClient::create returns a client and the
 * receiving end of its command queue. send_command puts a request and its reply slot in that
 * queue, then waits for a reply, a timeout or the loss of either end, while a FakeConsumer on the
 * receiving end plays the daemon. Each connection report becomes an event that the RecordingCore
 * keeps, and a command's timeout starts only once it holds a place in the bounded queue.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "vpn_test_support.hpp"

namespace {

using namespace vpn_test;
using namespace kalmir::vpn;
using std::chrono::sys_days;

// Members are built in order, the two-thread runtime before the core that uses it, and are
// destroyed in reverse, so the runtime outlives the client and the receiver.
struct ClientFixture : ::testing::Test {
    velto::Runtime rt{2};
    std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>(rt);
    std::shared_ptr<VpnClient> client;
    // The receiver is optional so that make() can replace it when a test rebuilds the client with
    // other timings.
    std::optional<CommandReceiver> rx;

    void make(VpnTimings t = {}) {
        auto [c, r] = VpnClient::create(velto::AppHandle(core), std::move(t));
        client = c;
        rx.emplace(std::move(r));
    }
    void SetUp() override { make(); }
};

// The fraction gets 3, 6 or 9 digits, the fewest that hold it exactly: 120ms gives ".120", 5us
// ".000005", 5ns ".000000005", and a whole second gets none.
TEST(Timestamp, Rfc3339WithShortestExactFraction) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 12 / 15} + 8h + 5min + 3s;
    const std::pair<sys_time<nanoseconds>, const char*> cases[] = {
        {base, "2026-12-15T08:05:03+00:00"},
        {base + 5ms, "2026-12-15T08:05:03.005+00:00"},
        {base + 5us, "2026-12-15T08:05:03.000005+00:00"},
        {base + 5ns, "2026-12-15T08:05:03.000000005+00:00"},
        {base + 120ms, "2026-12-15T08:05:03.120+00:00"},
        {base + 999999999ns, "2026-12-15T08:05:03.999999999+00:00"},
        {sys_days{year{1970} / 1 / 1}, "1970-01-01T00:00:00+00:00"},
        {sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59+00:00"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(format_rfc3339(t), text);
}

TEST_F(ClientFixture, EveryReportEmitsOneEvent) {
    // A repeated value still emits an event, so three reports give three events.
    run(rt, client->set_daemon_connected(false));
    run(rt, client->set_daemon_connected(false));
    run(rt, client->set_daemon_connected(true));
    EXPECT_TRUE(run(rt, client->daemon_connected_value()));

    auto events = core->events();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(connection_reports(events), (std::vector<bool>{false, false, true}));
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "vpn-daemon-connection");
        ASSERT_EQ(e.payload.size(), 2U);
        EXPECT_EQ(e.payload.begin().key(),
                  "connected");  // key order matters to nobody but is fixed
        EXPECT_TRUE(std::regex_match(e.payload["timestamp"].get<std::string>(), rfc3339))
            << e.payload.dump();
    }
}

TEST_F(ClientFixture, InitialStateReportsFalseOnce) {
    run(rt, client->set_daemon_connected(true));
    // Publishing the initial state reports false and sets the value to false, even after true was
    // reported.
    run(rt, publish_initial_state(client));
    EXPECT_EQ(connection_reports(core->events()), (std::vector<bool>{true, false}));
    EXPECT_FALSE(run(rt, client->daemon_connected_value()));
}

TEST_F(ClientFixture, RepliesComeBackUnchanged) {
    FakeConsumer daemon(
        rt, std::move(*rx), [](const tr::Request& r) -> std::optional<CommandResult> {
            if (std::holds_alternative<tr::request::Connect>(r.value))
                return daemon_error("no configuration set");
            if (std::holds_alternative<tr::request::Disconnect>(r.value))
                return kalmir::unexpected(std::string("Command failed: Connection lost"));
            return ok();
        });
    // The daemon's error reply is a Response, not an error text.
    auto connect = run(rt, client->send_command(tr::Request{tr::request::Connect{}}));
    ASSERT_TRUE(connect);
    EXPECT_EQ(*connect, daemon_error("no configuration set"));

    auto disconnect = run(rt, client->send_command(tr::Request{tr::request::Disconnect{}}));
    // An error from the transport comes back as the call's error text, unchanged.
    ASSERT_FALSE(disconnect);
    EXPECT_EQ(disconnect.error(), "Command failed: Connection lost");

    auto status = run(rt, client->send_command(tr::Request{tr::request::GetStatus{}}));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ok());
}

TEST_F(ClientFixture, DroppedSlotAndLostQueue) {
    {
        // Returning nullopt drops the reply slot unanswered, and the sender sees that as a closed
        // response channel.
        FakeConsumer daemon(rt, std::move(*rx), [](const tr::Request&) { return std::nullopt; });
        auto r = run(rt, client->send_command(tr::Request{tr::request::Connect{}}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Response channel closed");
    }
    // The consumer (and with it the receiving end) is gone once its loop has noticed.
    std::this_thread::sleep_for(300ms);
    auto r = run(rt, client->send_command(tr::Request{tr::request::Connect{}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Daemon connection lost");
}

TEST_F(ClientFixture, TimeoutLeavesTheCommandQueued) {
    VpnTimings t;
    t.command_timeout = 300ms;
    make(t);
    // Nothing reads rx here, so the command stays queued until the 300 ms timeout.
    auto r = run(rt, client->send_command(tr::Request{tr::request::GetLogs{9}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command timed out");
    // Still there for the connection task to send; its reply then goes nowhere.
    auto cmd = rx->try_receive();
    ASSERT_TRUE(cmd);
    EXPECT_EQ(std::get<tr::request::GetLogs>(cmd->request.value).count, 9U);
    EXPECT_FALSE(cmd->reply.receiver_alive());
    kalmir::vpn::deliver_reply(cmd->reply, ok());
}

TEST_F(ClientFixture, TimeoutCountsFromHavingAPlace) {
    VpnTimings t;
    t.command_timeout = 400ms;
    make(t);
    std::vector<std::future<CommandResult>> queued;
    // These commands fill every place in the queue; nothing receives them, so each one times out
    // 400 ms after it enters.
    for (std::uint32_t i = 0; i < COMMAND_QUEUE_CAPACITY; ++i)
        queued.push_back(asio::co_spawn(rt.executor(),
                                        client->send_command(tr::Request{tr::request::GetLogs{i}}),
                                        asio::use_future));
    // The pause lets all of them enter first, so the extra command has to wait for a place.
    std::this_thread::sleep_for(100ms);  // let them take their places first
    auto extra =
        asio::co_spawn(rt.executor(), client->send_command(tr::Request{tr::request::GetLogs{99}}),
                       asio::use_future);

    // Well past its timeout the extra command still waits for a place, while the others time out.
    for (auto& f : queued) EXPECT_EQ(f.get().error(), "Command timed out");
    EXPECT_EQ(extra.wait_for(800ms), std::future_status::timeout);

    const auto freed = std::chrono::steady_clock::now();
    auto first = rx->try_receive();
    ASSERT_TRUE(first);
    // One of the 32 (they were spawned on several threads, so in no fixed order among them).
    EXPECT_LT(std::get<tr::request::GetLogs>(first->request.value).count, COMMAND_QUEUE_CAPACITY);
    EXPECT_EQ(extra.get().error(), "Command timed out");
    // Taking one command out frees a place, and the extra command enters and times out 400 ms
    // later, checked with 50 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - freed, 350ms);
    // It went in last, in order.
    std::optional<PendingCommand> last;
    while (auto c = rx->try_receive()) last = std::move(c);
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<tr::request::GetLogs>(last->request.value).count, 99U);
}

TEST(ClientCellTest, SetOnceNeverCleared) {
    velto::Runtime rt(1);
    EXPECT_EQ(get_client(), nullptr);  // nothing in this program stores a client

    ClientCell cell;
    EXPECT_EQ(cell.get(), nullptr);
    auto a = VpnClient::create(velto::AppHandle{}).first;
    auto b = VpnClient::create(velto::AppHandle{}).first;
    // Only the first set() succeeds; the second returns false and leaves the stored client as it
    // was.
    EXPECT_TRUE(cell.set(a));
    EXPECT_FALSE(cell.set(b));
    EXPECT_EQ(cell.get(), a);
    EXPECT_EQ(cell.get(), a);
}

}  // namespace
