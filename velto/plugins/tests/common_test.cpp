/*
 * Tests the plug-ins' shared helpers: glob matching, parsing of channel arguments, finding the
 * running program's file after an update has replaced it, UTF-8 repair, and the parsing and
 * ordering of semantic versions.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common.hpp"
#include "fixture.hpp"
#include "minisign.hpp"
#include "semver.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

// A * matches any run of characters, the empty one included, and the pattern must cover the whole
// text: "a*b*c" fails on "aXXbYY" for lack of a final c.
TEST(Glob, MatchesTable) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"http://*", "http://example.com/", true},
        {"http://*", "https://example.com/", false},
        {"https://*", "https://a.b/c?d", true},
        {"https://*", "file:///etc/passwd", false},
        {"*", "", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"https://api.*/v1", "https://api.example.com/v1", true},
        {"https://api.*/v1", "https://api.example.com/v2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Only a string made of the prefix followed by digits counts; 23 nines go past the 64-bit range
// and are refused rather than wrapped.
TEST(Channel, ParsesOnlyChannelArguments) {
    EXPECT_EQ(parse_channel(Json("__CHANNEL__:42")), 42u);
    EXPECT_FALSE(parse_channel(Json("__CHANNEL__:")));
    EXPECT_FALSE(parse_channel(Json("__CHANNEL__:4x")));
    EXPECT_FALSE(parse_channel(Json("42")));
    EXPECT_FALSE(parse_channel(Json(42)));
    EXPECT_FALSE(parse_channel(Json("__CHANNEL__:99999999999999999999999")));
}

// The running program's file, by what its /proc link reads and what is on disk.
TEST(ProgramPath, FromWhatTheLinkReadsAndWhatIsOnDisk) {
    // text is what the /proc link reads, and link is the file checked against it. The cases expect
    // the shorter name when a regular file stands there, nothing when that name is gone or holds a
    // folder, and the text unchanged when the file really bears that ending or the space is
    // missing.
    testing::TempDir dir;
    const auto d = dir.path();
    std::ofstream(d / "kalmir") << "new";
    std::ofstream(d / "running") << "old";  // stands in for the deleted file that runs
    std::ofstream(d / "named (deleted)") << "";
    fs::create_directory(d / "folder");
    struct Case {
        const char* name;
        fs::path text, link;
        std::optional<fs::path> expected;
    } cases[] = {
        {"not replaced", d / "kalmir", d / "kalmir", d / "kalmir"},
        {"replaced by an update", d / "kalmir (deleted)", d / "running", d / "kalmir"},
        {"a name that ends so", d / "named (deleted)", d / "named (deleted)",
         d / "named (deleted)"},
        {"removed, nothing in its place", d / "gone (deleted)", d / "running", std::nullopt},
        {"a folder in its place", d / "folder (deleted)", d / "running", std::nullopt},
        {"no marker", d / "kalmir(deleted)", d / "running", d / "kalmir(deleted)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program_file(c.text.string(), c.link), c.expected) << c.name;
}

// What the kernel shows of a running program whose file is replaced as an update does it
// (a new file renamed over it), then removed.
TEST(ProgramPath, OfARunningProgramWhoseFileWasReplaced) {
    // A copy of sleep gives a running program whose file the test can replace and then remove.
    testing::TempDir dir;
    const auto program = dir.path() / "kalmir";
    fs::copy_file("/bin/sleep", program);
    const int pid = testing::spawn({program.string(), "60"});
    ASSERT_GT(pid, 0);
    const fs::path link = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code ec;
    // The exec may not have happened yet, so this waits up to 500 x 10 ms = 5 s for the link to
    // name the copy.
    for (int i = 0; i < 500 && fs::read_symlink(link, ec) != program; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string error;
    EXPECT_EQ(program_path(error, link), program);

    fs::copy_file("/bin/sleep", dir.path() / ".kalmir.update");
    // Renaming a new file over the old one, as an update does, leaves the kernel showing the old
    // file's name with " (deleted)" appended.
    fs::rename(dir.path() / ".kalmir.update", program);
    EXPECT_EQ(fs::read_symlink(link, ec).string(), program.string() + " (deleted)");
    EXPECT_EQ(program_path(error, link), program);

    fs::remove(program);
    // With no file at the name any more, the answer is nothing, and the error quotes the link's
    // text.
    EXPECT_EQ(program_path(error, link), std::nullopt);
    EXPECT_EQ(error, "the program file " + program.string() + " (deleted) is gone");
    // Kill and reap the child so it does not outlive the test.
    kill(pid, SIGKILL);
    testing::wait_exit(pid);
}

// Valid text passes unchanged; each byte of a bad sequence gets its own replacement, so the
// two-byte overlong form gives two and the three-byte surrogate gives three.
TEST(Utf8, InvalidSequencesAreReplaced) {
    EXPECT_EQ(utf8_lossy("plain"), "plain");
    EXPECT_EQ(utf8_lossy("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong "/"
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // The repaired bytes must serialize without throwing.
    EXPECT_NO_THROW((void)Json(utf8_lossy("\x80\x81")).dump());
}

TEST(SemVer, OrdersVersions) {
    // Each version orders before the next.
    const char* order[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.14.2",       "1.14.3",        "v1.14.4",          "1.15.0",
                           "2.0.0"};
    // Each neighbouring pair is compared both ways. The list expects pre-releases before their
    // release, numeric identifiers compared as numbers (beta.2 before beta.11), numeric before
    // alphanumeric identifiers (alpha.1 before alpha.beta), and a leading v to be accepted by
    // parse_version_tag.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        auto a = parse_version_tag(order[i]), b = parse_version_tag(order[i + 1]);
        ASSERT_TRUE(a && b) << order[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << order[i] << " < " << order[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0);
    }
    // Build metadata after + does not affect the order.
    EXPECT_EQ(compare_semver(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")), 0);
    // Refused: two or four parts, a leading zero, a non-numeric part, empty text, an empty
    // pre-release, and a pre-release number with a leading zero.
    for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "", "1.2.3-", "1.2.3-01"})
        EXPECT_FALSE(parse_version_tag(bad)) << bad;
}

}  // namespace
}  // namespace velto::plugins
