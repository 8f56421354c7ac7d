#pragma once
// minisign public keys and signatures (Ed25519; prehashed "ED" signatures only).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto/json.hpp"

namespace velto::plugins {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// text: a public-key file, its Base64 (the form the updater's settings carry), or the bare
// key line. None with error set when it is none of these.
std::optional<MinisignKey> parse_minisign_key(std::string_view text, std::string& error);

// signature: a signature file or its Base64. True when the signature is a prehashed one by
// key over data and its trusted comment verifies too; otherwise false with error set.
bool verify_minisign(const MinisignKey& key, std::string_view signature, const Bytes& data,
                     std::string& error);

}  // namespace velto::plugins
