/*
 * Runs a loopback HTTP/1.1 server for tests, with one worker thread per connection. The
 * constructor binds a free port and starts an acceptor that polls every 100 ms, so it notices
 * stop_. Each worker runs serve: it reads the head up to the blank line, parses the request line
 * and headers, then reads as much body as Content-Length announces. It records the request and
 * picks the handler under mutex_, sends the response with Connection: close, and lets an optional
 * stream callback write the rest. The destructor stops the acceptor before it collects the
 * workers.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velto::plugins::testing {

// Linear scan over the headers; the first name that matches wins, compared without regard to case.
std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process. EINTR is retried, and any other failure or a zero-byte send returns false.
bool write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        auto n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

HttpServer::HttpServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so bind picks a free port, which getsockname then reads
    // back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 100 ms timeout bounds how long the destructor waits for the acceptor to see
            // stop_.
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // Workers are added under mutex_ because the destructor swaps the list out under the
            // same lock.
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

// The acceptor is joined first, so no worker can be added after the swap. Workers still waiting
// for a head see stop_ before their next poll, which is at most 5 s away.
HttpServer::~HttpServer() {
    stop_ = true;
    acceptor_.join();
    close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

void HttpServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpServer::serve(int fd) {
    std::string buf;
    char chunk[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // Stop, or 5 s without data, ends the connection without any response.
        if (stop_ || poll(&p, 1, 5000) <= 0) {
            close(fd);
            return;
        }
        auto n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            close(fd);
            return;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    HttpRequest req;
    std::string head = buf.substr(0, head_end);
    std::size_t pos = head.find("\r\n");
    std::string line = head.substr(0, pos);
    // The method comes before the first space and the target sits between the first and last
    // spaces: "GET /echo?x=1 HTTP/1.1" gives GET, /echo?x=1 and the path /echo.
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.path = req.target.substr(0, req.target.find('?'));
    // pos sits on the CRLF before each header line. Lines without a colon are skipped, and only
    // leading spaces of the value are trimmed.
    while (pos != std::string::npos && pos < head.size()) {
        auto next = head.find("\r\n", pos + 2);
        auto h =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = h.find(':');
        if (colon != std::string::npos) {
            auto v = h.substr(colon + 1);
            v.erase(0, v.find_first_not_of(' '));
            req.headers.emplace_back(h.substr(0, colon), v);
        }
        pos = next;
    }
    // Any bytes that arrived after the blank line are the start of the body.
    req.body = buf.substr(head_end + 4);
    auto cl = req.header("Content-Length");
    // Without Content-Length, only the body bytes that arrived with the head are kept.
    std::size_t want = cl.empty() ? 0 : std::stoul(cl);
    while (req.body.size() < want) {
        auto n = recv(fd, chunk, sizeof chunk, 0);
        // A peer that closes early leaves the body short; the request is still handled.
        if (n <= 0) break;
        req.body.append(chunk, static_cast<std::size_t>(n));
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        // The handler is copied under the lock and run outside it, so route and requests can be
        // used while a handler or stream runs.
        if (auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
    }
    HttpResponse res =
        handler ? handler(req) : HttpResponse{404, "Not Found", {}, "not found", nullptr};
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : res.headers) {
        out += k + ": " + v + "\r\n";
        if (strcasecmp(k.c_str(), "Content-Length") == 0) has_length = true;
    }
    // Content-Length is added only when the response neither streams nor sets its own. A streamed
    // body without a length ends when the connection closes.
    if (!res.stream && !has_length)
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    // A HEAD request gets the status line and headers only.
    if (req.method != "HEAD") out += res.body;
    // The stream runs only if the whole head was written.
    if (write_all(fd, out) && res.stream) res.stream(fd);
    // shutdown ends the connection for the peer even while the handler still holds copies of fd.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

}  // namespace velto::plugins::testing
