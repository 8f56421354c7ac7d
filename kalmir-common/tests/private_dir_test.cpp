/*
 * Tests make_private_dir under a fresh temporary root made 0755. Folders missing or left open end
 * as 0700, and a narrower owner mode is kept. Missing parents follow the umask. A link is followed
 * to its target, and a plain file is refused and left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "kalmir/private_dir.hpp"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

class PrivateDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("kalmir-private-dir-" + std::to_string(rd()));
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(PrivateDir, IsClosedToOthersWhetherNewOrLeftOpenBefore) {
    struct Case {
        const char* name;
        unsigned before;  // 0: missing
        unsigned expected;
    } cases[] = {
        {"missing", 0, 0700},         {"left 0755", 0755, 0700},
        {"left 0750", 0750, 0700},    {"left 0777", 0777, 0700},
        {"already 0700", 0700, 0700}, {"the owner's own narrower mode", 0550, 0500},
    };
    for (const auto& c : cases) {
        auto dir = root / c.name / "com.anonymous.kalmir";
        fs::create_directories(dir.parent_path());
        if (c.before != 0) {
            fs::create_directory(dir);
            ASSERT_EQ(chmod(dir.c_str(), c.before), 0);
        }
        EXPECT_EQ(kalmir::make_private_dir(dir), std::nullopt) << c.name;
        EXPECT_EQ(mode_of(dir), c.expected) << c.name;
        chmod(dir.c_str(), 0700);
    }
}

TEST_F(PrivateDir, MakesMissingParentsWithTheirUsualMode) {
    // The umask can only be read by setting it, so it is set and at once restored. The parent then
    // expects 0777 without the mask's bits: 0755 for 022.
    const mode_t mask = umask(022);
    umask(mask);
    auto dir = root / "home" / ".local" / "share" / "com.anonymous.kalmir" / "webview";
    EXPECT_EQ(kalmir::make_private_dir(dir), std::nullopt);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir.parent_path()), 0777u & ~static_cast<unsigned>(mask));
}

TEST_F(PrivateDir, AFolderThroughALinkIsClosedItselfAndNoFolderIsRefused) {
    auto target = root / "elsewhere";
    fs::create_directory(target);
    chmod(target.c_str(), 0755);
    fs::create_directory_symlink(target, root / "linked");
    // The check passes only if the folder reached through the link is itself closed.
    EXPECT_EQ(kalmir::make_private_dir(root / "linked"), std::nullopt);
    EXPECT_EQ(mode_of(target), 0700u);

    std::ofstream(root / "file") << "x";
    chmod((root / "file").c_str(), 0644);
    // mkdir meets EEXIST, then open with O_DIRECTORY fails on a file, so the error comes back
    // before any mode changes.
    EXPECT_NE(kalmir::make_private_dir(root / "file"), std::nullopt);
    EXPECT_EQ(mode_of(root / "file"), 0644u);
}

}  // namespace
