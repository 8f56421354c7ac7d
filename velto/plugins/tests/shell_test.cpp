/*
 * Tests the shell plug-in's "execute" and "open". daemon_scope allows only the sidecar
 * "sidecar/daemon", called with "--ui" followed by one argument that the validator accepts. The
 * sidecar used here echoes its arguments, writes "daemon: done" to stderr and exits with 7. The
 * answer from "execute" carries code, signal, stdout and stderr. The "open" tests put a recording
 * xdg-open first on PATH and check exactly which addresses reach it, and in what form.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;

// Built once as a function-local static. Arguments are matched position by position: first the
// literal "--ui", then an object with a validator pattern. RefusesEverythingElse shows that
// "--installx" and "x--daemon" fail, so the pattern must match the whole argument.
const Scope& daemon_scope() {
    static const Scope s{
        {Json{{"name", "sidecar/daemon"},
              {"sidecar", true},
              {"args", Json::array({"--ui", {{"validator", "--daemon|--install|--uninstall"}}})}}},
        {}};
    return s;
}

// For each allowed mode the answer is code 7, a null signal, stdout "--ui <mode>\n" and the
// sidecar's stderr line.
TEST(Shell, ExecutesTheSidecarWithinItsScope) {
    auto shell = make_shell();
    for (const char* mode : {"--daemon", "--install", "--uninstall"}) {
        auto a = testing::call(
            *shell, "execute",
            {{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--ui", mode}}},
            &daemon_scope());
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_EQ(a.value["code"], 7);
        EXPECT_TRUE(a.value["signal"].is_null());
        EXPECT_EQ(a.value["stdout"], std::string("--ui ") + mode + "\n");
        EXPECT_EQ(a.value["stderr"], "daemon: done\n");
    }
}

// Children that run for a while hold no thread of the runtime: other work goes on at once.
TEST(Shell, WaitingForChildrenHoldsNoRuntimeThread) {
    // Eight children each sleep for 1 second. After 200 ms, a task posted to the core's executor
    // must run within 500 ms, which it can do only if no executor thread is blocked waiting on a
    // child. Each child then ends with code 0 and stdout "x\n", because sh -c takes $0 from the
    // first argument after the command.
    auto core = testing::make_core();
    AppContext context;
    auto shell = make_shell();
    shell->initialize(PluginContext{AppHandle(core), &context, nullptr});
    // "args": true lets /bin/sh take any arguments.
    const Scope scope{{Json{{"name", "/bin/sh"}, {"args", true}}}, {}};
    std::vector<std::future<testing::Answer>> running;
    for (int i = 0; i < 8; ++i)
        running.push_back(testing::call_async(
            *shell, "execute", {{"program", "/bin/sh"}, {"args", {"-c", "sleep 1; echo $0", "x"}}},
            &scope));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::promise<void> ran;
    const auto t0 = std::chrono::steady_clock::now();
    asio::post(core->executor(), [&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    for (auto& f : running) {
        auto a = testing::wait(f, std::chrono::seconds(10));
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_EQ(a.value["code"], 0);
        EXPECT_EQ(a.value["stdout"], "x\n");
    }
}

// Output past the cap is read and dropped: the program still ends normally, and what is kept
// stays small (a child writing hundreds of MiB used to be held whole, several times over).
TEST(Shell, KeepsAtMostTheCapOfEachOutput) {
    auto shell = make_shell();
    const Scope scope{{Json{{"name", "/bin/sh"}, {"args", true}}}, {}};
    // stdout gets 8388608 bytes (8 MiB) of 'o'. stderr gets 3145728 bytes (3 MiB) of 'e' and then
    // "done". The exit code is 3.
    auto a =
        testing::call(*shell, "execute",
                      {{"program", "/bin/sh"},
                       {"args",
                        {"-c",
                         "head -c 8388608 /dev/zero | tr '\\0' o; "
                         "head -c 3145728 /dev/zero | tr '\\0' e >&2; echo done >&2; exit 3"}}},
                      &scope);
    ASSERT_TRUE(a.ok) << a.value.dump().substr(0, 200);
    EXPECT_EQ(a.value["code"], 3);
    for (const auto& [stream, fill] : {std::pair{"stdout", 'o'}, std::pair{"stderr", 'e'}}) {
        auto text = a.value[stream].get<std::string>();
        // Each output keeps exactly 1 << 20 bytes (1 MiB), all of it fill, so stderr's trailing
        // "done" lies past the cap and is dropped.
        EXPECT_EQ(text.size(), std::size_t{1} << 20) << stream;
        EXPECT_EQ(text.find_first_not_of(fill), std::string::npos) << stream;
    }
}

// Each row breaks one rule: an extra argument, a missing one, the wrong order, a value the
// validator only partly matches, an appended ";id", sidecar false, another sidecar name, a program
// not in the scope, and no scope at all. Every error must contain "not allowed".
TEST(Shell, RefusesEverythingElse) {
    auto shell = make_shell();
    struct Case {
        Json args;
        const Scope* scope;
    } cases[] = {
        {{{"program", "sidecar/daemon"},
          {"sidecar", true},
          {"args", {"--ui", "--install", "--extra"}}},
         &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--ui"}}}, &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--install", "--ui"}}},
         &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--ui", "--installx"}}},
         &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--ui", "--install;id"}}},
         &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--ui", "x--daemon"}}},
         &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", false}, {"args", {"--ui", "--daemon"}}},
         &daemon_scope()},
        {{{"program", "sidecar/other"}, {"sidecar", true}, {"args", {"--ui", "--daemon"}}},
         &daemon_scope()},
        {{{"program", "/bin/sh"}, {"args", {"-c", "id"}}}, &daemon_scope()},
        {{{"program", "sidecar/daemon"}, {"sidecar", true}, {"args", {"--ui", "--daemon"}}},
         nullptr},
    };
    for (const auto& c : cases) {
        auto a = testing::call(*shell, "execute", c.args, c.scope);
        EXPECT_FALSE(a.ok) << c.args.dump();
        EXPECT_NE(a.error().find("not allowed"), std::string::npos) << a.error();
    }
}

TEST(Shell, OpensOnlyWebMailAndPhoneAddressesWithoutAShell) {
    testing::TempDir bin;
    auto record = bin.path() / "opened";
    // The fake xdg-open writes each argument it receives in brackets into the record file.
    testing::write_file(
        bin.path() / "xdg-open",
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + record.string() + "'\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms(0755));
    testing::EnvVar path("PATH", bin.path().string() + ":/usr/bin:/bin");
    auto shell = make_shell();

    // Refused: file, javascript, ftp and smb addresses, a bare path, http without "//", an empty
    // string and a mailto with no address. Naming a program through "with" is refused as well.
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "ftp://example.com/",
          "http:no-slashes", "", "smb://host/share", "mailto:"}) {
        auto a = testing::call(*shell, "open", {{"path", bad}});
        EXPECT_FALSE(a.ok) << bad;
    }
    EXPECT_FALSE(
        testing::call(*shell, "open", {{"path", "https://example.com"}, {"with", "firefox"}}).ok);
    std::string expected;
    // The record must show each address as one untouched argument. That holds for the space and
    // the "$(id)" in the first, and for the uppercase scheme in the second.
    for (const char* good : {"https://example.com/a b?c=$(id)", "HTTP://Example.com",
                             "mailto:help@example.com", "tel:+49301234567"}) {
        auto a = testing::call(*shell, "open", {{"path", good}});
        EXPECT_TRUE(a.ok) << good << ": " << a.value.dump();
        expected += std::string("[") + good + "]";
        // One at a time, so the record keeps the order.
        for (int i = 0; i < 500 && testing::read_file(record) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::read_file(record), expected);
}

}  // namespace
}  // namespace velto::plugins
