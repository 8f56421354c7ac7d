#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: one thread per connection,
// Connection: close, handlers by path.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto::plugins::testing {

struct HttpRequest {
    std::string method, target, path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    [[nodiscard]] std::string header(
        const std::string& name) const;  // case-insensitive, "" if absent
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, called after the head went out to write the body itself; returns when done.
    std::function<void(int fd)> stream;
};

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, Handler handler);
    [[nodiscard]] std::string url(const std::string& path) const;
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::vector<HttpRequest> requests();

private:
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> workers_;
};

// Writes all of data to fd; false once the peer has gone.
bool write_all(int fd, const std::string& data);

}  // namespace velto::plugins::testing
