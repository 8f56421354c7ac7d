#pragma once
// The page's per-user storage key: 32 random bytes, made once and kept for the user.
#include <optional>
#include <string>

namespace velto::plugins {

// The key as Base64, made on first use. Linux: the desktop keyring (Secret Service) when
// use_keyring and one answers, else a file only the user can read in the user's data
// directory for identifier. Windows: a DPAPI-protected file there.
std::optional<std::string> load_or_create_storage_key(const std::string& identifier,
                                                      bool use_keyring, std::string& error);

}  // namespace velto::plugins
