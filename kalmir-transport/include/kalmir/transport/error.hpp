#pragma once
// The protocol's and the transport's errors, each with its fixed display text.
#include <cstdint>
#include <string>
#include <system_error>

namespace kalmir::transport {

class ProtocolError {
public:
    enum class Kind {
        Serialization,
        Deserialization,
        Io,
        VersionMismatch,
        MessageTooLarge,
        InvalidMessageFormat
    };

    static ProtocolError serialization(std::string text);
    static ProtocolError deserialization(std::string text);
    static ProtocolError io(std::string text);
    static ProtocolError version_mismatch(std::uint32_t expected, std::uint32_t received);
    static ProtocolError message_too_large(std::uint64_t size);
    static ProtocolError invalid_message_format();

    [[nodiscard]] Kind kind() const { return kind_; }
    // "Deserialization error: ...", "Version mismatch: expected 2, received 3", ...
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const ProtocolError&, const ProtocolError&) = default;

private:
    Kind kind_ = Kind::InvalidMessageFormat;
    std::string text_;
    std::uint64_t a_ = 0, b_ = 0;
};

class TransportError {
public:
    enum class Kind { Io, Protocol, ConnectionLost, Timeout };

    static TransportError io(std::string text);
    // An OS error: the system's message followed by " (os error N)".
    static TransportError from_io(const std::error_code& ec);
    static TransportError protocol(const ProtocolError& e);
    // A protocol failure the client detects itself, such as "Expected response".
    static TransportError protocol(std::string text);
    static TransportError connection_lost();
    static TransportError timeout();

    [[nodiscard]] Kind kind() const { return kind_; }
    // The carried text (for Io and Protocol), without the prefix.
    [[nodiscard]] const std::string& text() const { return text_; }
    // "I/O error: ...", "Protocol error: ...", "Connection lost", "Timeout".
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const TransportError&, const TransportError&) = default;

private:
    Kind kind_ = Kind::ConnectionLost;
    std::string text_;
};

// The text of an OS error as the transport shows it: "<system message> (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace kalmir::transport
