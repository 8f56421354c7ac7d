#pragma once
// The development daemon's behaviour, apart from how it is reached: a simulated tunnel,
// its log, and one reply per request.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "kalmir/transport/protocol.hpp"

namespace kalmird_sim {

using kalmir::transport::ConnectionStatus;
using kalmir::transport::LogEntry;
using kalmir::transport::Request;
using kalmir::transport::Response;
using kalmir::transport::VpnConfig;

// A fresh X25519 pair, both keys as 44-character Base64 texts (private first).
struct KeyTexts {
    std::string private_key;
    std::string public_key;
};
std::optional<KeyTexts> generate_keypair();  // per platform

// True when text is the canonical Base64 form of exactly 32 bytes.
bool is_base64_key(const std::string& text);

// Why a configuration cannot be used, or nothing when it can.
std::optional<std::string> config_problem(const VpnConfig& config);

// The configuration as JSON text, without the private and preshared keys.
std::string config_json(const VpnConfig& config, std::uint64_t sequence);

// What tests may change about the simulated tunnel.
struct SimTuning {
    static constexpr std::chrono::milliseconds DEFAULT_HANDSHAKING_FOR{500};
    std::chrono::milliseconds handshaking_for = DEFAULT_HANDSHAKING_FOR;
    // When set, every accepted configuration is written here as JSON (keys left out).
    std::string config_out;
    // Every key-pair request fails, as when the daemon cannot make one.
    bool fail_keypair = false;
};

class SimDaemon {
public:
    using Clock = std::chrono::steady_clock;

    // Phase lengths of the simulated tunnel.
    static constexpr std::chrono::milliseconds CONNECTING_FOR{300};
    static constexpr std::chrono::milliseconds HANDSHAKING_FOR = SimTuning::DEFAULT_HANDSHAKING_FOR;
    static constexpr std::chrono::milliseconds DISCONNECTING_FOR{300};
    static constexpr std::size_t LOG_CAPACITY = 1000;

    using Tuning = SimTuning;

    explicit SimDaemon(std::optional<std::string> error_state = std::nullopt, Tuning tuning = {});

    Response handle(const Request& request);
    ConnectionStatus status();
    void log(std::string level, std::string target, std::string message);

private:
    enum class Phase { Idle, Starting, Stopping };

    void advance(Clock::time_point now);
    void write_config_out(const VpnConfig& config);
    ConnectionStatus status_at(Clock::time_point now);

    std::mutex mutex_;
    std::optional<std::string> error_state_;
    Tuning tuning_;
    std::uint64_t configs_taken_ = 0;
    std::optional<VpnConfig> config_;
    Phase phase_ = Phase::Idle;
    Clock::time_point since_{};        // start of the current phase
    std::uint64_t since_wall_ms_ = 0;  // the same moment on the wall clock
    int logged_step_ = 0;              // transitions already written to the log
    std::deque<LogEntry> logs_;
};

}  // namespace kalmird_sim
