/*
 * Tests the http plug-in end to end against the loopback HttpServer. Each test gets a fresh
 * server, whose /echo route reports what it received as JSON, and a fresh plug-in. A request goes
 * through fetch, which returns an id; fetch_send, which answers with the response head; and
 * fetch_read_body, which answers with the body in Base64. Tests cover methods and bodies, binary
 * data, error statuses, scope refusals, header injection, redirects, cookies, transport failures,
 * cancellation, the 64 MiB body cap and bad arguments.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common.hpp"
#include "fixture.hpp"
#include "http_server.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

using testing::Answer;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

class Http : public ::testing::Test {
protected:
    // Each test builds a new fixture, so routes, recorded requests and the plug-in's session never
    // carry over between tests.
    void SetUp() override {
        // Loopback only: a proxy from the environment must not take the requests.
        for (const char* v :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
        // Headers become an object keyed by name, so a repeated name keeps its last value. The
        // body becomes an array of byte values, so binary bytes survive the JSON.
        server.route("/echo", [](const HttpRequest& r) {
            Json headers = Json::object();
            for (const auto& [k, v] : r.headers) headers[k] = v;
            HttpResponse res;
            res.headers = {{"Content-Type", "application/json"}, {"X-Test", "yes"}};
            Json body = Json::array();
            // Going through unsigned char makes bytes above 127 come out as 128–255 instead of
            // negative numbers.
            for (char c : r.body) body.push_back(static_cast<unsigned char>(c));
            res.body = Json{
                {"method", r.method},
                {"target", r.target},
                {"headers", headers},
                {"body",
                 body}}.dump();
            return res;
        });
        plugin = make_http();
    }

    // The default scope is http_scope. On success, value holds the request id that the later
    // commands take as rid.
    Answer fetch(Json config, const Scope* scope = &testing::http_scope()) {
        return testing::call(*plugin, "fetch", Json{{"clientConfig", std::move(config)}}, scope);
    }
    // fetch, fetch_send and fetch_read_body in a row: {response, body as text}.
    std::pair<Json, std::string> round_trip(Json config) {
        // The id is reused for the head and body calls below.
        auto rid = fetch(std::move(config));
        EXPECT_TRUE(rid.ok) << rid.value.dump();
        auto res = testing::call(*plugin, "fetch_send", {{"rid", rid.value}});
        EXPECT_TRUE(res.ok) << res.value.dump();
        auto body = testing::call(*plugin, "fetch_read_body", {{"rid", rid.value}});
        EXPECT_TRUE(body.ok) << body.value.dump();
        std::string text;
        EXPECT_TRUE(body.value.is_string()) << body.value.dump();  // Base64: about the body's size
        // If decoding fails, text stays empty and the comparison in the caller fails.
        if (body.value.is_string())
            if (auto raw = base64_decode(body.value.get<std::string>()))
                text.assign(raw->begin(), raw->end());
        return {res.value, text};
    }

    HttpServer server;
    std::unique_ptr<Plugin> plugin;
};

TEST_F(Http, SendsMethodHeadersAndBodyAndReturnsTheResponse) {
    // A null body sends no body, a string sends its bytes, and an array sends raw bytes. The
    // lowercase "put" is expected upper-cased on the wire.
    struct Case {
        const char* method;
        Json data;
        std::string expected_body;
    } cases[] = {
        {"GET", nullptr, ""},
        {"POST", "{\"a\":1}", "{\"a\":1}"},
        {"put", Json::array({0, 1, 2, 255}), std::string("\x00\x01\x02\xff", 4)},
        {"DELETE", nullptr, ""},
    };
    for (const auto& c : cases) {
        auto [res, text] = round_trip(
            {{"method", c.method},
             {"url", server.url("/echo?x=1")},
             {"headers", Json::array({Json::array({"X-App-Language", "de_DE"}),
                                      Json::array({"Content-Type", "application/json"})})},
             {"data", c.data}});
        EXPECT_EQ(res["status"], 200);
        EXPECT_EQ(res["statusText"], "OK");
        // No redirect took place, so the final URL equals the one requested.
        EXPECT_EQ(res["url"], server.url("/echo?x=1"));
        EXPECT_TRUE(res["rid"].is_number());
        bool saw = false;
        for (const auto& h : res["headers"])
            if (h[0] == "X-Test" && h[1] == "yes") saw = true;
        EXPECT_TRUE(saw) << res["headers"].dump();
        auto echoed = Json::parse(text);
        std::string upper = c.method;
        // For example, "put" becomes "PUT", matching what the server received.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(echoed["method"], upper);
        EXPECT_EQ(echoed["target"], "/echo?x=1");
        EXPECT_EQ(echoed["headers"]["X-App-Language"], "de_DE");
        std::string got;
        // Rebuilds the received bytes from the echoed numbers.
        for (const auto& b : echoed["body"]) got += static_cast<char>(b.get<int>());
        EXPECT_EQ(got, c.expected_body) << c.method;
    }
}

TEST_F(Http, BinaryBodiesComeBackByteForByte) {
    std::string all;
    // All 256 byte values in order, including NUL and the bytes above 127.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    server.route("/bin", [all](const HttpRequest&) {
        return HttpResponse{200, "OK", {}, all, nullptr};
    });
    auto [res, text] = round_trip({{"url", server.url("/bin")}});
    EXPECT_EQ(text, all);
}

// A 500 still resolves; only failures of the transport reject.
TEST_F(Http, ErrorStatusesAreResponsesNotFailures) {
    server.route("/gone", [](const HttpRequest&) {
        return HttpResponse{500, "Internal Server Error", {}, "{}", nullptr};
    });
    auto [res, text] = round_trip({{"url", server.url("/gone")}});
    EXPECT_EQ(res["status"], 500);
    EXPECT_EQ(res["statusText"], "Internal Server Error");
    EXPECT_EQ(text, "{}");
}

TEST_F(Http, RefusesWhatTheScopeDoesNotAllow) {
    Scope only_api{{Json{{"url", "https://api.example.com/*"}}}, {}};
    Scope deny_local{{Json{{"url", "http://*"}}}, {Json{{"url", "http://127.0.0.1:*"}}}};
    // An empty expected text is found in every error, so the data: case checks only that the call
    // is refused.
    struct Case {
        std::string url;
        const Scope* scope;
        const char* expected;
    } cases[] = {
        {"file:///etc/passwd", &testing::http_scope(), "scheme not allowed"},
        {"ftp://127.0.0.1/x", &testing::http_scope(), "scheme not allowed"},
        {"data:text/plain,hi", &testing::http_scope(), ""},
        {"not a url", &testing::http_scope(), "invalid URL"},
        {server.url("/echo"), nullptr, "not allowed on the configured scope"},
        {server.url("/echo"), &only_api, "not allowed on the configured scope"},
        {server.url("/echo"), &deny_local, "not allowed on the configured scope"},
    };
    for (const auto& c : cases) {
        auto a = fetch({{"url", c.url}}, c.scope);
        EXPECT_FALSE(a.ok) << c.url;
        EXPECT_NE(a.error().find(c.expected), std::string::npos) << c.url << ": " << a.error();
    }
    // None of the refused cases reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Http, RefusesHeadersThatWouldSplitTheRequest) {
    // A CRLF in a value, a space in a name and an empty name are each refused before any request
    // is made.
    for (Json h : {Json::array({"X-A", "1\r\nX-Injected: 1"}), Json::array({"X A", "1"}),
                   Json::array({"", "1"})}) {
        auto a = fetch({{"url", server.url("/echo")}, {"headers", Json::array({h})}});
        EXPECT_FALSE(a.ok) << h.dump();
    }
    // A method carrying a request line and CRLF is refused as well.
    auto a = fetch({{"url", server.url("/echo")}, {"method", "GET /x HTTP/1.1\r\n"}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Http, FollowsRedirectsOnlyToHttpAndHttps) {
    server.route("/moved", [this](const HttpRequest&) {
        return HttpResponse{302, "Found", {{"Location", server.url("/echo")}}, "moved", nullptr};
    });
    server.route("/to-file", [](const HttpRequest&) {
        return HttpResponse{302, "Found", {{"Location", "file:///etc/passwd"}}, "", nullptr};
    });
    auto [res, text] = round_trip({{"url", server.url("/moved")}});
    EXPECT_EQ(res["status"], 200);
    EXPECT_EQ(res["url"], server.url("/echo"));
    EXPECT_EQ(Json::parse(text)["method"], "GET");

    auto rid = fetch({{"url", server.url("/to-file")}});
    ASSERT_TRUE(rid.ok);
    auto sent = testing::call(*plugin, "fetch_send", {{"rid", rid.value}});
    EXPECT_FALSE(sent.ok);
    EXPECT_NE(sent.error().find("Request failed"), std::string::npos) << sent.error();

    // With no redirections allowed, the 302 itself comes back with its own body.
    auto [res2, text2] = round_trip({{"url", server.url("/moved")}, {"maxRedirections", 0}});
    EXPECT_EQ(res2["status"], 302);
    EXPECT_EQ(text2, "moved");
}

TEST_F(Http, KeepsCookiesForTheSession) {
    server.route("/login", [](const HttpRequest&) {
        return HttpResponse{200, "OK", {{"Set-Cookie", "session=abc123; Path=/"}}, "ok", nullptr};
    });
    round_trip({{"url", server.url("/login")}});
    auto [res, text] = round_trip({{"url", server.url("/echo")}});
    EXPECT_EQ(Json::parse(text)["headers"]["Cookie"], "session=abc123");
    // A second plug-in instance is a separate session.
    auto other = make_http();
    std::swap(plugin, other);
    auto [res2, text2] = round_trip({{"url", server.url("/echo")}});
    EXPECT_FALSE(Json::parse(text2)["headers"].contains("Cookie"));
}

TEST_F(Http, TransportFailuresRejectWithTheReason) {
    HttpServer closed;
    auto url = closed.url("/");
    auto port = closed.port();
    (void)port;
    {
        // When this server's destructor closes its listening socket, connections to its port are
        // refused.
        HttpServer gone;  // a port that nothing listens on once this ends
        url = gone.url("/");
    }
    // connectTimeout bounds the attempt to 5000, so a port that never answers cannot hang the
    // test.
    auto rid = fetch({{"url", url}, {"connectTimeout", 5000}});
    ASSERT_TRUE(rid.ok);
    auto sent = testing::call(*plugin, "fetch_send", {{"rid", rid.value}});
    EXPECT_FALSE(sent.ok);
    // rfind with position 0 checks that the error text starts with this prefix.
    EXPECT_EQ(sent.error().rfind("Request failed: ", 0), 0u) << sent.error();
    // The failed request is forgotten.
    auto again = testing::call(*plugin, "fetch_read_body", {{"rid", rid.value}});
    EXPECT_FALSE(again.ok);
}

TEST_F(Http, CancelStopsARunningTransfer) {
    std::atomic<bool> peer_gone{false};
    // Announces 100000 bytes but writes one byte every 50 ms, at most 600 times (30 s), so the
    // body is never complete when the cancel arrives. A failed write marks that the plug-in closed
    // the connection.
    server.route("/slow", [&](const HttpRequest&) {
        HttpResponse res;
        res.headers = {{"Content-Length", "100000"}};
        res.stream = [&](int fd) {
            for (int i = 0; i < 600; ++i) {
                if (!testing::write_all(fd, "x")) {
                    peer_gone = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        return res;
    });
    // Both cancel commands must reject the pending read and close the connection.
    for (const char* cancel : {"fetch_cancel", "fetch_cancel_body"}) {
        peer_gone = false;
        auto rid = fetch({{"url", server.url("/slow")}});
        ASSERT_TRUE(rid.ok);
        auto head = testing::call(*plugin, "fetch_send", {{"rid", rid.value}});
        ASSERT_TRUE(head.ok) << head.value.dump();
        EXPECT_EQ(head.value["status"], 200);
        // The read runs asynchronously, so the cancel can be sent while it is waiting for data.
        auto body = testing::call_async(*plugin, "fetch_read_body", {{"rid", rid.value}});
        auto cancelled = testing::call(*plugin, cancel, {{"rid", rid.value}});
        EXPECT_TRUE(cancelled.ok) << cancel;
        auto b = testing::wait(body);
        EXPECT_FALSE(b.ok) << cancel;
        EXPECT_EQ(b.error(), "Request cancelled");
        // Gives the server up to 200 × 50 ms = 10 s to notice that the connection closed.
        for (int i = 0; i < 200 && !peer_gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_gone) << cancel << ": the connection stayed open";
    }
}

TEST_F(Http, BodiesPastTheCapFailClearlyWithoutBeingKept) {
    // Announced or not, a body past 64 MiB ends the transfer and is not kept.
    std::atomic<bool> peer_gone{false};
    // Builds a handler that streams size bytes in chunks of 1 << 20 = 1048576 bytes and announces
    // Content-Length only when asked.
    auto serve = [&](std::size_t size, bool announce) {
        return [&, size, announce](const HttpRequest&) {
            HttpResponse res;
            if (announce) res.headers = {{"Content-Length", std::to_string(size)}};
            res.stream = [&, size](int fd) {
                const std::string chunk(1 << 20, 'b');
                for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
                    if (!testing::write_all(fd,
                                            chunk.substr(0, std::min(chunk.size(), size - sent)))) {
                        peer_gone = true;
                        return;
                    }
                }
            };
            return res;
        };
    };
    // 1 GiB is 1024 chunks, 16 times the 64 MiB cap.
    server.route("/huge", serve(1024u * 1024 * 1024, true));
    server.route("/huge-unannounced", serve(1024u * 1024 * 1024, false));
    for (const char* path : {"/huge", "/huge-unannounced"}) {
        peer_gone = false;
        auto rid = fetch({{"url", server.url(path)}});
        ASSERT_TRUE(rid.ok);
        // The head succeeds; the cap is reached only while the body is being read.
        EXPECT_TRUE(testing::call(*plugin, "fetch_send", {{"rid", rid.value}}).ok) << path;
        auto body = testing::call(*plugin, "fetch_read_body", {{"rid", rid.value}});
        EXPECT_FALSE(body.ok) << path;
        EXPECT_EQ(body.error(), "Request failed: the response body is larger than 64 MiB") << path;
        for (int i = 0; i < 200 && !peer_gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_gone) << path << ": the transfer went on";
    }
}

TEST_F(Http, UnknownRequestIdsAndBadArgumentsReject) {
    // No fetch in this test produced id 999.
    EXPECT_FALSE(testing::call(*plugin, "fetch_send", {{"rid", 999}}).ok);
    EXPECT_FALSE(testing::call(*plugin, "fetch_read_body", {{"rid", 999}}).ok);
    // The rid argument is missing altogether.
    EXPECT_FALSE(testing::call(*plugin, "fetch_send", Json::object()).ok);
    // There is no clientConfig, even though a scope is given.
    EXPECT_FALSE(testing::call(*plugin, "fetch", Json::object(), &testing::http_scope()).ok);
    EXPECT_FALSE(fetch({{"url", 5}}).ok);
    // 300 does not fit in a byte, so the body is refused.
    EXPECT_FALSE(fetch({{"url", server.url("/echo")}, {"data", Json::array({300})}}).ok);
}

}  // namespace
}  // namespace velto::plugins
