/*
 * Serializes envelopes into a compact binary body and wraps each one in a frame carrying a length
 * and a version, and turns frames back into envelopes. Writer appends fields in a fixed order:
 * varints for integers and variant indices, a 0/1 byte before optional values, and a length before
 * text and lists. Reader consumes them in that same order and throws DecodeFailure at the first
 * bad byte, which decode_envelope turns into an error string. ByteBuffer holds pending bytes as a
 * window [start_, end_) inside one vector. decode_frame peeks at the header, waits until a whole
 * frame is held, then consumes exactly that frame whether or not it decodes.
 */
#include "kalmir/transport/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kalmir::transport {

// ---------------------------------------------------------------------------------------
// ByteBuffer

std::span<const std::uint8_t> ByteBuffer::readable() const {
    // The window starts at start_; bytes in front of it were consumed and are only reclaimed by
    // the compaction in reserve_more or the reset in consume.
    return {data_.data() + start_, size()};
}

// Room is made first so the copy always lands in the free tail; an empty span returns before the
// storage is touched.
void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    reserve_more(bytes.size());
    std::memcpy(data_.data() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

// Consuming more than is held just empties the buffer. Once it is empty, both indices return to
// zero, so the next append starts at the front without a memmove.
void ByteBuffer::consume(std::size_t n) {
    start_ += std::min(n, size());
    if (start_ == end_) start_ = end_ = 0;
}

// Makes room for n more bytes past end_, compacting before it grows, and any growth at least
// doubles. Example: with 128 bytes of storage, start_ 0, end_ 100 and n 50, the storage is resized
// to max(150, 256) = 256.
void ByteBuffer::reserve_more(std::size_t n) {
    if (writable() >= n) return;
    // Move the unread bytes to the front before deciding to grow.
    if (start_ > 0) {
        std::memmove(data_.data(), data_.data() + start_, size());
        end_ -= start_;
        start_ = 0;
        if (writable() >= n) return;
    }
    data_.resize(std::max(end_ + n, data_.size() * 2));
}

// Returns exactly n bytes past end_. They only become readable after commit, so a read into this
// span that fails leaves the held bytes unchanged.
std::span<std::uint8_t> ByteBuffer::prepare(std::size_t n) {
    reserve_more(n);
    return {data_.data() + end_, n};
}

// The count is clamped to the free tail, so end_ never passes the end of the storage.
void ByteBuffer::commit(std::size_t n) { end_ += std::min(n, writable()); }

// Drops every held byte but keeps the storage.
void ByteBuffer::clear() { start_ = end_ = 0; }

// ---------------------------------------------------------------------------------------
// Body encoding

namespace {

// decode_envelope returns these texts as the deserialization message. DecodeFailure only holds a
// view, so the text must outlive the throw, which these constants do.
constexpr std::string_view END_OF_BUFFER_TEXT = "Hit the end of buffer, expected more data";
constexpr std::string_view INVALID_UTF8_TEXT = "Tried to parse invalid utf-8";
constexpr std::string_view OPTION_TAG_TEXT = "Found an Option discriminant that wasn't 0 or 1";

// Reservation bound for lists: a declared count never buys more than this ahead of data.
constexpr std::size_t LIST_RESERVE_BYTES = 1024 * 1024;

// Appends the body encoding to a vector owned by the caller, without clearing it. The format has
// no field tags, so every field order here must match Reader's.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    // Unsigned LEB128: seven bits per byte, lowest group first, with the high bit set on every
    // byte but the last. Example: 300 becomes 0xAC 0x02.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void byte(std::uint8_t b) { out_.push_back(b); }
    void bytes(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
    // Writes the raw IEEE bit pattern little-endian, so Reader's bit_cast gets back exactly the
    // same bits.
    void f64(double d) {
        auto bits = std::bit_cast<std::uint64_t>(d);
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void text(const std::string& s) {
        varint(s.size());
        bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    // Writes a tag byte, 0 for absent or 1 followed by the value; Reader rejects any other tag.
    template <typename T, typename F>
    void option(const std::optional<T>& o, F&& write) {
        if (!o) {
            byte(0);
            return;
        }
        byte(1);
        write(*o);
    }
    template <typename T, typename F>
    void list(const std::vector<T>& v, F&& write) {
        varint(v.size());
        for (const auto& e : v) write(e);
    }

    // Writes the family as a varint, then 4 octets for V4 or 16 for any other family, with no
    // length prefix.
    void ip(const IpAddr& a) {
        varint(static_cast<std::uint32_t>(a.family));
        bytes(a.octets.data(), a.family == IpAddr::Family::V4 ? 4 : 16);
    }
    void socket(const SocketAddr& s) {
        ip(s.ip);
        varint(s.port);
    }

    void config(const VpnConfig& c) {
        text(c.private_key);
        text(c.public_key);
        text(c.preshared_key);
        socket(c.endpoint);
        list(c.addresses, [&](const std::string& s) { text(s); });
        list(c.allowed_ips, [&](const std::string& s) { text(s); });
        list(c.dns, [&](const IpAddr& a) { ip(a); });
        varint(c.mtu);
        option(c.keepalive, [&](std::uint16_t k) { varint(k); });
    }

    // The state kind is followed by an error text only for the Error kind, then thirteen optional
    // fields in the order Reader::status reads them.
    void status(const ConnectionStatus& s) {
        varint(static_cast<std::uint32_t>(s.state.kind));
        if (s.state.kind == ConnectionState::Kind::Error) text(s.state.error);
        auto u = [&](std::uint64_t v) { varint(v); };
        option(s.error, [&](const std::string& t) { text(t); });
        option(s.connected_at, u);
        option(s.endpoint, [&](const SocketAddr& a) { socket(a); });
        option(s.last_handshake, u);
        option(s.tx_bytes, u);
        option(s.rx_bytes, u);
        option(s.tx_bandwidth, u);
        option(s.rx_bandwidth, u);
        option(s.handshake_count, u);
        option(s.time_since_last_handshake_secs, u);
        option(s.estimated_rtt_ms, u);
        option(s.packet_loss_ratio, [&](double d) { f64(d); });
        option(s.connection_duration_secs, u);
    }

    // The variant index selects the request. Only SetConfig and GetLogs carry a body; every other
    // alternative is the index alone.
    void request(const Request& r) {
        varint(r.value.index());
        if (const auto* sc = std::get_if<request::SetConfig>(&r.value)) config(sc->config);
        if (const auto* gl = std::get_if<request::GetLogs>(&r.value)) varint(gl->count);
    }

    // Writes the index, then a Status, a Keypair, or, for the remaining alternative, a list of log
    // entries.
    void data(const ResponseData& d) {
        varint(d.value.index());
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, response_data::Status>) {
                    status(v.status);
                } else if constexpr (std::is_same_v<V, response_data::Keypair>) {
                    text(v.private_key);
                    text(v.public_key);
                } else {
                    list(v.entries, [&](const LogEntry& e) {
                        varint(e.timestamp);
                        text(e.level);
                        text(e.target);
                        text(e.message);
                    });
                }
            },
            d.value);
    }

    // Success carries an optional data record; the other alternative writes the Error message.
    void response(const Response& r) {
        varint(r.value.index());
        if (const auto* s = std::get_if<response::Success>(&r.value)) {
            option(s->data, [&](const ResponseData& d) { data(d); });
        } else {
            text(std::get<response::Error>(r.value).message);
        }
    }

    // Layout: the id length and id bytes, the payload index, the payload itself, and the timestamp
    // varint last.
    void envelope(const Envelope& e) {
        varint(e.id.size());
        bytes(e.id.data(), e.id.size());
        varint(e.payload.value.index());
        if (const auto* rq = std::get_if<Request>(&e.payload.value)) {
            request(*rq);
        } else {
            response(std::get<Response>(e.payload.value));
        }
        varint(e.timestamp);
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Thrown inside the decoder only; decode_envelope turns it into its error text.
struct DecodeFailure {
    std::string_view text;
};

// Unwinds out of any depth of nested reads straight to the catch in decode_envelope.
[[noreturn]] void fail(std::string_view text) { throw DecodeFailure{text}; }

// Accepts only well-formed UTF-8. The lead byte fixes the length and the allowed range of the
// second byte, and any later byte must match 10xxxxxx. Example: E0 80 80 fails because after E0
// the second byte must be at least A0. The leads C0, C1, F5 and up, and a stray continuation byte,
// all fail at the lead.
bool valid_utf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and this check also keeps the
        // indexing below within n.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Walks a span with a cursor and never reads past end_: each read checks the remaining length
// first and calls fail if it is too short.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in)
        : p_(in.data()), end_(in.data() + in.size()) {}

    [[nodiscard]] std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    std::uint8_t byte() {
        if (p_ == end_) fail(END_OF_BUFFER_TEXT);
        return *p_++;
    }

    // Reads at most the number of bytes T's width needs, and the final byte may only carry the
    // bits that are left, so a value that would not fit in T is refused. Example: for uint16_t,
    // max_bytes is 3 and the third byte may be at most 3 (14 + 2 bits); for uint64_t the tenth
    // byte may only be 0 or 1.
    template <typename T>
    T varint() {
        constexpr int bits = std::numeric_limits<T>::digits;
        constexpr int max_bytes = (bits + 6) / 7;
        constexpr unsigned last_limit = (1U << (bits - 7 * (max_bytes - 1))) - 1;
        std::uint64_t v = 0;
        for (int i = 0; i < max_bytes; ++i) {
            const std::uint8_t b = byte();
            // The last byte is taken whole instead of masked: because it is within last_limit, its
            // continuation bit is already clear.
            if (i == max_bytes - 1) {
                if (b > last_limit) fail(VARINT_TOO_LONG_TEXT);
                return static_cast<T>(v | (std::uint64_t{b} << (7 * i)));
            }
            v |= std::uint64_t{b & 0x7FU} << (7 * i);
            if ((b & 0x80) == 0) return static_cast<T>(v);
        }
        fail(VARINT_TOO_LONG_TEXT);  // not reached: the last byte returns or fails
    }

    // Variant discriminants are varints and must be below count.
    std::uint32_t index(std::uint32_t count) {
        const auto i = varint<std::uint32_t>();
        if (i >= count) fail(INVALID_RECORD_TEXT);
        return i;
    }

    // A declared length larger than the remaining input is refused before anything is allocated or
    // copied.
    std::size_t length() {
        const auto n = varint<std::uint64_t>();
        if (n > left()) fail(END_OF_BUFFER_TEXT);
        return static_cast<std::size_t>(n);
    }

    void take(std::uint8_t* out, std::size_t n) {
        if (n > left()) fail(END_OF_BUFFER_TEXT);
        std::memcpy(out, p_, n);
        p_ += n;
    }

    double f64() {
        if (left() < 8) fail(END_OF_BUFFER_TEXT);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= std::uint64_t{p_[i]} << (8 * i);
        p_ += 8;
        return std::bit_cast<double>(bits);
    }

    // length() has already bounded n by the remaining input, so the UTF-8 check and the copy stay
    // in range.
    std::string text() {
        const auto n = length();
        if (!valid_utf8(p_, n)) fail(INVALID_UTF8_TEXT);
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

    // Any tag other than 0 or 1 is an error, not a present value.
    bool present() {
        const auto b = byte();
        if (b > 1) fail(OPTION_TAG_TEXT);
        return b == 1;
    }

    template <typename F>
    auto option(F&& read) -> std::optional<decltype(read())> {
        if (!present()) return std::nullopt;
        return read();
    }

    // Elements past keep are read (so the record stays whole) and dropped.
    template <typename T, typename F>
    std::vector<T> list(F&& read, std::uint64_t keep = UINT64_MAX) {
        const auto count = varint<std::uint64_t>();
        std::vector<T> v;
        // Nothing is reserved when the declared count exceeds the remaining bytes; otherwise the
        // reservation is capped by keep and by LIST_RESERVE_BYTES. Example: a count of one million
        // with 40 bytes left reserves nothing and fails once the bytes run out.
        if (count <= left()) {
            v.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::min(count, keep)),
                                            LIST_RESERVE_BYTES / sizeof(T)));
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            // Every element takes at least one byte, so running out ends the loop quickly.
            if (left() == 0) fail(END_OF_BUFFER_TEXT);
            if (i < keep)
                v.push_back(read());
            else
                (void)read();
        }
        return v;
    }

    // Index 0 is V4 with 4 octets and index 1 is V6 with 16; take fails if fewer bytes remain.
    IpAddr ip() {
        IpAddr a;
        a.family = index(2) == 0 ? IpAddr::Family::V4 : IpAddr::Family::V6;
        take(a.octets.data(), a.family == IpAddr::Family::V4 ? 4 : 16);
        return a;
    }

    SocketAddr socket() {
        SocketAddr s;
        s.ip = ip();
        s.port = varint<std::uint16_t>();
        return s;
    }

    VpnConfig config() {
        VpnConfig c;
        c.private_key = text();
        c.public_key = text();
        c.preshared_key = text();
        c.endpoint = socket();
        c.addresses = list<std::string>([&] { return text(); });
        c.allowed_ips = list<std::string>([&] { return text(); });
        c.dns = list<IpAddr>([&] { return ip(); });
        c.mtu = varint<std::uint16_t>();
        c.keepalive = option([&] { return varint<std::uint16_t>(); });
        return c;
    }

    // Seven state kinds are accepted. The kind is cast directly from the index, so the enumerator
    // order must match the encoder's numbering.
    ConnectionStatus status() {
        ConnectionStatus s;
        s.state.kind = static_cast<ConnectionState::Kind>(index(7));
        if (s.state.kind == ConnectionState::Kind::Error) s.state.error = text();
        auto u64 = [&] { return varint<std::uint64_t>(); };
        auto u32 = [&] { return varint<std::uint32_t>(); };
        s.error = option([&] { return text(); });
        s.connected_at = option(u64);
        s.endpoint = option([&] { return socket(); });
        s.last_handshake = option(u64);
        s.tx_bytes = option(u64);
        s.rx_bytes = option(u64);
        s.tx_bandwidth = option(u64);
        s.rx_bandwidth = option(u64);
        s.handshake_count = option(u32);
        s.time_since_last_handshake_secs = option(u64);
        s.estimated_rtt_ms = option(u32);
        s.packet_loss_ratio = option([&] { return f64(); });
        s.connection_duration_secs = option(u64);
        return s;
    }

    // Indices 0 to 5 map to the named requests. Index 6, the only other value index(7) lets
    // through, becomes Reserved with no body.
    Request request() {
        switch (index(7)) {
            case 0:
                return {request::SetConfig{config()}};
            case 1:
                return {request::Connect{}};
            case 2:
                return {request::Disconnect{}};
            case 3:
                return {request::GetStatus{}};
            case 4:
                return {request::GenerateKeypair{}};
            case 5:
                return {request::GetLogs{varint<std::uint32_t>()}};
            default:
                return {request::Reserved{}};
        }
    }

    // Index 2 is the log list. Entries past MAX_LOG_ENTRIES are still parsed, so the fields after
    // the list stay aligned, but they are not kept.
    ResponseData data() {
        switch (index(3)) {
            case 0:
                return {response_data::Status{status()}};
            case 1: {
                response_data::Keypair k;
                k.private_key = text();
                k.public_key = text();
                return {std::move(k)};
            }
            default:
                return {response_data::Logs{list<LogEntry>(
                    [&] {
                        LogEntry e;
                        e.timestamp = varint<std::uint64_t>();
                        e.level = text();
                        e.target = text();
                        e.message = text();
                        return e;
                    },
                    MAX_LOG_ENTRIES)}};
        }
    }

    Response response() {
        if (index(2) == 0) return {response::Success{option([&] { return data(); })}};
        return {response::Error{text()}};
    }

    // The declared id length must equal the fixed id size, so an id of any other size is refused
    // rather than truncated or padded.
    Envelope envelope() {
        Envelope e;
        if (varint<std::uint64_t>() != e.id.size()) fail(INVALID_RECORD_TEXT);
        take(e.id.data(), e.id.size());
        if (index(2) == 0) {
            e.payload.value = request();
        } else {
            e.payload.value = response();
        }
        e.timestamp = varint<std::uint64_t>();
        return e;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Overwrites four bytes in place; the caller must already have sized out to at least at + 4.
void put_u32le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

void encode_envelope(const Envelope& envelope, std::vector<std::uint8_t>& out) {
    Writer(out).envelope(envelope);
}

// Each DecodeFailure becomes its error text, copied into a string because the failure only holds a
// view.
Expected<Envelope, std::string> decode_envelope(std::span<const std::uint8_t> bytes) {
    try {
        return Reader(bytes).envelope();
    } catch (const DecodeFailure& f) {
        return unexpected(std::string(f.text));
    }
}

// ---------------------------------------------------------------------------------------
// Frames

void ProtocolCodec::encode_frame_with_version(const Envelope& envelope, std::uint32_t version,
                                              std::vector<std::uint8_t>& out) {
    // Header first, body behind it, lengths patched in afterwards: one copy of the body.
    const std::size_t at = out.size();
    // Reserves eight header bytes for the length and the version, filled in once the body's size
    // is known. The length counts the version plus the body: a 20-byte body gives a length of 24
    // and a 28-byte frame.
    out.resize(at + 8);
    encode_envelope(envelope, out);
    put_u32le(out, at, static_cast<std::uint32_t>(out.size() - at - 4));
    put_u32le(out, at + 4, version);
}

void ProtocolCodec::encode_frame(const Envelope& envelope, std::vector<std::uint8_t>& out) const {
    encode_frame_with_version(envelope, PROTOCOL_VERSION, out);
}

// Frames into a scratch vector and then appends it, so the buffer never holds a partly written
// frame.
void ProtocolCodec::encode_frame(const Envelope& envelope, ByteBuffer& out) const {
    std::vector<std::uint8_t> frame;
    frame.reserve(256);
    encode_frame(envelope, frame);
    out.append(frame);
}

Expected<std::optional<Envelope>, TransportError> ProtocolCodec::decode_frame(
    ByteBuffer& in) const {
    const auto held = in.readable();
    // Fewer than four bytes is not an error: the empty optional means the caller should read more.
    if (held.size() < 4) return std::optional<Envelope>{};
    const std::uint32_t n = get_u32le(held.data());
    // The oversized frame's bytes are never read in, so everything held is discarded and the
    // stream cannot be brought back into step. PipeClient checks the header itself before calling
    // here and closes the stream in that case.
    if (n > MAX_FRAME_LENGTH) {
        in.clear();
        return unexpected(TransportError::protocol(ProtocolError::message_too_large(n)));
    }
    const std::size_t total = std::size_t{4} + n;
    // For an incomplete frame, room for the rest is reserved so the next read can take it in at
    // once. Example: with 10 bytes held and n 24, total is 28, so 18 more bytes are reserved.
    if (held.size() < total) {
        in.reserve_more(total - held.size());
        return std::optional<Envelope>{};
    }
    const auto frame = held.subspan(4, n);
    Expected<std::optional<Envelope>, TransportError> result = std::optional<Envelope>{};
    // The frame is too short to hold the version field.
    if (n < 4) {
        result = unexpected(TransportError::protocol(ProtocolError::invalid_message_format()));
    } else if (const auto version = get_u32le(frame.data()); version != PROTOCOL_VERSION) {
        result = unexpected(
            TransportError::protocol(ProtocolError::version_mismatch(PROTOCOL_VERSION, version)));
    } else if (auto envelope = decode_envelope(frame.subspan(4)); !envelope) {
        result = unexpected(
            TransportError::protocol(ProtocolError::deserialization(std::move(envelope).error())));
    } else {
        result = std::optional<Envelope>{std::move(*envelope)};
    }
    // The whole frame is consumed on every outcome, so a bad frame is skipped and the next one
    // starts at the right byte.
    in.consume(total);
    return result;
}

// At end of stream a partial frame can never complete, so leftover bytes that don't form a whole
// frame are an I/O error. An empty buffer yields the empty optional.
Expected<std::optional<Envelope>, TransportError> ProtocolCodec::decode_eof(ByteBuffer& in) const {
    auto result = decode_frame(in);
    if (result && !result->has_value() && !in.empty()) {
        return unexpected(TransportError::io("bytes remaining on stream"));
    }
    return result;
}

}  // namespace kalmir::transport
