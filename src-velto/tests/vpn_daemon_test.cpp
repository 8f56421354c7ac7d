// The daemon client against kalmird-sim over a real socket, and against a scripted daemon
// for replies the sim never gives. Timings are shortened wherever they are not what a test
// looks at; every bound on time is generous.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>
#include <csignal>
#include <thread>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/codec.hpp"
#include "sim_harness.hpp"
#include "vpn_commands.hpp"
#include "vpn_test_support.hpp"

namespace {

using namespace vpn_test;
using namespace kalmir::vpn;
using velto::Json;
using steady = std::chrono::steady_clock;

const std::string KEY = std::string(43, 'A') + "=";  // a Base64 key of 32 bytes

Json config_for(std::uint16_t port) {
    return Json{{"config", Json{{"private_key", KEY},
                                {"public_key", KEY},
                                {"preshared_key", ""},
                                {"endpoint", "10.9.0.1:" + std::to_string(port)},
                                {"addresses", Json::array({"10.8.0.2/32"})},
                                {"allowed_ips", Json::array({"0.0.0.0/0"})},
                                {"dns", Json::array({"10.8.0.1"})},
                                {"mtu", 1420},
                                {"keepalive", 25}}}};
}

// Keeps every default except the reconnect delay, so a test that loses the daemon sees the next
// attempt soon; the default command limit stays, and the queued-command test measures it.
VpnTimings quick() {
    VpnTimings t;
    t.reconnect_delay = 200ms;
    return t;
}

// Each test owns a three-thread runtime, a RecordingCore that keeps every emitted event with its
// time, and the client under test; handler is the program's invoke dispatcher bound to that
// client, so tests drive the client as the app does.
struct DaemonFixture : ::testing::Test {
    velto::Runtime rt{3};
    std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>(rt);
    std::shared_ptr<VpnClient> client;
    velto::InvokeHandler handler;

    // Hands the receiver half to connection_task, which owns the socket side, with
    // publish_initial_state running beside it. A second call replaces client and handler while the
    // earlier tasks keep their own socket, which the transport-fault test relies on when it also
    // replaces core.
    void start_client(VpnTimings t = {}) {
        auto [c, rx] = VpnClient::create(velto::AppHandle(core), std::move(t));
        client = c;
        handler = make_invoke_handler([c = c] { return c; });
        rt.spawn(publish_initial_state(c));
        rt.spawn(connection_task(c, std::move(rx)));
    }

    // Starts the client and waits for its first connection and status sync.
    [[nodiscard]] bool start_connected(VpnTimings t) {
        start_client(std::move(t));
        // Both waits use the fixture's 30 s default limit; the sync is counted only after the true
        // report has been seen.
        return wait_reports(0, {false, true}) && wait_syncs(1);
    }

    // Returns before any answer arrives, so a test can hold several commands in flight and collect
    // each answer later; a declined name fails the test.
    std::shared_ptr<Call> dispatch(const std::string& name, velto::InvokeBody body = no_args()) {
        auto c = std::make_shared<Call>(name, std::move(body));
        EXPECT_TRUE(handler(c->invoke));
        return c;
    }
    // An unanswered call fails the test and yields (false, "no answer"), so the caller's later
    // checks still run against a defined value.
    std::pair<bool, Json> call(const std::string& name, velto::InvokeBody body = no_args(),
                               std::chrono::milliseconds limit = 30s) {
        auto c = dispatch(name, std::move(body));
        auto a = c->wait(limit);
        EXPECT_TRUE(a) << name << " was not answered";
        return a.value_or(std::pair<bool, Json>{false, Json("no answer")});
    }

    std::vector<bool> reports() const { return connection_reports(core->events()); }
    // Waits until the reports so far end with want (after at least from reports).
    bool wait_reports(std::size_t from, const std::vector<bool>& want,
                      std::chrono::milliseconds limit = 30s) {
        // Re-evaluated over the whole event list on each check. It is true once want occurs as a
        // subsequence of the reports from index from on, gaps allowed. With reports
        // false,true,false,true and want {false,true}, from 2 matches at 2 and 3, while from 3
        // does not.
        return core->wait_for(
            [&](const std::vector<Event>& ev) {
                auto r = connection_reports(ev);
                if (r.size() < from + want.size()) return false;
                // want must appear in order somewhere after from
                std::size_t k = 0;
                for (std::size_t i = from; i < r.size() && k < want.size(); ++i)
                    if (r[i] == want[k]) ++k;
                return k == want.size();
            },
            limit);
    }
    std::size_t syncs() const { return core->events_named(STATUS_SYNC_EVENT).size(); }
    // n is a lower bound, so syncs beyond it do not fail the wait.
    bool wait_syncs(std::size_t n, std::chrono::milliseconds limit = 30s) {
        return core->wait_for(
            [n](const std::vector<Event>& ev) {
                std::size_t k = 0;
                for (const auto& e : ev) k += e.name == STATUS_SYNC_EVENT ? 1U : 0U;
                return k >= n;
            },
            limit);
    }

    // The daemon's log lines "request X" in order, from a fresh fetch.
    std::vector<Json> daemon_log() {
        // A failed fetch or a reply that is not an array records the failure and gives an empty
        // vector, so callers see missing entries instead of a crash.
        auto [ok_, logs] = call("vpn_get_daemon_logs", Json{{"count", 1000}});
        EXPECT_TRUE(ok_) << logs.dump();
        return logs.is_array() ? std::vector<Json>(logs.begin(), logs.end()) : std::vector<Json>{};
    }
};

TEST_F(DaemonFixture, StartUpReportsFalseThenTrueThenSyncsStatus) {
    kalmir::testing::SimHarness sim;
    start_client();  // the real timings
    ASSERT_TRUE(wait_syncs(1));
    auto events = core->events();
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[0].name, DAEMON_CONNECTION_EVENT);
    EXPECT_EQ(events[0].payload["connected"], false);
    EXPECT_EQ(events[1].name, DAEMON_CONNECTION_EVENT);
    EXPECT_EQ(events[1].payload["connected"], true);
    EXPECT_GE(events[1].at - events[0].at, 90ms);  // the first connect waits its delay
    EXPECT_EQ(events[2].name, STATUS_SYNC_EVENT);
    const auto& status = events[2].payload;
    // The synced status has fourteen fields; packet_loss_ratio is null while no tunnel is up and
    // becomes a number once connected.
    EXPECT_EQ(status.size(), 14U);
    EXPECT_EQ(status["state"], "Disconnected");
    EXPECT_TRUE(status["packet_loss_ratio"].is_null());
    EXPECT_EQ(call("vpn_is_daemon_connected"), std::make_pair(true, Json(true)));
}

TEST_F(DaemonFixture, MainPathThroughTheCommands) {
    kalmir::testing::SimHarness sim;
    start_client(quick());
    ASSERT_TRUE(wait_reports(0, {false, true}));

    // The daemon's own error replies pass through as its text; the connection stays.
    EXPECT_EQ(call("vpn_connect"), std::make_pair(false, Json("no configuration set")));
    // The mtu is passed to the daemon as given, so the range error comes back in the daemon's own
    // words and the connection stays up.
    auto bad = config_for(51820);
    bad["config"]["mtu"] = 100;
    EXPECT_EQ(call("vpn_set_config", bad),
              std::make_pair(false, Json("invalid config: mtu must be between 576 and 9000")));

    EXPECT_EQ(call("vpn_set_config", config_for(51820)), std::make_pair(true, Json("Config set")));
    EXPECT_EQ(call("vpn_connect"), std::make_pair(true, Json("Connected")));
    Json status;
    // Connect answers before the state reads Connected, so the status is polled every 100 ms for
    // up to 20 s.
    const auto until = steady::now() + 20s;
    do {
        status = call("vpn_get_status").second;
        if (status.value("state", "") == "Connected") break;
        std::this_thread::sleep_for(100ms);
    } while (steady::now() < until);
    EXPECT_EQ(status["state"], "Connected");
    EXPECT_EQ(status["endpoint"], "10.9.0.1:51820");
    EXPECT_EQ(status["packet_loss_ratio"], 0.0);

    auto [kok, keys] = call("vpn_generate_keypair");
    ASSERT_TRUE(kok) << keys.dump();
    // The reply object keeps private_key as its first key.
    EXPECT_EQ(keys.begin().key(), "private_key");
    // 44 characters is the padded Base64 length of a 32-byte key.
    EXPECT_EQ(keys["public_key"].get<std::string>().size(), 44U);

    auto [lok, logs] = call("vpn_get_daemon_logs", Json{{"count", 3}});
    ASSERT_TRUE(lok);
    ASSERT_EQ(logs.size(), 3U);
    // Each entry carries timestamp, level, target and message.
    EXPECT_EQ(logs[0].size(), 4U);
    EXPECT_EQ(call("vpn_disconnect"), std::make_pair(true, Json("Disconnected")));
    EXPECT_EQ(reports(), (std::vector<bool>{false, true}));  // no error dropped the connection
}

TEST_F(DaemonFixture, HeartbeatOnlyAfterIdle) {
    kalmir::testing::SimHarness sim;
    auto t = quick();
    t.heartbeat_interval = 250ms;
    t.heartbeat_idle_threshold = 1000ms;
    start_client(t);
    ASSERT_TRUE(wait_reports(0, {false, true}));

    // Busy: a request every 50 ms keeps every tick from finding a second of idleness.
    const auto busy_until = steady::now() + 2500ms;
    while (steady::now() < busy_until) {
        call("vpn_get_daemon_logs", Json{{"count", 0}});
        std::this_thread::sleep_for(50ms);
    }
    // Each log fetch is a request of its own and shows up in the log as GetLogs.
    auto busy_log = daemon_log();
    std::this_thread::sleep_for(2500ms);  // idle
    auto idle_log = daemon_log();

    // Keeps only ipc entries whose message starts with "request ", as pairs of timestamp and the
    // request name after that 8-character prefix.
    auto requests = [](const std::vector<Json>& log) {
        std::vector<std::pair<std::uint64_t, std::string>> out;
        for (const auto& e : log)
            if (e["target"] == "kalmird::ipc" &&
                e["message"].get<std::string>().rfind("request ", 0) == 0)
                out.emplace_back(e["timestamp"].get<std::uint64_t>(),
                                 e["message"].get<std::string>().substr(8));
        return out;
    };
    // While busy, the start-up status sync is the only GetStatus; a heartbeat would have added
    // another.
    auto busy = requests(busy_log);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.front().second, "GetStatus");  // the status sync
    for (std::size_t i = 1; i < busy.size(); ++i)
        EXPECT_EQ(busy[i].second, "GetLogs") << "request " << i;

    auto idle = requests(idle_log);
    ASSERT_GT(idle.size(), busy.size());
    std::vector<std::uint64_t> beats;
    // Entries past busy.size() are taken as the idle period's, since the log keeps the order of
    // its entries.
    for (std::size_t i = busy.size(); i < idle.size(); ++i)
        if (idle[i].second == "GetStatus") beats.push_back(idle[i].first);
    ASSERT_GE(beats.size(), 1U);
    // The first heartbeat comes no sooner than the idle threshold after the last request.
    EXPECT_GE(beats.front() - busy.back().first, 900U);
    // A heartbeat that succeeds reports nothing, so the reports stay at start-up's two.
    EXPECT_EQ(reports(), (std::vector<bool>{false, true}));
    EXPECT_EQ(syncs(), 1U);  // heartbeats emit nothing
}

TEST_F(DaemonFixture, CommandsQueuedWhileUnreachableTimeOutAndAreSentInOrderLater) {
    kalmir::testing::SimHarness sim({}, false);  // the bus only: nothing serves the socket yet
    start_client(quick());                       // the real 10 s command limit
    // Three false reports show the client has been failing to reach the socket for a while before
    // any command is sent.
    ASSERT_TRUE(wait_reports(0, {false, false, false}));

    std::vector<std::pair<std::shared_ptr<Call>, steady::time_point>> calls;
    // Ports 1001 to 1005 label the five commands, dispatched 30 ms apart, so their order can be
    // read back from the daemon's log.
    for (std::uint16_t port = 1001; port <= 1005; ++port) {
        calls.emplace_back(dispatch("vpn_set_config", config_for(port)), steady::now());
        std::this_thread::sleep_for(30ms);
    }
    for (auto& [c, sent] : calls) {
        // Each command is timed from its own dispatch; staying under 20 s shows the five time out
        // side by side, not one after another.
        auto a = c->wait(25s);
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, std::make_pair(false, Json("Command timed out")));
        const auto took = steady::now() - sent;
        EXPECT_GE(took, 10s);
        EXPECT_LT(took, 20s);
    }
    // The query succeeds and answers false: it reads the client's flag and sends nothing to the
    // daemon.
    EXPECT_EQ(call("vpn_is_daemon_connected"), std::make_pair(true, Json(false)));
    for (bool r : reports()) EXPECT_FALSE(r);

    const auto before = reports().size();
    // Every caller already has its timeout answer, yet the five are still sent once the daemon
    // serves the socket.
    sim.start();
    ASSERT_TRUE(wait_reports(before, {true}));
    // Queued behind the five, so answered after they have been sent.
    std::vector<std::string> set_for;
    for (const auto& e : daemon_log()) {
        const auto m = e["message"].get<std::string>();
        if (m.rfind("configuration set for ", 0) == 0) set_for.push_back(m.substr(22));
    }
    EXPECT_EQ(set_for, (std::vector<std::string>{"10.9.0.1:1001", "10.9.0.1:1002", "10.9.0.1:1003",
                                                 "10.9.0.1:1004", "10.9.0.1:1005"}));
    // The late replies do not answer a call a second time.
    for (auto& [c, sent] : calls) EXPECT_EQ(c->state->answers, 1);
}

TEST_F(DaemonFixture, ReconnectsAfterAKill) {
    kalmir::testing::SimHarness sim;
    auto t = quick();
    // With both at 200 ms, a heartbeat soon runs against the killed daemon's socket.
    t.heartbeat_interval = 200ms;
    t.heartbeat_idle_threshold = 200ms;
    ASSERT_TRUE(start_connected(t));

    sim.kill();
    // Found by a heartbeat, with nothing in flight.
    ASSERT_TRUE(wait_reports(2, {false, false}));
    EXPECT_EQ(call("vpn_is_daemon_connected"), std::make_pair(true, Json(false)));

    const auto before = reports().size();
    sim.start();
    ASSERT_TRUE(wait_reports(before, {true}));
    ASSERT_TRUE(wait_syncs(2));  // a sync per connection
    auto [ok_, status] = call("vpn_get_status");
    EXPECT_TRUE(ok_);
    // The restarted sim begins without a tunnel.
    EXPECT_EQ(status["state"], "Disconnected");
}

TEST_F(DaemonFixture, ReconnectsAfterAHangAndNeverFreezes) {
    kalmir::testing::SimHarness sim;
    auto t = quick();
    // One-second bounds make the hang show within a few seconds instead of the default limits.
    t.command_timeout = 1000ms;
    t.heartbeat_timeout = 1000ms;
    ASSERT_TRUE(start_connected(t));

    sim.signal(SIGUSR1);  // from now on requests are read and never answered
    // Gives the sim time to act on the signal before the command goes out.
    std::this_thread::sleep_for(100ms);
    // The caller's limit and the forwarded command's equal bound end at nearly the same
    // moment; either text may win.
    auto [hok, htext] = call("vpn_get_status");
    EXPECT_FALSE(hok);
    EXPECT_TRUE(htext == "Command timed out" || htext == "Command failed: Timeout") << htext.dump();
    // The forwarded command's own bound ends the cycle; the status sync of each new
    // connection is bounded too, so the task keeps cycling instead of waiting for ever.
    ASSERT_TRUE(wait_reports(2, {false, true, false, true, false}));
    // No sync succeeded while the daemon hung, so the count stays at start-up's one.
    EXPECT_EQ(syncs(), 1U);

    sim.signal(SIGUSR1);  // answering again
    ASSERT_TRUE(wait_syncs(2));
    auto [ok_, status] = call("vpn_get_status");
    EXPECT_TRUE(ok_) << status.dump();
    // The newest report is true: the connection made after the daemon answers again is the one
    // kept.
    EXPECT_EQ(reports().back(), true);
}

TEST_F(DaemonFixture, TransportFaultsFailTheCommandAndEndTheConnection) {
    // Each case pairs the sim's fault flag with the expected prefix of the error text; for the
    // closed connection only "Command failed: " is fixed.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--wrong-version", "3"},
         "Command failed: Protocol error: Version mismatch: expected 2, received 3"},
        {{"--reply-with-request"}, "Command failed: Protocol error: Expected response"},
        {{"--close-after-request"}, "Command failed: "},  // a broken pipe or a lost connection
    };
    for (const auto& [args, error] : cases) {
        // A fresh daemon and client each time; earlier clients stay on their own sockets.
        kalmir::testing::SimHarness sim(args);
        core = std::make_shared<RecordingCore>(rt);
        auto t = quick();
        // Each case's sim has its own socket path, so the client is pointed at this one.
        t.endpoint = [path = sim.socket_path()] { return path; };
        start_client(t);
        ASSERT_TRUE(wait_reports(0, {false, true})) << args[0];
        auto c = dispatch("vpn_get_status");
        auto a = c->wait(20s);
        ASSERT_TRUE(a) << args[0];
        EXPECT_FALSE(a->first);
        EXPECT_EQ(a->second.get<std::string>().substr(0, error.size()), error) << a->second.dump();
        // Reports 0 and 1 are start-up's; the fault then ends the connection.
        ASSERT_TRUE(wait_reports(2, {false})) << args[0];
        EXPECT_EQ(c->state->answers, 1);
        // The start-up status sync meets the same fault, so no sync event is emitted.
        EXPECT_EQ(syncs(), 0U);
    }
}

TEST_F(DaemonFixture, ServiceQueriesFollowTheServiceManager) {
    kalmir::testing::SimHarness sim({}, false);
    struct Case {
        std::vector<std::string> args;
        bool installed, running;
    };
    const Case cases[] = {
        {{}, true, true},
        {{"--unit-file-state", "disabled"}, false, true},
        {{"--unit-file-state", "masked"}, false, true},
        {{"--active-state", "activating"}, true, false},
        {{"--active-state", "inactive"}, true, false},
        {{"--load-state", "not-found"}, false, false},
    };
    for (const auto& c : cases) {
        sim.start(c.args);
        // Per the table, installed follows the unit file state, disabled and masked giving false;
        // running follows the active state; a unit that is not found gives false for both.
        EXPECT_EQ(vpn_is_service_installed(), c.installed) << (c.args.empty() ? "" : c.args[1]);
        EXPECT_EQ(vpn_is_service_running(), c.running) << (c.args.empty() ? "" : c.args[1]);
    }
    sim.stop();  // no service manager on the bus at all
    EXPECT_FALSE(vpn_is_service_installed());
    EXPECT_FALSE(vpn_is_service_running());
}

// ---- a scripted daemon for replies kalmird-sim never gives ----

class ScriptedDaemon {
public:
    // A reply the script may return in place of a response, for decode failures on the client
    // side.
    struct Garbage {};  // one frame whose body cannot be decoded
    using Reply = std::variant<tr::Response, Garbage>;
    using Script = std::function<Reply(const tr::Request&)>;

    // Removes any socket file left at path, then listens, and runs the accept loop on a thread of
    // its own until destruction.
    ScriptedDaemon(const std::string& path, Script script)
        : acceptor_(io_), script_(std::move(script)) {
        ::unlink(path.c_str());
        asio::local::stream_protocol::endpoint ep(path);
        acceptor_.open(ep.protocol());
        acceptor_.bind(ep);
        acceptor_.listen();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping the context makes run return, so the join does not wait on open connections.
    ~ScriptedDaemon() {
        io_.stop();
        thread_.join();
    }
    // Read from the test thread while the io thread counts, hence the atomic field.
    int connections() const { return connections_; }

private:
    // Each accepted connection is served by a coroutine of its own; an accept error ends the loop.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] =
                co_await acceptor_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            ++connections_;
            asio::co_spawn(io_, serve(std::move(sock)), asio::detached);
        }
    }
    // Frames are decoded from a buffer filled by reads of up to 4096 bytes. A decode error, or a
    // frame that is not a request, ends the connection. Each request gets one reply, written
    // before the next frame is decoded.
    asio::awaitable<void> serve(asio::local::stream_protocol::socket sock) {
        tr::ProtocolCodec codec;
        tr::ByteBuffer in(tr::FRAME_BUFFER_CAPACITY);
        for (;;) {
            // Decoding is tried before each read, so several frames arriving in one read are each
            // answered.
            auto decoded = codec.decode_frame(in);
            if (!decoded) co_return;
            if (!decoded->has_value()) {
                auto space = in.prepare(4096);
                auto [ec, n] = co_await sock.async_read_some(
                    asio::buffer(space.data(), space.size()),
                    asio::experimental::as_tuple(asio::use_awaitable));
                // Bytes from the read are committed before the error check; a failed read then
                // ends the connection.
                in.commit(n);
                if (ec) co_return;
                continue;
            }
            const auto* request = std::get_if<tr::Request>(&(**decoded).payload.value);
            if (!request) co_return;
            std::vector<std::uint8_t> out;
            auto reply = script_(*request);
            if (auto* r = std::get_if<tr::Response>(&reply)) {
                // Each reply carries a new id and the current time.
                tr::Envelope env{tr::new_request_id(), tr::Message{*r}, tr::now_millis()};
                codec.encode_frame(env, out);
            } else {
                out = {5, 0, 0, 0, 2, 0, 0, 0, 0x10};  // version 2, then a UUID cut short
            }
            auto [ec, n] = co_await asio::async_write(
                sock, asio::buffer(out), asio::experimental::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) co_return;
        }
    }

    asio::io_context io_;
    asio::local::stream_protocol::acceptor acceptor_;
    Script script_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(DaemonFixture, UnexpectedRepliesAndGarbage) {
    // The sim plays only the service manager, reporting this process as the daemon.
    kalmir::testing::SimHarness sim({"--main-pid", std::to_string(::getpid())});
    const std::string path = sim.dir() + "/scripted.sock";
    ScriptedDaemon daemon(path, [](const tr::Request& r) -> ScriptedDaemon::Reply {
        namespace rd = tr::response_data;
        if (std::holds_alternative<tr::request::GetStatus>(r.value))
            return ok(tr::ResponseData{rd::Keypair{"a", "b"}});  // a success of the wrong kind
        // GenerateKeypair gets a success that carries no data.
        if (std::holds_alternative<tr::request::GenerateKeypair>(r.value)) return ok();
        // Connect takes any success as Connected, whatever data comes with it.
        if (std::holds_alternative<tr::request::Connect>(r.value))
            return ok(tr::ResponseData{rd::Logs{}});
        // Any other request, here GetLogs, gets the undecodable frame.
        return ScriptedDaemon::Garbage{};
    });
    auto t = quick();
    t.endpoint = [path] { return path; };
    start_client(t);
    ASSERT_TRUE(wait_reports(0, {false, true}));

    EXPECT_EQ(call("vpn_get_status"), std::make_pair(false, Json("Unexpected response")));
    EXPECT_EQ(call("vpn_generate_keypair"), std::make_pair(false, Json("Unexpected response")));
    EXPECT_EQ(call("vpn_connect"), std::make_pair(true, Json("Connected")));
    EXPECT_EQ(syncs(), 0U);  // the status sync got no status
    EXPECT_EQ(reports(), (std::vector<bool>{false, true}));

    // The garbage frame fails the command with the codec's deserialization error and ends the
    // connection, after which the client connects again.
    auto [ok_, text] = call("vpn_get_daemon_logs", Json{{"count", 1}});
    EXPECT_FALSE(ok_);
    EXPECT_EQ(
        text.get<std::string>().rfind("Command failed: Protocol error: Deserialization error: ", 0),
        0U)
        << text.dump();
    ASSERT_TRUE(wait_reports(2, {false, true}));
    // At least the first connection and the one made after the garbage.
    EXPECT_GE(daemon.connections(), 2);
}

}  // namespace
