#pragma once
// The hosts to which plain http is allowed, spelled as a parsed URL gives its host. The
// updater's check at run time uses this list, and the build's check of the update endpoint
// (src-velto/update_endpoint.cmake) reads it from this file: keep it one braced list.
#include <array>
#include <string_view>

namespace velto::plugins {

inline constexpr auto kLoopbackHosts =
    std::to_array<std::string_view>({"127.0.0.1", "localhost", "[::1]"});

}  // namespace velto::plugins
