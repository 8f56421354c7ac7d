#pragma once
// minisign public keys and signatures (Ed25519; prehashed "ED" signatures only).
#include <array>
#include <cstddef>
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

// A prehashed signature whose form, key id and trusted comment have been checked.
struct MinisignSignature {
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // verified: signed by the key
};

// signature: a signature file or its Base64. The signature when it is a prehashed one by key
// with a trusted comment that verifies; otherwise none with error set.
std::optional<MinisignSignature> read_minisign_signature(const MinisignKey& key,
                                                         std::string_view signature,
                                                         std::string& error);

// The BLAKE2b-512 hash a prehashed signature covers, fed piece by piece.
class MinisignHash {
public:
    MinisignHash();
    void update(const std::uint8_t* data, std::size_t size);
    [[nodiscard]] std::array<std::uint8_t, 64> final();

private:
    alignas(64) std::array<std::uint8_t, 384> state_{};  // crypto_generichash_state
};

// True when signature covers the data that hashed to hash; otherwise false with error set.
bool verify_minisign_hash(const MinisignKey& key, const MinisignSignature& signature,
                          const std::array<std::uint8_t, 64>& hash, std::string& error);

}  // namespace velto::plugins
