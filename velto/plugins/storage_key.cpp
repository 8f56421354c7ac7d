/*
 * Gives out the page's 32-byte storage key as Base64 and makes it on first use. With use_keyring,
 * a valid key found in the Secret Service keyring is returned at once; otherwise the raw bytes
 * live in storage.key under the XDG data folder for the identifier. A new key goes to the keyring
 * when storing it there succeeds, or else into a file that is linked into place, so an existing
 * file is never overwritten. If another start made the file first, that file is read instead. A
 * file that exists but cannot be read is reported and never replaced, and raw key bytes are wiped
 * after each use.
 */
#include "storage_key.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common.hpp"
#include "kalmir/private_dir.hpp"

namespace velto::plugins {
namespace {

// Raw key length; its Base64 form is 44 characters (10 full groups of 4, plus one padded group for
// the last 2 bytes).
constexpr std::size_t kKeySize = 32;

// Static, so the pointer stays valid for every libsecret call; items are found by their one string
// attribute "application" holding the identifier, and the null entry ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {"com.anonymous.kalmir.StorageKey",
                                   SECRET_SCHEMA_NONE,
                                   {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Example: EACCES gives "Permission denied (os error 13)".
std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// A key is valid only if it decodes to exactly 32 bytes; the decoded copy is wiped either way.
bool valid_key(const std::string& b64) {
    auto raw = base64_decode(b64);
    bool ok = raw && raw->size() == kKeySize;
    if (raw) sodium_memzero(raw->data(), raw->size());
    return ok;
}

// The keyring's error is dropped: a missing, unreachable or malformed secret all give nullopt,
// which sends the caller on to the key file.
std::optional<std::string> keyring_lookup(const std::string& identifier) {
    GError* err = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "application",
                                                identifier.c_str(), nullptr);
    if (err != nullptr) g_error_free(err);
    if (secret == nullptr) return std::nullopt;
    std::string out = secret;
    secret_password_free(secret);
    if (!valid_key(out)) return std::nullopt;
    return out;
}

bool keyring_store(const std::string& identifier, const std::string& key) {
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                             "Kalmir storage key", key.c_str(), nullptr, &err,
                                             "application", identifier.c_str(), nullptr);
    if (err != nullptr) g_error_free(err);
    return ok != FALSE;
}

// An empty XDG_DATA_HOME counts as unset; e.g. HOME=/home/u gives
// /home/u/.local/share/<identifier>, and no HOME at all gives /.local/share/<identifier>.
std::filesystem::path data_dir(const std::string& identifier) {
    std::filesystem::path base = env_or("XDG_DATA_HOME", "");
    if (base.empty()) base = std::filesystem::path(env_or("HOME", "/")) / ".local" / "share";
    return base / identifier;
}

// Returns nullopt with error left empty only when nothing is at the path; every other failure sets
// error, including a symlink refused by O_NOFOLLOW. The file holds the raw bytes, not Base64.
std::optional<std::string> read_key_file(const std::filesystem::path& path, std::string& error) {
    // Non-blocking: a FIFO or a device at the path must not hang the start.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) error = "cannot read the storage key: " + errno_text(errno);
        return std::nullopt;
    }
    struct stat st {};
    // One byte more than a key, so a longer file reads 33 bytes and fails the length check.
    std::uint8_t raw[kKeySize + 1];
    // Stays -1 when the file belongs to someone else, so that case also ends as damaged.
    ssize_t n = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "the storage key file " + path.string() + " is not a regular file";
        return std::nullopt;
    }
    if (st.st_uid == geteuid()) {
        // Nobody but the user may read it, whatever it was left with.
        if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
        n = read(fd, raw, sizeof raw);
    }
    close(fd);
    if (n != static_cast<ssize_t>(kKeySize)) {
        error = "the storage key file " + path.string() + " is damaged or not the user's own";
        sodium_memzero(raw, sizeof raw);
        return std::nullopt;
    }
    auto out = base64_encode(raw, kKeySize);
    sodium_memzero(raw, sizeof raw);
    return out;
}

// Writes key as a new file: complete and 0600 before it gets its name, never over another.
bool write_key_file(const std::filesystem::path& path, const std::uint8_t* key,
                    std::string& error) {
    // The temporary name sits in the same folder so that link() stays on one filesystem; umask 077
    // makes mkstemp's file 0600 from the start, and the umask is restored at once because it
    // applies to the whole process.
    std::string tmp = (path.parent_path() / ".storage.key.XXXXXX").string();
    mode_t old = umask(077);
    int fd = mkstemp(tmp.data());
    umask(old);
    if (fd < 0) {
        error = "cannot create the storage key: " + errno_text(errno);
        return false;
    }
    // fsync comes before link so the name never points at a short or unflushed key.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) &&
              fsync(fd) == 0;
    // Saved here because close can change errno.
    int err = errno;
    close(fd);
    // link refuses an existing name (EEXIST); this is how a file made in the meantime by another
    // start is detected.
    if (ok && link(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    // The temporary name is removed in every case; on success the file lives on under path.
    unlink(tmp.c_str());
    if (!ok) error = "cannot create the storage key: " + errno_text(err);
    return ok;
}

}  // namespace

std::optional<std::string> load_or_create_storage_key(const std::string& identifier,
                                                      bool use_keyring, std::string& error) {
    if (sodium_init() < 0) {
        error = "cannot create the storage key: no random source";
        return std::nullopt;
    }
    // A keyring hit returns before the file is looked at.
    if (use_keyring)
        if (auto k = keyring_lookup(identifier)) return k;
    auto path = data_dir(identifier) / "storage.key";
    // The key's folder holds the web view's storage too: nobody else may enter it. Whether
    // it can be closed or not, the key file itself is the user's alone.
    (void)kalmir::make_private_dir(path.parent_path());
    if (auto k = read_key_file(path, error)) return k;
    if (!error.empty()) return std::nullopt;  // present but unreadable: never replace it

    std::uint8_t raw[kKeySize];
    randombytes_buf(raw, sizeof raw);
    auto b64 = base64_encode(raw, sizeof raw);
    // A key the keyring accepts is not written to a file; if storing it fails, the file is the
    // fallback.
    if (use_keyring && keyring_store(identifier, b64)) {
        sodium_memzero(raw, sizeof raw);
        return b64;
    }
    bool written = write_key_file(path, raw, error);
    sodium_memzero(raw, sizeof raw);
    if (written) return b64;
    // Another start made the file first: use that one.
    std::string again;
    // A separate error string keeps the write error if this read fails too.
    if (auto k = read_key_file(path, again)) {
        error.clear();
        return k;
    }
    return std::nullopt;
}

}  // namespace velto::plugins
