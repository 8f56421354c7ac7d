// The instance lock and hand-over socket on POSIX: a locked file and a Unix socket in a
// private runtime directory.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "velto/process.hpp"
#include "velto/single_instance.hpp"

namespace velto {
namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; more wait in the listen queue.
constexpr std::size_t kMaxConnections = 16;
// How often a start that waits for a running instance's socket looks again.
constexpr auto kLookAgain = std::chrono::milliseconds(20);

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    auto s = p.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

int millis_until(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for events on fd until deadline; false on timeout or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, millis_until(deadline));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

std::string errno_text(int err) { return std::strerror(err); }

// A directory of this user's that nobody else may enter: not a link, not open to the group
// or to others.
bool private_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The running instance's sign of life: a read lock, held for its whole life, on one byte of
// the directory itself, at an offset taken from the identifier. Removing or replacing files
// cannot take it away, and it ends with the process. It is an open-file-description lock,
// so two objects in one process see each other and closing another descriptor of the
// directory does not drop it. Nobody can hold a write lock on a directory, and flock() locks
// are apart from these, so only a read lock over that byte looks like us: another identifier
// sits elsewhere, and a program that read-locks the whole directory (none is known) only
// makes a start wait for a socket and then refuse. Looking is F_OFD_GETLK, which takes
// nothing, so starts that look never get in each other's way.
struct flock sign_range(const std::string& identifier, short type) {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (char c : identifier) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(h >> 2);  // far below the largest offset
    fl.l_len = 1;
    return fl;
}

// Whether an instance other than dir_fd's own shows its sign; nullopt with errno when the
// lock cannot be looked at.
std::optional<bool> sign_shown(int dir_fd, const std::string& identifier) {
    auto fl = sign_range(identifier, F_WRLCK);
    if (::fcntl(dir_fd, F_OFD_GETLK, &fl) != 0) return std::nullopt;
    return fl.l_type != F_UNLCK;
}

bool show_sign(int dir_fd, const std::string& identifier) {
    auto fl = sign_range(identifier, F_RDLCK);
    return ::fcntl(dir_fd, F_OFD_SETLK, &fl) == 0;
}

// A socket listening at addr, for this user only; -1 with err when it fails (EADDRINUSE: the
// path is taken).
int listen_at(const sockaddr_un& addr, int& err) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // The mode is set after bind, before anyone can be let in by listen: the umask is the
    // whole process's, and the watching thread rebinds while other threads create files.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    if (::chmod(addr.sun_path, 0600) == 0 && ::listen(fd, static_cast<int>(kMaxConnections)) == 0)
        return fd;
    err = errno;
    ::unlink(addr.sun_path);  // ours, bound a moment ago: no dead socket left at the path
    ::close(fd);
    return -1;
}

// Done; NoListener: nothing listens at the path (none there, or a dead socket: DeadSocket);
// Dropped: a listener closed the connection without an answer, as one that ends does;
// Failed: a listener did not take it, or is not to be given it.
enum class HandOverResult { Done, NoListener, DeadSocket, Dropped, Failed };

// One try at handing over, all of it within deadline.
HandOverResult hand_over(const sockaddr_un& addr, const std::string& message,
                         Clock::time_point deadline, std::string& why) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = "no socket: " + errno_text(errno);
        return HandOverResult::Failed;
    }
    auto fail = [&](HandOverResult r, std::string text) {
        why = std::move(text);
        ::close(fd);
        return r;
    };
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        int err = errno;
        if (err == EINTR) continue;
        if (err == EINPROGRESS) {
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (!wait_for(fd, POLLOUT, deadline) ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0)
                return fail(HandOverResult::Failed, "it did not accept the connection in time");
            break;
        }
        if (err == ENOENT || err == ECONNREFUSED)
            return fail(err == ENOENT ? HandOverResult::NoListener : HandOverResult::DeadSocket,
                        "its hand-over socket does not answer: " + errno_text(err));
        // A full queue means someone listens: that one gets the whole time.
        if (err != EAGAIN || Clock::now() + kLookAgain >= deadline)
            return fail(HandOverResult::Failed, "cannot connect: " + errno_text(err));
        std::this_thread::sleep_for(kLookAgain);
    }
    // Whoever listens there gets the working directory and arguments only if it is us.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return fail(HandOverResult::Failed, "cannot tell who listens: " + errno_text(errno));
    if (cred.uid != ::getuid())
        return fail(HandOverResult::Failed,
                    "its hand-over socket belongs to user " + std::to_string(cred.uid));
    std::string_view out = message;
    while (!out.empty()) {
        auto n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return fail(HandOverResult::Dropped, "it closed the connection without an answer");
        return fail(HandOverResult::Failed, "it did not take the hand-over in time");
    }
    std::string reply;
    char buf[64];
    bool ended = false;
    while (reply.find('\n') == std::string::npos && reply.size() < sizeof buf) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reply.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline))
            continue;
        ended = n == 0 || errno == ECONNRESET;
        break;
    }
    ::close(fd);
    if (reply == "ok\n") return HandOverResult::Done;
    if (reply.empty() && ended) {
        why = "it closed the connection without an answer";
        return HandOverResult::Dropped;
    }
    why = reply.empty() ? "it did not confirm the hand-over in time" : "it refused the hand-over";
    return HandOverResult::Failed;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dir, std::string identifier)
    : dir_(std::move(dir)), identifier_(std::move(identifier)) {}

SingleInstance::~SingleInstance() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
    if (server_.joinable()) server_.join();
    for (int fd : {listen_fd_, lock_fd_, dir_fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

std::filesystem::path SingleInstance::default_dir() {
    // A runtime directory that others may enter would let them listen in our socket's place.
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d == '/' && private_dir(d)) return d;
    // Otherwise a private one of our own, refused when someone else owns it.
    std::filesystem::path p = "/tmp/velto-" + std::to_string(::getuid());
    ::mkdir(p.c_str(), 0700);
    if (private_dir(p)) return p;
    return {};
}

HandOver SingleInstance::current_process() {
    HandOver h;
    h.args = process_arguments();
    std::error_code ec;
    h.cwd = std::filesystem::current_path(ec).string();
    return h;
}

void SingleInstance::let_go() {
    for (int* fd : {&lock_fd_, &dir_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

SingleInstance::Outcome SingleInstance::refuse(std::string why) {
    error_ = std::move(why);
    let_go();
    return Outcome::Refused;
}

std::optional<std::string> SingleInstance::try_lock(const std::filesystem::path& lock_path) {
    // The file locked must still be the one the path names once it is locked: one removed or
    // replaced in between is locked by nobody else who comes later. Only a few tries; a lock
    // replaced each time is not to be trusted.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A link or a file of someone else's would let two instances lock different files.
        int fd = ::open(lock_path.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0)
            return "cannot open the instance lock " + lock_path.string() + ": " + errno_text(errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
            st.st_nlink != 1) {
            ::close(fd);
            return "the instance lock " + lock_path.string() + " is not a plain file of this user";
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return std::nullopt;
            return "cannot lock " + lock_path.string() + ": " + errno_text(err);
        }
        struct stat named {};
        if (::lstat(lock_path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino) {
            lock_fd_ = fd;
            return std::nullopt;
        }
        ::close(fd);
    }
    return "the instance lock " + lock_path.string() + " is replaced each time it is locked";
}

SingleInstance::Outcome SingleInstance::acquire(const HandOver& mine,
                                                std::chrono::milliseconds hand_over_limit) {
    if (dir_.empty()) return refuse("no private runtime directory for the instance lock");
    auto lock_path = dir_ / (identifier_ + ".lock");
    auto sock_path = dir_ / (identifier_ + ".sock");
    sockaddr_un addr{};
    if (!fill_address(sock_path, addr))
        return refuse("the runtime directory's path is too long: " + dir_.string());
    const std::string message = hand_over_message(mine);
    const auto deadline = Clock::now() + hand_over_limit;
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0)
        return refuse("cannot open the runtime directory " + dir_.string() + ": " +
                      errno_text(errno));

    // Until the deadline: the lock is tried again whenever nobody listens, since whoever held
    // it may have ended; who holds it, or shows the sign, without listening yet is waited for.
    for (;;) {
        if (lock_fd_ < 0)
            if (auto failed = try_lock(lock_path)) return refuse(*failed);
        bool first = false;
        if (lock_fd_ >= 0) {
            auto shown = sign_shown(dir_fd_, identifier_);
            if (!shown)
                return refuse("cannot look for a running instance in " + dir_.string() + ": " +
                              errno_text(errno));
            // With the lock ours and no sign, no instance runs: this is the first start.
            first = !*shown;
        }
        if (first) {
            if (!show_sign(dir_fd_, identifier_))
                return refuse("cannot mark " + dir_.string() + " as held: " + errno_text(errno));
            int err = 0;
            listen_fd_ = listen_at(addr, err);
            // Any other failure leaves no socket, which serve() reports.
            if (listen_fd_ >= 0 || err != EADDRINUSE) break;
            // The name is taken: a socket that an ended instance left, or one that listens
            // since a moment ago, which gets the hand-over.
        }
        std::string why;
        auto refused = [&] {
            return refuse((lock_fd_ < 0 ? "another instance holds " + lock_path.string()
                           : first      ? "something listens on " + sock_path.string()
                                        : "an instance runs in " + dir_.string()) +
                          " but " + why);
        };
        bool look_now = false;
        switch (hand_over(addr, message, deadline, why)) {
            case HandOverResult::Done:
                let_go();
                return Outcome::HandedOver;
            case HandOverResult::Failed:
                return refused();
            case HandOverResult::DeadSocket:
                // Nobody else binds there while we hold the lock and no sign is shown. What
                // cannot be removed leaves this start without a socket, which serve() reports.
                if (first && ::unlink(sock_path.c_str()) != 0) return Outcome::Primary;
                look_now = first;
                break;
            case HandOverResult::NoListener:
                look_now = first;  // removed in between
                break;
            case HandOverResult::Dropped:
                break;
        }
        if (Clock::now() + (look_now ? Clock::duration::zero() : kLookAgain) >= deadline)
            return refused();
        if (!look_now) std::this_thread::sleep_for(kLookAgain);
    }
    struct stat bound {};
    if (listen_fd_ >= 0 && ::lstat(sock_path.c_str(), &bound) == 0) {
        socket_dev_ = bound.st_dev;
        socket_ino_ = bound.st_ino;
    }
    return Outcome::Primary;
}

SingleInstance::Touched SingleInstance::names_touched(int watch) const {
    const std::string lock = identifier_ + ".lock";
    const std::string socket = identifier_ + ".sock";
    Touched hit;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        auto n = ::read(watch, buf, sizeof buf);
        if (n <= 0) return hit;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
            inotify_event ev{};
            std::memcpy(&ev, buf + at, sizeof ev);
            const char* ev_name = buf + at + sizeof(inotify_event);
            const std::string_view name(ev_name, ev.len > 0 ? ::strnlen(ev_name, ev.len) : 0);
            // Events were lost: either may have changed.
            if ((ev.mask & IN_Q_OVERFLOW) != 0) hit = {true, true};
            if (name == lock) hit.lock = true;
            if (name == socket) hit.socket = true;
            at += sizeof(inotify_event) + ev.len;
        }
    }
}

void SingleInstance::keep_lock() {
    const auto lock_path = dir_ / (identifier_ + ".lock");
    struct stat mine {
    }, named{};
    if (lock_fd_ >= 0 && ::fstat(lock_fd_, &mine) == 0 && ::lstat(lock_path.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        return;
    // Read-only: closing it after a failed try must not look like a change to the watch.
    int fd = ::open(lock_path.c_str(),
                    O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        st.st_nlink != 1 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::lstat(lock_path.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
        ::close(fd);
        return;
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = fd;
}

void SingleInstance::keep_socket() {
    const auto sock_path = dir_ / (identifier_ + ".sock");
    sockaddr_un addr{};
    if (!fill_address(sock_path, addr)) return;
    struct stat named {};
    if (::lstat(sock_path.c_str(), &named) == 0) {
        if (named.st_dev == socket_dev_ && named.st_ino == socket_ino_) return;
        // An instance that listens there is left alone; anything else is put aside.
        if (S_ISSOCK(named.st_mode)) {
            int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            bool live = probe >= 0 && (::connect(probe, reinterpret_cast<const sockaddr*>(&addr),
                                                 sizeof addr) == 0 ||
                                       errno == EAGAIN || errno == EINPROGRESS);
            if (probe >= 0) ::close(probe);
            if (live) return;
        }
        ::unlink(sock_path.c_str());
    }
    int err = 0;
    int fd = listen_at(addr, err);
    if (fd < 0) return;
    struct stat bound {};
    if (::lstat(sock_path.c_str(), &bound) != 0) {
        ::close(fd);
        return;
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = fd;
    socket_dev_ = bound.st_dev;
    socket_ino_ = bound.st_ino;
}

Failure SingleInstance::serve(std::function<void(HandOver)> on_hand_over,
                              std::chrono::milliseconds read_limit) {
    if (server_.joinable()) return std::nullopt;
    if (listen_fd_ < 0)
        return "second starts are refused: no hand-over socket at " +
               (dir_ / (identifier_ + ".sock")).string();
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return "second starts are refused: cannot serve them: " + errno_text(errno);
    // The directory is watched: when the lock's path or the socket's no longer names the file
    // of ours (removed, replaced, or freed by a later start that took a new file there), it
    // is taken again.
    Failure failure;
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir_.c_str(),
                                         IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                             IN_CLOSE_WRITE | IN_DONT_FOLLOW | IN_ONLYDIR) < 0) {
        failure = "cannot watch " + dir_.string() + " (" + errno_text(errno) +
                  "): a removed instance lock or hand-over socket is not taken back";
        if (watch >= 0) ::close(watch);
        watch = -1;
    }
    server_ = std::thread([this, cb = std::move(on_hand_over), read_limit, watch] {
        struct Connection {
            int fd;
            std::string in;
            Clock::time_point deadline;
        };
        std::vector<Connection> open;
        auto drop = [](Connection& c) {
            ::close(c.fd);
            c.fd = -1;
        };
        while (!stopping_) {
            std::vector<pollfd> fds;
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({open.size() < kMaxConnections ? listen_fd_ : -1, POLLIN, 0});
            fds.push_back({watch, POLLIN, 0});
            auto deadline = Clock::time_point::max();
            for (const auto& c : open) {
                fds.push_back({c.fd, POLLIN, 0});
                deadline = std::min(deadline, c.deadline);
            }
            int n = ::poll(fds.data(), fds.size(), open.empty() ? -1 : millis_until(deadline));
            if ((n < 0 && errno != EINTR) || stopping_ || (fds[0].revents & POLLIN) != 0) break;

            for (std::size_t i = 0; i < open.size(); ++i) {
                auto& c = open[i];
                if ((fds[i + 3].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                char buf[4096];
                auto got = ::recv(c.fd, buf, sizeof buf, 0);
                if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (got <= 0) {
                    drop(c);
                    continue;
                }
                c.in.append(buf, static_cast<std::size_t>(got));
                auto nl = c.in.find('\n');
                if (nl == std::string::npos) {
                    if (c.in.size() > kMaxHandOverMessage) drop(c);
                    continue;
                }
                c.in.resize(nl);
                auto h = read_hand_over(c.in);
                if (h) {
                    static constexpr char kOk[] = "ok\n";
                    [[maybe_unused]] auto sent = ::send(c.fd, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
                }
                drop(c);
                if (h) cb(std::move(*h));
            }
            // Slow or idle connections get their time and no more.
            auto now = Clock::now();
            for (auto& c : open)
                if (c.fd >= 0 && c.deadline <= now) drop(c);
            std::erase_if(open, [](const Connection& c) { return c.fd < 0; });

            if ((fds[1].revents & POLLIN) != 0) {
                while (open.size() < kMaxConnections) {
                    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0) break;
                    // Only our own user's processes may hand over.
                    ucred cred{};
                    socklen_t len = sizeof cred;
                    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                        cred.uid != ::getuid()) {
                        ::close(fd);
                        continue;
                    }
                    open.push_back({fd, {}, Clock::now() + read_limit});
                }
            }
            // After the accepts: a socket put back closes the old one, and whoever waits
            // there is served first. The socket before the lock, so a start that took the
            // lock in between finds an instance to hand over to.
            if ((fds[2].revents & POLLIN) != 0) {
                auto touched = names_touched(watch);
                if (touched.socket) keep_socket();
                if (touched.lock) keep_lock();
            }
        }
        for (auto& c : open) ::close(c.fd);
        if (watch >= 0) ::close(watch);
    });
    return failure;
}

}  // namespace velto
