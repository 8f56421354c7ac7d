#pragma once
// Folders of the program's own (data, cache, configuration) that only the user may enter (POSIX).
#include <filesystem>
#include <optional>
#include <string>

namespace kalmir {

// Makes dir a folder closed to everybody but its owner: created as 0700 when missing (its
// missing parents with the usual mode), or, when it exists and is the user's own, with the
// group's and others' bits taken away. The system's reason when it cannot.
std::optional<std::string> make_private_dir(const std::filesystem::path& dir);

}  // namespace kalmir
