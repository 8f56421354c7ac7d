/*
 * Test helpers that run the client's asio coroutines to completion on the calling thread, plus a
 * fake daemon on a Unix socket. ScriptedPeer listens at the given path in its constructor, accepts
 * one connection on a background thread and runs the script there, using blocking read and write
 * helpers. Meanwhile the test connects with open_client and sends requests through ask. The peer
 * decodes the frames it reads with the same ProtocolCodec the client uses. It encodes its replies
 * with that codec too, optionally stamping another protocol version.
 */
#pragma once
// Running the client's coroutines to completion, and a scripted socket peer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/codec.hpp"

namespace kalmir::transport::test {

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> op) {
    auto result = asio::co_spawn(io, std::move(op), asio::use_future);
    // An io_context whose run() has returned stays stopped until restart. run() returns once the
    // spawned coroutine is done, and get() rethrows any exception it threw.
    io.restart();
    io.run();
    return result.get();
}

inline Expected<PipeClient, TransportError> open_client(asio::io_context& io,
                                                        const std::string& path) {
    return run(io, PipeClient::connect(path));
}

inline Expected<Response, TransportError> ask(asio::io_context& io, PipeClient& client,
                                              Request::Variant r) {
    return run(io, client.request(Message{Request{std::move(r)}}));
}

// The far end of one connection, driven by a script on its own thread. The script gets
// the connected descriptor and uses the blocking helpers below.
class ScriptedPeer {
public:
    using Script = std::function<void(ScriptedPeer&)>;

    ScriptedPeer(std::string path, Script script) : path_(std::move(path)) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zeroed, so copying at most size-1 bytes keeps sun_path terminated; longer paths
        // are cut short.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ::unlink(path_.c_str());
        // The unlink before bind removes a leftover socket file that would otherwise make bind
        // fail.
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 4) != 0) {
            throw std::runtime_error("scripted peer cannot listen");
        }
        // The thread waits up to 10 seconds for one client. If none comes, it ends without running
        // the script.
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) != 1) return;
            fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd_ < 0) return;
            script(*this);
            ::close(fd_);
            fd_ = -1;
        });
    }
    ~ScriptedPeer() {
        // Joining waits for the script to return or the accept wait to time out, so a script
        // blocked on an open connection keeps the destructor waiting.
        thread_.join();
        ::close(listen_fd_);
        ::unlink(path_.c_str());
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

    // The next whole frame's bytes, or nothing when the client closed first.
    std::optional<std::vector<std::uint8_t>> read_frame() {
        std::vector<std::uint8_t> frame(4);
        if (!read_exact(frame.data(), 4)) return std::nullopt;
        // The length is little-endian, as in the frame header. The returned bytes keep those four,
        // so decode_frame can take them as they are.
        const std::uint32_t n = std::uint32_t{frame[0]} | std::uint32_t{frame[1]} << 8 |
                                std::uint32_t{frame[2]} << 16 | std::uint32_t{frame[3]} << 24;
        frame.resize(4 + std::size_t{n});
        if (!read_exact(frame.data() + 4, n)) return std::nullopt;
        return frame;
    }
    std::optional<Envelope> read_envelope() {
        auto frame = read_frame();
        if (!frame) return std::nullopt;
        ByteBuffer in;
        in.append(*frame);
        auto decoded = ProtocolCodec{}.decode_frame(in);
        // A decode error or a partial frame also gives nullopt, the same as the client closing.
        if (!decoded || !decoded->has_value()) return std::nullopt;
        return std::move(**decoded);
    }
    // Everything until the client closes; how many bytes that was.
    std::size_t drain() {
        std::size_t total = 0;
        std::uint8_t buf[4096];
        for (;;) {
            const auto n = ::read(fd_, buf, sizeof buf);
            // read returns 0 when the client closes and a negative value on error; both end the
            // drain.
            if (n <= 0) return total;
            total += static_cast<std::size_t>(n);
        }
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL stops a closed client from raising SIGPIPE in the test process; a
            // failed send quietly ends the write.
            const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The reply carries a fresh id, not the request's. The version parameter lets a script send
    // frames with another protocol version.
    void reply(Response r, std::uint32_t version = PROTOCOL_VERSION) {
        std::vector<std::uint8_t> out;
        ProtocolCodec::encode_frame_with_version(
            Envelope{new_request_id(), Message{std::move(r)}, now_millis()}, version, out);
        write(out);
    }

private:
    bool read_exact(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            // Short reads repeat until n bytes arrive; an end of stream or error partway returns
            // false.
            const auto got = ::read(fd_, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    std::string path_;
    int listen_fd_ = -1;
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace kalmir::transport::test
