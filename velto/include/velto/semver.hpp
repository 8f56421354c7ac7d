#pragma once
// Semantic versions (semver.org 2.0): parsing, ordering, text form.
#include <optional>
#include <string>
#include <string_view>

#include "velto/context.hpp"

namespace velto {

// None when text is not exactly a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 as a orders before, with or after b; build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);
std::string to_string(const SemVer& v);

}  // namespace velto
