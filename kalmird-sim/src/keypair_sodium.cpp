#include <sodium.h>

#include "kalmir/base64.hpp"
#include "sim_daemon.hpp"

namespace kalmird_sim {

std::optional<KeyTexts> generate_keypair() {
    if (sodium_init() < 0) return std::nullopt;
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(pk, sk);  // X25519: pk is the base point times sk
    KeyTexts keys{kalmir::base64_encode(sk, sizeof sk), kalmir::base64_encode(pk, sizeof pk)};
    sodium_memzero(sk, sizeof sk);
    return keys;
}

}  // namespace kalmird_sim
