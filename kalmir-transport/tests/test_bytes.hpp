/*
 * Builds and shows bytes for the transport tests. hex turns spaced hex text into bytes, to_hex
 * renders bytes back as spaced uppercase hex, and cat joins two buffers. The envelope helpers wrap
 * a request or response in an Envelope with example_id() and a default timestamp. body_of then
 * encodes it with encode_envelope, and frame_of encodes a whole frame through ProtocolCodec with a
 * chosen version.
 */
#pragma once
// Byte helpers for the transport's tests.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kalmir/transport/codec.hpp"

namespace kalmir::transport::test {

// "10 01 AB" -> {0x10, 0x01, 0xAB}; spaces and commas are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    // Every character that is not a hex digit is skipped, not just spaces and commas. Digits pair
    // up in order, so "1G2" gives {0x12}, and a trailing odd digit is dropped.
    std::vector<std::uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            // The first digit is the high nibble: 'A' then 'B' gives 10 * 16 + 11 = 171 = 0xAB.
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ' ';
        // The high nibble comes first, so 0xAB gives "AB". Bytes are separated by single spaces
        // with none trailing, and empty input gives an empty string.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a,
                                     const std::vector<std::uint8_t>& b) {
    // a is taken by value, so the caller's first buffer is left untouched.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The UUID of the byte examples: 01234567-89ab-4def-8123-456789abcdef.
inline Uuid example_id() {
    return {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0x4D, 0xEF,
            0x81, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
}
inline const char* const EXAMPLE_ID_HEX = "10 01 23 45 67 89 AB 4D EF 81 23 45 67 89 AB CD EF";
inline const char* const EXAMPLE_TS_HEX = "80 D0 95 FF BC 31";  // 1700000000000

// The default timestamp is the value noted beside EXAMPLE_TS_HEX.
inline Envelope envelope_of(Message m, std::uint64_t ts = 1700000000000ULL) {
    return Envelope{example_id(), std::move(m), ts};
}
inline Envelope request_envelope(Request::Variant r, std::uint64_t ts = 1700000000000ULL) {
    return envelope_of(Message{Request{std::move(r)}}, ts);
}
inline Envelope response_envelope(Response::Variant r, std::uint64_t ts = 1700000000000ULL) {
    return envelope_of(Message{Response{std::move(r)}}, ts);
}

inline std::vector<std::uint8_t> body_of(const Envelope& e) {
    std::vector<std::uint8_t> out;
    encode_envelope(e, out);
    return out;
}

inline std::vector<std::uint8_t> frame_of(const Envelope& e,
                                          std::uint32_t version = PROTOCOL_VERSION) {
    std::vector<std::uint8_t> out;
    // The version parameter lets a test build a frame with a version other than PROTOCOL_VERSION.
    ProtocolCodec::encode_frame_with_version(e, version, out);
    return out;
}

}  // namespace kalmir::transport::test
