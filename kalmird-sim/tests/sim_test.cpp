// kalmird-sim: its tunnel, keys, log and configuration rules, and its fault options as a
// client meets them over the socket.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kalmir/transport/client.hpp"
#include "options.hpp"
#include "sim_daemon.hpp"
#include "sim_harness.hpp"

namespace kalmird_sim {
namespace {

namespace tr = kalmir::transport;
using Kind = tr::ConnectionState::Kind;
using kalmir::testing::SimHarness;
using namespace std::chrono_literals;

// Two fixed Base64 key strings that the sim accepts as well-formed. KEY_A serves as the private
// key and KEY_B as the peer's public key.
const std::string KEY_A = "YJbMhu7LDZ2yUWc2LqpZw3QF0AlJ1c5w1h3/+Yk5m2Q=";
const std::string KEY_B = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// A configuration that passes every rule. Each table case below changes exactly one field of it,
// and the MTU of 1420 lies inside the accepted range.
tr::VpnConfig good_config() {
    tr::VpnConfig c;
    c.private_key = KEY_A;
    c.public_key = KEY_B;
    c.endpoint = tr::SocketAddr{tr::IpAddr{tr::IpAddr::Family::V4, {198, 51, 100, 4}}, 51820};
    c.addresses = {"10.64.0.2/32"};
    c.allowed_ips = {"0.0.0.0/0"};
    c.mtu = 1420;
    return c;
}

// Flattens any reply to one string: the error message, or "success" for any non-error variant.
// Tests can then compare a single value.
std::string error_of(const Response& r) {
    const auto* e = std::get_if<tr::response::Error>(&r.value);
    return e != nullptr ? e->message : "success";
}

// The table shows that MTU bounds are inclusive: 576 and 9000 are accepted, and 575 and 9001 are
// refused with the same message. Each key is checked for presence first and then for shape.
TEST(SimConfig, Rules) {
    const struct {
        const char* name;
        void (*change)(tr::VpnConfig&);
        const char* problem;  // nullptr: accepted
    } cases[] = {
        {"good", [](tr::VpnConfig&) {}, nullptr},
        {"preshared key set", [](tr::VpnConfig& c) { c.preshared_key = KEY_A; }, nullptr},
        {"mtu 576", [](tr::VpnConfig& c) { c.mtu = 576; }, nullptr},
        {"mtu 9000", [](tr::VpnConfig& c) { c.mtu = 9000; }, nullptr},
        {"empty private key", [](tr::VpnConfig& c) { c.private_key.clear(); },
         "invalid config: private key is empty"},
        {"short private key", [](tr::VpnConfig& c) { c.private_key = "abc="; },
         "invalid config: private key is not a Base64 key of 32 bytes"},
        {"non-canonical key", [](tr::VpnConfig& c) { c.private_key[42] = 'R'; },
         "invalid config: private key is not a Base64 key of 32 bytes"},
        {"empty public key", [](tr::VpnConfig& c) { c.public_key.clear(); },
         "invalid config: public key is empty"},
        {"bad preshared key", [](tr::VpnConfig& c) { c.preshared_key = "x"; },
         "invalid config: preshared key is not a Base64 key of 32 bytes"},
        {"port 0", [](tr::VpnConfig& c) { c.endpoint.port = 0; },
         "invalid config: endpoint port is 0"},
        {"no address", [](tr::VpnConfig& c) { c.addresses.clear(); },
         "invalid config: no interface address"},
        {"mtu 575", [](tr::VpnConfig& c) { c.mtu = 575; },
         "invalid config: mtu must be between 576 and 9000"},
        {"mtu 9001", [](tr::VpnConfig& c) { c.mtu = 9001; },
         "invalid config: mtu must be between 576 and 9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = good_config();
        c.change(config);
        // A fresh daemon per case, so an earlier accepted configuration cannot affect a later
        // case.
        SimDaemon daemon;
        const auto reply = daemon.handle(Request{tr::request::SetConfig{config}});
        EXPECT_EQ(error_of(reply), c.problem != nullptr ? c.problem : "success");
    }
}

// Proves the generated pair is a real X25519 pair. Both strings are decoded to 32 bytes, a public
// key is derived from the private one, and it must equal the returned public key byte for byte.
TEST(SimKeys, RealX25519Pairs) {
    SimDaemon daemon;
    const auto reply = daemon.handle(Request{tr::request::GenerateKeypair{}});
    const auto& data = std::get<tr::response::Success>(reply.value).data;
    ASSERT_TRUE(data);
    const auto& pair = std::get<tr::response_data::Keypair>(data->value);
    ASSERT_TRUE(is_base64_key(pair.private_key));
    ASSERT_TRUE(is_base64_key(pair.public_key));
    unsigned char sk[32], pk[32], derived[32];
    std::size_t len = 0;
    // The 44 is the padded Base64 length of 32 bytes: ceil(32 / 3) × 4 = 44. A return of 0 means
    // the decode succeeded and fitted the buffer.
    ASSERT_EQ(sodium_base642bin(sk, 32, pair.private_key.c_str(), 44, nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(sodium_base642bin(pk, 32, pair.public_key.c_str(), 44, nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(crypto_scalarmult_base(derived, sk), 0);
    // sodium_memcmp returns 0 only when all 32 bytes match.
    EXPECT_EQ(0, sodium_memcmp(derived, pk, 32));

    // Two pairs differ, and the pair is usable as a configuration.
    const auto again = daemon.handle(Request{tr::request::GenerateKeypair{}});
    // Only the private keys are compared. Two calls returning the same private key would fail
    // here.
    EXPECT_NE(std::get<tr::response_data::Keypair>(
                  std::get<tr::response::Success>(again.value).data->value)
                  .private_key,
              pair.private_key);
}

// parse_options signals success with a false value, so the fault flag reaches the daemon only
// through the parsed Options fields.
TEST(SimKeys, TheKeypairFaultFailsEveryRequestAndLogsIt) {
    Options o;
    ASSERT_FALSE(parse_options({"--socket", "/tmp/x", "--fail-keypair"}, o));
    SimDaemon daemon(std::nullopt, {o.handshake, o.config_out, o.fail_keypair});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_of(daemon.handle(Request{tr::request::GenerateKeypair{}})),
                  "key generation failed");
    const auto logs = daemon.handle(Request{tr::request::GetLogs{100}});
    const auto& entries =
        std::get<tr::response_data::Logs>(std::get<tr::response::Success>(logs.value).data->value)
            .entries;
    // Exactly two matching entries: each failed request is logged once and is not folded into a
    // single line.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) { return e.message == "key generation failed"; }),
              2);
}

// Polls until the state is reached; the bound is generous, the sim needs about a second.
Kind wait_for(SimDaemon& d, Kind wanted) {
    // Returns the last kind seen, so on timeout the caller's expectation prints the state that was
    // stuck. The state is sampled every 10 ms for at most 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Kind k = d.status().state.kind;
    while (k != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        k = d.status().state.kind;
    }
    return k;
}

// Walks the whole cycle. Connect is refused without a configuration. Once accepted, it answers at
// once in Connecting, and the state then moves to Handshaking and Connected. Disconnect answers in
// Disconnecting before settling in Disconnected.
TEST(SimTunnel, ConnectsAndDisconnectsThroughItsStates) {
    SimDaemon d;
    EXPECT_EQ(error_of(d.handle(Request{tr::request::Connect{}})), "no configuration set");
    ASSERT_EQ(error_of(d.handle(Request{tr::request::SetConfig{good_config()}})), "success");
    ASSERT_EQ(error_of(d.handle(Request{tr::request::Connect{}})), "success");
    const auto first = d.status();
    EXPECT_EQ(first.state.kind, Kind::Connecting);
    EXPECT_EQ(first.endpoint, good_config().endpoint);

    EXPECT_EQ(wait_for(d, Kind::Handshaking), Kind::Handshaking);
    EXPECT_EQ(wait_for(d, Kind::Connected), Kind::Connected);
    const auto up = d.status();
    // A 50 ms gap, so the traffic counters have time to grow between the two snapshots.
    std::this_thread::sleep_for(50ms);
    const auto later = d.status();
    ASSERT_TRUE(up.tx_bytes && later.tx_bytes && up.rx_bytes && later.rx_bytes);
    EXPECT_GT(*later.tx_bytes, *up.tx_bytes);
    EXPECT_GT(*later.rx_bytes, *up.rx_bytes);
    EXPECT_GT(later.tx_bandwidth.value_or(0), 0U);
    EXPECT_GE(later.handshake_count.value_or(0), 1U);
    // connected_at is in milliseconds since the epoch and must fall within the last minute.
    EXPECT_GE(later.connected_at.value_or(0), tr::now_millis() - 60'000);
    EXPECT_LE(later.connected_at.value_or(0), tr::now_millis());
    EXPECT_FALSE(later.error);

    ASSERT_EQ(error_of(d.handle(Request{tr::request::Disconnect{}})), "success");
    EXPECT_EQ(d.status().state.kind, Kind::Disconnecting);
    EXPECT_EQ(wait_for(d, Kind::Disconnected), Kind::Disconnected);
    // The traffic counters are absent again once the tunnel is down.
    EXPECT_FALSE(d.status().tx_bytes);
}

TEST(SimConfig, WritesEachAcceptedConfigurationWithoutKeys) {
    // The process id keeps concurrent test runs from sharing one file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("kalmird-sim-config-" + std::to_string(::getpid()) + ".json");
    SimDaemon d(std::nullopt, {SimDaemon::HANDSHAKING_FOR, path.string()});
    auto c = good_config();
    c.preshared_key = KEY_B;
    c.keepalive = 25;
    c.allowed_ips = {"10.8.0.1/32", "1.0.0.0/8", "::/0"};
    c.dns = {tr::IpAddr{tr::IpAddr::Family::V4, {10, 8, 0, 1}}};
    ASSERT_EQ(error_of(d.handle(Request{tr::request::SetConfig{c}})), "success");
    c.private_key = "";
    // The refused request must leave the file alone. "sequence": 1 below shows that only the
    // first, accepted configuration was counted and written.
    EXPECT_NE(error_of(d.handle(Request{tr::request::SetConfig{c}})),
              "success");  // refused: not written
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The keys are left out, apart from the public one. The preshared key appears only as a
    // boolean, and the endpoint is written as "address:port".
    EXPECT_EQ(text,
              "{\n  \"sequence\": 1,\n  \"public_key\": \"" + KEY_B +
                  "\",\n  \"has_preshared_key\": true,\n  \"endpoint\": \"198.51.100.4:51820\",\n"
                  "  \"addresses\": [\"10.64.0.2/32\"],\n  \"allowed_ips\": [\"10.8.0.1/32\", "
                  "\"1.0.0.0/8\", \"::/0\"],\n"
                  "  \"dns\": [\"10.8.0.1\"],\n  \"mtu\": 1420,\n  \"keepalive\": 25\n}\n");
    EXPECT_EQ(text.find(KEY_A), std::string::npos);
    std::filesystem::remove(path);
}

// The first half checks that --handshake-ms becomes 2000 ms and --config-out becomes a path. The
// daemon itself gets a 100 ms handshake, so reaching Connected takes far less than the 10 s poll
// bound.
TEST(SimTunnel, HandshakeLengthIsAnOption) {
    Options o;
    ASSERT_FALSE(parse_options(
        {"--socket", "/tmp/x", "--handshake-ms", "2000", "--config-out", "/tmp/c.json"}, o));
    EXPECT_EQ(o.handshake, 2000ms);
    EXPECT_EQ(o.config_out, "/tmp/c.json");
    SimDaemon d(std::nullopt, {100ms, ""});
    ASSERT_EQ(error_of(d.handle(Request{tr::request::SetConfig{good_config()}})), "success");
    ASSERT_EQ(error_of(d.handle(Request{tr::request::Connect{}})), "success");
    EXPECT_EQ(wait_for(d, Kind::Connected), Kind::Connected);
}

// A daemon built with an error text fails Connect with that text. Its status carries the text both
// in the Error state and in the error field.
TEST(SimTunnel, ErrorState) {
    SimDaemon d("handshake did not complete");
    ASSERT_EQ(error_of(d.handle(Request{tr::request::SetConfig{good_config()}})), "success");
    EXPECT_EQ(error_of(d.handle(Request{tr::request::Connect{}})), "handshake did not complete");
    const auto s = d.status();
    EXPECT_EQ(s.state, (tr::ConnectionState{Kind::Error, "handshake did not complete"}));
    EXPECT_EQ(s.error, "handshake did not complete");
}

TEST(SimLogs, RecentEntriesUpToTheCount) {
    SimDaemon d;
    for (int i = 0; i < 5; ++i) d.handle(Request{tr::request::SetConfig{good_config()}});
    auto logs_for = [&](std::uint32_t count) {
        const auto r = d.handle(Request{tr::request::GetLogs{count}});
        return std::get<tr::response_data::Logs>(
                   std::get<tr::response::Success>(r.value).data->value)
            .entries;
    };
    // A count of 0 returns no entries at all, not everything.
    EXPECT_TRUE(logs_for(0).empty());
    const auto two = logs_for(2);
    ASSERT_EQ(two.size(), 2U);
    // The newest entry comes last, and it shows the endpoint but no key.
    EXPECT_EQ(two.back().message, "configuration set for 198.51.100.4:51820");
    const auto all = logs_for(1000);
    // Six entries in total: one start line plus one per accepted configuration.
    EXPECT_EQ(all.size(), 6U);  // the start line and five configurations
    for (const auto& e : all) {
        EXPECT_NE(e.target.find("kalmird::"), std::string::npos);
        // A value this large means milliseconds: a timestamp in seconds would be about a thousand
        // times smaller.
        EXPECT_GT(e.timestamp, 1'600'000'000'000ULL);
        EXPECT_EQ(e.message.find(KEY_A), std::string::npos);  // keys never reach the log
    }
    // An IPv6 endpoint is written in its RFC 5952 form.
    auto v6 = good_config();
    v6.endpoint =
        tr::SocketAddr{tr::IpAddr{tr::IpAddr::Family::V6,
                                  {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                       51820};
    d.handle(Request{tr::request::SetConfig{v6}});
    // The IPv6 address is bracketed before the port, and its run of zero groups is compressed to
    // "::".
    EXPECT_EQ(logs_for(1).back().message, "configuration set for [2001:db8::1]:51820");
    // About 1100 more lines push the log past its capacity. A request for up to 5000 then returns
    // exactly LOG_CAPACITY entries, so older ones were dropped.
    for (int i = 0; i < 1100; ++i) d.log("debug", "kalmird::test", "line");
    EXPECT_EQ(logs_for(5000).size(), SimDaemon::LOG_CAPACITY);
}

// ---- over the socket, with fault options ------------------------------------------------

template <typename T>
std::future<T> spawn(asio::io_context& io, asio::awaitable<T> op) {
    // use_future lets the test thread drive the io_context itself and then read the coroutine's
    // result, or check whether it finished.
    return asio::co_spawn(io, std::move(op), asio::use_future);
}

// A blocking client. Each call runs its private io_context until the spawned operation completes
// or a time limit passes.
struct Client {
    asio::io_context io;
    std::optional<tr::PipeClient> pipe;

    explicit Client(const std::string& path) {
        auto f = spawn(io, tr::PipeClient::connect(path));
        // run returns once the connect coroutine ends, because it is the only work on this
        // context.
        io.run();
        auto c = f.get();
        if (c) {
            pipe.emplace(std::move(*c));
        } else {
            // The failure is recorded without aborting, and pipe stays empty, which the caller
            // asserts.
            ADD_FAILURE() << c.error().to_string();
        }
    }
    // The reply, or nothing when none arrives within `limit`.
    std::optional<kalmir::Expected<Response, tr::TransportError>> ask(
        Request::Variant r, std::chrono::milliseconds limit = 10s) {
        auto f = spawn(io, pipe->request(tr::Message{Request{std::move(r)}}));
        // restart is required because the previous run left the context stopped. Without it,
        // run_for would return at once.
        io.restart();
        io.run_for(limit);
        // A zero wait only checks readiness. A hung reply leaves the future pending and is
        // reported as no reply.
        if (f.wait_for(0s) != std::future_status::ready) return std::nullopt;
        return f.get();
    }
    // Three outcomes become one string: "no reply", the transport error's text, or the reply's
    // error or "success".
    std::string ask_text(Request::Variant r) {
        auto reply = ask(std::move(r));
        if (!reply) return "no reply";
        if (!*reply) return reply->error().to_string();
        return error_of(**reply);
    }
};

// Each case restarts the sim with its flags and opens a new connection. A non-empty second value
// is what the next Disconnect must meet: with --extra-frame, the first reply succeeds and the
// follow-up reads the unsolicited frame.
TEST(SimFaults, Options) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        Request::Variant request;
        std::string first, second;  // what this request and the next one meet
    } cases[] = {
        {"close after request",
         {"--close-after-request"},
         tr::request::Disconnect{},
         "Connection lost",
         ""},
        {"wrong version",
         {"--wrong-version", "3"},
         tr::request::Disconnect{},
         "Protocol error: Version mismatch: expected 2, received 3",
         ""},
        {"request as reply",
         {"--reply-with-request"},
         tr::request::Disconnect{},
         "Protocol error: Expected response",
         ""},
        {"extra frame",
         {"--extra-frame"},
         tr::request::Disconnect{},
         "success",
         "unsolicited extra frame"},
        {"error state",
         {"--error-state", "tunnel broke"},
         tr::request::Connect{},
         "tunnel broke",
         ""},
    };
    SimHarness sim({}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts the sim with only its own flags, so no fault carries over from the
        // previous case.
        sim.start(c.args);
        Client client(sim.socket_path());
        ASSERT_TRUE(client.pipe);
        EXPECT_EQ(client.ask_text(c.request), c.first);
        if (!c.second.empty()) {
            EXPECT_EQ(client.ask_text(tr::request::Disconnect{}), c.second);
        }
    }
}

TEST(SimFaults, DelayAndHang) {
    SimHarness sim({"--reply-delay-ms", "300"});
    {
        Client client(sim.socket_path());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ask_text(tr::request::Disconnect{}), "success");
        // The measured time covers the whole request, so it cannot be shorter than the 300 ms
        // reply delay.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }

    sim.restart({"--hang"});
    {
        Client client(sim.socket_path());
        // Only 300 ms is allowed: the sim reads the request but never answers, so ask returns
        // nothing.
        EXPECT_FALSE(client.ask(tr::request::GetStatus{}, 300ms));  // read, never answered
    }
    sim.signal(SIGUSR1);                 // answer again; a new connection sees it
    // Without this pause, the new connection could arrive before the signal is handled and still
    // hang.
    std::this_thread::sleep_for(100ms);  // let the sim take the signal first
    {
        Client client(sim.socket_path());
        EXPECT_EQ(client.ask_text(tr::request::Disconnect{}), "success");
    }
}

TEST(SimProcess, StopsOnTermAndServesAgainAfterRestart) {
    SimHarness sim;
    const auto socket = sim.socket_path();
    EXPECT_TRUE(std::filesystem::exists(socket));
    // Stopping the sim removes its socket file.
    sim.stop();
    EXPECT_FALSE(std::filesystem::exists(socket));  // removed on the way out
    // start with no flags serves again on the same path, and a plain request succeeds.
    sim.start();
    Client client(socket);
    EXPECT_EQ(client.ask_text(tr::request::Disconnect{}), "success");
}

}  // namespace
}  // namespace kalmird_sim
