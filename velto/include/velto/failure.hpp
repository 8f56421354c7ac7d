#pragma once
#include <optional>
#include <string>

namespace velto {
// What a shell operation that yields nothing returns: nothing when it succeeded, else why it
// failed. Read at a call site as `if (auto failure = window.hide()) report(*failure);`.
using Failure = std::optional<std::string>;
}  // namespace velto
