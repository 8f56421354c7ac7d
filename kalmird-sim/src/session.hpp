/*
 * Serves one client connection as a coroutine that keeps a receive buffer and asks the codec for
 * whole frames. When only part of a frame has arrived, it reads more; otherwise it answers the
 * request through the shared SimDaemon. Faults are read again on every request, so a flag changed
 * while serving takes effect for the next one. The stream is never closed here; returning ends the
 * session.
 */
#pragma once
// One client connection: read request frames, answer each (or misbehave as told).
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/codec.hpp"
#include "options.hpp"
#include "sim_daemon.hpp"

namespace kalmird_sim {

namespace detail {
std::string request_name(const kalmir::transport::Request& request);
}

template <typename Stream>
asio::awaitable<void> serve_connection(Stream& stream, SimDaemon& daemon, Faults& faults) {
    namespace tr = kalmir::transport;
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    tr::ProtocolCodec codec;
    tr::ByteBuffer in(tr::FRAME_BUFFER_CAPACITY);
    // Chosen once per connection, so every frame sent, replies and extra frames alike, carries the
    // same version.
    const std::uint32_t version = faults.wrong_version.value_or(tr::PROTOCOL_VERSION);

    auto send = [&](tr::Message message, tr::Uuid id) -> asio::awaitable<bool> {
        std::vector<std::uint8_t> out;
        tr::ProtocolCodec::encode_frame_with_version(
            tr::Envelope{id, std::move(message), tr::now_millis()}, version, out);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), tuple);
        (void)n;
        co_return !ec;
    };

    for (;;) {
        // An error means the bytes can't form a valid frame and the client is dropped. An empty
        // value means more bytes are needed, and a value is one complete envelope.
        auto decoded = codec.decode_frame(in);
        if (!decoded) {
            daemon.log("warn", "kalmird::ipc", "dropping client: " + decoded.error().to_string());
            co_return;
        }
        if (!decoded->has_value()) {
            auto space = in.prepare(std::max<std::size_t>(in.writable(), 4096));
            auto [ec, n] =
                co_await stream.async_read_some(asio::buffer(space.data(), space.size()), tuple);
            // Bytes are committed before ec is checked, since a read can deliver data and an error
            // together; at end of stream n is 0.
            in.commit(n);
            if (ec) co_return;  // end of stream or a read error: the client is gone
            continue;
        }
        tr::Envelope envelope = std::move(**decoded);
        const auto* request = std::get_if<tr::Request>(&envelope.payload.value);
        if (faults.close_after_request) {
            daemon.log("debug", "kalmird::ipc", "closing after a request, as told");
            co_return;
        }
        // The decoded request is discarded and reading goes on, so the client gets no reply to it
        // even after hang is cleared.
        if (faults.hang) continue;
        if (faults.reply_delay.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, faults.reply_delay);
            co_await timer.async_wait(tuple);
        }

        tr::Message reply;
        if (faults.reply_with_request) {
            reply.value = tr::Request{tr::request::GetStatus{}};
        } else if (request == nullptr) {
            reply.value = tr::Response{tr::response::Error{"expected a request"}};
        } else {
            daemon.log("trace", "kalmird::ipc", "request " + detail::request_name(*request));
            reply.value = daemon.handle(*request);
        }
        // The reply reuses the request's id, which lets the client match it to its request.
        if (!co_await send(std::move(reply), envelope.id)) co_return;
        if (faults.extra_frame) {
            tr::Message extra{tr::Response{tr::response::Error{"unsolicited extra frame"}}};
            // A new id matches no request the client waits on, which makes the frame unsolicited.
            if (!co_await send(std::move(extra), tr::new_request_id())) co_return;
        }
    }
}

}  // namespace kalmird_sim
