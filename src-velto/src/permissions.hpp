#pragma once
// The page's permissions: the plug-ins' permission sets and what the window "main" is granted.
#include <span>
#include <string_view>

#include "velto/acl.hpp"

namespace kalmir {

// A plug-in namespace as its plug-in defines it: every command gets "allow-<dashed>" and
// "deny-<dashed>"; "default" stands for default_commands (or, for "core", other sets).
struct PermissionNamespace {
    std::string_view name;                               // "http", "core:window", ...
    std::span<const std::string_view> commands;          // every command of the plug-in
    std::span<const std::string_view> default_commands;  // what "default" allows, in order
    std::span<const std::string_view> default_sets;      // sets "default" includes
};

// The 18 namespaces, in a fixed order.
std::span<const PermissionNamespace> permission_namespaces();

// "fetch_read_body" -> "fetch-read-body".
std::string dashed(std::string_view command);

// The permission sets, the resolved grants of the window "main" and their scopes.
// Throws std::invalid_argument when the compiled-in data is inconsistent.
velto::AccessControl build_access_control();

}  // namespace kalmir
