/*
 * Base64 coding through libsodium's original, padded variant. Encoding sizes its buffer by
 * libsodium's length, which counts a terminating NUL. Decoding sizes its output from the text
 * length and refuses any read that stops before the text's end.
 */
#include <sodium.h>

#include <string>

#include "kalmir/base64.hpp"

namespace kalmir {

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       std::string_view ignore) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const std::string skip(ignore);  // sodium wants a NUL-terminated set
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(),
                          skip.empty() ? nullptr : skip.c_str(), &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // A read that stops at an unaccepted character can still succeed, so only an end past the last
    // character counts as a whole read.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace kalmir
