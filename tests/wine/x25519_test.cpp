// The development daemon's X25519 on Windows against the vectors of RFC 7748.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sim_daemon.hpp"
#include "x25519_win32.hpp"

namespace {

using kalmird::win32::X25519Key;

// Parses two hex digits per byte for exactly out.size() bytes, in the order written, so "a546…"
// gives out[0] = 0xa5 and out[1] = 0x46; a shorter string makes substr or std::stoul throw.
X25519Key from_hex(std::string_view hex) {
    X25519Key out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] =
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return out;
}

// One function vector: the scalar, the input u-coordinate and the expected result, each as 64 hex
// digits.
struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
};

TEST(X25519, MatchesTheRfcFunctionVectors) {
    const Vector vectors[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // The u-coordinate's top bit set: it must be ignored.
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& v : vectors) {
        // Streaming the scalar names the failing vector in the report.
        EXPECT_EQ(kalmird::win32::x25519(from_hex(v.scalar), from_hex(v.u)), from_hex(v.out))
            << v.scalar;
    }
}

// Starting from k = u = 9, each round computes x25519(k, u), then moves k into u and the result
// into k; the result is checked after round 1 and after round 1000.
TEST(X25519, IteratedThousandTimes) {
    X25519Key k{}, u{};
    k[0] = 9;
    u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
        const X25519Key next = kalmird::win32::x25519(k, u);
        // u must take the old k before k is overwritten, or both would hold the new result.
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(k,
                      from_hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
    }
    EXPECT_EQ(k, from_hex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

// Public keys come from x25519_base; each side then combines its own private key with the other's
// public key, and both must reach the same shared value.
TEST(X25519, DiffieHellmanOfTheRfc) {
    const auto alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alice_public = kalmird::win32::x25519_base(alice);
    const auto bob_public = kalmird::win32::x25519_base(bob);
    EXPECT_EQ(alice_public,
              from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(bob_public,
              from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    const auto shared =
        from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(kalmird::win32::x25519(alice, bob_public), shared);
    EXPECT_EQ(kalmird::win32::x25519(bob, alice_public), shared);
}

// What the daemon answers to GenerateKeypair: two Base64 keys, the public one made from
// the private one, new each time.
TEST(X25519, GeneratedPairsBelongTogether) {
    // Standard Base64: each character adds 6 bits and a byte is emitted whenever 8 are pending,
    // stopping at '='. A 44-character key with one '=' gives 43 × 6 = 258 bits, which is 32 bytes
    // with 2 bits left over.
    auto decode = [](const std::string& text) {
        static constexpr std::string_view ALPHABET =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        X25519Key out{};
        std::uint32_t bits = 0;
        int nbits = 0;
        std::size_t n = 0;
        for (char c : text) {
            if (c == '=') break;
            bits = (bits << 6) | static_cast<std::uint32_t>(ALPHABET.find(c));
            nbits += 6;
            // Bytes beyond out.size() are dropped.
            if (nbits >= 8 && n < out.size()) {
                nbits -= 8;
                out[n++] = static_cast<std::uint8_t>((bits >> nbits) & 0xff);
            }
        }
        return out;
    };
    const auto a = kalmird_sim::generate_keypair();
    const auto b = kalmird_sim::generate_keypair();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(kalmird_sim::is_base64_key(a->private_key)) << a->private_key;
    EXPECT_TRUE(kalmird_sim::is_base64_key(a->public_key)) << a->public_key;
    // Two calls must give different private keys, which shows each pair is new.
    EXPECT_NE(a->private_key, b->private_key);
    EXPECT_EQ(kalmird::win32::x25519_base(decode(a->private_key)), decode(a->public_key));
    EXPECT_EQ(kalmird::win32::x25519_base(decode(b->private_key)), decode(b->public_key));
}

}  // namespace
