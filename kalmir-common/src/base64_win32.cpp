// libsodium is not part of the Windows build; the system's own coder stands in.
#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <string>

#include "kalmir/base64.hpp"

namespace kalmir {

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    constexpr DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto n = static_cast<DWORD>(size);
    DWORD len = 0;
    if (!CryptBinaryToStringA(data, n, flags, nullptr, &len)) return {};
    std::string out(len, '\0');
    if (!CryptBinaryToStringA(data, n, flags, out.data(), &len)) return {};
    out.resize(len);
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       std::string_view ignore) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (ignore.find(c) == std::string_view::npos) kept += c;
    }
    if (kept.empty()) return std::vector<std::uint8_t>{};
    DWORD len = 0;
    const auto n = static_cast<DWORD>(kept.size());
    if (!CryptStringToBinaryA(kept.data(), n, CRYPT_STRING_BASE64, nullptr, &len, nullptr, nullptr))
        return std::nullopt;
    std::vector<std::uint8_t> out(len);
    if (!CryptStringToBinaryA(kept.data(), n, CRYPT_STRING_BASE64, out.data(), &len, nullptr,
                              nullptr))
        return std::nullopt;
    out.resize(len);
    // The system decoder is lenient (white space, missing pads); only the canonical text counts.
    if (base64_encode(out.data(), out.size()) != kept) return std::nullopt;
    return out;
}

}  // namespace kalmir
