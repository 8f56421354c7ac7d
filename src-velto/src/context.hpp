#pragma once
// build_app_context: the program's compiled-in configuration, page, icon and permissions.
#include <string_view>

#include "velto/context.hpp"

namespace kalmir {

// Builds the record once; every value is a constant of this build. A constant that fails to
// parse is a build mistake: the function then throws std::runtime_error and the caller ends
// the process (nothing is returned half-built).
velto::AppContext build_app_context();

// "1.14.3", "2.0.0-rc.1+build.5"; throws std::invalid_argument for anything else.
velto::SemVer parse_semver(std::string_view text);

// The update-information endpoint and the update-signature key this build was configured with.
std::string_view update_endpoint();
std::string_view update_pubkey();

}  // namespace kalmir
