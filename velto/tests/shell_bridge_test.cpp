// Routing and permission plumbing of the command bridge.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velto/bridge.hpp"

namespace velto {
namespace {

// Records what a resolver was handed. done tells whether the resolver ran at all.
struct Answer {
    bool done = false;
    bool ok = false;
    Json value;
};

// The lambda captures a by reference, so the Answer must outlive the resolver and every call of
// it.
InvokeResolver recorder(Answer& a) {
    return InvokeResolver([&a](bool ok, Json v) {
        a.done = true;
        a.ok = ok;
        a.value = std::move(v);
    });
}

// Records each call's command, scope pointer and window label, then resolves at once with "from "
// plus its name. Its init_script sets a marker that the scripts test looks for.
class RecordingPlugin final : public Plugin {
public:
    explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    [[nodiscard]] std::string init_script() const override {
        return "window.__VELTO_INTERNALS__.plugins." + name_ + " = { secret: 'S' };";
    }
    void handle(PluginCall call) override {
        calls.push_back(call.command);
        scopes.push_back(call.scope);
        windows.push_back(call.window_label);
        call.resolver.resolve("from " + name_);
    }
    std::vector<std::string> calls;
    std::vector<const Scope*> scopes;
    std::vector<std::string> windows;

private:
    std::string name_;
};

struct Fixture {
    Fixture() {
        acl.scopes.push_back(Scope{{Json{{"url", "https://*"}}}, {}});
        // Grants are keyed by the full command name. The window is "main", and the third field is
        // 1 here but nullopt in the other grants. Only http|fetch receives a scope pointer in the
        // tests.
        acl.grants["plugin:http|fetch"] = Grant{"main", true, 1};
        acl.grants["plugin:os|arch"] = Grant{"main", true, std::nullopt};
        // This command is granted, yet routing still answers "not found" because no plug-in named
        // ghost is registered.
        acl.grants["plugin:ghost|run"] = Grant{"main", true, std::nullopt};  // no such plug-in
        http = std::make_shared<RecordingPlugin>("http");
        os = std::make_shared<RecordingPlugin>("os");
        // Records every command it is offered and claims only vpn_get_status. Returning false
        // leaves a call unclaimed, and the bridge answers that with "Command ... not found".
        handler = [this](Invoke& call) {
            own_calls.push_back(call.command);
            if (call.command != "vpn_get_status") return false;
            call.resolver.resolve("status");
            return true;
        };
    }
    // Builds a fresh Bridge over a pointer to acl, so the Fixture must outlive the Bridge.
    Bridge bridge() { return Bridge(&acl, handler, {http, os}); }

    AccessControl acl;
    std::shared_ptr<RecordingPlugin> http, os;
    InvokeHandler handler;
    std::vector<std::string> own_calls;
};

// The cases show the routing rules. Names match exactly, including case and trailing spaces.
// Plug-in names need a non-empty plug-in and command on both sides of "|". Grants check the
// window. A remote origin is refused for both plug-in and own commands.
TEST(BridgeRouting, RoutesEachKindOfNameToItsAnswer) {
    struct Case {
        std::string cmd;
        std::string window;
        bool local;
        bool ok;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"vpn_get_status", "main", true, true, "status"},
        {"vpn_GET_status", "main", true, false, "Command vpn_GET_status not found"},
        {"vpn_get_status ", "main", true, false, "Command vpn_get_status  not found"},
        {"plugin:http|fetch", "main", true, true, "from http"},
        {"plugin:os|arch", "main", true, true, "from os"},
        {"plugin:os|hostname", "main", true, false,
         "plugin:os|hostname not allowed on window main"},
        {"plugin:os|arch", "other", true, false, "plugin:os|arch not allowed on window other"},
        {"plugin:os|arch", "main", false, false, "plugin:os|arch not allowed from a remote origin"},
        {"plugin:ghost|run", "main", true, false, "Command plugin:ghost|run not found"},
        {"plugin:os", "main", true, false, "Command plugin:os not found"},
        {"plugin:|arch", "main", true, false, "Command plugin:|arch not found"},
        {"plugin:os|", "main", true, false, "Command plugin:os| not found"},
        {"vpn_get_status", "main", false, false,
         "Command vpn_get_status not allowed from a remote origin"},
    };
    for (const auto& c : cases) {
        // A new Fixture per case keeps each recording and the Bridge separate from the others.
        Fixture f;
        auto b = f.bridge();
        Answer a;
        // The last two arguments are the calling window's label and whether the calling page is
        // local.
        b.dispatch(c.cmd, Json::object(), recorder(a), c.window, c.local);
        // Every case must be answered before dispatch returns, because done is checked right after
        // the call.
        ASSERT_TRUE(a.done) << c.cmd;
        EXPECT_EQ(a.ok, c.ok) << c.cmd;
        EXPECT_EQ(a.value, Json(c.answer)) << c.cmd << " from " << c.window;
    }
}

// A call refused by its grant, a remote plug-in call and a remote own command are all answered
// without running anything. The handler records every command it is offered, so own_calls staying
// empty shows it was never consulted.
TEST(BridgeRouting, RefusedAndRemoteCallsNeverReachPluginOrHandler) {
    Fixture f;
    auto b = f.bridge();
    Answer a1, a2, a3;
    b.dispatch("plugin:os|hostname", Json::object(), recorder(a1), "main", true);
    b.dispatch("plugin:http|fetch", Json::object(), recorder(a2), "main", false);
    b.dispatch("vpn_connect", Json::object(), recorder(a3), "main", false);
    EXPECT_TRUE(f.os->calls.empty());
    EXPECT_TRUE(f.http->calls.empty());
    EXPECT_TRUE(f.own_calls.empty());
}

TEST(BridgeRouting, PluginGetsCommandScopeAndWindow) {
    Fixture f;
    auto b = f.bridge();
    Answer a;
    // The plug-in receives only the part after "|", here "fetch", and the body is not part of what
    // it records.
    b.dispatch("plugin:http|fetch", Json{{"url", "https://example.org"}}, recorder(a), "main",
               true);
    ASSERT_EQ(f.http->calls, std::vector<std::string>{"fetch"});
    ASSERT_EQ(f.http->scopes.size(), 1u);
    ASSERT_NE(f.http->scopes[0], nullptr);
    EXPECT_EQ(f.http->scopes[0]->allow.at(0), (Json{{"url", "https://*"}}));
    EXPECT_EQ(f.http->windows[0], "main");

    b.dispatch("plugin:os|arch", Json::object(), recorder(a), "main", true);
    // The os|arch grant has no scope, so that plug-in call gets a null scope pointer.
    EXPECT_EQ(f.os->scopes.at(0), nullptr);
}

// An exception from a plug-in's handle becomes a rejection whose value is the exception's message,
// here "boom".
TEST(BridgeRouting, ThrowingPluginRejectsInsteadOfCrashing) {
    class Thrower final : public Plugin {
    public:
        [[nodiscard]] std::string_view name() const override { return "os"; }
        void handle(PluginCall) override { throw std::runtime_error("boom"); }
    };
    Fixture f;
    Bridge b(&f.acl, f.handler, {std::make_shared<Thrower>()});
    Answer a;
    b.dispatch("plugin:os|arch", Json::object(), recorder(a), "main", true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("boom"));
}

// A message must be an object with a string cmd and non-negative integer callback and error. A
// base64 "bytes" gives a Bytes body ("AAEC/w==" gives 0, 1, 2, 255), "args" gives a Json body, and
// neither gives an empty object.
TEST(BridgeMessageParse, ReadsArgsBytesAndRejectsMalformed) {
    std::string why;
    auto m = parse_bridge_message(
        R"({"cmd":"vpn_get_daemon_logs","callback":7,"error":8,"args":{"count":3}})", &why);
    ASSERT_TRUE(m) << why;
    EXPECT_EQ(m->cmd, "vpn_get_daemon_logs");
    EXPECT_EQ(m->callback, 7u);
    EXPECT_EQ(m->error, 8u);
    EXPECT_EQ(std::get<Json>(m->body), (Json{{"count", 3}}));

    auto raw =
        parse_bridge_message(R"({"cmd":"x","callback":1,"error":2,"bytes":"AAEC/w=="})", &why);
    ASSERT_TRUE(raw) << why;
    EXPECT_EQ(std::get<Bytes>(raw->body), (Bytes{0, 1, 2, 255}));

    auto none = parse_bridge_message(R"({"cmd":"x","callback":1,"error":2})", &why);
    ASSERT_TRUE(none);
    EXPECT_EQ(std::get<Json>(none->body), Json::object());

    // Refused inputs: empty text, an array, a numeric cmd, a negative callback, a missing
    // callback, invalid base64 characters, and a one-character base64 string.
    for (const char* bad :
         {"", "[]", "{\"cmd\":1,\"callback\":1,\"error\":2}",
          "{\"cmd\":\"x\",\"callback\":-1,\"error\":2}", "{\"cmd\":\"x\",\"error\":2}",
          "{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"bytes\":\"**\"}",
          "{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"bytes\":\"A\"}"})
        EXPECT_FALSE(parse_bridge_message(bad, &why)) << bad;
}

// receive must answer every message whose top-level callback and error can be read as numbers,
// even when the rest of the message is refused. That includes deep nesting, lone surrogates,
// oversize text and NUL bytes. When the ids cannot be read, no answer is given.
TEST(BridgeReceive, AnswersEveryMessageWhoseIdsCanBeRead) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string name;
        std::string text;
        bool answered;
        bool ok;
        std::string error;  // part of the rejection
    };
    const std::vector<Case> cases = {
        {"plain call", R"({"cmd":"vpn_get_status","callback":1,"error":2,"args":{}})", true, true,
         ""},
        {"lone surrogate in an argument",
         R"({"cmd":"vpn_get_status","callback":1,"error":2,"args":{"a":"\ud800"}})", true, false,
         "surrogate"},
        {"lone surrogate, ids last",
         R"({"cmd":"vpn_get_status","args":["\udfff"],"callback":1,"error":2})", true, false,
         "surrogate"},
        {"deep member before the ids",
         R"({"cmd":"vpn_get_status","x":)" + deep + R"(,"y":1,"callback":1,"error":2})", true,
         false, "nested deeper than 128"},
        {"deep arguments, never closed",
         R"({"callback":1,"error":2,"args":)" + std::string(1000000, '['), true, false,
         "bridge message refused"},
        {"strings with brackets and escapes",
         R"({"cmd":"x","s":"]}\"[{","callback":1,"error":2,"args":{"a":"\ud800"}})", true, false,
         "surrogate"},
        {"larger than the bound",
         R"({"callback":1,"error":2,"args":")" + std::string(kBridgeMaxBytes, 'a') + R"("})", true,
         false, "larger than"},
        // As the shell hands on a raw message with a literal lone surrogate (see
        // text_of_script_string): its three-byte form, before or after the ids.
        {"raw lone surrogate in an argument",
         "{\"cmd\":\"vpn_get_status\",\"args\":{\"a\":\"x\xED\xA0\x80y\"},\"callback\":1,"
         "\"error\":2}",
         true, false, "lone UTF-16 surrogate"},
        {"raw lone low surrogate in a key",
         "{\"cmd\":\"vpn_get_status\",\"callback\":1,\"error\":2,\"args\":{\"\xED\xBF\xBF\":1}}",
         true, false, "lone UTF-16 surrogate"},
        {"raw NUL in an argument",
         std::string("{\"args\":\"a") + '\0' + "b\",\"callback\":1,\"error\":2}", true, false,
         "bridge message refused"},
        {"deep, no ids", R"({"x":)" + deep + R"(,"y":1})", false, false, ""},
        {"ids not numbers", R"({"callback":"1","error":2,"args":{"a":"\ud800"}})", false, false,
         ""},
        {"ids nested", R"({"a":{"callback":1,"error":2},"args":"\ud800"})", false, false, ""},
        {"not an object", "[1,2]", false, false, ""},
    };
    for (const auto& c : cases) {
        // Every case runs from a local page and from a remote one. A remote answer, when given, is
        // never ok.
        for (bool local : {true, false}) {
            Fixture f;
            auto b = f.bridge();
            Answer a;
            // Each call of the resolver factory is recorded. A message that is answered must
            // produce exactly one call, with ids 1 and 2.
            std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
            b.receive(
                c.text,
                [&](std::uint64_t ok, std::uint64_t err) {
                    ids.emplace_back(ok, err);
                    return recorder(a);
                },
                "main", local);
            EXPECT_EQ(a.done, c.answered) << c.name;
            // Unanswered cases only need done to stay false, so nothing else is checked for them.
            if (!c.answered) continue;
            EXPECT_EQ(ids, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}}))
                << c.name;
            if (!local) {
                EXPECT_FALSE(a.ok) << c.name;
                continue;
            }
            EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.value;
            if (!c.ok) {
                // For a refused local call, the rejection value is a string that holds the
                // expected reason.
                EXPECT_NE(a.value.get<std::string>().find(c.error), std::string::npos) << a.value;
            }
        }
    }
}

TEST(BridgeReceive, AScriptStringIsReadWithItsLoneSurrogatesKeptForTheReaderToRefuse) {
    struct Case {
        const char* literal;
        std::optional<std::string> text;
    };
    for (const Case& c : {
             Case{R"("plain")", "plain"},
             Case{R"("")", ""},
             Case{R"("q\"b\\s\/n\nt\tr\rb\bf\f")", "q\"b\\s/n\nt\tr\rb\bf\f"},
             Case{R"("\u0041\u00e9\u20ac")", "A\xC3\xA9\xE2\x82\xAC"},
             Case{"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
             Case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
             Case{R"("a\ud800b")",
                  "a\xED\xA0\x80"
                  "b"},
             Case{R"("\udc00\ud800")", "\xED\xB0\x80\xED\xA0\x80"},
             Case{R"("\ud800\u0041")",
                  "\xED\xA0\x80"
                  "A"},
             Case{R"("\ud800)", std::nullopt},
             Case{R"(x)", std::nullopt},
             Case{R"("a"b")", std::nullopt},
             Case{R"("a\")", std::nullopt},
             Case{R"("\x")", std::nullopt},
             Case{R"("\u12")", std::nullopt},
             Case{R"("\u12g4")", std::nullopt},
         })
        EXPECT_EQ(text_of_script_string(c.literal), c.text) << c.literal;

    // The whole road of such a message: its call is answered with the reason.
    auto text = text_of_script_string(
        R"("{\"cmd\":\"vpn_get_status\",\"args\":\"\ud800\",\"callback\":5,\"error\":6}")");
    // The literal decodes to a message that carries a raw lone surrogate. receive then refuses it
    // with the reason, but still answers on ids 5 and 6, and never reaches the handler.
    ASSERT_TRUE(text);
    Fixture f;
    Answer a;
    std::vector<std::uint64_t> ids;
    f.bridge().receive(
        *text,
        [&](std::uint64_t ok, std::uint64_t err) {
            ids = {ok, err};
            return recorder(a);
        },
        "main", true);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 6}));
    ASSERT_TRUE(a.done);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("bridge message refused: a lone UTF-16 surrogate in the text"));
    EXPECT_TRUE(f.own_calls.empty());
}

// Only the velto scheme with host exactly "localhost" counts as local, with or without a path or
// query. Any other scheme, a longer host, a URL with the scheme nested inside, about:blank and
// empty text are all remote.
TEST(BridgeOrigin, OnlyTheCustomSchemeOriginIsLocal) {
    for (const char* local :
         {"velto://localhost/index.html", "velto://localhost", "velto://localhost/?a=1"})
        EXPECT_TRUE(is_local_url(local)) << local;
    for (const char* remote :
         {"http://localhost/", "velto://localhost.evil.org/", "velto://localhostx/",
          "https://velto://localhost/", "about:blank", ""})
        EXPECT_FALSE(is_local_url(remote)) << remote;
}

TEST(BridgeScripts, InitScriptCarriesLabelAndGatesPluginScriptsToLocalPages) {
    Fixture f;
    auto b = f.bridge();
    // The second argument is the page-side function that posts messages. It is embedded in the
    // script as given.
    auto s = b.init_script("main", "window.webkit.messageHandlers.velto.postMessage");
    EXPECT_NE(s.find("label: \"main\""), std::string::npos);
    // The program's own origin, not any page of the scheme.
    auto gate = s.find("location.protocol !== 'velto:' || location.host !== 'localhost'");
    auto secret = s.find("plugins.http = { secret: 'S' }");
    ASSERT_NE(gate, std::string::npos);
    ASSERT_NE(secret, std::string::npos);
    // The origin check must come before the plug-in scripts, so their values are set only on the
    // program's own pages.
    EXPECT_LT(gate, secret);
    EXPECT_NE(s.find("window.webkit.messageHandlers.velto.postMessage"), std::string::npos);

    // A hostile label cannot break out of its string.
    auto hostile = b.init_script("a\"};alert(1);//", "post");
    // The label is written as a JSON string, so its quote is escaped and the rest stays inside the
    // string.
    EXPECT_NE(hostile.find(R"("a\"};alert(1);//")"), std::string::npos);
}

TEST(BridgeScripts, CallbackScriptIsAsciiJson) {
    EXPECT_EQ(callback_script(5, Json("Grüße\u2028")),
              "window.__VELTO_INTERNALS__.answer([5,\"Gr\\u00fc\\u00dfe\\u2028\"])");
}

}  // namespace
}  // namespace velto
