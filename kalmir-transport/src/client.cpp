#include "kalmir/transport/client.hpp"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <sys/random.h>
#include <cerrno>
#endif

namespace kalmir::transport {

namespace {

void fill_random(std::uint8_t* out, std::size_t n) {
#ifdef _WIN32
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        std::abort();  // as below: no random source, no ids
    }
#else
    while (n > 0) {
        const auto got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source: an id could repeat, refuse to go on
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
#endif
}

// The daemon's end of the stream. A named pipe whose server closed its handle or dropped
// the client reports that as an error, not as end of file.
bool stream_ended(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.value() == ERROR_BROKEN_PIPE || ec.value() == ERROR_PIPE_NOT_CONNECTED) return true;
#endif
    return ec == asio::error::eof;
}

}  // namespace

Uuid new_request_id() {
    Uuid id;
    fill_random(id.data(), id.size());
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

struct PipeClient::Impl {
    explicit Impl(PipeStream s) : stream(std::move(s)) {}

    PipeStream stream;
    ProtocolCodec codec;
    ByteBuffer read_buf{FRAME_BUFFER_CAPACITY};
    ByteBuffer write_buf{FRAME_BUFFER_CAPACITY};
    // Set once the stream can no longer be read in step with the daemon.
    bool broken = false;
    // Set when the current request's limit has passed: no read or write is started after it.
    // Cancelling the stream alone would miss the moment between one operation's completion
    // and the start of the next.
    bool expired = false;

    asio::awaitable<std::optional<TransportError>> flush() {
        while (!write_buf.empty()) {
            if (expired) co_return TransportError::timeout();
            const auto pending = write_buf.readable();
            auto [ec, n] =
                co_await stream.async_write_some(asio::buffer(pending.data(), pending.size()),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return TransportError::from_io(ec);
            if (n == 0) co_return TransportError::io("failed to write frame to transport");
            write_buf.consume(n);
        }
        co_return std::nullopt;
    }

    Expected<Response, TransportError> take(Envelope&& envelope) {
        if (auto* response = std::get_if<Response>(&envelope.payload.value))
            return std::move(*response);
        return unexpected(TransportError::protocol(std::string("Expected response")));
    }

    [[nodiscard]] bool announces_oversized_frame() const {
        const auto held = read_buf.readable();
        if (held.size() < 4) return false;
        const std::uint32_t n = std::uint32_t{held[0]} | std::uint32_t{held[1]} << 8 |
                                std::uint32_t{held[2]} << 16 | std::uint32_t{held[3]} << 24;
        return n > MAX_FRAME_LENGTH;
    }

    void give_up() {
        broken = true;
        std::error_code ignored;
        stream.close(ignored);
    }

    asio::awaitable<Expected<Response, TransportError>> receive() {
        for (;;) {
            const bool oversized = announces_oversized_frame();
            auto decoded = codec.decode_frame(read_buf);
            if (!decoded) {
                if (oversized) give_up();  // its bytes were never read: no way back into step
                co_return unexpected(std::move(decoded).error());
            }
            if (decoded->has_value()) co_return take(std::move(**decoded));

            if (expired) co_return unexpected(TransportError::timeout());
            const std::size_t room = std::max(read_buf.writable(), FRAME_BUFFER_CAPACITY / 2);
            auto space = read_buf.prepare(room);
            auto [ec, n] =
                co_await stream.async_read_some(asio::buffer(space.data(), space.size()),
                                                asio::experimental::as_tuple(asio::use_awaitable));
            read_buf.commit(n);
            if (stream_ended(ec)) {
                auto last = codec.decode_eof(read_buf);
                if (!last) co_return unexpected(std::move(last).error());
                if (last->has_value()) co_return take(std::move(**last));
                co_return unexpected(TransportError::connection_lost());
            }
            if (ec) co_return unexpected(TransportError::from_io(ec));
        }
    }
};

PipeClient::PipeClient(PipeStream stream) : impl_(std::make_unique<Impl>(std::move(stream))) {}
PipeClient::PipeClient(PipeClient&&) noexcept = default;
PipeClient& PipeClient::operator=(PipeClient&&) noexcept = default;
PipeClient::~PipeClient() = default;

asio::awaitable<Expected<PipeClient, TransportError>> PipeClient::connect(std::string path) {
    // Opening is immediate (granted or refused at once), so CONNECT_TIMEOUT cannot expire.
    auto executor = co_await asio::this_coro::executor;
    auto stream = open_pipe(executor, path);
    if (!stream) co_return unexpected(std::move(stream).error());
    co_return PipeClient(std::move(*stream));
}

asio::awaitable<Expected<Response, TransportError>> PipeClient::request(
    Message message, std::chrono::milliseconds limit) {
    auto& impl = *impl_;
    if (impl.broken) co_return unexpected(TransportError::connection_lost());
    // One timer for the whole request: it marks the request expired and aborts what is in
    // flight, rather than racing every operation against a timer of its own.
    struct Watch {
        bool done = false;
    };
    auto watch = std::make_shared<Watch>();
    impl.expired = false;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([watch, p = &impl](const asio::error_code& ec) {
        if (ec || watch->done) return;  // the client may be gone once done is set
        p->expired = true;
        std::error_code ignored;
        p->stream.cancel(ignored);
    });
    auto r = co_await request(std::move(message));
    watch->done = true;
    // A reply that was already whole when the limit passed is still the reply.
    if (std::exchange(impl.expired, false) && !r) {
        impl.broken = true;  // whatever of the exchange is still on its way would be misread
        co_return unexpected(TransportError::timeout());
    }
    co_return r;
}

asio::awaitable<Expected<Response, TransportError>> PipeClient::request(Message message) {
    auto& impl = *impl_;
    if (impl.broken) co_return unexpected(TransportError::connection_lost());

    std::optional<Envelope> envelope{Envelope{new_request_id(), std::move(message), now_millis()}};
    if (impl.write_buf.size() >= FRAME_BUFFER_CAPACITY) {
        if (auto failed = co_await impl.flush()) co_return unexpected(std::move(*failed));
    }
    impl.codec.encode_frame(*envelope, impl.write_buf);
    envelope.reset();
    if (auto failed = co_await impl.flush()) co_return unexpected(std::move(*failed));
    co_return co_await impl.receive();
}

}  // namespace kalmir::transport
