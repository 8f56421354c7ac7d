#pragma once
// The byte encoding of envelopes and the length-prefixed, versioned frames around them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalmir/transport/error.hpp"
#include "kalmir/transport/expected.hpp"
#include "kalmir/transport/protocol.hpp"

namespace kalmir::transport {

// Incoming frames larger than this are refused with ProtocolError::MessageTooLarge,
// so a forged length cannot make the reader buffer gigabytes.
inline constexpr std::uint32_t MAX_FRAME_LENGTH = 16U * 1024U * 1024U;

// A growable byte buffer read from the front: bytes received and not yet consumed.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t capacity) { data_.resize(capacity); }

    [[nodiscard]] std::span<const std::uint8_t> readable() const;
    [[nodiscard]] std::size_t size() const { return end_ - start_; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Bytes that fit behind the readable ones without growing.
    [[nodiscard]] std::size_t writable() const { return data_.size() - end_; }
    [[nodiscard]] std::size_t capacity() const { return data_.size(); }
    void append(std::span<const std::uint8_t> bytes);
    void consume(std::size_t n);
    void reserve_more(std::size_t n);  // room for n more bytes without growing
    // Space to read into; commit(n) makes n of those bytes readable.
    std::span<std::uint8_t> prepare(std::size_t n);
    void commit(std::size_t n);
    void clear();

private:
    std::vector<std::uint8_t> data_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// The two decoder errors whose words are this program's own.
inline constexpr std::string_view VARINT_TOO_LONG_TEXT =
    "Variable-length integer does not end within the length its type allows";
inline constexpr std::string_view INVALID_RECORD_TEXT =
    "Data cannot be read as the expected record";

void encode_envelope(const Envelope& envelope, std::vector<std::uint8_t>& out);
// Reads one envelope from the start of bytes; whatever follows its timestamp is ignored.
Expected<Envelope, std::string> decode_envelope(std::span<const std::uint8_t> bytes);

class ProtocolCodec {
public:
    // Appends one frame: length (u32 LE, 4 + body), PROTOCOL_VERSION (u32 LE), body.
    void encode_frame(const Envelope& envelope, ByteBuffer& out) const;
    void encode_frame(const Envelope& envelope, std::vector<std::uint8_t>& out) const;
    // The same frame with another version field; for peers that must send a wrong one.
    static void encode_frame_with_version(const Envelope& envelope, std::uint32_t version,
                                          std::vector<std::uint8_t>& out);
    // An envelope, nothing yet (std::nullopt), or TransportError::Protocol. Consumes exactly
    // one frame when it returns an envelope or an error, nothing otherwise. The exception is
    // a length above MAX_FRAME_LENGTH: the stream cannot be resynchronised after it, so
    // everything held is dropped and the caller must give the connection up.
    Expected<std::optional<Envelope>, TransportError> decode_frame(ByteBuffer& in) const;
    // At the end of the stream: nothing yet with bytes held is "bytes remaining on stream";
    // nothing yet with no bytes held (std::nullopt) means the stream has ended.
    Expected<std::optional<Envelope>, TransportError> decode_eof(ByteBuffer& in) const;
};

}  // namespace kalmir::transport
