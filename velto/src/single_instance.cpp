#include "velto/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "velto/context.hpp"

namespace velto {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    auto s = p.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to a line break; false on error, timeout or an oversized message.
bool read_line(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        auto nl = out.find('\n');
        if (nl != std::string::npos) {
            out.resize(nl);
            return true;
        }
        if (out.size() > kMaxMessage) return false;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dir, std::string identifier)
    : dir_(std::move(dir)), identifier_(std::move(identifier)) {}

SingleInstance::~SingleInstance() {
    stopping_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::filesystem::path SingleInstance::default_dir() {
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d == '/') return d;
    // No runtime directory: a private one of our own, refused when someone else owns it.
    std::filesystem::path p = "/tmp/velto-" + std::to_string(::getuid());
    ::mkdir(p.c_str(), 0700);
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0)
        return p;
    return {};
}

HandOver SingleInstance::current_process() {
    HandOver h;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) h.args.push_back(arg);
    std::error_code ec;
    h.cwd = std::filesystem::current_path(ec).string();
    return h;
}

SingleInstance::Outcome SingleInstance::acquire(const HandOver& mine) {
    if (dir_.empty()) return Outcome::Unreachable;
    auto lock_path = dir_ / (identifier_ + ".lock");
    auto sock_path = dir_ / (identifier_ + ".sock");
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return Outcome::Unreachable;
    sockaddr_un addr{};
    if (!fill_address(sock_path, addr)) return Outcome::Unreachable;

    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(sock_path.c_str());
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ >= 0) {
            auto old = ::umask(077);
            bool ok = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                      ::listen(listen_fd_, 8) == 0;
            ::umask(old);
            if (!ok) {
                ::close(listen_fd_);
                listen_fd_ = -1;
            }
        }
        return Outcome::Primary;
    }

    ::close(lock_fd_);
    lock_fd_ = -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::Unreachable;
    set_timeouts(fd, 5);
    Json msg = {{"cwd", mine.cwd}, {"args", mine.args}};
    std::string reply;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              write_all(fd, msg.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n") &&
              read_line(fd, reply) && reply == "ok";
    ::close(fd);
    return ok ? Outcome::HandedOver : Outcome::Unreachable;
}

void SingleInstance::serve(std::function<void(HandOver)> on_hand_over) {
    if (listen_fd_ < 0 || server_.joinable()) return;
    server_ = std::thread([this, cb = std::move(on_hand_over)] {
        while (!stopping_) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // Only our own user's processes may hand over.
            ucred cred{};
            socklen_t len = sizeof cred;
            bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                             cred.uid == ::getuid();
            std::string line;
            if (same_user) {
                set_timeouts(fd, 2);
                if (read_line(fd, line)) {
                    Json j = Json::parse(line, nullptr, false);
                    HandOver h;
                    bool valid = j.is_object() && j.contains("args") && j["args"].is_array() &&
                                 j.contains("cwd") && j["cwd"].is_string();
                    if (valid) {
                        for (const auto& a : j["args"])
                            if (a.is_string()) h.args.push_back(a.get<std::string>());
                        h.cwd = j["cwd"].get<std::string>();
                        write_all(fd, "ok\n");
                        ::close(fd);
                        fd = -1;
                        cb(std::move(h));
                    }
                }
            }
            if (fd >= 0) ::close(fd);
        }
    });
}

namespace {

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback cb) : cb_(std::move(cb)) {}
    [[nodiscard]] std::string_view name() const override { return "single-instance"; }

    void initialize(const PluginContext& ctx) override {
        std::string id = ctx.context ? ctx.context->config.identifier : std::string("velto");
        instance_ = std::make_unique<SingleInstance>(SingleInstance::default_dir(), id);
        switch (instance_->acquire(SingleInstance::current_process())) {
        case SingleInstance::Outcome::HandedOver:
            std::fflush(nullptr);
            ::_exit(0);
        case SingleInstance::Outcome::Unreachable:
            return;
        case SingleInstance::Outcome::Primary:
            break;
        }
        instance_->serve([app = ctx.app, cb = cb_](HandOver h) {
            app.run_on_main_thread([app, cb, h = std::move(h)]() mutable {
                if (cb) cb(app, std::move(h.args), std::move(h.cwd));
            });
        });
    }

    void handle(PluginCall call) override {
        call.resolver.reject_text("Command plugin:single-instance|" + call.command + " not found");
    }

private:
    SecondInstanceCallback cb_;
    std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

std::shared_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
    return std::make_shared<SingleInstancePlugin>(std::move(callback));
}

}  // namespace velto
