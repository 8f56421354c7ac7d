/*
 * Declares the value records the daemon protocol carries, nested from Envelope inward. An Envelope
 * wraps a Message, which is either a Request or a Response, and each of those is a variant of
 * small structs. std::optional fields and payloads mark data that may be absent. Every record
 * defaults its operator==, so equality compares every member, including nested ones.
 */
#pragma once
// The records of the daemon protocol, in wire order. Variant indexes are the wire indexes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kalmir::transport {

// Written into each frame's version field by ProtocolCodec::encode_frame.
inline constexpr std::uint32_t PROTOCOL_VERSION = 2;

using Uuid = std::array<std::uint8_t, 16>;

struct IpAddr {
    enum class Family : std::uint8_t { V4 = 0, V6 = 1 };
    Family family = Family::V4;
    // The defaulted == compares all 16 bytes, so two V4 addresses are equal only if bytes 4..15
    // match as well; the parsers in address.cpp leave them zero.
    std::array<std::uint8_t, 16> octets{};  // V4 uses the first 4
    friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// Flow label and scope id are not carried on the wire.
struct SocketAddr {
    IpAddr ip;
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

struct VpnConfig {
    std::string private_key;
    std::string public_key;
    std::string preshared_key;
    SocketAddr endpoint;
    std::vector<std::string> addresses;
    std::vector<std::string> allowed_ips;
    std::vector<IpAddr> dns;
    std::uint16_t mtu = 0;
    // std::nullopt and a value of 0 are distinct keepalive settings, and == tells them apart.
    std::optional<std::uint16_t> keepalive;
    friend bool operator==(const VpnConfig&, const VpnConfig&) = default;
};

struct ConnectionState {
    // Explicit values pin each state to its number, so reordering the enumerators does not change
    // them.
    enum class Kind : std::uint32_t {
        Disconnected = 0,
        Connecting = 1,
        Handshaking = 2,
        Connected = 3,
        Reconnecting = 4,
        Disconnecting = 5,
        Error = 6,
    };
    Kind kind = Kind::Disconnected;
    std::string error;  // only for Kind::Error
    // The text takes part in ==, so two Error states with different texts are unequal.
    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

// Every field but state is optional, so a status with nothing measured yet can still be
// represented.
struct ConnectionStatus {
    ConnectionState state;
    std::optional<std::string> error;
    std::optional<std::uint64_t> connected_at;
    std::optional<SocketAddr> endpoint;
    std::optional<std::uint64_t> last_handshake;
    std::optional<std::uint64_t> tx_bytes;
    std::optional<std::uint64_t> rx_bytes;
    std::optional<std::uint64_t> tx_bandwidth;
    std::optional<std::uint64_t> rx_bandwidth;
    std::optional<std::uint32_t> handshake_count;
    std::optional<std::uint64_t> time_since_last_handshake_secs;
    std::optional<std::uint32_t> estimated_rtt_ms;
    // Compared with plain double ==, so a NaN ratio makes a status unequal to itself.
    std::optional<double> packet_loss_ratio;
    std::optional<std::uint64_t> connection_duration_secs;
    friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

struct LogEntry {
    std::uint64_t timestamp = 0;
    std::string level;
    std::string target;
    std::string message;
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// The most log entries one answer carries: the client asks for no more, and a decoder keeps
// no more of a longer list (the rest is read and dropped).
inline constexpr std::uint32_t MAX_LOG_ENTRIES = 10000;

namespace request {
struct SetConfig {
    VpnConfig config;
    friend bool operator==(const SetConfig&, const SetConfig&) = default;
};
struct Connect {
    friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect {
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct GetStatus {
    friend bool operator==(const GetStatus&, const GetStatus&) = default;
};
struct GenerateKeypair {
    friend bool operator==(const GenerateKeypair&, const GenerateKeypair&) = default;
};
struct GetLogs {
    std::uint32_t count = 0;
    friend bool operator==(const GetLogs&, const GetLogs&) = default;
};
struct Reserved {
    friend bool operator==(const Reserved&, const Reserved&) = default;
};
}  // namespace request

// Example: request::GetLogs sits at index 5, and request::Reserved, which carries nothing, sits at
// 6.
struct Request {
    using Variant =
        std::variant<request::SetConfig, request::Connect, request::Disconnect, request::GetStatus,
                     request::GenerateKeypair, request::GetLogs, request::Reserved>;
    Variant value;
    // An independent copy; every text and list of a SetConfig is copied.
    [[nodiscard]] Request clone() const { return *this; }
    friend bool operator==(const Request&, const Request&) = default;
};

namespace response_data {
struct Status {
    ConnectionStatus status;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Keypair {
    std::string private_key;
    std::string public_key;
    friend bool operator==(const Keypair&, const Keypair&) = default;
};
struct Logs {
    std::vector<LogEntry> entries;
    friend bool operator==(const Logs&, const Logs&) = default;
};
}  // namespace response_data

struct ResponseData {
    using Variant =
        std::variant<response_data::Status, response_data::Keypair, response_data::Logs>;
    Variant value;
    friend bool operator==(const ResponseData&, const ResponseData&) = default;
};

namespace response {
struct Success {
    // An empty data is a success with no payload; when present, its variant picks Status (0),
    // Keypair (1) or Logs (2).
    std::optional<ResponseData> data;
    friend bool operator==(const Success&, const Success&) = default;
};
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace response

// Success is index 0 and Error is index 1.
struct Response {
    using Variant = std::variant<response::Success, response::Error>;
    Variant value;
    friend bool operator==(const Response&, const Response&) = default;
};

struct Message {
    using Variant = std::variant<Request, Response>;
    Variant value;
    friend bool operator==(const Message&, const Message&) = default;
};

// The bench's status reply shows the nesting: Message index 1 (Response), then Response index 0
// (Success), then ResponseData index 0 (Status).
struct Envelope {
    // All-zero by default; new_request_id gives a random version-4 UUID for the envelopes the
    // client sends.
    Uuid id{};
    Message payload;
    std::uint64_t timestamp = 0;  // ms since the Unix epoch
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace kalmir::transport
