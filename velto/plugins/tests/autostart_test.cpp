/*
 * Checks the autostart plug-in on Linux. Enabling writes one desktop entry under
 * XDG_CONFIG_HOME/autostart, named after the identifier, with the product name and an Exec made of
 * the running binary plus its extra arguments. Enabling twice keeps one entry, and disabling
 * removes it and may be repeated. Two tables pin down how desktop_exec_line and
 * windows_command_line quote arguments.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "autostart.hpp"
#include "fixture.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, WritesAndRemovesTheEntry) {
    testing::TempDir config;
    // Points the config folder at the temporary one, so the real autostart folder is never
    // touched.
    testing::EnvVar xdg("XDG_CONFIG_HOME", config.path().string());
    AppContext context;
    context.config.identifier = "com.anonymous.kalmir";
    context.config.product_name = "kalmir";
    auto autostart = make_autostart({"--start-hidden"});
    autostart->initialize(PluginContext{AppHandle(), &context, nullptr});
    auto entry = config.path() / "autostart" / "com.anonymous.kalmir.desktop";

    EXPECT_EQ(testing::call(*autostart, "is_enabled").value, false);
    ASSERT_TRUE(testing::call(*autostart, "enable").ok);
    EXPECT_EQ(testing::call(*autostart, "is_enabled").value, true);
    auto text = testing::read_file(entry);
    // The expected Exec line uses the test binary's own path.
    auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=kalmir\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + desktop_exec_line({exe.string(), "--start-hidden"}) + "\n"),
              std::string::npos)
        << text;
    ASSERT_TRUE(testing::call(*autostart, "enable").ok);  // again: still one entry
    std::size_t entries = 0;
    // Counts every file in the folder: a second enable must rewrite the same entry, not add one.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);

    ASSERT_TRUE(testing::call(*autostart, "disable").ok);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(testing::call(*autostart, "is_enabled").value, false);
    EXPECT_TRUE(testing::call(*autostart, "disable").ok);
}

// Expected lines are C++ literals, so each "\\\\" is two backslashes in the line. A $ inside
// quotes is escaped as \$, and the key's string escaping doubles that backslash, giving \\$; a %
// is written as %%, and an empty argument as a pair of quotes.
TEST(Autostart, ExecLineQuotesAndEscapes) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {{"/opt/kalmir/kalmir", "--start-hidden"}, "/opt/kalmir/kalmir --start-hidden"},
        {{"/home/a b/kalmir", "--start-hidden"}, "\"/home/a b/kalmir\" --start-hidden"},
        {{"/x/$HOME/k", "--start-hidden"}, "\"/x/\\\\$HOME/k\" --start-hidden"},
        {{"/x/q\"uote", ""}, "\"/x/q\\\\\"uote\" \"\""},
        {{"/x/back\\slash"}, "\"/x/back\\\\\\\\slash\""},
        {{"/x/100%/k"}, "/x/100%%/k"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.argv), c.line) << c.argv[0];
}

// Windows rules: an argument with a space is quoted, an inner quote becomes \", and a trailing
// backslash is doubled before the closing quote so it cannot escape it.
TEST(Autostart, WindowsCommandLineQuotes) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {{"C:\\Program Files\\Kalmir\\kalmir.exe", "--start-hidden"},
         "\"C:\\Program Files\\Kalmir\\kalmir.exe\" --start-hidden"},
        {{"C:\\k.exe", "a\"b"}, "C:\\k.exe \"a\\\"b\""},
        {{"C:\\dir with space\\", "x"}, "\"C:\\dir with space\\\\\" x"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line) << c.argv[0];
}

}  // namespace
}  // namespace velto::plugins
