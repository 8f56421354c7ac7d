/*
 * Reads minisign public keys and signature files and checks Ed25519 signatures with libsodium.
 * Both parsers pass their input through file_text and lines_of, so a file and its Base64 are read
 * alike. read_minisign_signature needs the parsed key, because it checks the key id and verifies
 * the trusted comment before it returns anything. The caller then feeds the package through
 * MinisignHash and passes the result to verify_minisign_hash.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common.hpp"

namespace velto::plugins {
namespace {

// Splits on '\n' and drops one trailing '\r' per line; inner empty lines are kept, but a final
// newline adds no empty line, so "a\r\nb\n" gives ["a", "b"].
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The file text itself, or the text its Base64 stands for.
std::string file_text(std::string_view text) {
    // Leading blanks are skipped so pasted text still matches the comment prefix; when neither the
    // text nor its Base64 decoding starts with it, the trimmed text is returned, which is how a
    // bare key line gets through.
    auto t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r'))
        t.remove_prefix(1);
    if (starts_with(t, "untrusted comment:")) return std::string(t);
    if (auto decoded = base64_decode(t)) {
        std::string s(decoded->begin(), decoded->end());
        if (starts_with(s, "untrusted comment:")) return s;
    }
    return std::string(t);
}

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view text, std::string& error) {
    auto content = file_text(text);
    for (auto line : lines_of(content)) {
        // Only the first line that is neither empty nor a comment is read; a bad one fails at once
        // instead of trying later lines.
        if (line.empty() || starts_with(line, "untrusted comment:")) continue;
        auto raw = base64_decode(line);
        // 42 bytes: the algorithm bytes "Ed", an 8-byte key id at offset 2 and the 32-byte public
        // key at offset 10.
        if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
            error = "invalid updater public key: not a minisign Ed25519 public key";
            return std::nullopt;
        }
        MinisignKey key;
        std::memcpy(key.key_id.data(), raw->data() + 2, 8);
        std::memcpy(key.public_key.data(), raw->data() + 10, 32);
        return key;
    }
    error = "invalid updater public key: no key line";
    return std::nullopt;
}

std::optional<MinisignSignature> read_minisign_signature(const MinisignKey& key,
                                                         std::string_view signature,
                                                         std::string& error) {
    auto content = file_text(signature);
    auto lines = lines_of(content);
    // Lines are read by position: 0 untrusted comment, 1 signature, 2 trusted comment, 3 global
    // signature; further lines are ignored.
    if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") ||
        !starts_with(lines[2], "trusted comment: ")) {
        error = "invalid update signature: not a minisign signature";
        return std::nullopt;
    }
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes is 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) {
        error = "invalid update signature: malformed signature data";
        return std::nullopt;
    }
    // "Ed" signs the file itself and is refused by name; only "ED", a signature over the hash, can
    // be checked by verify_minisign_hash.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        error =
            "update signature refused: legacy (not prehashed) minisign signatures are not accepted";
        return std::nullopt;
    }
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D') {
        error = "update signature refused: unknown signature algorithm";
        return std::nullopt;
    }
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
        error = "update signature refused: signed with a different key (key id mismatch)";
        return std::nullopt;
    }
    auto trusted = lines[2].substr(std::strlen("trusted comment: "));
    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // neither can be swapped without this check failing.
    std::vector<std::uint8_t> signed_comment(sig->begin() + 10, sig->end());
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0) {
        error = "update signature refused: the trusted comment does not verify";
        return std::nullopt;
    }
    MinisignSignature out;
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(trusted);
    return out;
}

MinisignHash::MinisignHash() {
    // state_ is raw storage aligned to 64; the assert stops the build if libsodium's state
    // outgrows its 384 bytes.
    static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void MinisignHash::update(const std::uint8_t* data, std::size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), data,
                              size);
}

std::array<std::uint8_t, 64> MinisignHash::final() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(),
                             out.size());
    return out;
}

bool verify_minisign_hash(const MinisignKey& key, const MinisignSignature& signature,
                          const std::array<std::uint8_t, 64>& hash, std::string& error) {
    // Only the hash is checked here; form, key id and trusted comment were checked when
    // read_minisign_signature built the signature.
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                    key.public_key.data()) != 0) {
        error = "update signature refused: the signature does not match the package";
        return false;
    }
    return true;
}

}  // namespace velto::plugins
