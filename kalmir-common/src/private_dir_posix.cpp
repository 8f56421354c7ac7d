/*
 * Creates or tightens a folder only its owner may enter. Missing parents are made first, then the
 * folder itself as 0700. The folder is then opened once, so the owner check and the mode change
 * act on the same folder. Each failure comes back as text carrying the system error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kalmir/private_dir.hpp"

namespace kalmir {
namespace {

std::string failure(const std::filesystem::path& dir, int err) {
    return dir.string() + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::optional<std::string> make_private_dir(const std::filesystem::path& dir) {
    if (dir.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(dir.parent_path(), ec);  // mkdir below says why
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failure(dir, errno);
    // Checked and changed through one descriptor, so it is the folder looked at that changes.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(dir, errno);
    struct stat st {};
    std::optional<std::string> error;
    // Masking with 07700 drops the group's and others' bits and keeps the owner's: 0755 becomes
    // 0700, and 0550 becomes 0500.
    if (fstat(fd, &st) != 0)
        error = failure(dir, errno);
    else if (st.st_uid != geteuid())
        error = dir.string() + ": the folder belongs to another user";
    else if ((st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 07700) != 0)
        error = failure(dir, errno);
    close(fd);
    return error;
}

}  // namespace kalmir
