// Lock and hand-over of the single-instance facility, in a private directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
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

constexpr const char* kId = "com.example.app";

// Takes one hand-over at listener and answers it; for a start that finds this listener.
void answer_once(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
    }
    if (c == '\n') {
        [[maybe_unused]] auto n = ::write(fd, "ok\n", 3);
    }
    ::close(fd);
}

// What a start finds in a private directory: instances in processes of their own (which can
// be stopped), bare locks and listeners, and what they do a moment later.
class Scene {
public:
    explicit Scene(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~Scene() {
        for (auto& t : later_) t.join();
        while (!children_.empty()) end(children_.back());
        for (int fd : fds_) ::close(fd);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    [[nodiscard]] std::filesystem::path lock() const { return dir_ / "com.example.app.lock"; }
    [[nodiscard]] std::filesystem::path sock() const { return dir_ / "com.example.app.sock"; }

    // A running instance, serving second starts.
    pid_t instance() {
        return child([this](int report) {
            SingleInstance si(dir_, kId);
            char ok = si.acquire({{"prog"}, "/"}) == SingleInstance::Outcome::Primary &&
                              !si.serve([](HandOver) {})
                          ? 'y'
                          : 'n';
            [[maybe_unused]] auto n = ::write(report, &ok, 1);
            for (;;) ::pause();
        });
    }
    // A listener of another user's at the socket's path. took() says whether it was handed
    // anything.
    void foreign_listener() {
        child([this](int report) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            auto s = sock().string();
            std::copy(s.begin(), s.end(), addr.sun_path);
            // Bound while still allowed into the directory; the listener's credentials are
            // those it has when it starts to listen.
            char ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                              ::setresuid(65534, 65534, 65534) == 0 && ::listen(fd, 8) == 0
                          ? 'y'
                          : 'n';
            [[maybe_unused]] auto n = ::write(report, &ok, 1);
            pollfd p{fd, POLLIN, 0};
            char took = 'n';
            if (::poll(&p, 1, 10000) == 1) {
                int c = ::accept(fd, nullptr, nullptr);
                char buf[256];
                if (c >= 0 && ::read(c, buf, sizeof buf) > 0) {
                    took = 'y';
                    n = ::write(c, "ok\n", 3);
                }
            }
            n = ::write(report, &took, 1);
            ::_exit(0);
        });
        foreign_report_ = last_report_;
    }
    [[nodiscard]] bool foreign_took() const {
        char took = '?';
        return ::read(foreign_report_, &took, 1) == 1 && took == 'y';
    }
    // Once every thread has stopped: the watching one would otherwise put files back.
    static void stop(pid_t p) {
        ASSERT_EQ(::kill(p, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(p, &status, WUNTRACED), p);
        EXPECT_TRUE(WIFSTOPPED(status));
    }
    void end(pid_t p) {
        if (std::erase(children_, p) == 0) return;
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    // The lock as one holds it who has just started.
    int hold_lock() {
        int fd = ::open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        fds_.push_back(fd);
        return fd;
    }
    void let_go(int fd) {
        std::erase(fds_, fd);
        ::close(fd);
    }
    // After wait, a listener that answers one hand-over, without the lock or the sign of an
    // instance.
    void listen_and_answer(std::chrono::milliseconds wait = {}) {
        int now = wait.count() == 0 ? listen_on(sock()) : -1;
        later_.emplace_back([this, wait, now] {
            std::this_thread::sleep_for(wait);
            int fd = now >= 0 ? now : listen_on(sock());
            answer_once(fd);
            ::close(fd);
        });
    }
    void after(std::chrono::milliseconds wait, std::function<void()> what) {
        later_.emplace_back([wait, what = std::move(what)] {
            std::this_thread::sleep_for(wait);
            what();
        });
    }

private:
    // Runs body in a child process, once it has written its first byte on the report pipe.
    pid_t child(const std::function<void(int report)>& body) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            body(report[1]);
            ::_exit(0);
        }
        ::close(report[1]);
        char ok = 0;
        EXPECT_EQ(::read(report[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        children_.push_back(pid);
        fds_.push_back(report[0]);
        last_report_ = report[0];
        return pid;
    }

    std::filesystem::path dir_;
    std::vector<pid_t> children_;
    std::vector<int> fds_;
    std::vector<std::thread> later_;
    int last_report_ = -1, foreign_report_ = -1;
};

// A start runs at once where no instance runs, hands over to one that runs or is coming up,
// and refuses one that does not answer or is not ours, but never runs beside one.
TEST(SingleInstance, AStartRunsOnlyWhereNoInstanceRuns) {
    using Outcome = SingleInstance::Outcome;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::function<void(Scene&)> set_up;
        Outcome expected;
        const char* error = "";
        bool needs_root = false;
    } cases[] = {
        {"an empty directory", [](Scene&) {}, Outcome::Primary},
        {"the files of an instance that was killed", [](Scene& s) { s.end(s.instance()); },
         Outcome::Primary},
        {"a lock held by a start that ends without listening",
         [](Scene& s) {
             int fd = s.hold_lock();
             s.after(milliseconds(200), [&s, fd] { s.let_go(fd); });
         },
         Outcome::Primary},
        {"a lock held by a start that listens a moment later",
         [](Scene& s) {
             s.hold_lock();
             s.listen_and_answer(milliseconds(200));
         },
         Outcome::HandedOver},
        {"a listener that came in between, without lock or sign",
         [](Scene& s) { s.listen_and_answer(); }, Outcome::HandedOver},
        {"a running instance whose lock and socket were removed",
         [](Scene& s) {
             s.instance();
             std::filesystem::remove(s.lock());
             std::filesystem::remove(s.sock());
         },
         Outcome::HandedOver},
        {"a stopped instance", [](Scene& s) { Scene::stop(s.instance()); }, Outcome::Refused,
         "did not confirm"},
        {"a stopped instance whose socket was removed",
         [](Scene& s) {
             Scene::stop(s.instance());
             std::filesystem::remove(s.sock());
         },
         Outcome::Refused, "another instance holds"},
        {"a stopped instance whose lock and socket were removed",
         [](Scene& s) {
             Scene::stop(s.instance());
             std::filesystem::remove(s.lock());
             std::filesystem::remove(s.sock());
         },
         Outcome::Refused, "an instance runs in"},
        {"another user's listener at the socket's path", [](Scene& s) { s.foreign_listener(); },
         Outcome::Refused, "belongs to user 65534", true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::getuid() != 0) {
            std::printf("skipped without root: %s\n", c.name);
            continue;
        }
        TempDir dir;
        Scene scene(dir.path);
        c.set_up(scene);
        SingleInstance start(dir.path, kId);
        EXPECT_EQ(start.acquire({{"prog", "start"}, "/"}, std::chrono::seconds(2)), c.expected)
            << c.name << ": " << start.error();
        EXPECT_NE(start.error().find(c.error), std::string::npos)
            << c.name << ": " << start.error();
        if (c.needs_root) {
            EXPECT_FALSE(scene.foreign_took()) << c.name;
        }
        if (c.expected != Outcome::Primary) continue;
        // It serves: the next start hands over to it.
        Handed handed;
        EXPECT_EQ(start.serve(handed.callback()), std::nullopt) << c.name;
        SingleInstance next(dir.path, kId);
        EXPECT_EQ(next.acquire({{"prog", "next"}, "/"}), Outcome::HandedOver)
            << c.name << ": " << next.error();
        EXPECT_EQ(handed.wait_for(1), std::vector<std::string>{"next"}) << c.name;
    }
}

// The runtime directory holds the socket that second starts hand their arguments to: one that
// others may enter is not used.
TEST(SingleInstance, TheRuntimeDirectoryIsUsedOnlyWhenPrivate) {
    using Path = std::filesystem::path;
    const Path fallback = "/tmp/velto-" + std::to_string(::getuid());
    struct Case {
        const char* name;
        std::function<Path(const Path& base)> make;
        bool used;
        bool needs_root = false;
    } cases[] = {
        {"this user's, closed to others", [](const Path& b) { return b; }, true},
        {"open to the group",
         [](const Path& b) {
             ::chmod(b.c_str(), 0750);
             return b;
         },
         false},
        {"open to all, sticky",
         [](const Path& b) {
             ::chmod(b.c_str(), 01777);
             return b;
         },
         false},
        {"another user's",
         [](const Path& b) {
             EXPECT_EQ(::chown(b.c_str(), 65534, 65534), 0);
             return b;
         },
         false, true},
        {"a link to a private directory",
         [](const Path& b) {
             std::filesystem::create_directory(b / "real");
             ::chmod((b / "real").c_str(), 0700);
             std::filesystem::create_directory_symlink(b / "real", b / "link");
             return b / "link";
         },
         false},
        {"missing", [](const Path& b) { return b / "missing"; }, false},
    };
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> was =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    for (const auto& c : cases) {
        if (c.needs_root && ::getuid() != 0) {
            std::printf("skipped without root: %s\n", c.name);
            continue;
        }
        TempDir dir;
        const Path runtime = c.make(dir.path);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(SingleInstance::default_dir(), c.used ? runtime : fallback) << c.name;
    }
    ::setenv("XDG_RUNTIME_DIR", "run/user", 1);
    EXPECT_EQ(SingleInstance::default_dir(), fallback) << "relative";
    if (was)
        ::setenv("XDG_RUNTIME_DIR", was->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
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
