/*
 * Tests reading a VPN configuration from JSON and writing status, keypair and log records back to
 * JSON. A configuration is read either from an object keyed by field name or from a nine-element
 * array in field order. Every failure must produce one exact error text, so each case compares
 * whole strings. Object keys are visited in byte order, while missing fields are reported in
 * declared field order, which fixes the error chosen when several apply. Written records are
 * compared as full dumped text, so key order and number formatting are fixed too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "status_sample.hpp"
#include "vpn_records.hpp"

namespace {

using namespace kalmir::vpn;
using velto::Json;
namespace tr = kalmir::transport;

// ---- VpnConfig ----

Json good_config() {
    // Every case starts from this config, which reads successfully: all fields are present, the
    // preshared key is empty, and the DNS list mixes IPv4 and IPv6.
    return Json::parse(R"({
        "private_key": "priv", "public_key": "pub", "preshared_key": "",
        "endpoint": "198.51.100.4:51820", "addresses": ["10.8.0.2/32"],
        "allowed_ips": ["0.0.0.0/0", "::/0"], "dns": ["1.1.1.1", "2606:4700::1111"],
        "mtu": 1420, "keepalive": 25})");
}

TEST(VpnConfigReading, ObjectFormReadsEveryField) {
    auto j = good_config();
    // An unknown key with nested content must be ignored, not refused.
    j["zz_extra"] = Json::parse(R"({"nested": [1, 2]})");
    auto cfg = read_vpn_config(j);
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->private_key, "priv");
    EXPECT_EQ(cfg->public_key, "pub");
    EXPECT_EQ(cfg->preshared_key, "");
    // The endpoint is stored parsed, so formatting it back checks the round trip.
    EXPECT_EQ(format_socket_addr(cfg->endpoint), "198.51.100.4:51820");
    EXPECT_EQ(cfg->addresses, std::vector<std::string>{"10.8.0.2/32"});
    EXPECT_EQ(cfg->allowed_ips, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
    ASSERT_EQ(cfg->dns.size(), 2U);
    EXPECT_EQ(format_ip_addr(cfg->dns[1]), "2606:4700::1111");
    EXPECT_EQ(cfg->mtu, 1420);
    EXPECT_EQ(cfg->keepalive, std::optional<std::uint16_t>(25));
}

TEST(VpnConfigReading, ArrayFormMatchesObjectForm) {
    auto obj = good_config();
    // The array form carries no key names, so keepalive is set to null here to give both readers
    // the same input; null reads the same as an absent keepalive.
    obj["keepalive"] = nullptr;
    Json arr = Json::array();
    // This list order is the field order the array reader expects; a different order would put
    // values in the wrong fields.
    for (const char* k : {"private_key", "public_key", "preshared_key", "endpoint", "addresses",
                          "allowed_ips", "dns", "mtu", "keepalive"})
        arr.push_back(obj[k]);
    auto a = read_vpn_config(arr);
    auto o = read_vpn_config(obj);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(*a, *o);
    EXPECT_FALSE(a->keepalive);
}

// Each case changes one thing in the baseline; an empty error means the result must be accepted,
// otherwise it must fail with exactly that text.
TEST(VpnConfigReading, Errors) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"keepalive absent", [](Json& j) { j.erase("keepalive"); }, ""},
        {"keepalive null", [](Json& j) { j["keepalive"] = nullptr; }, ""},
        {"mtu absent", [](Json& j) { j.erase("mtu"); }, "missing field `mtu`"},
        {"first missing in field order",
         [](Json& j) {
             // The error names public_key even though mtu was erased first, because missing fields
             // are reported in declared field order.
             j.erase("mtu");
             j.erase("public_key");
         },
         "missing field `public_key`"},
        {"preshared_key absent", [](Json& j) { j.erase("preshared_key"); },
         "missing field `preshared_key`"},
        {"host name endpoint", [](Json& j) { j["endpoint"] = "vpn.example.com:51820"; },
         "invalid socket address syntax"},
        {"ipv6 endpoint", [](Json& j) { j["endpoint"] = "[2001:db8::1]:51820"; }, ""},
        {"endpoint not a string", [](Json& j) { j["endpoint"] = 5; },
         "invalid type: integer `5`, expected socket address"},
        {"dns with port", [](Json& j) { j["dns"] = Json::array({"1.1.1.1:53"}); },
         "invalid IP address syntax"},
        {"dns of nine IPv6 groups", [](Json& j) { j["dns"] = Json::array({"1:2:3:4:5:6:7:8::"}); },
         "invalid IP address syntax"},
        {"endpoint of nine IPv6 groups",
         [](Json& j) { j["endpoint"] = "[1:2:3:4:5:6:7:8::]:51820"; },
         "invalid socket address syntax"},
        {"dns entry not a string", [](Json& j) { j["dns"] = Json::array({true}); },
         "invalid type: boolean `true`, expected IP address"},
        {"dns not a list", [](Json& j) { j["dns"] = "1.1.1.1"; },
         "invalid type: string \"1.1.1.1\", expected a sequence"},
        {"mtu 0", [](Json& j) { j["mtu"] = 0; }, ""},
        {"mtu 65535", [](Json& j) { j["mtu"] = 65535; }, ""},
        {"mtu 65536", [](Json& j) { j["mtu"] = 65536; },
         "invalid value: integer `65536`, expected u16"},
        {"mtu -1", [](Json& j) { j["mtu"] = -1; }, "invalid value: integer `-1`, expected u16"},
        {"mtu 1280.0", [](Json& j) { j["mtu"] = 1280.0; },
         "invalid type: floating point `1280.0`, expected u16"},
        {"mtu text", [](Json& j) { j["mtu"] = "1420"; },
         "invalid type: string \"1420\", expected u16"},
        {"keepalive 65536", [](Json& j) { j["keepalive"] = 65536; },
         "invalid value: integer `65536`, expected u16"},
        {"private_key null", [](Json& j) { j["private_key"] = nullptr; },
         "invalid type: null, expected a string"},
        {"address entry a number", [](Json& j) { j["addresses"] = Json::array({1}); },
         "invalid type: integer `1`, expected a string"},
        // Keys are read in byte order: "dns" fails before "mtu".
        {"first bad key in byte order",
         [](Json& j) {
             // Both values are bad, but the dns error wins because "dns" sorts before "mtu" byte
             // by byte.
             j["mtu"] = -1;
             j["dns"] = Json::array({"x"});
         },
         "invalid IP address syntax"},
        {"key compared exactly",
         [](Json& j) {
             // "MTU" differs only in case, so it does not count as mtu.
             j["MTU"] = j["mtu"];
             j.erase("mtu");
         },
         "missing field `mtu`"},
    };
    // A fresh copy per case keeps one case's changes from leaking into the next.
    for (const auto& c : cases) {
        auto j = good_config();
        c.change(j);
        auto r = read_vpn_config(j);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            // ASSERT stops this test here, so error() is only read from a failed result.
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(VpnConfigReading, ShapeErrors) {
    // The shortest accepted array: nine values in field order, with empty lists, mtu 1420 and a
    // null keepalive.
    Json nine = Json::array(
        {"a", "b", "", "1.2.3.4:5", Json::array(), Json::array(), Json::array(), 1420, nullptr});
    Json eight = nine;
    // Dropping index 8 leaves eight values; a short array names the expected count of 9, while a
    // long one is refused as expecting fewer elements.
    eight.erase(8);
    Json ten = nine;
    ten.push_back(1);
    const std::pair<Json, std::string> cases[] = {
        {eight, "invalid length 8, expected struct VpnConfig with 9 elements"},
        {Json::array(), "invalid length 0, expected struct VpnConfig with 9 elements"},
        {ten, "invalid length 10, expected fewer elements in array"},
        {Json("x"), "invalid type: string \"x\", expected struct VpnConfig"},
        {Json(nullptr), "invalid type: null, expected struct VpnConfig"},
        {Json(3), "invalid type: integer `3`, expected struct VpnConfig"},
    };
    // The untouched nine-element array is accepted, so each failure below comes from its own
    // change.
    EXPECT_TRUE(read_vpn_config(nine));
    for (const auto& [value, error] : cases) {
        auto r = read_vpn_config(value);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_EQ(r.error(), error);
    }
}

TEST(VpnConfigReading, KeyMetTwiceIsRefused) {
    // A parsed object cannot hold a key twice; the entry reader is where the rule lives.
    auto j = good_config();
    // The entries point into j, so j must outlive the read; this feeds the entry reader directly.
    std::vector<std::pair<std::string_view, const Json*>> entries;
    for (auto it = j.begin(); it != j.end(); ++it) entries.emplace_back(it.key(), &it.value());
    // Appending mtu after all the original keys makes it occur twice.
    entries.emplace_back("mtu", &j["mtu"]);
    auto r = read_vpn_config_entries(entries);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate field `mtu`");
}

// Only integers from 0 to 4294967295 pass; floats, strings and null are wrong types, and integers
// outside that range are wrong values.
TEST(Count, AcceptsOnlyU32) {
    const std::pair<Json, std::string> cases[] = {
        {Json(0), ""},
        {Json(4294967295ULL), ""},
        {Json(-1), "invalid value: integer `-1`, expected u32"},
        {Json(1.5), "invalid type: floating point `1.5`, expected u32"},
        {Json(4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
        {Json("10"), "invalid type: string \"10\", expected u32"},
        {Json(nullptr), "invalid type: null, expected u32"},
    };
    for (const auto& [value, error] : cases) {
        auto r = read_u32(value);
        if (error.empty()) {
            ASSERT_TRUE(r) << value.dump();
            // The comparison goes through uint64 because 4294967295 is a valid result.
            EXPECT_EQ(*r, value.get<std::uint64_t>());
        } else {
            ASSERT_FALSE(r) << value.dump();
            EXPECT_EQ(r.error(), error);
        }
    }
}

// ---- answered records ----

TEST(StatusJson, FullRecordInWireOrder) {
    auto s = kalmir::testing::full_status_sample();
    // The endpoint is given with every zero group spelled out, and it must be written compressed
    // as [2001:db8::1]:51820.
    s.endpoint = *parse_socket_addr("[2001:db8:0:0:0:0:0:1]:51820");
    // The largest uint64 must appear as the exact integer 18446744073709551615 in the output.
    s.connection_duration_secs = std::numeric_limits<std::uint64_t>::max();
    // Comparing the whole dump fixes the key order as well as each value.
    EXPECT_EQ(
        status_to_json(s).dump(),
        R"({"state":"Connected","error":null,"connected_at":1700000000000,"endpoint":"[2001:db8::1]:51820",)"
        R"("last_handshake":1700000001000,"tx_bytes":1,"rx_bytes":2,"tx_bandwidth":3,"rx_bandwidth":4,)"
        R"("handshake_count":5,"time_since_last_handshake_secs":6,"estimated_rtt_ms":7,)"
        R"("packet_loss_ratio":0.1,"connection_duration_secs":18446744073709551615})");
}

TEST(StatusJson, ErrorStateAndEmptyFields) {
    // A default status leaves every optional field unset.
    tr::ConnectionStatus s;
    // Only the kind name "Error" is written for the state; the error key takes its text from
    // s.error, not from the state.
    s.state = {tr::ConnectionState::Kind::Error, "handshake failed"};
    s.error = "daemon text";
    auto j = status_to_json(s);
    EXPECT_EQ(j["state"], "Error");
    EXPECT_EQ(j["error"], "daemon text");
    // All 14 keys are always written, with null standing in for each unset value.
    ASSERT_EQ(j.size(), 14U);
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "state" && it.key() != "error") {
            EXPECT_TRUE(it.value().is_null()) << it.key();
        }
}

TEST(StatusJson, PacketLossRatio) {
    // Non-finite ratios are written as null, the same as an absent one; finite ratios use the
    // shortest text that parses back, so 1/3 becomes 0.3333333333333333.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "null"},
        {0.0, "0.0"},
        {0.25, "0.25"},
        {1.0 / 3.0, "0.3333333333333333"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(write_packet_loss_ratio(value).dump(), text);
        // Each finite text must parse back to exactly the same double.
        if (value && std::isfinite(*value)) {
            EXPECT_EQ(Json::parse(text).get<double>(), *value);
        }
    }
}

TEST(OtherRecords, KeypairAndLogsKeepTheirOrder) {
    // The key text is copied verbatim, including its spaces.
    EXPECT_EQ(keypair_to_json("p r i v", "pub").dump(),
              R"({"private_key":"p r i v","public_key":"pub"})");
    // The output keeps the given order instead of sorting by timestamp (2 before 1), keeps the
    // level as written, and escapes the quote in the message.
    std::vector<tr::LogEntry> logs = {{2, "info", "kalmird::tunnel", "up"},
                                      {1, "WARN", "a::b", "x\"y"}};
    EXPECT_EQ(log_entries_to_json(logs).dump(),
              R"([{"timestamp":2,"level":"info","target":"kalmird::tunnel","message":"up"},)"
              R"({"timestamp":1,"level":"WARN","target":"a::b","message":"x\"y"}])");
    EXPECT_EQ(log_entries_to_json({}).dump(), "[]");
}

}  // namespace
