// Lock and hand-over of the single-instance facility, in a private directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "velto/single_instance.hpp"

namespace velto {
namespace {

int connect_to(const std::filesystem::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto s = p.string();
    std::copy(s.begin(), s.end(), addr.sun_path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    return fd;
}

int listen_on(const std::filesystem::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto s = p.string();
    std::copy(s.begin(), s.end(), addr.sun_path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
}

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/velto-si-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// The second argument of each start handed to a running instance, as they come.
class Handed {
public:
    std::function<void(HandOver)> callback() {
        return [this](HandOver h) {
            std::lock_guard l(mu_);
            got_.push_back(h.args.at(1));
            cv_.notify_all();
        };
    }
    // What came, once n have come or ten seconds have passed.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock l(mu_);
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return got_.size() >= n; });
        return got_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> got_;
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

TEST(SingleInstance, LockHeldButNobodyAnsweringRefusesInTime) {
    TempDir dir;
    SingleInstance first(dir.path, "com.example.app");
    ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    // The first instance's hand-over socket is gone (e.g. removed by a cleaner).
    std::filesystem::remove(dir.path / "com.example.app.sock");
    SingleInstance second(dir.path, "com.example.app");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second.acquire({{"prog"}, "/"}, std::chrono::milliseconds(300)),
              SingleInstance::Outcome::Refused);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_NE(second.error().find("another instance holds"), std::string::npos) << second.error();
}

// Someone removes the running instance's lock file, or puts another in its place: a second
// start then locks a file nobody holds, yet must not run beside the first.
TEST(SingleInstance, ARemovedOrReplacedLockDoesNotLetASecondStartRun) {
    for (bool replace : {false, true}) {
        TempDir dir;
        SingleInstance first(dir.path, "com.example.app");
        ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
        Handed handed;
        first.serve(handed.callback());
        const auto lock = dir.path / "com.example.app.lock";
        std::filesystem::remove(lock);
        if (replace) std::ofstream(lock) << "";
        for (const char* which : {"second", "third"}) {
            SingleInstance later(dir.path, "com.example.app");
            EXPECT_EQ(later.acquire({{"prog", which}, "/"}), SingleInstance::Outcome::HandedOver)
                << which << (replace ? " (replaced)" : " (removed)") << ": " << later.error();
        }
        EXPECT_EQ(handed.wait_for(2), (std::vector<std::string>{"second", "third"}));
    }
}

bool held_by_someone(const std::filesystem::path& lock) {
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Whether someone holds the lock within five seconds.
bool comes_to_be_held(const std::filesystem::path& lock) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!held_by_someone(lock) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return held_by_someone(lock);
}

// The running instance takes its lock's path back, also from a later start that handed over
// from a new file there, and then its socket's: a second start still hands over.
TEST(SingleInstance, TheRunningInstanceTakesBackARemovedOrReplacedLock) {
    for (int how = 0; how < 3; ++how) {
        TempDir dir;
        SingleInstance first(dir.path, "com.example.app");
        ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
        first.serve([](HandOver) {});
        const auto lock = dir.path / "com.example.app.lock";
        std::filesystem::remove(lock);
        if (how == 1) std::ofstream(lock) << "";
        if (how == 2) {
            SingleInstance later(dir.path, "com.example.app");
            ASSERT_EQ(later.acquire({{"prog"}, "/"}), SingleInstance::Outcome::HandedOver);
        }
        EXPECT_TRUE(comes_to_be_held(lock)) << how;
        std::filesystem::remove(dir.path / "com.example.app.sock");
        SingleInstance second(dir.path, "com.example.app");
        EXPECT_EQ(second.acquire({{"prog"}, "/"}), SingleInstance::Outcome::HandedOver)
            << how << ": " << second.error();
    }
}

// Its socket removed or replaced, alone or with the lock: a start at once, and every later
// one, hands over to the running instance, which ends up holding its lock again.
TEST(SingleInstance, TheRunningInstanceTakesBackItsSocket) {
    struct Case {
        const char* name;
        bool lock_removed, lock_replaced, socket_replaced;
    } cases[] = {
        {"socket removed", false, false, false},
        {"socket replaced by a file", false, false, true},
        {"socket and lock removed", true, false, false},
        {"socket removed, lock replaced", true, true, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        SingleInstance first(dir.path, "com.example.app");
        ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
        Handed handed;
        EXPECT_EQ(first.serve(handed.callback()), std::nullopt);
        const auto lock = dir.path / "com.example.app.lock";
        const auto sock = dir.path / "com.example.app.sock";
        if (c.lock_removed) std::filesystem::remove(lock);
        if (c.lock_replaced) std::ofstream(lock) << "";
        std::filesystem::remove(sock);
        if (c.socket_replaced) std::ofstream(sock) << "";
        for (const char* which : {"second", "third"}) {
            SingleInstance later(dir.path, "com.example.app");
            EXPECT_EQ(later.acquire({{"prog", which}, "/"}), SingleInstance::Outcome::HandedOver)
                << c.name << ", " << which << ": " << later.error();
        }
        EXPECT_EQ(handed.wait_for(2), (std::vector<std::string>{"second", "third"})) << c.name;
        EXPECT_TRUE(comes_to_be_held(lock)) << c.name;
    }
}

// Without a directory watch (here: no file descriptor left for it) the running instance still
// serves second starts, and says that it cannot take back what is removed.
TEST(SingleInstance, ServesWithoutTheWatchAndSaysSo) {
    TempDir dir;
    SingleInstance first(dir.path, "com.example.app");
    ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    Handed handed;
    // The two lowest free descriptors go to the server's wake-up pipe; the watch would need
    // a third, above the limit.
    int a = ::dup(0);
    int b = ::dup(0);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    ::close(a);
    ::close(b);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(b) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto failure = first.serve(handed.callback());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cannot watch " + dir.path.string()), std::string::npos) << *failure;
    EXPECT_NE(failure->find("not taken back"), std::string::npos) << *failure;

    SingleInstance second(dir.path, "com.example.app");
    EXPECT_EQ(second.acquire({{"prog", "second"}, "/"}), SingleInstance::Outcome::HandedOver)
        << second.error();
    EXPECT_EQ(handed.wait_for(1), std::vector<std::string>{"second"});
}

// A first instance that accepts but never confirms: the second start gives up and refuses.
TEST(SingleInstance, SilentFirstInstanceIsRefusedInTime) {
    TempDir dir;
    int lock = ::open((dir.path / "com.example.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int fd = listen_on(dir.path / "com.example.app.sock");
    SingleInstance second(dir.path, "com.example.app");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second.acquire({{"prog"}, "/"}, std::chrono::milliseconds(300)),
              SingleInstance::Outcome::Refused);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_NE(second.error().find("did not confirm"), std::string::npos) << second.error();
    ::close(fd);
    ::close(lock);
}

// Whatever sits at the lock's path other than a plain file of ours: two starts must not both
// run, so neither runs on it.
TEST(SingleInstance, LockThatIsNoPlainFileIsRefused) {
    using Path = std::filesystem::path;
    struct Case {
        const char* name;
        std::function<void(const Path& dir, const Path& lock)> make;
    } cases[] = {
        {"symlink",
         [](const Path& dir, const Path& lock) {
             std::filesystem::create_symlink(dir / "elsewhere", lock);
         }},
        {"dangling symlink into another directory",
         [](const Path&, const Path& lock) {
             std::filesystem::create_symlink("/nonexistent/velto.lock", lock);
         }},
        {"fifo", [](const Path&, const Path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"directory",
         [](const Path&, const Path& lock) { std::filesystem::create_directory(lock); }},
        {"hard link",
         [](const Path& dir, const Path& lock) {
             std::ofstream(dir / "other") << "";
             std::filesystem::create_hard_link(dir / "other", lock);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.make(dir.path, dir.path / "com.example.app.lock");
        SingleInstance first(dir.path, "com.example.app");
        SingleInstance second(dir.path, "com.example.app");
        EXPECT_EQ(first.acquire({{"prog"}, "/"}, std::chrono::milliseconds(200)),
                  SingleInstance::Outcome::Refused)
            << c.name;
        EXPECT_EQ(second.acquire({{"prog"}, "/"}, std::chrono::milliseconds(200)),
                  SingleInstance::Outcome::Refused)
            << c.name;
        EXPECT_NE(first.error().find("com.example.app.lock"), std::string::npos) << first.error();
    }
}

// Idle and trickling connections neither block the running instance nor make a second
// start give up; each is cut off after its time.
TEST(SingleInstance, SlowAndIdleConnectionsDoNotBlockTheHandOver) {
    TempDir dir;
    SingleInstance first(dir.path, "com.example.app");
    ASSERT_EQ(first.acquire({{"prog"}, "/"}), SingleInstance::Outcome::Primary);
    std::mutex mu;
    std::condition_variable cv;
    int handed = 0;
    first.serve(
        [&](HandOver) {
            std::lock_guard l(mu);
            ++handed;
            cv.notify_all();
        },
        std::chrono::milliseconds(500));

    std::vector<int> idle;
    for (int i = 0; i < 24; ++i) idle.push_back(connect_to(dir.path / "com.example.app.sock"));
    int slow = connect_to(dir.path / "com.example.app.sock");
    ASSERT_EQ(::write(slow, "{", 1), 1);

    SingleInstance second(dir.path, "com.example.app");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second.acquire({{"prog"}, "/"}), SingleInstance::Outcome::HandedOver)
        << second.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    {
        std::unique_lock l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return handed == 1; }));
    }
    // The first ones were cut off: they read the end of the stream, not an answer.
    char buf[8];
    EXPECT_EQ(::read(idle.front(), buf, sizeof buf), 0);
    EXPECT_EQ(::read(slow, buf, sizeof buf), 0);
    for (int fd : idle) ::close(fd);
    ::close(slow);
}

TEST(SingleInstance, HandOverMessageIsReadWithBounds) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string name;
        std::string line;
        std::optional<HandOver> expected;
    } cases[] = {
        {"plain", R"({"cwd":"/w","args":["p","--x"]})", HandOver{{"p", "--x"}, "/w"}},
        {"what is no text in args is skipped", R"({"args":["p",1,null,"y"],"cwd":"/"})",
         HandOver{{"p", "y"}, "/"}},
        {"deep cwd", R"({"cwd":)" + deep + R"(,"args":[]})", std::nullopt},
        {"deep argument", R"({"cwd":"/","args":[)" + deep + R"(]})", std::nullopt},
        {"lone surrogate", R"({"cwd":"\ud800","args":[]})", std::nullopt},
        {"no cwd", R"({"args":[]})", std::nullopt},
        {"args not a list", R"({"cwd":"/","args":"p"})", std::nullopt},
        {"not JSON", "hello", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_hand_over(c.line);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->args, c.expected->args) << c.name;
        EXPECT_EQ(got->cwd, c.expected->cwd) << c.name;
        auto again = read_hand_over(hand_over_message(*got));
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->args, got->args) << c.name;
    }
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
