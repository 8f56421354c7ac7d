#pragma once
#include <optional>
#include <string>

namespace velto {
// The outcome of a shell operation that yields nothing: empty on success, else the error's text.
using Status = std::optional<std::string>;
}  // namespace velto
