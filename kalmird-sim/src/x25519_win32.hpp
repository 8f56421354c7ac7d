#pragma once
// X25519 (RFC 7748) for the development daemon's key pairs on Windows, where libsodium is
// not available and the system's Curve25519 support cannot be relied on (Wine has none).
#include <array>
#include <cstdint>
#include <string>

namespace kalmird::win32 {

using X25519Key = std::array<std::uint8_t, 32>;

// The X25519 function: scalar (clamped here) times the point with u-coordinate u.
X25519Key x25519(const X25519Key& scalar, const X25519Key& u);
// scalar times the base point 9: the public key of a private key.
X25519Key x25519_base(const X25519Key& scalar);

// Standard Base64 with padding: 44 characters for a key.
std::string base64(const X25519Key& key);

struct X25519KeyPair {
    std::string private_key;  // Base64 of the clamped private scalar
    std::string public_key;   // Base64 of its public key
};
// A new key pair from the system's random source (BCryptGenRandom).
X25519KeyPair generate_x25519_keypair();

}  // namespace kalmird::win32
