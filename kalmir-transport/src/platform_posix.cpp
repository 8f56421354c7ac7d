/*
 * Finds and opens the local stream socket the client talks to on Unix-like systems.
 * daemon_endpoint picks the path. open_pipe validates it and connects without blocking. It then
 * compares the peer's process id, read from the socket, with the process the service manager
 * reports for the daemon service, and only then wraps the descriptor in an asio stream.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kalmir/transport/platform.hpp"
#include "kalmir/transport/service.hpp"

namespace kalmir::transport {

namespace {

constexpr std::string_view NOT_THE_DAEMON_TEXT = "pipe server is not the daemon service process";

// Applies the same well-formedness rules as the frame decoder's UTF-8 check, here to the socket
// path.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        const unsigned char b = p[i];
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

std::error_code last_error() { return {errno, std::system_category()}; }

// The process that the service manager runs the daemon's service in; 0 when unknown.
std::uint32_t daemon_service_pid() {
    auto manager = open_service_manager();
    if (!manager) return 0;
    auto service = open_daemon_service(**manager, SERVICE_QUERY_STATUS);
    if (!service) return 0;
    const auto status = query_service_status(**service);
    service->reset();
    return status ? status->process_id : 0;
}

}  // namespace

// A non-empty KALMIR_DAEMON_SOCKET takes precedence; otherwise the path is /run/, the daemon name,
// a slash, then the socket name.
std::string daemon_endpoint() {
    if (const char* path = std::getenv("KALMIR_DAEMON_SOCKET"); path != nullptr && *path != '\0')
        return path;
    std::string path = "/run/";
    path += DAEMON_NAME;
    path += '/';
    path += DAEMON_SOCKET_NAME;
    return path;
}

Expected<PipeStream, TransportError> open_pipe(const asio::any_io_executor& ex,
                                               std::string_view path) {
    if (!valid_utf8(path) || path.find('\0') != std::string_view::npos) {
        return unexpected(TransportError::io("Invalid path"));
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zero-initialised and sun_path must keep one byte for the terminating zero, so
    // a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof(addr.sun_path)) {
        return unexpected(TransportError::from_io({ENAMETOOLONG, std::system_category()}));
    }
    std::memcpy(addr.sun_path, path.data(), path.size());

    // Non-blocking from the start: a full backlog is refused at once instead of waited for.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(TransportError::from_io(last_error()));
    // Each failure after the socket exists goes through here, so the descriptor is closed before
    // the error is returned.
    auto close_with = [fd](const std::error_code& ec) {
        ::close(fd);
        return unexpected(TransportError::from_io(ec));
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return close_with(last_error());

    // The peer check happens before a single byte goes out.
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
        return close_with(last_error());
    // A service pid of 0 means unknown and is refused, as is a peer without a positive pid, so no
    // request goes to any process other than the one the service manager reports.
    const std::uint32_t expected = daemon_service_pid();
    if (expected == 0 || peer.pid <= 0 || static_cast<std::uint32_t>(peer.pid) != expected) {
        ::close(fd);
        return unexpected(TransportError::io(std::string(NOT_THE_DAEMON_TEXT)));
    }

    PipeStream stream(ex);
    std::error_code ec;
    // On success the stream owns fd; on failure close_with closes it.
    stream.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) return close_with(ec);
    return stream;
}

}  // namespace kalmir::transport
