// Lock and hand-over of the single-instance facility, in a private directory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "velto/single_instance.hpp"

namespace velto {
namespace {

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/velto-si-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

TEST(SingleInstance, SecondStartHandsOverArgsAndCwd) {
    TempDir dir;
    SingleInstance first(dir.path, "com.example.app");
    ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    std::mutex mu;
    std::condition_variable cv;
    std::optional<HandOver> got;
    first.serve([&](HandOver h) {
        std::lock_guard l(mu);
        got = std::move(h);
        cv.notify_all();
    });

    SingleInstance second(dir.path, "com.example.app");
    HandOver mine{{"prog", "--start-hidden", "ünïcode arg"}, "/some/where"};
    EXPECT_EQ(second.acquire(mine), SingleInstance::Outcome::HandedOver);
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return got.has_value(); }));
    EXPECT_EQ(got->args, mine.args);
    EXPECT_EQ(got->cwd, mine.cwd);
}

TEST(SingleInstance, LockHeldButNobodyAnsweringKeepsStarting) {
    TempDir dir;
    SingleInstance first(dir.path, "com.example.app");
    ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    // The first instance's hand-over socket is gone (e.g. removed by a cleaner).
    std::filesystem::remove(dir.path / "com.example.app.sock");
    SingleInstance second(dir.path, "com.example.app");
    EXPECT_EQ(second.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Unreachable);
}

TEST(SingleInstance, LockIsFreedWhenTheFirstInstanceEnds) {
    TempDir dir;
    {
        SingleInstance first(dir.path, "com.example.app");
        ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    }
    SingleInstance again(dir.path, "com.example.app");
    EXPECT_EQ(again.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
    TempDir dir;
    SingleInstance first(dir.path, "com.example.app");
    ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    first.serve([](HandOver) {});
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto p = (dir.path / "com.example.app.sock").string();
    std::copy(p.begin(), p.end(), addr.sun_path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char junk[] = "not json\n";
    ASSERT_GT(::write(fd, junk, sizeof junk - 1), 0);
    char buf[8];
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // closed without an "ok"
    ::close(fd);
    // A proper hand-over still works afterwards.
    SingleInstance second(dir.path, "com.example.app");
    EXPECT_EQ(second.acquire({{"prog"}, "/"}), SingleInstance::Outcome::HandedOver);
}

}  // namespace
}  // namespace velto
