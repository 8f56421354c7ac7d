#include <gtest/gtest.h>

#include "common.hpp"
#include "minisign.hpp"
#include "semver.hpp"

namespace velto::plugins {
namespace {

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

TEST(Channel, ParsesOnlyChannelArguments) {
    EXPECT_EQ(parse_channel(Json("__CHANNEL__:42")), 42u);
    EXPECT_FALSE(parse_channel(Json("__CHANNEL__:")));
    EXPECT_FALSE(parse_channel(Json("__CHANNEL__:4x")));
    EXPECT_FALSE(parse_channel(Json("42")));
    EXPECT_FALSE(parse_channel(Json(42)));
    EXPECT_FALSE(parse_channel(Json("__CHANNEL__:99999999999999999999999")));
}

TEST(Utf8, InvalidSequencesAreReplaced) {
    EXPECT_EQ(utf8_lossy("plain"), "plain");
    EXPECT_EQ(utf8_lossy("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong "/"
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_NO_THROW((void)Json(utf8_lossy("\x80\x81")).dump());
}

TEST(SemVer, OrdersVersions) {
    // Each version orders before the next.
    const char* order[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.14.2",       "1.14.3",        "v1.14.4",          "1.15.0",
                           "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        auto a = parse_version_tag(order[i]), b = parse_version_tag(order[i + 1]);
        ASSERT_TRUE(a && b) << order[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << order[i] << " < " << order[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0);
    }
    EXPECT_EQ(compare_semver(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")), 0);
    for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "", "1.2.3-", "1.2.3-01"})
        EXPECT_FALSE(parse_version_tag(bad)) << bad;
}

}  // namespace
}  // namespace velto::plugins
