// The wire encoding byte for byte, the decoder's errors and the frame codec.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "kalmir/transport/codec.hpp"
#include "status_sample.hpp"
#include "test_bytes.hpp"

namespace kalmir::transport {
namespace {

using namespace test;

// Expected decoder error texts, compared as whole strings, so any change to the decoder's wording
// fails these tests.
const std::string END_OF_BUFFER = "Hit the end of buffer, expected more data";
const std::string BAD_UTF8 = "Tried to parse invalid utf-8";
const std::string BAD_OPTION = "Found an Option discriminant that wasn't 0 or 1";
const std::string VARINT = std::string(VARINT_TOO_LONG_TEXT);
const std::string BAD_RECORD = std::string(INVALID_RECORD_TEXT);

// ---- encoding ---------------------------------------------------------------------------

TEST(WireEncoding, IntegersUseShortestLeb128) {
    // The timestamp is the envelope's last field, so the body ends with its encoding.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "80 01"},
        {300, "AC 02"},
        {1420, "8C 0B"},
        {65535, "FF FF 03"},
        {4294967295ULL, "FF FF FF FF 0F"},
        {std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
    };
    // Each value goes into an otherwise fixed Connect envelope, so only the trailing bytes vary.
    // LEB128 stores seven bits per byte, low bits first, with the high bit meaning more bytes
    // follow. For 300 (0b10_0101100) the first byte is 0x2C|0x80 = AC and the second is 300 >> 7 =
    // 2, giving "AC 02".
    for (const auto& [value, bytes] : cases) {
        SCOPED_TRACE(value);
        const auto body = body_of(request_envelope(request::Connect{}, value));
        const auto expected = hex(bytes);
        // Guards the iterator arithmetic below, which would step before the body's start if the
        // expected tail were longer than the body.
        ASSERT_GE(body.size(), expected.size());
        EXPECT_EQ(to_hex({body.end() - static_cast<std::ptrdiff_t>(expected.size()), body.end()}),
                  bytes);
        auto back = decode_envelope(body);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->timestamp, value);
    }
}

TEST(WireEncoding, ByteExamples) {
    // Default-constructed records encode every optional as absent and every number as zero, which
    // is why the disconnected status is fourteen zero bytes after the prefix.
    ConnectionStatus disconnected;
    ConnectionStatus error_x;
    error_x.state = {ConnectionState::Kind::Error, "x"};
    ConnectionStatus loss;
    loss.packet_loss_ratio = 0.25;
    VpnConfig bare;
    VpnConfig keepalive = bare;
    keepalive.keepalive = 25;
    const std::string status_prefix = "01 00 01 00";  // response, success, data present, status

    // The first payload byte picks request (00) or response (01) and the next picks the variant,
    // e.g. GetLogs is 5 and 300 follows as "AC 02". A text is its length then its bytes ("02 6E
    // 6F" for "no"), and an optional is a presence byte then the value, so keepalive 25 is "01
    // 19". A double is eight little-endian IEEE-754 bytes, so 0.25 is "00 00 00 00 00 00 D0 3F".
    const struct {
        const char* name;
        Envelope envelope;
        std::string payload;  // bytes between the id and the timestamp
    } cases[] = {
        {"connect", request_envelope(request::Connect{}), "00 01"},
        {"get-logs 300", request_envelope(request::GetLogs{300}), "00 05 AC 02"},
        {"reserved", request_envelope(request::Reserved{}), "00 06"},
        {"disconnected status, all absent",
         response_envelope(response::Success{ResponseData{response_data::Status{disconnected}}}),
         status_prefix + " 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"error status with x",
         response_envelope(response::Success{ResponseData{response_data::Status{error_x}}}),
         status_prefix + " 06 01 78 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"packet loss 0.25",
         response_envelope(response::Success{ResponseData{response_data::Status{loss}}}),
         status_prefix + " 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 D0 3F 00"},
        // Three empty texts, IPv4 0.0.0.0 port 0, three empty lists, mtu 0, keepalive.
        {"config without keepalive", request_envelope(request::SetConfig{bare}),
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"config with keepalive 25", request_envelope(request::SetConfig{keepalive}),
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 19"},
        {"success without data", response_envelope(response::Success{}), "01 00 00"},
        {"error reply", response_envelope(response::Error{"no"}), "01 01 02 6E 6F"},
        {"keypair",
         response_envelope(response::Success{ResponseData{response_data::Keypair{"a", "b"}}}),
         "01 00 01 01 01 61 01 62"},
        {"one log entry",
         response_envelope(
             response::Success{ResponseData{response_data::Logs{{{300, "info", "k::t", "m"}}}}}),
         "01 00 01 02 01 AC 02 04 69 6E 66 6F 04 6B 3A 3A 74 01 6D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = body_of(c.envelope);
        // The whole body must equal id, payload and timestamp joined, so one extra or missing byte
        // anywhere fails here.
        EXPECT_EQ(to_hex(body),
                  to_hex(cat(cat(hex(EXAMPLE_ID_HEX), hex(c.payload)), hex(EXAMPLE_TS_HEX))));
        auto back = decode_envelope(body);
        ASSERT_TRUE(back) << back.error();
        // Decoding must give back an envelope equal to the one encoded, not merely succeed.
        EXPECT_EQ(*back, c.envelope);
    }
}

// The 25-byte body is the id's length byte 10 plus 16 id bytes, the Request and Connect indexes
// "00 01", then six timestamp bytes.
TEST(WireEncoding, ConnectEnvelopeBodyAndFrame) {
    const auto envelope = request_envelope(request::Connect{});
    const auto body = body_of(envelope);
    ASSERT_EQ(body.size(), 25U);
    EXPECT_EQ(to_hex(body),
              "10 01 23 45 67 89 AB 4D EF 81 23 45 67 89 AB CD EF 00 01 80 D0 95 FF BC 31");

    std::vector<std::uint8_t> frame;
    ProtocolCodec{}.encode_frame(envelope, frame);
    // The header is a little-endian u32 length counting the 4-byte version plus the body, then the
    // version 02 00 00 00. So the length is 4 + 25 = 29 = 0x1D, and the frame has 8 + 25 = 33
    // bytes.
    ASSERT_EQ(frame.size(), 33U);
    EXPECT_EQ(to_hex({frame.begin(), frame.begin() + 8}),
              "1D 00 00 00 02 00 00 00");  // 29 = 4 + 25
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 8, frame.end()), body);

    ByteBuffer buffer;
    // The ByteBuffer overload must write exactly the bytes the vector overload wrote.
    ProtocolCodec{}.encode_frame(envelope, buffer);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.readable().begin(), buffer.readable().end()), frame);
}

// Every request and response kind is round-tripped, with values at the edges of their types, a
// 500-entry list and an empty error text.
TEST(WireEncoding, EveryRecordRoundTrips) {
    VpnConfig config;
    config.private_key = "cHJpdmF0ZQ==";
    config.public_key = "cHVibGlj";
    config.preshared_key = "";
    config.endpoint.ip.family = IpAddr::Family::V6;
    config.endpoint.ip.octets = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    config.endpoint.port = 51820;
    config.addresses = {"10.0.0.2/32", "fd00::2/128"};
    config.allowed_ips = {"0.0.0.0/0", "::/0"};
    config.dns = {IpAddr{IpAddr::Family::V4, {1, 1, 1, 1}}, config.endpoint.ip};
    config.mtu = 1420;
    config.keepalive = 25;

    // Extremes where they could overflow or lose a sign.
    ConnectionStatus full = kalmir::testing::full_status_sample();
    // Characters of two, three and four UTF-8 bytes must all get through the decoder's UTF-8 check
    // unchanged.
    full.error = "ünïcödé ✓ 🚀";
    full.tx_bytes = std::numeric_limits<std::uint64_t>::max();
    full.handshake_count = std::numeric_limits<std::uint32_t>::max();
    full.packet_loss_ratio = -0.0;

    // A 41-bit millisecond timestamp, so each entry's timestamp takes six LEB128 bytes.
    std::vector<LogEntry> logs(500, LogEntry{1700000000123ULL, "warn", "kalmird::tunnel", "line"});

    const Message messages[] = {
        {Request{request::SetConfig{config}}},
        {Request{request::Connect{}}},
        {Request{request::Disconnect{}}},
        {Request{request::GetStatus{}}},
        {Request{request::GenerateKeypair{}}},
        {Request{request::GetLogs{std::numeric_limits<std::uint32_t>::max()}}},
        {Request{request::Reserved{}}},
        {Response{response::Success{}}},
        {Response{response::Success{ResponseData{response_data::Status{full}}}}},
        {Response{response::Success{ResponseData{response_data::Keypair{"k1", "k2"}}}}},
        {Response{response::Success{ResponseData{response_data::Logs{logs}}}}},
        {Response{response::Error{""}}},
    };
    for (std::size_t i = 0; i < std::size(messages); ++i) {
        SCOPED_TRACE(i);
        const auto envelope = envelope_of(messages[i], 42);
        auto back = decode_envelope(body_of(envelope));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, envelope);
    }
}

// clone must deep-copy the config: changing the copy's address list must leave the original's
// untouched.
TEST(WireEncoding, RequestCloneIsIndependent) {
    VpnConfig config;
    config.addresses = {"10.0.0.2/32"};
    Request original{request::SetConfig{config}};
    Request copy = original.clone();
    std::get<request::SetConfig>(copy.value).config.addresses[0] = "changed";
    EXPECT_EQ(std::get<request::SetConfig>(original.value).config.addresses[0], "10.0.0.2/32");
}

// ---- decoding errors --------------------------------------------------------------------

TEST(WireDecoding, AcceptsAndRejects) {
    const std::string id = EXAMPLE_ID_HEX;
    const std::string ts = EXAMPLE_TS_HEX;
    // A SetConfig whose socket-address port (a u16) is given by `port`.
    auto config_with_port = [&](const std::string& port) {
        // Ten bytes come before the port: request and SetConfig indexes, three empty texts, family
        // 00 and four zero octets. After it come three empty lists, mtu 0 and an absent keepalive.
        return id + " 00 00 00 00 00 00 00 00 00 00 " + port + " 00 00 00 00 00 " + ts;
    };
    // For the last byte of a varint, only the bits that still fit are allowed. A u16 has 7 + 7 + 2
    // bits, so 65535 is "FF FF 03", and a third byte above 3 or with its high bit set is VARINT.
    // The same rule caps the fifth u32 byte at 0F and the tenth u64 byte at 01. Non-shortest forms
    // such as "80 00" for 0 still decode.
    const struct {
        const char* name;
        std::string body;
        std::string error;  // empty: decodes
    } cases[] = {
        {"needless second byte reads as 0", id + " 00 01 80 00", ""},
        {"bytes after the timestamp are ignored", id + " 00 01 " + ts + " DE AD BE EF", ""},
        {"request index 6 decodes", id + " 00 06 " + ts, ""},
        {"u16 of three bytes within range", config_with_port("FF FF 03"), ""},
        {"u16 third byte above 3", config_with_port("FF FF 04"), VARINT},
        {"u16 third byte with high bit", config_with_port("FF FF 83 00"), VARINT},
        {"u32 fifth byte above 0F", id + " 00 05 FF FF FF FF 10 " + ts, VARINT},
        {"u32 sixth byte", id + " 00 05 FF FF FF FF FF 01 " + ts, VARINT},
        {"u64 tenth byte above 1", id + " 00 01 FF FF FF FF FF FF FF FF FF 02", VARINT},
        {"u64 eleventh byte", id + " 00 01 FF FF FF FF FF FF FF FF FF 81 00", VARINT},
        {"message index 2", id + " 02 01 " + ts, BAD_RECORD},
        {"request index 7", id + " 00 07 " + ts, BAD_RECORD},
        {"response index 2", id + " 01 02 " + ts, BAD_RECORD},
        {"response data index 3", id + " 01 00 01 03 " + ts, BAD_RECORD},
        {"connection state index 7", id + " 01 00 01 00 07", BAD_RECORD},
        {"ip address index 2", id + " 00 00 00 00 00 02 00 00 00 00 00", BAD_RECORD},
        {"uuid of 15 bytes", "0F 01 23 45 67 89 AB 4D EF 81 23 45 67 89 AB CD 00 01 00",
         BAD_RECORD},
        {"presence byte 2", id + " 01 00 02", BAD_OPTION},
        {"invalid utf-8", id + " 01 01 02 C3 28 " + ts, BAD_UTF8},
        {"utf-8 surrogate", id + " 01 01 03 ED A0 80 " + ts, BAD_UTF8},
        {"utf-8 overlong", id + " 01 01 02 C0 AF " + ts, BAD_UTF8},
        {"empty body", "", END_OF_BUFFER},
        {"uuid cut short", "10 01 23", END_OF_BUFFER},
        {"missing timestamp", id + " 00 01", END_OF_BUFFER},
        {"integer cut short", id + " 00 01 80", END_OF_BUFFER},
        {"text count beyond the body", id + " 01 01 05 61 62", END_OF_BUFFER},
        {"double with 7 bytes left",
         id + " 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 D0",
         END_OF_BUFFER},
        {"list count beyond the body", id + " 01 00 01 02 FF FF FF FF FF FF FF FF FF 01",
         END_OF_BUFFER},
        {"list runs out of elements", id + " 01 00 01 02 03 01 00 00 00 " + ts, END_OF_BUFFER},
    };
    // Bytes after the timestamp are ignored. Unknown variant indexes, a 15-byte id, a presence
    // byte other than 0 or 1 and malformed UTF-8 (bad continuation, surrogate, overlong) each
    // yield their own text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_envelope(hex(c.body));
        if (c.error.empty()) {
            EXPECT_TRUE(decoded) << decoded.error();
        } else {
            // ASSERT rather than EXPECT so that error() is read only when decoding failed.
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(WireDecoding, ForgedListCountsReserveNothingAhead) {
    // A count the body could back (every element is at least one byte) with far too few
    // elements, and a count beyond the body: both fail on the data, not on memory.
    for (const char* count : {"FF FF 03", "FF FF FF FF FF FF FF FF 7F"}) {
        SCOPED_TRACE(count);
        // After the Logs prefix, "FF FF 03" claims 65535 entries; the nine-byte form is 8 × 7 + 7
        // one-bits, i.e. 2^63 - 1.
        auto body = hex(std::string(EXAMPLE_ID_HEX) + " 01 00 01 02 " + count);
        body.resize(body.size() + 100, 0x00);  // 25 entries of 4 zero bytes, then nothing
        auto decoded = decode_envelope(body);
        ASSERT_FALSE(decoded);
        // Both counts must end in END_OF_BUFFER once the 25 zero entries run out.
        EXPECT_EQ(decoded.error(), END_OF_BUFFER);
    }
}

TEST(WireDecoding, LogListsKeepAtMostTheCap) {
    // Many zero-byte-text entries fit one frame: the decoder keeps the first MAX_LOG_ENTRIES
    // and still reads the rest, so what follows the list is read correctly.
    for (std::size_t n : {std::size_t{0}, std::size_t{MAX_LOG_ENTRIES},
                          std::size_t{MAX_LOG_ENTRIES} + 1, std::size_t{200000}}) {
        SCOPED_TRACE(n);
        // Each entry is timestamp 7 plus three empty texts, four bytes, so 200000 entries make
        // roughly 800 KB of body.
        std::vector<LogEntry> entries(n, LogEntry{7, "", "", ""});
        // A marked last entry shows, when nothing is dropped, that the list was neither cut short
        // nor reordered.
        if (n > 0) entries.back().level = "last";
        std::vector<std::uint8_t> body;
        encode_envelope(
            response_envelope(response::Success{ResponseData{response_data::Logs{entries}}}), body);
        auto decoded = decode_envelope(body);
        // Decoding must succeed even past the cap, which shows the skipped entries were still read
        // through to the timestamp.
        ASSERT_TRUE(decoded) << decoded.error();
        const auto& success =
            std::get<response::Success>(std::get<Response>(decoded->payload.value).value);
        const auto& kept = std::get<response_data::Logs>(success.data->value).entries;
        EXPECT_EQ(kept.size(), std::min<std::size_t>(n, MAX_LOG_ENTRIES));
        if (n > 0 && n <= MAX_LOG_ENTRIES) {
            EXPECT_EQ(kept.back().level, "last");
        }
    }
}

// ---- frames ------------------------------------------------------------------------------

std::string frame_error(ByteBuffer& in) {
    // Returns "no error" for an incomplete frame as well as a complete one, so callers can only
    // tell an error from no error.
    auto r = ProtocolCodec{}.decode_frame(in);
    return r ? std::string("no error") : r.error().to_string();
}

TEST(FrameCodec, SplitFramesAndTwoFramesInOneRead) {
    const auto first = request_envelope(request::GetLogs{7}, 1);
    const auto second = response_envelope(response::Error{"second"}, 2);
    // Two frames back to back, as a single socket read could deliver them.
    const auto bytes = cat(frame_of(first), frame_of(second));
    ProtocolCodec codec;

    ByteBuffer together;
    together.append(bytes);
    // The outer result reports errors; the inner optional says whether a whole frame was
    // available.
    auto a = codec.decode_frame(together);
    ASSERT_TRUE(a && a->has_value());
    EXPECT_EQ(**a, first);
    auto b = codec.decode_frame(together);
    ASSERT_TRUE(b && b->has_value());
    EXPECT_EQ(**b, second);
    // Each frame must be consumed exactly, with no bytes left over.
    EXPECT_TRUE(together.empty());

    // One byte at a time: nothing until a frame's last byte, then exactly that frame.
    ByteBuffer trickle(8);
    std::vector<Envelope> got;
    // The 8-byte starting room is smaller than a frame, so the buffer must grow while one is
    // pending. Any error on a partial prefix fails the test.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        trickle.append(std::span(&bytes[i], 1));
        auto r = codec.decode_frame(trickle);
        ASSERT_TRUE(r);
        if (r->has_value()) {
            got.push_back(**r);
            // frame_of(first).size() is the index just past the first frame's last byte.
            EXPECT_TRUE(i + 1 == frame_of(first).size() || i + 1 == bytes.size()) << i;
        }
    }
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
}

TEST(FrameCodec, BadFramesAreConsumedAndReported) {
    const auto good = frame_of(request_envelope(request::Connect{}));
    // A length below 4 cannot hold the version and counts as invalid format, and a length of
    // exactly 4 has no body. In "06 00 00 00 02 00 00 00 0F 00" the two body bytes announce a
    // 15-byte id.
    const struct {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::string error;
    } cases[] = {
        {"length 0", hex("00 00 00 00"), "Protocol error: Invalid message format"},
        {"length 3", hex("03 00 00 00 02 00 00"), "Protocol error: Invalid message format"},
        {"length 4, empty body", hex("04 00 00 00 02 00 00 00"),
         "Protocol error: Deserialization error: " + END_OF_BUFFER},
        {"version 3", frame_of(request_envelope(request::Connect{}), 3),
         "Protocol error: Version mismatch: expected 2, received 3"},
        {"undecodable body", hex("06 00 00 00 02 00 00 00 0F 00"),
         "Protocol error: Deserialization error: " + BAD_RECORD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer in;
        in.append(c.frame);
        in.append(good);
        // Each bad frame is followed by a good one in the same buffer, to show the error drops
        // exactly the bad frame's bytes.
        EXPECT_EQ(frame_error(in), c.error);
        // The bad frame is gone; the next one decodes.
        auto next = ProtocolCodec{}.decode_frame(in);
        ASSERT_TRUE(next && next->has_value());
        // An empty buffer also shows the good frame was consumed whole.
        EXPECT_TRUE(in.empty());
    }
}

TEST(FrameCodec, BytesAfterTheEnvelopeStayInsideTheFrame) {
    // The trailing AA BB CC lie inside the frame's length, so the envelope decoder ignores them
    // but decode_frame must still consume them.
    auto body = cat(body_of(request_envelope(request::GetStatus{})), hex("AA BB CC"));
    std::vector<std::uint8_t> frame = hex("00 00 00 00 02 00 00 00");
    // Setting only the low length byte works because body plus version is far below 256 bytes.
    frame[0] = static_cast<std::uint8_t>(body.size() + 4);
    frame = cat(frame, body);
    ByteBuffer in;
    in.append(frame);
    in.append(hex("01"));  // the start of whatever comes next
    auto r = ProtocolCodec{}.decode_frame(in);
    ASSERT_TRUE(r && r->has_value());
    // Only the extra 01 may remain, ready for the next frame.
    EXPECT_EQ(in.size(), 1U);
}

// At end of input an empty buffer is a clean end with no value, a partial frame is an I/O error,
// and a complete frame is still returned.
TEST(FrameCodec, EndOfInput) {
    ProtocolCodec codec;
    const auto frame = frame_of(request_envelope(request::Connect{}));

    ByteBuffer nothing;
    auto ended = codec.decode_eof(nothing);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->has_value());

    ByteBuffer partial;
    partial.append(std::span(frame.data(), 6));
    auto cut = codec.decode_eof(partial);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), TransportError::io("bytes remaining on stream"));
    EXPECT_EQ(cut.error().to_string(), "I/O error: bytes remaining on stream");

    ByteBuffer complete;
    complete.append(frame);
    auto last = codec.decode_eof(complete);
    ASSERT_TRUE(last && last->has_value());
}

TEST(FrameCodec, OversizedLengthIsRefusedWithoutBuffering) {
    ProtocolCodec codec;
    ByteBuffer in(64);
    // 0x01000001 is refused from the header alone; the small capacity afterwards shows no room was
    // reserved for the claimed size.
    in.append(hex("01 00 00 01 02 00 00 00"));  // 16 MiB + 1
    auto r = codec.decode_frame(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TransportError::Kind::Protocol);
    EXPECT_EQ(r.error().to_string(), "Protocol error: Message too large: 16777217 bytes");
    EXPECT_LT(in.capacity(), 1024U);

    ByteBuffer huge(64);
    huge.append(hex("FF FF FF FF"));
    // The largest u32 length, 4294967295, is refused the same way.
    EXPECT_EQ(frame_error(huge), "Protocol error: Message too large: 4294967295 bytes");

    // At the bound the frame is simply not complete yet; room for it is reserved once.
    ByteBuffer at_limit(64);
    at_limit.append(hex("00 00 00 01 02 00 00 00"));
    auto pending = codec.decode_frame(at_limit);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->has_value());
    // Room is the 4 length bytes plus the counted bytes, reserved once the header is seen.
    EXPECT_GE(at_limit.capacity(), 4U + MAX_FRAME_LENGTH);
    // Nothing is consumed while the frame is incomplete.
    EXPECT_EQ(at_limit.size(), 8U);
}

// ---- error texts -------------------------------------------------------------------------

TEST(Errors, Texts) {
    // A protocol error wrapped in a transport error gains the "Protocol error: " prefix. from_io
    // renders the system message plus the raw errno (2 for ENOENT) and is checked off Windows
    // only.
    const std::pair<std::string, std::string> cases[] = {
        {ProtocolError::serialization("s").to_string(), "Serialization error: s"},
        {ProtocolError::deserialization("d").to_string(), "Deserialization error: d"},
        {ProtocolError::io("i").to_string(), "I/O error: i"},
        {ProtocolError::version_mismatch(2, 3).to_string(),
         "Version mismatch: expected 2, received 3"},
        {ProtocolError::message_too_large(17).to_string(), "Message too large: 17 bytes"},
        {ProtocolError::invalid_message_format().to_string(), "Invalid message format"},
        {TransportError::io("Invalid path").to_string(), "I/O error: Invalid path"},
        {TransportError::protocol(ProtocolError::version_mismatch(2, 3)).to_string(),
         "Protocol error: Version mismatch: expected 2, received 3"},
        {TransportError::connection_lost().to_string(), "Connection lost"},
        {TransportError::timeout().to_string(), "Timeout"},
#ifndef _WIN32
        {TransportError::from_io({ENOENT, std::system_category()}).to_string(),
         "I/O error: No such file or directory (os error 2)"},
#endif
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    // text() gives the inner message without the transport prefix that to_string adds.
    EXPECT_EQ(TransportError::protocol(ProtocolError::io("x")).text(), "I/O error: x");
}

// ---- buffer ------------------------------------------------------------------------------

TEST(ByteBufferTest, KeepsUnreadBytesAcrossGrowth) {
    // Capacity 4 is too small for the second append, since one unread byte plus five new ones need
    // 6.
    ByteBuffer b(4);
    b.append(hex("01 02 03"));
    // Only 03 stays unread, so the next append must first move it to the front.
    b.consume(2);
    b.append(hex("04 05 06 07 08"));  // compacts, then grows
    EXPECT_EQ(to_hex({b.readable().begin(), b.readable().end()}), "03 04 05 06 07 08");
    // prepare hands out space for up to 3 bytes, and commit(1) makes only the first readable, so
    // size becomes 6 + 1 = 7.
    auto space = b.prepare(3);
    space[0] = 9;
    b.commit(1);
    EXPECT_EQ(b.size(), 7U);
    EXPECT_EQ(b.readable().back(), 9);
    // Consuming more than is held empties the buffer rather than failing.
    b.consume(100);
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace kalmir::transport
