// Key pairs of the development daemon on Windows: BCrypt's random source and our X25519.

// windows.h first: the other system headers rely on its types.
#include <windows.h>

#include <bcrypt.h>

#include "kalmir/base64.hpp"
#include "sim_daemon.hpp"
#include "x25519_win32.hpp"

namespace kalmird_sim {

std::optional<KeyTexts> generate_keypair() {
    kalmird::win32::X25519Key secret;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, secret.data(), static_cast<ULONG>(secret.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::nullopt;
    }
    const auto public_key = kalmird::win32::x25519_base(secret);
    KeyTexts keys{kalmir::base64_encode(secret.data(), secret.size()),
                  kalmir::base64_encode(public_key.data(), public_key.size())};
    ::SecureZeroMemory(secret.data(), secret.size());
    return keys;
}

}  // namespace kalmird_sim
