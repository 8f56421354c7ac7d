/*
 * Tests the command dispatcher and its argument checks without a real daemon: a FakeConsumer takes
 * the client's request receiver and answers each request through a script the test can swap,
 * recording what it receives. A test calls start, then dispatches through make_invoke_handler and
 * waits on a Call; requests_seen shows whether a command reached the daemon side at all.
 * Standalone tests cover log trimming and the service-manager decisions, and the last test checks
 * that service queries run off the dispatching thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "vpn_commands.hpp"
#include "vpn_records.hpp"
#include "vpn_test_support.hpp"

namespace {

using namespace vpn_test;
using namespace kalmir::vpn;
using velto::Json;

const std::string KEY = std::string(43, 'A') + "=";  // the Base64 text of 32 zero bytes

// A configuration that passes the client's checks, with a public key differing from the private
// one in its first character. keepalive is left out, and it arrives empty in the request. Tests
// overwrite one field at a time.
Json good_config() {
    return Json{{"private_key", KEY},         {"public_key", "x" + KEY.substr(1)},
                {"preshared_key", ""},        {"endpoint", "1.2.3.4:51820"},
                {"addresses", Json::array()}, {"allowed_ips", Json::array()},
                {"dns", Json::array()},       {"mtu", 1420}};
}

// The consumer reads script through this at each request, so a test may replace it between calls
// and the next request uses the new one.
struct DispatchFixture : ::testing::Test {
    velto::Runtime rt{2};
    std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>(rt);
    std::shared_ptr<VpnClient> client;
    std::unique_ptr<FakeConsumer> daemon;
    // By default every request gets a bare success.
    FakeConsumer::Script script = [](const tr::Request&) -> std::optional<CommandResult> {
        return ok();
    };

    void start() {
        auto [c, rx] = VpnClient::create(velto::AppHandle(core));
        client = c;
        // FakeConsumer takes the place of connection_task, so commands go to the script instead of
        // a socket.
        daemon = std::make_unique<FakeConsumer>(rt, std::move(rx),
                                                [this](const tr::Request& r) { return script(r); });
    }
    // The lambda reads client when a call arrives, so a test that never calls start gets the
    // not-initialized answers.
    velto::InvokeHandler handler() {
        return make_invoke_handler([this] { return client; });
    }
    // Dispatches and waits for the answer.
    std::pair<bool, Json> call(const std::string& name, velto::InvokeBody body = no_args()) {
        // The Call lives on this stack frame, so call returns only after the answer or the wait's
        // limit.
        Call c(name, std::move(body));
        EXPECT_TRUE(handler()(c.invoke)) << name;
        auto a = c.wait();
        EXPECT_TRUE(a) << name << " was not answered";
        return a.value_or(std::pair<bool, Json>{false, Json("no answer")});
    }
    // Zero before start, when no consumer exists.
    std::size_t requests_seen() const { return daemon ? daemon->received().size() : 0; }
};

TEST_F(DispatchFixture, UnknownNamesAreDeclinedUnanswered) {
    start();
    // Matching is exact and case-sensitive: a changed case, a trailing space, an empty name and
    // near names are all declined.
    for (const char* name :
         {"VPN_CONNECT", "vpn_connect ", "vpn_Get_status", "", "vpn_get_logs", "plugin:os|arch"}) {
        Call c(name, no_args());
        EXPECT_FALSE(handler()(c.invoke)) << name;
        // A declined call is left for another handler and gets no answer here.
        EXPECT_FALSE(c.answered());
    }
    EXPECT_EQ(requests_seen(), 0U);
}

TEST_F(DispatchFixture, ArgumentErrorsComeFirstAndSendNothing) {
    start();
    const std::string logs_prefix = "invalid args `count` for command `vpn_get_daemon_logs`: ";
    // count must fit a u32. Negative, fractional, 2^32, string and null values each have their own
    // text, and a missing key, a null body and a bytes body name the missing value.
    const std::pair<velto::InvokeBody, std::string> cases[] = {
        {Json::object(), logs_prefix + "command vpn_get_daemon_logs missing required key count"},
        {Json(nullptr), logs_prefix + "command vpn_get_daemon_logs missing required key count"},
        {Json{{"count", -1}}, logs_prefix + "invalid value: integer `-1`, expected u32"},
        {Json{{"count", 1.5}}, logs_prefix + "invalid type: floating point `1.5`, expected u32"},
        {Json{{"count", 4294967296ULL}},
         logs_prefix + "invalid value: integer `4294967296`, expected u32"},
        {Json{{"count", "10"}}, logs_prefix + "invalid type: string \"10\", expected u32"},
        {Json{{"count", nullptr}}, logs_prefix + "invalid type: null, expected u32"},
        {velto::Bytes{1, 2, 3}, logs_prefix + "command vpn_get_daemon_logs expected a value for "
                                              "key count but the IPC call used a bytes payload"},
    };
    for (const auto& [body, error] : cases) {
        // Each failure is answered before anything is sent, as the final requests_seen check
        // shows.
        auto [ok_, value] = call("vpn_get_daemon_logs", body);
        EXPECT_FALSE(ok_);
        EXPECT_EQ(value, Json(error));
    }
    // The key must be exactly config.
    auto [ok_, value] = call("vpn_set_config", Json{{"cfg", 1}});
    EXPECT_FALSE(ok_);
    EXPECT_EQ(value,
              "invalid args `config` for command `vpn_set_config`: command vpn_set_config missing "
              "required key config");
    // An array in place of the configuration object is rejected with the reader's type text.
    std::tie(ok_, value) = call("vpn_set_config", Json{{"config", Json::array({1})}});
    EXPECT_EQ(value,
              "invalid args `config` for command `vpn_set_config`: invalid type: integer `1`, "
              "expected a string");
    EXPECT_EQ(requests_seen(), 0U);
}

TEST_F(DispatchFixture, ConfigurationTextsTheDaemonWouldApplyAreCheckedFirst) {
    start();
    // Both are 44 characters long, like a valid key, so only their decoded length fails them.
    const std::string key31 = std::string(40, 'A') + "AA==";  // 31 bytes
    const std::string key33 = std::string(44, 'A');           // 33 bytes
    const std::string field =
        "invalid args `config` for command `vpn_set_config`: "
        "invalid value in field ";
    const std::string as_key = ": expected the Base64 text of a 32-byte key";
    const std::string as_cidr = ": expected an IP address with a prefix length, as 10.0.0.2/32";
    struct Case {
        const char* name;
        const char* key;
        Json value;
        std::string error;  // empty: accepted and sent
    };
    // The accepted cases come first. The rest carry newlines, brackets, equals signs, commas,
    // extra text, bad prefixes or bad key lengths, and each error names the field and, for lists,
    // the index of the entry.
    const Case cases[] = {
        {"IPv4", "addresses", Json::array({"10.66.0.2/32", "10.66.0.3/24"}), ""},
        {"IPv6 and IPv4", "allowed_ips",
         Json::array({"0.0.0.0/0", "::/0", "fd00:66::2/128", "::ffff:10.0.0.1/128"}), ""},
        {"preshared key", "preshared_key", KEY, ""},
        {"line after an address", "addresses", Json::array({"10.66.0.2/32\nPostUp = touch /tmp/x"}),
         field + "`addresses` at entry 0" + as_cidr},
        {"peer section", "allowed_ips",
         Json::array({"10.0.0.0/8", "\n[Peer]\nPublicKey = " + KEY + "\nAllowedIPs = 0.0.0.0/0"}),
         field + "`allowed_ips` at entry 1" + as_cidr},
        {"bracket", "allowed_ips", Json::array({"[Peer]"}),
         field + "`allowed_ips` at entry 0" + as_cidr},
        {"equals sign", "addresses", Json::array({"DNS=1.1.1.1"}),
         field + "`addresses` at entry 0" + as_cidr},
        {"comma", "allowed_ips", Json::array({"10.0.0.0/8,0.0.0.0/0"}),
         field + "`allowed_ips` at entry 0" + as_cidr},
        {"text after the prefix", "addresses", Json::array({"10.66.0.2/32 x"}),
         field + "`addresses` at entry 0" + as_cidr},
        {"no prefix", "addresses", Json::array({"10.66.0.2"}),
         field + "`addresses` at entry 0" + as_cidr},
        {"IPv4 prefix too long", "allowed_ips", Json::array({"10.0.0.0/33"}),
         field + "`allowed_ips` at entry 0" + as_cidr},
        {"IPv6 prefix too long", "allowed_ips", Json::array({"::/129"}),
         field + "`allowed_ips` at entry 0" + as_cidr},
        {"prefix with a leading zero", "allowed_ips", Json::array({"10.0.0.0/08"}),
         field + "`allowed_ips` at entry 0" + as_cidr},
        {"two prefixes", "allowed_ips", Json::array({"10.0.0.0/8/8"}),
         field + "`allowed_ips` at entry 0" + as_cidr},
        {"nine IPv6 groups", "addresses", Json::array({"1:2:3:4:5:6:7:8::/128"}),
         field + "`addresses` at entry 0" + as_cidr},
        {"newline in the private key", "private_key", KEY.substr(0, 22) + "\n" + KEY.substr(22),
         field + "`private_key`" + as_key},
        {"empty private key", "private_key", "", field + "`private_key`" + as_key},
        {"public key of 31 bytes", "public_key", key31, field + "`public_key`" + as_key},
        {"public key of 33 bytes", "public_key", key33, field + "`public_key`" + as_key},
        {"public key with a comma", "public_key", KEY + ",", field + "`public_key`" + as_key},
        {"public key without its pad", "public_key", KEY.substr(0, 43),
         field + "`public_key`" + as_key},
        {"preshared key with a line", "preshared_key", KEY + "\nEndpoint = 1.2.3.4:1",
         field + "`preshared_key`" + as_key},
        {"preshared key of 33 bytes", "preshared_key", key33, field + "`preshared_key`" + as_key},
    };
    // Each case changes one field of good_config. An accepted config must reach the daemon as one
    // SetConfig equal to what read_vpn_config makes of the same JSON; a rejected one must send
    // nothing.
    for (const auto& c : cases) {
        auto config = good_config();
        config[c.key] = c.value;
        const auto before = requests_seen();
        auto [ok_, answer] = call("vpn_set_config", Json{{"config", config}});
        if (c.error.empty()) {
            EXPECT_EQ(answer, Json("Config set")) << c.name;
            ASSERT_EQ(requests_seen(), before + 1) << c.name;
            const auto seen = daemon->received();
            const auto* set = std::get_if<tr::request::SetConfig>(&seen.back().value);
            ASSERT_TRUE(set) << c.name;
            EXPECT_EQ(*read_vpn_config(config), set->config) << c.name;  // sent unchanged
        } else {
            EXPECT_FALSE(ok_) << c.name;
            EXPECT_EQ(answer, Json(c.error)) << c.name;
            EXPECT_EQ(requests_seen(), before) << c.name << ": reached the daemon";
        }
    }
}

TEST_F(DispatchFixture, LogCountIsCappedAndNoMoreEntriesThanAskedArePassedOn) {
    start();
    // Captured by reference, so each case's value is the one the script sees at its request.
    std::size_t answered = 0;  // entries the daemon sends, stamped 1..answered
    script = [&](const tr::Request&) -> std::optional<CommandResult> {
        tr::response_data::Logs logs;
        for (std::size_t i = 1; i <= answered; ++i)
            logs.entries.push_back({i, "info", "t", "m" + std::to_string(i)});
        return ok(tr::ResponseData{std::move(logs)});
    };
    // A count above cap is sent as cap. When the daemon sends more entries than asked, only the
    // newest pass on: count 10 with 50000 answered passes stamps 49991 to 50000. The largest u32
    // is accepted and capped.
    const std::uint32_t cap = tr::MAX_LOG_ENTRIES;
    struct Case {
        std::uint64_t count;
        std::size_t answered;
        std::uint32_t asked;    // what goes to the daemon
        std::size_t passed_on;  // the newest this many
    } cases[] = {
        {0, 0, 0, 0},
        {0, 5, 0, 0},
        {10, 3, 10, 3},
        {10, 10, 10, 10},
        {10, 50000, 10, 10},
        {cap, cap, cap, cap},
        {cap + 1ULL, 0, cap, 0},
        {4294967295ULL, 20000, cap, cap},
    };
    for (const auto& c : cases) {
        answered = c.answered;
        // The extra key is ignored.
        auto [ok_, value] = call("vpn_get_daemon_logs", Json{{"count", c.count}, {"other", "x"}});
        ASSERT_TRUE(ok_) << c.count << ": " << value.dump();
        ASSERT_EQ(value.size(), c.passed_on) << c.count << " / " << c.answered;
        if (c.passed_on > 0) {  // the newest, in the daemon's order
            EXPECT_EQ(value.front()["timestamp"], c.answered - c.passed_on + 1) << c.count;
            EXPECT_EQ(value.back()["timestamp"], c.answered) << c.count;
        }
        EXPECT_EQ(daemon->received().back(), tr::Request{tr::request::GetLogs{c.asked}}) << c.count;
    }
}

// The timestamps here are out of order. Trimming to n keeps the n largest, and of equal stamps the
// earlier entries, and outputs them in their original order: for n 3 the 9 and the 7 stay, and of
// the three 5s only a, giving "ace".
TEST(LogEntries, KeepTheNewestInTheirOrderWhenThereAreTooMany) {
    std::vector<tr::LogEntry> entries = {{5, "a", "", ""}, {1, "b", "", ""}, {9, "c", "", ""},
                                         {5, "d", "", ""}, {7, "e", "", ""}, {5, "f", "", ""}};
    auto levels = [](const Json& j) {
        std::string s;
        for (const auto& e : j) s += e["level"].get<std::string>();
        return s;
    };
    EXPECT_EQ(levels(log_entries_to_json(entries, 0)), "");
    EXPECT_EQ(levels(log_entries_to_json(entries, 1)), "c");
    EXPECT_EQ(levels(log_entries_to_json(entries, 3)), "ace");
    EXPECT_EQ(levels(log_entries_to_json(entries, 5)), "acdef");
    EXPECT_EQ(levels(log_entries_to_json(entries, 6)), "abcdef");
    EXPECT_EQ(levels(log_entries_to_json(entries, 99)), "abcdef");
}

TEST_F(DispatchFixture, RepliesMapToAnswers) {
    start();
    tr::ConnectionStatus status;
    status.state.kind = tr::ConnectionState::Kind::Connecting;
    const auto status_data = tr::ResponseData{tr::response_data::Status{status}};
    const auto keys = tr::ResponseData{tr::response_data::Keypair{"PRIV", "PUB"}};
    const auto logs = tr::ResponseData{tr::response_data::Logs{{{1, "info", "t", "m"}}}};
    const Json config = Json{{"config", good_config()}};

    struct Case {
        std::string command;
        Json args;
        tr::Response reply;
        bool ok;
        Json answer;
    };
    // Connect, disconnect and set_config accept a success with any data or none. get_status,
    // generate_keypair and get_daemon_logs need the matching data and answer "Unexpected response"
    // otherwise. Daemon errors pass through as their text.
    const std::vector<Case> cases = {
        {"vpn_connect", Json{{"unrelated", 1}}, ok(), true, "Connected"},
        {"vpn_connect", no_args(), ok(status_data), true, "Connected"},
        {"vpn_connect", no_args(), daemon_error("no configuration set"), false,
         "no configuration set"},
        {"vpn_disconnect", no_args(), ok(), true, "Disconnected"},
        {"vpn_disconnect", no_args(), daemon_error("busy"), false, "busy"},
        {"vpn_set_config", config, ok(keys), true, "Config set"},
        {"vpn_set_config", config, daemon_error("invalid config: mtu"), false,
         "invalid config: mtu"},
        {"vpn_get_status", no_args(), ok(status_data), true, status_to_json(status)},
        {"vpn_get_status", no_args(), ok(), false, "Unexpected response"},
        {"vpn_get_status", no_args(), ok(keys), false, "Unexpected response"},
        {"vpn_get_status", no_args(), daemon_error("down"), false, "down"},
        {"vpn_generate_keypair", no_args(), ok(keys), true,
         Json::parse(R"({"private_key":"PRIV","public_key":"PUB"})")},
        {"vpn_generate_keypair", no_args(), ok(logs), false, "Unexpected response"},
        {"vpn_get_daemon_logs", Json{{"count", 5}}, ok(logs), true,
         Json::parse(R"([{"timestamp":1,"level":"info","target":"t","message":"m"}])")},
        {"vpn_get_daemon_logs", Json{{"count", 5}}, ok(), false, "Unexpected response"},
    };
    for (const auto& c : cases) {
        // The script gives the case's reply whatever the request.
        script = [reply = c.reply](const tr::Request&) -> std::optional<CommandResult> {
            return reply;
        };
        auto [ok_, answer] = call(c.command, c.args);
        EXPECT_EQ(ok_, c.ok) << c.command << " " << answer.dump();
        EXPECT_EQ(answer.dump(), c.answer.dump()) << c.command;
    }
    // The configuration travels as read.
    auto seen = daemon->received();
    // Each case sends one request, so the first set_config case, the sixth, is found at index 5.
    const auto* set = std::get_if<tr::request::SetConfig>(&seen.at(5).value);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->config.mtu, 1420);
    EXPECT_FALSE(set->config.keepalive);
}

TEST_F(DispatchFixture, ClientErrorsPassThrough) {
    start();
    script = [](const tr::Request&) -> std::optional<CommandResult> {
        // A failure from the client side comes back as its text, unchanged.
        return kalmir::unexpected(
            std::string("Command failed: I/O error: Broken pipe (os error 32)"));
    };
    EXPECT_EQ(call("vpn_get_status"),
              std::make_pair(false, Json("Command failed: I/O error: Broken pipe (os error 32)")));
}

TEST_F(DispatchFixture, ConcurrentCallsAreAnsweredEachOnItsOwn) {
    start();
    std::atomic<int> n{0};
    script = [&n](const tr::Request&) -> std::optional<CommandResult> {
        tr::ConnectionStatus s;
        // Each request increments n, so different tx_bytes show that each call got its own reply.
        s.tx_bytes = static_cast<std::uint64_t>(++n);
        return ok(tr::ResponseData{tr::response_data::Status{s}});
    };
    Call a("vpn_get_status", no_args()), b("vpn_get_status", no_args());
    ASSERT_TRUE(handler()(a.invoke));
    ASSERT_TRUE(handler()(b.invoke));
    auto ra = a.wait(), rb = b.wait();
    ASSERT_TRUE(ra && rb);
    EXPECT_NE(ra->second["tx_bytes"], rb->second["tx_bytes"]);
    // Each call was answered exactly once.
    EXPECT_EQ(a.state->answers + b.state->answers, 2);
}

TEST_F(DispatchFixture, DaemonConnectedFlag) {
    start();
    EXPECT_EQ(call("vpn_is_daemon_connected"), std::make_pair(true, Json(false)));
    // The flag changes only through set_daemon_connected; reading it never sends a request, and
    // the extra argument is ignored.
    run(rt, client->set_daemon_connected(true));
    EXPECT_EQ(call("vpn_is_daemon_connected", Json{{"x", 1}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(requests_seen(), 0U);
}

TEST_F(DispatchFixture, WithoutAClient) {
    // No client yet: answered at once, arguments still checked first.
    const std::pair<std::string, velto::InvokeBody> calls[] = {
        {"vpn_connect", no_args()},
        {"vpn_get_status", no_args()},
        {"vpn_generate_keypair", no_args()},
        {"vpn_get_daemon_logs", Json{{"count", 3}}}};
    for (const auto& [name, body] : calls) {
        Call c(name, body);
        ASSERT_TRUE(handler()(c.invoke));
        // Answered by the time the handler returns, with no waiting on any task.
        ASSERT_TRUE(c.answered()) << name;
        EXPECT_EQ(*c.wait(), std::make_pair(false, Json("VPN client not initialized"))) << name;
    }
    Call flag("vpn_is_daemon_connected", no_args());
    ASSERT_TRUE(handler()(flag.invoke));
    EXPECT_EQ(*flag.wait(), std::make_pair(true, Json(false)));
    // The argument check runs before the check for a client.
    Call bad("vpn_get_daemon_logs", no_args());
    ASSERT_TRUE(handler()(bad.invoke));
    EXPECT_EQ(bad.wait()->second,
              "invalid args `count` for command `vpn_get_daemon_logs`: command vpn_get_daemon_logs "
              "missing required key count");
    // The program's own dispatcher, before any client is stored.
    Call real("vpn_connect", no_args());
    ASSERT_TRUE(invoke_handler(real.invoke));
    EXPECT_EQ(real.wait()->second, "VPN client not initialized");
}

TEST(ServiceQueries, Decisions) {
    using Cfg = tr::ServiceConfigInfo;
    // Only start type 2 reads as installed, with error control 1 or 3 passing and 4 failing; no
    // config reads as not installed.
    const std::pair<std::optional<Cfg>, bool> installed[] = {
        {std::nullopt, false}, {Cfg{2, 1}, true},  // automatic (also delayed automatic)
        {Cfg{0, 1}, false},    {Cfg{1, 1}, false}, {Cfg{3, 1}, false},
        {Cfg{4, 1}, false},    {Cfg{5, 1}, false},  // out of range
        {Cfg{2, 3}, true},     {Cfg{2, 4}, false},  // error control out of range
    };
    for (const auto& [cfg, want] : installed)
        EXPECT_EQ(service_installed_from(cfg), want)
            << (cfg ? cfg->start_type : 99) << "/" << (cfg ? cfg->error_control : 99);

    // Only current state 4 reads as running, among states 0 to 8 and no status at all.
    const std::pair<std::optional<tr::ServiceStatusInfo>, bool> running[] = {
        {std::nullopt, false},
        {tr::ServiceStatusInfo{4, 100}, true},
        {tr::ServiceStatusInfo{1, 0}, false},
        {tr::ServiceStatusInfo{2, 0}, false},
        {tr::ServiceStatusInfo{3, 0}, false},
        {tr::ServiceStatusInfo{5, 0}, false},
        {tr::ServiceStatusInfo{6, 0}, false},
        {tr::ServiceStatusInfo{7, 0}, false},
        {tr::ServiceStatusInfo{0, 0}, false},
        {tr::ServiceStatusInfo{8, 0}, false},
    };
    for (const auto& [st, want] : running)
        EXPECT_EQ(service_running_from(st), want) << (st ? st->current_state : 99);
}

TEST_F(DispatchFixture, ServiceQueriesHoldUpNeitherTheCallerNorOtherCalls) {
    start();
    // A service manager that answers the installed query only when let go.
    std::promise<void> let_go;
    const auto released = let_go.get_future().share();
    // The installed query blocks on the shared future until let_go; the running query throws, and
    // the dispatcher must turn that into false.
    auto handle = make_invoke_handler(
        [this] { return client; },
        ServiceQueries{[released] {
                           released.wait();
                           return true;
                       },
                       []() -> bool { throw std::runtime_error("no manager"); }});
    Call slow("vpn_is_service_installed", no_args());
    Call joining("vpn_is_service_installed", no_args());
    // Dispatched from a thread of its own, so a dispatcher that waits shows as a failure here
    // instead of a test that never ends.
    auto dispatched = std::async(std::launch::async,
                                 [&] { return handle(slow.invoke) && handle(joining.invoke); });
    const bool returned = dispatched.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the dispatcher waited for the service manager";
    if (returned) {
        EXPECT_TRUE(dispatched.get());
        // The held query leaves the call unanswered without holding up the dispatcher.
        EXPECT_FALSE(slow.answered());
        // While the query is stuck, other calls are answered: the other query (false for its
        // failure) and a daemon command.
        Call running("vpn_is_service_running", no_args());
        ASSERT_TRUE(handle(running.invoke));
        EXPECT_EQ(running.wait(), std::make_pair(true, Json(false)));
        Call status("vpn_get_status", no_args());
        ASSERT_TRUE(handle(status.invoke));
        EXPECT_TRUE(status.wait()) << "a daemon command waited for the service manager";
        EXPECT_FALSE(slow.answered());
    }
    let_go.set_value();
    EXPECT_EQ(slow.wait(), std::make_pair(true, Json(true)));
    EXPECT_EQ(joining.wait(), std::make_pair(true, Json(true)));
    // Only the status command reached the consumer; service queries do not go through the daemon
    // side.
    EXPECT_EQ(requests_seen(), 1U);  // the status request alone

    // The real service manager's answers, off the calling thread all the same.
    for (const char* name : {"vpn_is_service_installed", "vpn_is_service_running"}) {
        Call c(name, no_args());
        // The default handler uses the real service manager; only the answer's shape is checked,
        // since its value depends on the machine.
        ASSERT_TRUE(handler()(c.invoke));
        auto a = c.wait();
        ASSERT_TRUE(a) << name;
        EXPECT_TRUE(a->first);
        EXPECT_TRUE(a->second.is_boolean());
    }
}

}  // namespace
