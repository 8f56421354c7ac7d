// The bridge's permission mechanism on a small fixture: set expansion, deny, scopes, refusals.
#include <gtest/gtest.h>

#include <stdexcept>

#include "velto/acl.hpp"

namespace {

using velto::AccessControl;
using velto::Capability;
using velto::Permission;
using velto::Scope;

// The identifier is copied before the call because p is moved in the same argument list, and the
// order in which arguments are evaluated is unspecified.
void add(AccessControl& acl, Permission p) {
    auto id = p.identifier;
    acl.permissions.emplace(std::move(id), std::move(p));
}

Scope url_scope() { return Scope{{velto::Json{{"url", "https://*"}}}, {}}; }

// Namespace "net" with fetch/send/hostname, "core:win" with title/close, and sets.
AccessControl fixture() {
    AccessControl acl;
    add(acl, {"net:allow-fetch", {"fetch"}, {}, {}});
    add(acl, {"net:allow-send", {"send"}, {}, {}});
    add(acl, {"net:allow-hostname", {"hostname"}, {}, {}});
    add(acl, {"net:deny-send", {}, {"send"}, {}});
    // A set naming other permissions: it covers fetch and send but not hostname.
    add(acl, {"net:default", {}, {}, {"net:allow-fetch", "net:allow-send"}});
    add(acl, {"core:win:allow-title", {"title"}, {}, {}});
    add(acl, {"core:win:allow-close", {"close"}, {}, {}});
    add(acl, {"core:win:default", {}, {}, {"core:win:allow-title"}});
    // Two levels of sets: core:default expands to core:win:default, which expands to allow-title.
    add(acl, {"core:default", {}, {}, {"core:win:default"}});
    return acl;
}

// The "core:" prefix is stripped, so core:win:allow-title becomes plugin:win|title. The expected
// order is fetch, send, title. With no scope given, nothing is added to scopes.
TEST(AclResolve, ExpandsSetsAndStripsCoreFromThePluginName) {
    auto acl = fixture();
    velto::resolve_capability(
        acl, Capability{"main", true, {{"core:default", {}}, {"net:default", {}}}});
    std::vector<std::string> keys;
    for (const auto& [k, g] : acl.grants) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"plugin:net|fetch", "plugin:net|send",
                                              "plugin:win|title"}));
    EXPECT_TRUE(acl.scopes.empty());
}

// Scopes are numbered from 1 in grant order. net:default expands to fetch (1) and send (2), and
// each gets its own copy of the scope. allow-close takes no scope, and hostname gets 3.
TEST(AclResolve, ScopedEntryGivesEachCommandItsOwnScopeInOrder) {
    auto acl = fixture();
    velto::resolve_capability(acl, Capability{"main",
                                              true,
                                              {{"net:default", url_scope()},
                                               {"core:win:allow-close", {}},
                                               {"net:allow-hostname", url_scope()}}});
    ASSERT_EQ(acl.scopes.size(), 3u);
    EXPECT_EQ(acl.grants.at("plugin:net|fetch").scope, 1u);
    EXPECT_EQ(acl.grants.at("plugin:net|send").scope, 2u);
    EXPECT_EQ(acl.grants.at("plugin:net|hostname").scope, 3u);
    EXPECT_FALSE(acl.grants.at("plugin:win|close").scope.has_value());
}

// The deny comes after the set that allows send, yet send is still absent while fetch stays
// granted.
TEST(AclResolve, DenyWinsWhereverItComesFrom) {
    auto acl = fixture();
    velto::resolve_capability(
        acl, Capability{"main", true, {{"net:default", {}}, {"net:deny-send", {}}}});
    EXPECT_TRUE(acl.grants.contains("plugin:net|fetch"));
    EXPECT_FALSE(acl.grants.contains("plugin:net|send"));
}

// Each case throws invalid_argument: an unknown permission id, two sets that name each other, and
// an empty first Capability field where the other tests pass "main".
TEST(AclResolve, BrokenDataIsABuildMistake) {
    {
        auto acl = fixture();
        EXPECT_THROW(velto::resolve_capability(acl, Capability{"main", true, {{"net:nope", {}}}}),
                     std::invalid_argument);
    }
    {
        auto acl = fixture();
        add(acl, {"net:loop-a", {}, {}, {"net:loop-b"}});
        add(acl, {"net:loop-b", {}, {}, {"net:loop-a"}});
        EXPECT_THROW(velto::resolve_capability(acl, Capability{"main", true, {{"net:loop-a", {}}}}),
                     std::invalid_argument);
    }
    {
        auto acl = fixture();
        EXPECT_THROW(velto::resolve_capability(acl, Capability{"", true, {{"net:default", {}}}}),
                     std::invalid_argument);
    }
}

// Matching is case-sensitive and covers the whole label. '*' matches any run, including an empty
// one, and '?' matches exactly one character, so "m?in" fails on "min" and "*a*b" fails on "aaa"
// because the label must end in b.
TEST(AclPattern, Globs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        {"main", "main", true},    {"main", "Main", false}, {"main", "main2", false},
        {"main", "mai", false},    {"main", "", false},     {"*", "", true},
        {"*", "anything", true},   {"ma*", "main", true},   {"*in", "main", true},
        {"m*n", "mn", true},       {"m?in", "main", true},  {"m?in", "min", false},
        {"*a*a*", "banana", true}, {"*a*b", "aaa", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velto::window_pattern_matches(c.pattern, c.label), c.match)
            << c.pattern << " vs " << c.label;
}

// Only fetch (scoped) and title (from core:win:default) are granted. Every refusal names the key,
// then either the window or the remote origin. Keys must match exactly, so "plugin:NET", a missing
// "plugin:" prefix and an unknown name are all refused.
TEST(AclCheck, Decisions) {
    auto acl = fixture();
    velto::resolve_capability(
        acl,
        Capability{"main", true, {{"net:allow-fetch", url_scope()}, {"core:win:default", {}}}});
    struct Case {
        const char* key;
        const char* window;
        bool local;
        bool allowed;
        const char* refusal;
    } cases[] = {
        {"plugin:net|fetch", "main", true, true, ""},
        {"plugin:win|title", "main", true, true, ""},
        {"plugin:net|hostname", "main", true, false,
         "plugin:net|hostname not allowed on window main"},
        {"plugin:win|close", "main", true, false, "plugin:win|close not allowed on window main"},
        {"plugin:net|fetch", "other", true, false, "plugin:net|fetch not allowed on window other"},
        {"plugin:net|fetch", "main", false, false,
         "plugin:net|fetch not allowed from a remote origin"},
        {"plugin:NET|fetch", "main", true, false, "plugin:NET|fetch not allowed on window main"},
        {"net|fetch", "main", true, false, "net|fetch not allowed on window main"},
        {"vpn_get_status", "main", true, false, "vpn_get_status not allowed on window main"},
    };
    for (const auto& c : cases) {
        auto d = velto::check_access(acl, c.key, c.window, c.local);
        EXPECT_EQ(d.allowed, c.allowed) << c.key;
        EXPECT_EQ(d.refusal, c.refusal) << c.key;
        if (!d.allowed) {
            // A refused decision never carries a scope.
            EXPECT_EQ(d.scope, nullptr) << c.key;
        }
    }
    auto fetch = velto::check_access(acl, "plugin:net|fetch", "main", true);
    ASSERT_NE(fetch.scope, nullptr);
    EXPECT_EQ(fetch.scope->allow.at(0).at("url"), "https://*");
    // A grant without a scope is allowed with a null scope pointer.
    EXPECT_EQ(velto::check_access(acl, "plugin:win|title", "main", true).scope, nullptr);
}

TEST(AclCheck, GrantWithAMissingScopeIsRefused) {
    AccessControl acl;
    // The grant points at scope 4 while scopes is empty, so the check refuses it with its own
    // message instead of allowing the command unscoped.
    acl.grants.emplace("plugin:net|fetch", velto::Grant{"main", true, 4});
    auto d = velto::check_access(acl, "plugin:net|fetch", "main", true);
    EXPECT_FALSE(d.allowed);
    EXPECT_EQ(d.refusal, "plugin:net|fetch not allowed without its scope");
}

}  // namespace
