#pragma once
// X25519 (RFC 7748) for the development daemon's key pairs on Windows, where libsodium is
// not available and the system's Curve25519 support cannot be relied on (Wine has none).
#include <array>
#include <cstdint>

namespace kalmird::win32 {

using X25519Key = std::array<std::uint8_t, 32>;

// The X25519 function: scalar (clamped here) times the point with u-coordinate u.
X25519Key x25519(const X25519Key& scalar, const X25519Key& u);
// scalar times the base point 9: the public key of a private key.
X25519Key x25519_base(const X25519Key& scalar);

}  // namespace kalmird::win32
