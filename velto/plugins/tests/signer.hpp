/*
 * Creates minisign-format keys and signatures with libsodium for the update tests. Each Signer
 * draws a fresh Ed25519 key pair and a random 8-byte key id. pubkey_setting and sign each return
 * Base64 of the whole text file, the form the updater's settings and the update information carry.
 * Options produce signatures that verification should reject: the non-prehashed algorithm, a wrong
 * key id, or an edited trusted comment. adopt_key_id pairs another signer's id with this key.
 */
#pragma once
// minisign keys and signatures made in the test with libsodium (never a committed key).
#include <sodium.h>

#include <array>
#include <string>

#include "common.hpp"

namespace velto::plugins::testing {

class Signer {
public:
    Signer() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(pk_.data(), sk_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The updater's "pubkey" setting: Base64 of the public-key file.
    [[nodiscard]] std::string pubkey_setting() const {
        // The layout is the algorithm bytes "Ed", then the 8-byte key id, then the 32-byte public
        // key: 42 bytes before Base64.
        Bytes raw{'E', 'd'};
        raw.insert(raw.end(), key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), pk_.begin(), pk_.end());
        std::string file = "untrusted comment: minisign public key test\n" +
                           base64_encode(raw.data(), raw.size()) + "\n";
        return base64_encode(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    }

    struct Options {
        bool prehashed = true;
        bool wrong_key_id = false;
        std::string trusted_comment = "kalmir 1.15.0 linux-x86_64";  // as the update server signs
        bool tamper_comment = false;
    };

    // The signature as the update information carries it: Base64 of the signature file.
    [[nodiscard]] std::string sign(const std::string& data, Options o) const {
        // "ED" means the 64-byte BLAKE2b hash of the data is signed. "Ed" means the data itself is
        // signed. With the 8-byte id and the 64-byte signature, the line holds 74 bytes.
        Bytes sig{'E', o.prehashed ? std::uint8_t{'D'} : std::uint8_t{'d'}};
        auto id = key_id_;
        // Flipping every bit of the first byte gives an id that differs from the real one.
        if (o.wrong_key_id) id[0] ^= 0xFF;
        sig.insert(sig.end(), id.begin(), id.end());
        std::array<std::uint8_t, 64> s{};
        if (o.prehashed) {
            std::uint8_t hash[64];
            crypto_generichash(hash, sizeof hash,
                               reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(s.data(), nullptr, hash, sizeof hash, sk_.data());
        } else {
            crypto_sign_detached(s.data(), nullptr,
                                 reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                 sk_.data());
        }
        sig.insert(sig.end(), s.begin(), s.end());
        // The global signature covers the 64-byte signature followed by the trusted comment, which
        // binds the comment to this signature.
        Bytes global_msg(s.begin(), s.end());
        global_msg.insert(global_msg.end(), o.trusted_comment.begin(), o.trusted_comment.end());
        std::array<std::uint8_t, 64> g{};
        crypto_sign_detached(g.data(), nullptr, global_msg.data(), global_msg.size(), sk_.data());
        // Only the written text changes, after signing, so the global signature no longer matches
        // the comment in the file.
        auto comment = o.tamper_comment ? o.trusted_comment + " (edited)" : o.trusted_comment;
        std::string file = "untrusted comment: signature from test\n" +
                           base64_encode(sig.data(), sig.size()) + "\ntrusted comment: " + comment +
                           "\n" + base64_encode(g.data(), g.size()) + "\n";
        return base64_encode(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    }
    [[nodiscard]] std::string sign(const std::string& data) const { return sign(data, Options{}); }

    // The same key id with another key: what a forged key file would carry.
    void adopt_key_id(const Signer& other) { key_id_ = other.key_id_; }

private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
    // Written into the public key file and into every signature. Verification compares the two.
    std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace velto::plugins::testing
