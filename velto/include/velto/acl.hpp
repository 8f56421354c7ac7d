#pragma once
// Access-control data for plug-in commands and the check the bridge makes on every call.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/plugin.hpp"

namespace velto {

// A named permission of a plug-in namespace: "allow-fetch", "deny-fetch", "default", ...
struct Permission {
    std::string identifier;             // "http:allow-fetch", "core:default", ...
    std::vector<std::string> allow;     // commands it allows
    std::vector<std::string> deny;      // commands it denies
    std::vector<std::string> includes;  // other permissions it stands for (sets)
};

struct Grant {
    std::string window_pattern;        // "main"
    bool local_only = true;            // only pages the program serves itself
    std::optional<std::size_t> scope;  // 1-based index into AccessControl::scopes
};

struct AccessControl {
    std::map<std::string, Permission, std::less<>> permissions;  // by identifier
    std::map<std::string, Grant, std::less<>> grants;            // by "plugin:NAME|COMMAND"
    std::vector<Scope> scopes;                                   // scope n at index n-1
};

struct AccessDecision {
    bool allowed = false;
    const Scope* scope = nullptr;  // when allowed and the grant has one
    std::string refusal;           // when refused: the text the page's call is rejected with
};

// key: "plugin:NAME|COMMAND" as the page sent it.
// Refusals: "<key> not allowed on window <label>" (no grant, or the window does not match)
// and "<key> not allowed from a remote origin".
AccessDecision check_access(const AccessControl& acl, std::string_view key,
                            std::string_view window_label, bool local_origin);

// Window patterns are globs: '*' matches any run of characters, '?' one character.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// What a window is granted, before resolution: permission identifiers (single permissions
// or sets), each optionally narrowed by a scope that every command it grants receives.
struct CapabilityEntry {
    std::string permission;  // "http:default", "core:app:allow-default-window-icon"
    std::optional<Scope> scope;
};

struct Capability {
    std::string window_pattern;  // "main"
    bool local_only = true;
    std::vector<CapabilityEntry> permissions;
};

// Expands the capability's permissions through acl.permissions into acl.grants, adding one
// scope to acl.scopes for every command granted by an entry with a scope, in entry and
// command order. A command denied by any of the capability's permissions is not granted.
// The grant key's plug-in name is the permission's namespace without "core:".
// Throws std::invalid_argument for an unknown permission, a cycle of sets or an empty
// window pattern: the data is compiled in, so this is a build mistake.
void resolve_capability(AccessControl& acl, const Capability& capability);

}  // namespace velto
