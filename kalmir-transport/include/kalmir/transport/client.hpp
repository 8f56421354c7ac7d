#pragma once
// One open connection to the daemon, exchanging one request for one reply.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "kalmir/transport/codec.hpp"
#include "kalmir/transport/error.hpp"
#include "kalmir/transport/expected.hpp"
#include "kalmir/transport/platform.hpp"
#include "kalmir/transport/protocol.hpp"

namespace kalmir::transport {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{5};
inline constexpr std::size_t FRAME_BUFFER_CAPACITY = 8192;

class PipeClient {
public:
    // Opens path (see open_pipe) on the executor of the calling coroutine.
    static asio::awaitable<Expected<PipeClient, TransportError>> connect(std::string path);

    PipeClient(PipeClient&&) noexcept;
    PipeClient& operator=(PipeClient&&) noexcept;
    ~PipeClient();  // closes the connection

    // Sends message in a new envelope (random v4 id, ms timestamp) as one frame and returns
    // the next frame's Response. No limit on the wait; the caller sets one if it wants.
    asio::awaitable<Expected<Response, TransportError>> request(Message message);
    // The same within limit, counted from the call and covering the whole exchange: once it
    // has passed, the read or write in flight is aborted and none is started after it; the
    // request fails with TransportError::Timeout. A reply taken whole before that is still
    // returned. A timed-out request leaves the stream out of step with the daemon, so every
    // later request fails with TransportError::ConnectionLost. The limit's timer runs on the
    // calling coroutine's executor, which must be the only one the client is used on.
    asio::awaitable<Expected<Response, TransportError>> request(Message message,
                                                                std::chrono::milliseconds limit);

    explicit PipeClient(PipeStream stream);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A new random version-4 UUID from the system's random source.
Uuid new_request_id();
// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_millis();

}  // namespace kalmir::transport
