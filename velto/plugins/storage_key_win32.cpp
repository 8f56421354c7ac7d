// The page's storage key on Windows: 32 random bytes kept in the user's local application
// data folder, protected for the current user with DPAPI.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "storage_key.hpp"

namespace velto::plugins {
namespace {

// Raw key length; the DPAPI blob on disk is larger.
constexpr DWORD kKeySize = 32;

// The first call asks for the needed length, which counts the terminating null, and the second
// fills the buffer; after the second call len excludes the null, so the resize drops it. NOCRLF
// keeps the output on one line, like the Linux key.
std::string base64(const BYTE* data, DWORD size) {
    DWORD len = 0;
    CryptBinaryToStringA(data, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &len);
    std::string out(len, '\0');
    CryptBinaryToStringA(data, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &len);
    out.resize(len);
    return out;
}

// %LOCALAPPDATA%\<identifier>\storage.key, or the temp folder when the variable is unset.
std::filesystem::path key_path(const std::string& identifier) {
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    std::filesystem::path dir =
        base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    return dir / identifier / "storage.key";
}

}  // namespace

std::optional<std::string> load_or_create_storage_key(const std::string& identifier,
                                                      bool /*use_keyring*/, std::string& error) {
    auto path = key_path(identifier);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        // The whole file is the sealed blob; it unseals only for the same Windows user and must
        // yield exactly 32 bytes.
        std::ifstream in(path, std::ios::binary);
        std::vector<BYTE> blob((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        DATA_BLOB sealed{static_cast<DWORD>(blob.size()), blob.data()};
        DATA_BLOB plain{};
        if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr,
                                CRYPTPROTECT_UI_FORBIDDEN, &plain) ||
            plain.cbData != kKeySize) {
            if (plain.pbData != nullptr) LocalFree(plain.pbData);
            // Never replaced: the page's protected values would be lost with it.
            error = "the storage key file " + path.string() + " cannot be read";
            return std::nullopt;
        }
        auto out = base64(plain.pbData, plain.cbData);
        SecureZeroMemory(plain.pbData, plain.cbData);
        LocalFree(plain.pbData);
        return out;
    }
    // Reached only when no key file exists.
    BYTE key[kKeySize];
    if (BCryptGenRandom(nullptr, key, kKeySize, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        error = "cannot create the storage key: no random source";
        return std::nullopt;
    }
    DATA_BLOB plain{kKeySize, key};
    DATA_BLOB sealed{};
    if (!CryptProtectData(&plain, L"kalmir storage key", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
        SecureZeroMemory(key, sizeof key);
        error = "cannot protect the storage key: os error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    // Errors here are not checked on their own: a missing folder shows up as a failed write.
    std::filesystem::create_directories(path.parent_path(), ec);
    auto tmp = path;
    tmp += ".tmp";
    bool ok = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sealed.pbData),
                  static_cast<std::streamsize>(sealed.cbData));
        ok = static_cast<bool>(out);
    }
    LocalFree(sealed.pbData);
    // MoveFileEx without replacing: a key another start wrote first wins.
    if (ok) ok = MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    // Removed in every case; after a successful move nothing is left under this name, and the
    // error lands in ec.
    std::filesystem::remove(tmp, ec);
    if (!ok) {
        SecureZeroMemory(key, sizeof key);
        // If the move failed because another start already put a key at path, the recursive call
        // reads that key through the branch above.
        std::string again;
        if (std::filesystem::exists(path, ec))
            return load_or_create_storage_key(identifier, false, again);
        error = "cannot store the storage key in " + path.string();
        return std::nullopt;
    }
    // The raw key is still in memory, so the answer is built from it rather than read back from
    // the file.
    auto out = base64(key, kKeySize);
    SecureZeroMemory(key, sizeof key);
    return out;
}

}  // namespace velto::plugins
