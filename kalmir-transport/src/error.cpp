/*
 * Builds the transport's two error types through factory functions and renders them as text.
 * ProtocolError keeps a kind plus either a message or one or two numbers. TransportError::protocol
 * flattens it to text with to_string, so a protocol failure reads, for example, "Protocol error:
 * Message too large: 5000000 bytes".
 */
#include "kalmir/transport/error.hpp"

namespace kalmir::transport {

ProtocolError ProtocolError::serialization(std::string text) {
    ProtocolError e;
    e.kind_ = Kind::Serialization;
    e.text_ = std::move(text);
    return e;
}

ProtocolError ProtocolError::deserialization(std::string text) {
    ProtocolError e;
    e.kind_ = Kind::Deserialization;
    e.text_ = std::move(text);
    return e;
}

ProtocolError ProtocolError::io(std::string text) {
    ProtocolError e;
    e.kind_ = Kind::Io;
    e.text_ = std::move(text);
    return e;
}

ProtocolError ProtocolError::version_mismatch(std::uint32_t expected, std::uint32_t received) {
    ProtocolError e;
    e.kind_ = Kind::VersionMismatch;
    e.a_ = expected;
    e.b_ = received;
    return e;
}

ProtocolError ProtocolError::message_too_large(std::uint64_t size) {
    ProtocolError e;
    e.kind_ = Kind::MessageTooLarge;
    e.a_ = size;
    return e;
}

// Returns a default-constructed value with no text or numbers; the InvalidMessageFormat case in
// to_string falls through to the text after the switch.
ProtocolError ProtocolError::invalid_message_format() { return {}; }

std::string ProtocolError::to_string() const {
    switch (kind_) {
        case Kind::Serialization:
            return "Serialization error: " + text_;
        case Kind::Deserialization:
            return "Deserialization error: " + text_;
        case Kind::Io:
            return "I/O error: " + text_;
        case Kind::VersionMismatch:
            return "Version mismatch: expected " + std::to_string(a_) + ", received " +
                   std::to_string(b_);
        case Kind::MessageTooLarge:
            return "Message too large: " + std::to_string(a_) + " bytes";
        case Kind::InvalidMessageFormat:
            break;
    }
    return "Invalid message format";
}

TransportError TransportError::io(std::string text) {
    TransportError e;
    e.kind_ = Kind::Io;
    e.text_ = std::move(text);
    return e;
}

// Keeps both the system's message and the numeric code.
TransportError TransportError::from_io(const std::error_code& ec) { return io(os_error_text(ec)); }

TransportError TransportError::protocol(const ProtocolError& p) { return protocol(p.to_string()); }

TransportError TransportError::protocol(std::string text) {
    TransportError e;
    e.kind_ = Kind::Protocol;
    e.text_ = std::move(text);
    return e;
}

// Also default-constructed; the ConnectionLost case in to_string falls through to the text after
// the switch.
TransportError TransportError::connection_lost() { return {}; }

TransportError TransportError::timeout() {
    TransportError e;
    e.kind_ = Kind::Timeout;
    return e;
}

std::string TransportError::to_string() const {
    switch (kind_) {
        case Kind::Io:
            return "I/O error: " + text_;
        case Kind::Protocol:
            return "Protocol error: " + text_;
        case Kind::Timeout:
            return "Timeout";
        case Kind::ConnectionLost:
            break;
    }
    return "Connection lost";
}

// Example: code 2 with the message "No such file or directory" gives "No such file or directory
// (os error 2)".
std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace kalmir::transport
