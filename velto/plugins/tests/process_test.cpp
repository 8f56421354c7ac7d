#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "signer.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

TEST(Process, ExitEndsWithTheGivenCode) {
    auto core = std::make_shared<testing::FakeCore>();
    auto process = make_process();
    process->initialize(PluginContext{AppHandle(core), nullptr, nullptr});
    EXPECT_TRUE(testing::call(*process, "exit", {{"code", 3}}).ok);
    EXPECT_EQ(core->exit_code(), 3);
    EXPECT_TRUE(testing::call(*process, "exit").ok);
    EXPECT_EQ(core->exit_code(), 0);
    EXPECT_FALSE(testing::call(*process, "exit", {{"code", "x"}}).ok);
}

// The whole road of an update: a signed package replaces the running program, which then
// starts the new one with its own arguments and ends.
TEST(Process, UpdateInstallsAndRestartsTheNewProgramWithTheSameArguments) {
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(v);
    testing::TempDir dir;
    auto program = dir.path() / "bin" / "kalmir";
    fs::create_directories(program.parent_path());
    fs::copy_file(PLUGINS_RESTART_HELPER, program);
    fs::permissions(program, fs::perms(0755));
    auto log = dir.path() / "restart.log";

    // $PPID: the old instance had ended (the new one was handed on) before this one started.
    std::string package =
        "#!/bin/sh\necho \"restarted $* from=$VELTO_RESTARTED_FROM parent=$PPID\" >> "
        "\"$RESTART_LOG\"\n";
    testing::Signer signer;
    auto release = dir.path() / "release";
    fs::create_directories(release / "packages");
    testing::write_file(release / "packages" / "kalmir", package);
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
    auto pid = testing::spawn({program.string(), "--start-hidden", "two words"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testing::wait_exit(pid), 0);
    for (int i = 0; i < 500 && testing::read_file(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto line = testing::read_file(log);
    EXPECT_EQ(line.rfind(
                  "restarted --start-hidden two words from=" + std::to_string(pid) + " parent=", 0),
              0u)
        << line;
    EXPECT_EQ(line.find("parent=" + std::to_string(pid) + "\n"), std::string::npos) << line;
    EXPECT_EQ(testing::read_file(program), package);
}

}  // namespace
}  // namespace velto::plugins
