// Pipe names, the endpoint, request ids and timestamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/platform.hpp"
#include "kalmir/transport/service.hpp"

namespace kalmir::transport {
namespace {

TEST(PipeNames, DaemonPipeName) {
    EXPECT_EQ(compose_pipe_name(), R"(\\.\pipe\kalmird_daemon_sock)");
    EXPECT_EQ(DAEMON_SERVICE_NAME.size(), 12U);
}

TEST(PipeNames, Normalization) {
    // A name starting with the exact prefix `\\.\pipe\` is kept. Any other name loses every slash
    // and backslash and gets the prefix, so `\\.\PIPE\x` becomes ".PIPEx".
    const std::pair<const char*, const char*> cases[] = {
        {R"(\\.\pipe\kalmird_daemon_sock)", R"(\\.\pipe\kalmird_daemon_sock)"},
        {"kalmird_daemon_sock", R"(\\.\pipe\kalmird_daemon_sock)"},
        {"a/b\\c//d", R"(\\.\pipe\abcd)"},
        {R"(\\.\PIPE\x)", R"(\\.\pipe\.PIPEx)"},  // the prefix is compared case-sensitively
        {R"(\\.\pipe)", R"(\\.\pipe\.pipe)"},     // eight characters are not the prefix
        {"", R"(\\.\pipe\)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_pipe_path(in), out) << in;
}

#ifndef _WIN32
TEST(PipeNames, PosixEndpointHonoursTheEnvironment) {
    // The variable is saved and restored so the test leaves the process environment as it found
    // it.
    const char* saved = std::getenv("KALMIR_DAEMON_SOCKET");
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv("KALMIR_DAEMON_SOCKET");
    // With the variable unset, the built-in path is used.
    EXPECT_EQ(daemon_endpoint(), "/run/kalmird/daemon.sock");
    ::setenv("KALMIR_DAEMON_SOCKET", "/tmp/elsewhere.sock", 1);
    EXPECT_EQ(daemon_endpoint(), "/tmp/elsewhere.sock");
    if (saved != nullptr) {
        ::setenv("KALMIR_DAEMON_SOCKET", keep.c_str(), 1);
    } else {
        ::unsetenv("KALMIR_DAEMON_SOCKET");
    }
}
#endif

TEST(RequestIds, RandomVersion4) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid id = new_request_id();
        // RFC 4122 marks version 4 in the high nibble of byte 6 and variant bits 10 in the top two
        // bits of byte 8.
        EXPECT_EQ(id[6] >> 4, 4);
        EXPECT_EQ(id[8] >> 6, 2);
        seen.insert(id);
    }
    // All 200 ids must differ.
    EXPECT_EQ(seen.size(), 200U);
}

TEST(RequestIds, TimestampsAreWallClockMilliseconds) {
    // These bounds only confirm the unit is milliseconds since the Unix epoch, not seconds or
    // microseconds.
    const auto now = now_millis();
    EXPECT_GT(now, 1'600'000'000'000ULL);  // after 2020
    EXPECT_LT(now, 4'102'444'800'000ULL);  // before 2100
}

}  // namespace
}  // namespace kalmir::transport
