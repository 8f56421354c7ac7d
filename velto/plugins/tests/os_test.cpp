/*
 * Tests the os plug-in: its answers about platform and locale, and its start-up script, which
 * carries those facts and a 32-byte storage key. The fixture points XDG_DATA_HOME at a temporary
 * folder, so the key lives under <data>/com.anonymous.kalmir/storage.key. Each make() builds a
 * fresh plug-in over that same folder, which lets later instances find the key an earlier one
 * wrote. The tests pin the key file to mode 0600 and its folder to 0700. A damaged key file, or a
 * path that is not a regular file, yields a null key and is left as found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <functional>

#include "common.hpp"
#include "fixture.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

class Os : public ::testing::Test {
protected:
    // When prepared is true, prepare(context) runs before initialize, as it does while the
    // platform starts.
    std::unique_ptr<Plugin> make(bool prepared = false) {
        auto p = make_os(OsOptions{false});
        if (prepared) p->prepare(context);
        p->initialize(PluginContext{AppHandle(core), &context, nullptr});
        return p;
    }
    fs::path key_file() const { return data.path() / "com.anonymous.kalmir" / "storage.key"; }

    testing::TempDir data;
    // Declared after data, so the folder's path exists when the variable is set. Members are
    // destroyed in reverse order, so xdg goes before data.
    testing::EnvVar xdg{"XDG_DATA_HOME", data.path().string()};
    std::shared_ptr<testing::FakeCore> core = testing::make_core();
    // An immediately invoked lambda sets the identifier, which names the key's folder, while the
    // member is constructed.
    AppContext context = [] {
        AppContext c;
        c.config.identifier = "com.anonymous.kalmir";
        return c;
    }();
};

// The expected arch is uname's machine name, with "amd64" reported as "x86_64". version must be a
// non-empty string. hostname is only checked to be a string, since its value depends on the
// machine.
TEST_F(Os, AnswersTheFacts) {
    auto os = make();
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    std::string machine = u.machine;
    struct Case {
        const char* command;
        Json expected;
    } cases[] = {{"platform", "linux"},
                 {"family", "unix"},
                 {"os_type", "linux"},
                 {"exe_extension", ""},
                 {"arch", machine == "amd64" ? "x86_64" : machine}};
    for (const auto& c : cases) {
        auto a = testing::call(*os, c.command);
        EXPECT_TRUE(a.ok) << c.command;
        EXPECT_EQ(a.value, c.expected) << c.command;
    }
    auto version = testing::call(*os, "version");
    EXPECT_TRUE(version.ok && version.value.is_string() &&
                !version.value.get<std::string>().empty());
    auto host = testing::call(*os, "hostname");
    EXPECT_TRUE(host.ok && host.value.is_string());
}

TEST_F(Os, LocaleFollowsTheEnvironment) {
    auto os = make();
    // Both are cleared because, in POSIX, LC_ALL and LC_MESSAGES take precedence over LANG.
    testing::EnvVar lc_all("LC_ALL", std::nullopt), lc_msg("LC_MESSAGES", std::nullopt);
    struct Case {
        std::optional<std::string> lang;
        Json expected;
    } cases[] = {{"de_DE.UTF-8", "de-DE"}, {"en_US", "en-US"}, {"sr_RS@latin", "sr-RS"},
                 {"C", nullptr},           {"POSIX", nullptr}, {std::nullopt, nullptr}};
    for (const auto& c : cases) {
        testing::EnvVar lang("LANG", c.lang);
        EXPECT_EQ(testing::call(*os, "locale").value, c.expected) << c.lang.value_or("(unset)");
    }
}

// The page's start-up script, run the way the web view runs it: before anything else.
TEST_F(Os, PlacesFactsAndStorageKeyInThePage) {
    auto os = make();
    // The script is prefixed with an empty window object so node can run it. The check then
    // requires platform, arch, eol and family, plus a key that decodes from Base64 to exactly 32
    // bytes. Any mismatch makes node exit with 1.
    auto script = os->init_script();
    auto js = data.path() / "check.js";
    testing::write_file(js,
                        "var window = {};\n" + script +
                            "\nvar p = window.__VELTO_INTERNALS__.plugins;\n"
                            "var key = Buffer.from(p.storage.key, 'base64');\n"
                            "if (p.os.platform !== 'linux' || !p.os.arch || p.os.eol !== '\\n' ||"
                            " p.os.family !== 'unix' || key.length !== 32) process.exit(1);\n");
    EXPECT_EQ(testing::wait_exit(testing::spawn({"node", js.string()})), 0) << script;
}

TEST_F(Os, StorageKeyIsMadeOnceAndReadableOnlyByTheUser) {
    auto first = make()->init_script();
    ASSERT_TRUE(fs::exists(key_file()));
    struct stat st {};
    ASSERT_EQ(stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Nothing else was left in the folder.
    std::size_t entries = 0;
    // Counting the entries also catches any temporary file left behind while the key was written.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(key_file().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    // The next start reads the same key, also when it is looked up while the platform starts.
    EXPECT_EQ(make()->init_script(), first);
    EXPECT_EQ(make(true)->init_script(), first);
    // A key file others could read is closed up; the key stays.
    fs::permissions(key_file(), fs::perms(0644));
    EXPECT_EQ(make()->init_script(), first);
    ASSERT_EQ(stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The program's data folder, where the key and the web view's storage live, is the user's
// alone: when the key makes it, and when an earlier start left it open to others.
TEST_F(Os, StorageKeyFolderIsTheUsersAlone) {
    const auto folder = key_file().parent_path();
    // Returns 0 when stat fails, so a missing folder fails the 0700 comparison instead of passing.
    auto mode = [&] {
        struct stat st {};
        return stat(folder.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    auto first = make()->init_script();
    EXPECT_EQ(mode(), 0700u);
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(make()->init_script(), first);
    EXPECT_EQ(mode(), 0700u);
}

// A 5-byte file named as the key gives a null key in the script, and its content stays "short".
TEST_F(Os, DamagedKeyFileIsNeverReplaced) {
    fs::create_directories(key_file().parent_path());
    testing::write_file(key_file(), "short");
    auto script = make()->init_script();
    EXPECT_NE(script.find("i.plugins.storage = Object.freeze({\"key\":null})"), std::string::npos)
        << script;
    EXPECT_EQ(testing::read_file(key_file()), "short");
}

// Anything but a regular file at the key's path is refused at once; a FIFO used to hang the start.
TEST_F(Os, KeyPathThatIsNoRegularFileIsRefusedWithoutWaiting) {
    // Each case starts from an emptied folder. The symlink points at a 32-byte regular file, so
    // even a target that looks like a valid key is refused.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"symlink",
         [this](const fs::path& p) {
             testing::write_file(data.path() / "elsewhere", std::string(32, 'k'));
             fs::create_symlink(data.path() / "elsewhere", p);
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(key_file().parent_path());
        fs::create_directories(key_file().parent_path());
        c.make(key_file());
        auto script = make()->init_script();
        EXPECT_NE(script.find("i.plugins.storage = Object.freeze({\"key\":null})"),
                  std::string::npos)
            << c.name;
        // symlink_status does not follow links, so these checks show the plug-in neither removed
        // nor replaced the odd entry.
        EXPECT_TRUE(fs::exists(fs::symlink_status(key_file()))) << c.name;
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(key_file()))) << c.name;
    }
}

}  // namespace
}  // namespace velto::plugins
