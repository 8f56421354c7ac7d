/*
 * Turns capabilities into per-command grants and checks page calls against them.
 * resolve_capability expands each permission entry through its includes, collects every deny of
 * the capability first, then records one Grant per allowed command under the key
 * "plugin:<plug-in>|<command>". check_access later finds that key, matches the caller's window
 * label against the grant's glob pattern, checks the origin, and hands back the grant's scope.
 * Scopes live in acl.scopes and grants refer to them by a 1-based index.
 */
#include "velto/acl.hpp"

#include <set>
#include <stdexcept>
#include <utility>

namespace velto {

namespace {

std::string refusal(std::string_view key, std::string_view what) {
    std::string text(key);
    text += " not allowed ";
    text += what;
    return text;
}

// "core:window:allow-close" -> "core:window"; "core:default" -> "core".
std::string_view namespace_of(std::string_view identifier) {
    auto colon = identifier.rfind(':');
    return colon == std::string_view::npos ? std::string_view{} : identifier.substr(0, colon);
}

// Only a leading "core:" is stripped, so "core:window" gives "window" and "core" stays "core"; an
// identifier with no colon has an empty namespace and so an empty plug-in name.
std::string plugin_of(std::string_view ns) {
    constexpr std::string_view core = "core:";
    if (ns.substr(0, core.size()) == core) ns.remove_prefix(core.size());
    return std::string(ns);
}

struct Expanded {
    std::vector<std::pair<std::string, std::string>> allow;  // (plug-in, command), in order
    std::set<std::pair<std::string, std::string>> deny;
};

// The allows and denies go under the plug-in of the permission's own identifier, not of whoever
// included it. path holds only the current include chain, so a permission reached by two branches
// is expanded twice, with its allows listed twice, while one that includes itself throws.
void expand(const AccessControl& acl, std::string_view identifier, Expanded& out,
            std::vector<std::string_view>& path) {
    for (auto seen : path)
        if (seen == identifier)
            throw std::invalid_argument("permission set cycle at " + std::string(identifier));
    auto it = acl.permissions.find(identifier);
    if (it == acl.permissions.end())
        throw std::invalid_argument("unknown permission " + std::string(identifier));
    const Permission& p = it->second;
    auto plugin = plugin_of(namespace_of(p.identifier));
    for (const auto& c : p.allow) out.allow.emplace_back(plugin, c);
    for (const auto& c : p.deny) out.deny.emplace(plugin, c);
    path.push_back(identifier);
    for (const auto& inc : p.includes) expand(acl, inc, out, path);
    path.pop_back();
}

}  // namespace

// '?' matches one character and '*' matches any run, including an empty one. Example: pattern
// "main-*" against "main-2" consumes "main-", records the star at label position 5, then matches
// "2"; the trailing loop finds nothing left, so it returns true.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob match with backtracking to the last '*'.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p, ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AccessDecision check_access(const AccessControl& acl, std::string_view key,
                            std::string_view window_label, bool local_origin) {
    AccessDecision d;
    auto it = acl.grants.find(key);
    // A missing grant and a window that fails the pattern give the same refusal.
    if (it == acl.grants.end() ||
        !window_pattern_matches(it->second.window_pattern, window_label)) {
        d.refusal = refusal(key, "on window " + std::string(window_label));
        return d;
    }
    const Grant& g = it->second;
    if (g.local_only && !local_origin) {
        d.refusal = refusal(key, "from a remote origin");
        return d;
    }
    if (g.scope) {
        // A grant pointing past the scope list is broken data: refuse rather than run unscoped.
        if (*g.scope == 0 || *g.scope > acl.scopes.size()) {
            d.refusal = refusal(key, "without its scope");
            return d;
        }
        // Index 1 means acl.scopes[0].
        d.scope = &acl.scopes[*g.scope - 1];
    }
    d.allowed = true;
    return d;
}

void resolve_capability(AccessControl& acl, const Capability& capability) {
    if (capability.window_pattern.empty())
        throw std::invalid_argument("capability without a window pattern");

    std::vector<Expanded> per_entry;
    std::set<std::pair<std::string, std::string>> denied;
    // Denies from every entry are gathered before any grant is made, so a deny in a later entry
    // still blocks an allow from an earlier one.
    for (const auto& entry : capability.permissions) {
        Expanded e;
        std::vector<std::string_view> path;
        expand(acl, entry.permission, e, path);
        denied.insert(e.deny.begin(), e.deny.end());
        per_entry.push_back(std::move(e));
    }

    for (std::size_t i = 0; i < per_entry.size(); ++i) {
        const auto& entry = capability.permissions[i];
        for (const auto& [plugin, command] : per_entry[i].allow) {
            if (denied.contains({plugin, command})) continue;
            std::string key = "plugin:" + plugin + "|" + command;
            if (acl.grants.contains(key)) continue;  // the first grant of a command stands
            Grant g{capability.window_pattern, capability.local_only, std::nullopt};
            // Each granted command gets its own copy of the entry's scope; the new size is the
            // 1-based index, so the first scope pushed is stored as 1.
            if (entry.scope) {
                acl.scopes.push_back(*entry.scope);
                g.scope = acl.scopes.size();
            }
            acl.grants.emplace(std::move(key), std::move(g));
        }
    }
}

}  // namespace velto
