// libFuzzer target: the envelope decoder and the frame decoder on arbitrary bytes.
// Run with -malloc_limit_mb so that a forged count or length that makes the decoder
// allocate ahead of the data fails the run.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kalmir/transport/codec.hpp"

using namespace kalmir::transport;

namespace {

// Decoding what we encoded must give the same bytes again.
void check_round_trip(const Envelope& envelope) {
    std::vector<std::uint8_t> once;
    encode_envelope(envelope, once);
    auto back = decode_envelope(once);
    if (!back) std::abort();
    std::vector<std::uint8_t> twice;
    encode_envelope(*back, twice);
    if (once != twice) std::abort();
}

// Feeds bytes in pieces of `step` and drains every frame; frame by frame it stops short of
// a length the input could never fill, since room for a whole frame is reserved up front.
void decode_stream(const std::uint8_t* data, std::size_t size, std::size_t step) {
    std::size_t usable = 0;
    while (usable + 4 <= size) {
        const std::uint32_t n = std::uint32_t{data[usable]} | std::uint32_t{data[usable + 1]} << 8 |
                                std::uint32_t{data[usable + 2]} << 16 |
                                std::uint32_t{data[usable + 3]} << 24;
        if (n > MAX_FRAME_LENGTH) break;  // refused before anything is reserved
        if (n > size) return;
        usable += 4 + std::size_t{n};
    }
    ProtocolCodec codec;
    ByteBuffer in(64);
    for (std::size_t at = 0; at < size; at += step) {
        in.append({data + at, std::min(step, size - at)});
        for (;;) {
            auto r = codec.decode_frame(in);
            if (!r) {
                if (r.error().to_string().find("Message too large") != std::string::npos) return;
                continue;
            }
            if (!r->has_value()) break;
            check_round_trip(**r);
        }
    }
    (void)codec.decode_eof(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto envelope = decode_envelope({data, size})) check_round_trip(*envelope);

    // The same bytes as the body of one well-formed frame, and as a raw stream.
    std::vector<std::uint8_t> frame(8);
    const auto n = static_cast<std::uint32_t>(size + 4);
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    frame[4] = static_cast<std::uint8_t>(PROTOCOL_VERSION);
    frame.insert(frame.end(), data, data + size);
    const std::size_t step = size > 0 ? static_cast<std::size_t>(data[0] % 61) + 1 : 1;
    decode_stream(frame.data(), frame.size(), step);
    decode_stream(data, size, step);
    return 0;
}
