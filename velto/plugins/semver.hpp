#pragma once
// Versions as update servers write them.
#include <optional>
#include <string_view>

#include "velto/semver.hpp"

namespace velto::plugins {

// A semantic version, also with the leading "v" of a release tag.
inline std::optional<SemVer> parse_version_tag(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return velto::parse_semver(text);
}

}  // namespace velto::plugins
