/*
 * Checks the address parser and formatter against tables of text cases: which strings parse as a
 * bare IP address, which as a socket address with a port, and the text written back for addresses
 * that parse. Each text runs through both parsers, so every row also states whether the other
 * parser must refuse it. The formatting cases feed parsed values back through the writers, so they
 * hold only when parsing succeeds.
 */
#include <gtest/gtest.h>

#include <utility>

#include "kalmir/transport/address.hpp"

namespace {

using namespace kalmir::transport;

// Each row gives the expected outcome of both parsers; no row expects both to accept, so a bare
// address never passes as a socket address or the other way round.
TEST(Addresses, ParsesOnlyStandardForms) {
    struct Case {
        const char* text;
        bool ip_ok;
        bool socket_ok;
    };
    const Case cases[] = {
        {"10.0.0.1", true, false},
        {"255.255.255.255", true, false},
        {"256.0.0.1", false, false},
        {"01.2.3.4", false, false},  // no octal-looking octets
        {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},
        {"::", true, false},
        {"::1", true, false},
        {"fe80::1:2", true, false},
        {"2001:DB8::1", true, false},
        {"1:2:3:4:5:6:7:8", true, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"1::2::3", false, false},
        {"1:2:3:4:5:6:7::8", false, false},   // "::" must stand for at least one group
        {"1:2:3:4:5:6:7:8::", false, false},  // nine groups, the "::" last
        {"::1:2:3:4:5:6:7:8", false, false},
        {"1:2:3:4:5:6:7:8::9", false, false},
        {"1:2:3:4:5:6:1.2.3.4::", false, false},
        {"1:2:3:4:5:6::1.2.3.4", false, false},
        {"1:2:3:4:5:6:7:1.2.3.4", false, false},
        {"1:2:3:4:5:6:7::", true, false},  // "::" for the last group alone
        {"::2:3:4:5:6:7:8", true, false},
        {"1::8", true, false},
        {"1:2:3:4:5:6:1.2.3.4", true, false},
        {"::1.2.3.4", true, false},
        {"::ffff:1.2.3", false, false},
        {"::1.2.3.4:5", false, false},
        {":::", false, false},
        {"1:::2", false, false},
        {"g::1", false, false},
        {"::1 ", false, false},
        {"[1:2:3:4:5:6:7:8::]:51820", false, false},
        {"::ffff:1.2.3.4", true, false},
        {"12345::", false, false},
        {":1", false, false},
        {"1:", false, false},
        {"1.2.3.4:51820", false, true},
        {"1.2.3.4:65535", false, true},
        {"1.2.3.4:65536", false, false},
        {"1.2.3.4:", false, false},
        {"1.2.3.4", true, false},
        {"vpn.example.com:51820", false, false},
        {"[2001:db8::1]:51820", false, true},
        {"[::1]:0", false, true},
        {"2001:db8::1:5182", true, false},  // an IPv6 address, not a socket address
        {"[2001:db8::1]", false, false},
        {"[2001:db8::1]:", false, false},
        {"[::1%2]:80", false, false},
        {"", false, false},
    };
    // The text is streamed into each failure message so that a failing row names itself instead of
    // only its index in the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ip_addr(c.text).has_value(), c.ip_ok) << c.text;
        EXPECT_EQ(parse_socket_addr(c.text).has_value(), c.socket_ok) << c.text;
    }
}

// The writer lowercases hex digits, drops leading zeros in each group and puts "::" in place of
// the longest run of two or more zero groups, taking the first run when two runs are equally long;
// IPv4 text and an IPv4 tail after "::ffff:" come back as written.
TEST(Addresses, WritesRfc5952Text) {
    const std::pair<const char*, const char*> cases[] = {
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
        {"0:0:0:0:0:0:0:0", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},  // the longest run wins
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"fe80::ABCD:ef01", "fe80::abcd:ef01"},
        {"10.1.2.3", "10.1.2.3"},
    };
    for (const auto& [in, out] : cases) {
        auto ip = parse_ip_addr(in);
        // An assertion rather than an expectation, because the formatting call below dereferences
        // the parsed value.
        ASSERT_TRUE(ip) << in;
        EXPECT_EQ(format_ip_addr(*ip), out) << in;
    }
    // Socket addresses reuse the same writing: an IPv6 host comes back in brackets in its short
    // form, and a port written with a leading zero, as in "0080", comes back as plain 80.
    EXPECT_EQ(format_socket_addr(*parse_socket_addr("[2001:DB8:0:0:0:0:0:1]:51820")),
              "[2001:db8::1]:51820");
    EXPECT_EQ(format_socket_addr(*parse_socket_addr("192.0.2.7:0080")), "192.0.2.7:80");
}

}  // namespace
