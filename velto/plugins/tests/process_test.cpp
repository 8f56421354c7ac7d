/*
 * Tests the process plug-in: its exit codes through FakeCore, and the full path of an update
 * followed by a restart. The update test spawns a helper executable, copied from
 * PLUGINS_RESTART_HELPER, which reads its endpoint, public key and number of installs from
 * environment variables. Update information is signed by a Signer created in the test and served
 * from a loopback HTTP server. Each installed package is a shell script that appends to
 * RESTART_LOG, so the log shows whether the new program ran, with which arguments, and who started
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "fixture.hpp"
#include "http_server.hpp"
#include "signer.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

// "exit" with code 3 records 3, "exit" without a code records 0, and a non-numeric code is
// refused.
TEST(Process, ExitEndsWithTheGivenCode) {
    auto core = testing::make_core();
    auto process = make_process();
    process->initialize(PluginContext{AppHandle(core), nullptr, nullptr});
    EXPECT_TRUE(testing::call(*process, "exit", {{"code", 3}}).ok);
    EXPECT_EQ(core->exit_code(), 3);
    EXPECT_TRUE(testing::call(*process, "exit").ok);
    EXPECT_EQ(core->exit_code(), 0);
    EXPECT_FALSE(testing::call(*process, "exit", {{"code", "x"}}).ok);
}

// A stand-in for the program in dir, which updates itself from a loopback server: nothing
// may stand between them.
fs::path stand_in_program(const testing::TempDir& dir) {
    // unsetenv changes this test process, so the change also holds for every child spawned
    // afterwards.
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(v);
    auto program = dir.path() / "bin" / "kalmir";
    fs::create_directories(program.parent_path());
    // The update replaces this copy rather than the built helper. Mode 0755 lets it be spawned.
    fs::copy_file(PLUGINS_RESTART_HELPER, program);
    fs::permissions(program, fs::perms(0755));
    return program;
}

// The whole road of an update: a signed package replaces the running program, which then
// starts the new one with its own arguments and ends.
TEST(Process, UpdateInstallsAndRestartsTheNewProgramWithTheSameArguments) {
    testing::TempDir dir;
    auto program = stand_in_program(dir);
    auto log = dir.path() / "restart.log";

    // $PPID: the old instance had ended (the new one was handed on) before this one started.
    std::string package =
        "#!/bin/sh\necho \"restarted $* from=$VELTO_RESTARTED_FROM parent=$PPID\" >> "
        "\"$RESTART_LOG\"\n";
    testing::Signer signer;
    auto release = dir.path() / "release";
    fs::create_directories(release / "packages");
    testing::write_file(release / "packages" / "kalmir", package);
    // The url uses the {{base}} placeholder. The trusted comment names the version and the
    // platform, signed as "kalmir 1.15.0 linux-<arch>".
    Json info = {{"version", "1.15.0"},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", "{{base}}/packages/kalmir"},
                     {"signature", signer.sign(package, {.trusted_comment = "kalmir 1.15.0 linux-" +
                                                                            system_arch()})}}}}}};
    testing::write_file(release / "linux-x86_64.json", info.dump());
    testing::UpdateServer server(release);

    testing::EnvVar endpoint(
        "KALMIR_TEST_ENDPOINT",
        server.base() + "/updates/com.anonymous.kalmir/velto/{{target}}-" + system_arch());
    testing::EnvVar pubkey("KALMIR_TEST_PUBKEY", signer.pubkey_setting());
    testing::EnvVar restart_log("RESTART_LOG", log.string());
    // "two words" is passed as one argument. The restarted script prints $*, so in the log it
    // reads the same as two words would.
    auto pid = testing::spawn({program.string(), "--start-hidden", "two words"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testing::wait_exit(pid), 0);
    // The new program runs only after the old one has ended, so the log is polled for up to 500 ×
    // 20 ms, that is 10 seconds.
    for (int i = 0; i < 500 && testing::read_file(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto line = testing::read_file(log);
    EXPECT_EQ(line.rfind(
                  "restarted --start-hidden two words from=" + std::to_string(pid) + " parent=", 0),
              0u)
        << line;
    // The trailing newline makes this match only when the parent's pid is exactly the old pid.
    EXPECT_EQ(line.find("parent=" + std::to_string(pid) + "\n"), std::string::npos) << line;
    // The program's path now holds the package's bytes.
    EXPECT_EQ(testing::read_file(program), package);
}

// Two updates in one process: the second replaces the file the first put in place, though
// the kernel names the running program's file "... (deleted)" by then.
TEST(Process, ASecondUpdateInTheSameProcessReplacesTheFirst) {
    // KALMIR_TEST_INSTALLS=2 makes the helper check and install twice before it restarts. The
    // first check offers 1.15.0 and the second offers 1.15.1. The log must hold only "second
    // update", so only the second package was run. The folder must hold a single file.
    testing::TempDir dir;
    auto program = stand_in_program(dir);
    auto log = dir.path() / "restart.log";

    const std::map<std::string, std::string> packages = {
        {"1.15.0", "#!/bin/sh\necho \"first update\" >> \"$RESTART_LOG\"\n"},
        {"1.15.1", "#!/bin/sh\necho \"second update\" >> \"$RESTART_LOG\"\n"}};
    testing::Signer signer;
    testing::HttpServer server;
    std::atomic<int> checks{0};
    // The first check finds 1.15.0, every later one 1.15.1.
    server.route("/u", [&](const testing::HttpRequest&) {
        // Post-increment yields 0 only on the first request.
        std::string version = checks++ == 0 ? "1.15.0" : "1.15.1";
        Json info = {
            {"version", version},
            {"platforms",
             {{"linux-" + system_arch(),
               {{"url", server.url("/p/" + version)},
                {"signature", signer.sign(packages.at(version),
                                          {.trusted_comment = "kalmir " + version + " linux-" +
                                                              system_arch()})}}}}}};
        return testing::HttpResponse{200, "OK", {}, info.dump(), nullptr};
    });
    for (const auto& [version, package] : packages)
        server.route("/p/" + version, [body = package](const testing::HttpRequest&) {
            return testing::HttpResponse{200, "OK", {}, body, nullptr};
        });

    testing::EnvVar endpoint("KALMIR_TEST_ENDPOINT", server.url("/u"));
    testing::EnvVar pubkey("KALMIR_TEST_PUBKEY", signer.pubkey_setting());
    testing::EnvVar installs("KALMIR_TEST_INSTALLS", "2");
    testing::EnvVar restart_log("RESTART_LOG", log.string());
    auto pid = testing::spawn({program.string()});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testing::wait_exit(pid), 0);
    for (int i = 0; i < 500 && testing::read_file(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::read_file(log), "second update\n");
    EXPECT_EQ(testing::read_file(program), packages.at("1.15.1"));
    std::size_t entries = 0;  // no file left beside it
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(program.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace velto::plugins
