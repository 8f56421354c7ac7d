/*
 * Checks configurations, writes a key-free JSON copy of each accepted one, and implements
 * SimDaemon. SimDaemon keeps one optional configuration, a tunnel phase and a bounded log, all
 * under one mutex. The tunnel runs no timers: Connect and Disconnect only record the new phase and
 * its start on both clocks. Each later handle or status call first runs advance to log transitions
 * whose time has passed, then derives state and counters from the elapsed time. An error state
 * given at construction overrides every reported state and refuses Connect.
 */
#include "sim_daemon.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "kalmir/base64.hpp"
#include "kalmir/transport/address.hpp"
#include "kalmir/transport/client.hpp"

namespace kalmird_sim {

namespace tr = kalmir::transport;
using namespace std::chrono_literals;

namespace {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

template <typename List, typename Fn>
std::string json_list(const List& items, Fn text) {
    std::string out = "[";
    for (const auto& item : items) {
        // A size above 1 means an item already follows the "[", so items come out as ["a", "b"].
        if (out.size() > 1) out += ", ";
        out += json_string(text(item));
    }
    return out + "]";
}

}  // namespace

// Only checks that the text decodes to exactly 32 bytes; a decode failure or any other length
// gives false.
bool is_base64_key(const std::string& text) {
    auto raw = kalmir::base64_decode(text);
    return raw && raw->size() == 32;
}

// The first failing check decides the message. The preshared key is optional, but if present it
// must be a valid key. The MTU range is inclusive, so 576 and 9000 pass while 575 fails.
std::optional<std::string> config_problem(const VpnConfig& c) {
    if (c.private_key.empty()) return "invalid config: private key is empty";
    if (!is_base64_key(c.private_key))
        return "invalid config: private key is not a Base64 key of 32 bytes";
    if (c.public_key.empty()) return "invalid config: public key is empty";
    if (!is_base64_key(c.public_key))
        return "invalid config: public key is not a Base64 key of 32 bytes";
    if (!c.preshared_key.empty() && !is_base64_key(c.preshared_key)) {
        return "invalid config: preshared key is not a Base64 key of 32 bytes";
    }
    if (c.endpoint.port == 0) return "invalid config: endpoint port is 0";
    if (c.addresses.empty()) return "invalid config: no interface address";
    if (c.mtu < 576 || c.mtu > 9000) return "invalid config: mtu must be between 576 and 9000";
    return std::nullopt;
}

// Writes neither the private key nor the preshared key itself, only whether a preshared key
// exists. An absent keepalive becomes JSON null.
std::string config_json(const VpnConfig& c, std::uint64_t sequence) {
    auto same = [](const std::string& s) { return s; };
    std::string out = "{\n";
    out += "  \"sequence\": " + std::to_string(sequence) + ",\n";
    out += "  \"public_key\": " + json_string(c.public_key) + ",\n";
    out += "  \"has_preshared_key\": " + std::string(c.preshared_key.empty() ? "false" : "true") +
           ",\n";
    out += "  \"endpoint\": " + json_string(tr::format_socket_addr(c.endpoint)) + ",\n";
    out += "  \"addresses\": " + json_list(c.addresses, same) + ",\n";
    out += "  \"allowed_ips\": " + json_list(c.allowed_ips, same) + ",\n";
    out += "  \"dns\": " + json_list(c.dns, tr::format_ip_addr) + ",\n";
    out += "  \"mtu\": " + std::to_string(c.mtu) + ",\n";
    out +=
        "  \"keepalive\": " + (c.keepalive ? std::to_string(*c.keepalive) : std::string("null")) +
        "\n}\n";
    return out;
}

SimDaemon::SimDaemon(std::optional<std::string> error_state, Tuning tuning)
    : error_state_(std::move(error_state)), tuning_(std::move(tuning)) {
    log("info", "kalmird::main", "daemon started");
    if (error_state_) log("error", "kalmird::tunnel", "tunnel failed: " + *error_state_);
}

// Takes mutex_, which is not recursive. Code already holding the lock must therefore push to logs_
// itself, as the note lambdas do. Once the log exceeds LOG_CAPACITY, the oldest entries are
// dropped.
void SimDaemon::log(std::string level, std::string target, std::string message) {
    std::lock_guard lock(mutex_);
    logs_.push_back({tr::now_millis(), std::move(level), std::move(target), std::move(message)});
    while (logs_.size() > LOG_CAPACITY) logs_.pop_front();
}

void SimDaemon::write_config_out(const VpnConfig& config) {
    // Written beside and renamed, so a reader never sees half a file.
    const std::string tmp = tuning_.config_out + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        // The sequence counts every write attempt, including those that fail, and starts at 1 for
        // the first.
        out << config_json(config, ++configs_taken_);
        if (!out) return;
    }
    std::rename(tmp.c_str(), tuning_.config_out.c_str());
}

// Must run with mutex_ held, which is why it appends to logs_ directly instead of calling log.
// Timestamps are the phase start plus the offset, not the time of the call. After Connect at wall
// time 10000 with a 500 ms handshake, a status call at 15000 logs the initiation at 10300 and the
// tunnel up at 10800.
void SimDaemon::advance(Clock::time_point now) {
    // Writes each phase change once, with the time it happened, then settles the phase.
    auto at = [&](std::chrono::milliseconds offset) {
        return since_wall_ms_ + static_cast<std::uint64_t>(offset.count());
    };
    auto note = [&](std::uint64_t when, const char* level, const char* target, std::string text) {
        logs_.push_back({when, level, target, std::move(text)});
        while (logs_.size() > LOG_CAPACITY) logs_.pop_front();
    };
    const auto elapsed = now - since_;
    // Starting never changes phase_ by itself; Connected exists only as a state derived in
    // status_at.
    if (phase_ == Phase::Starting) {
        if (logged_step_ < 1 && elapsed >= CONNECTING_FOR) {
            note(at(CONNECTING_FOR), "debug", "kalmird::tunnel::handshake",
                 "sending handshake initiation");
            logged_step_ = 1;
        }
        if (logged_step_ < 2 && elapsed >= CONNECTING_FOR + tuning_.handshaking_for) {
            note(at(CONNECTING_FOR + tuning_.handshaking_for), "info", "kalmird::tunnel",
                 "tunnel up to " + tr::format_socket_addr(config_->endpoint));
            logged_step_ = 2;
        }
    } else if (phase_ == Phase::Stopping && elapsed >= DISCONNECTING_FOR) {
        note(at(DISCONNECTING_FOR), "info", "kalmird::tunnel", "tunnel down");
        phase_ = Phase::Idle;
    }
}

// Expects mutex_ held; status() and handle take it first.
ConnectionStatus SimDaemon::status_at(Clock::time_point now) {
    using Kind = tr::ConnectionState::Kind;
    advance(now);
    ConnectionStatus s;
    if (error_state_) {
        s.state = {Kind::Error, *error_state_};
        s.error = *error_state_;
        return s;
    }
    const auto elapsed = now - since_;
    switch (phase_) {
        case Phase::Idle:
            s.state.kind = Kind::Disconnected;
            return s;
        case Phase::Stopping:
            s.state.kind = Kind::Disconnecting;
            return s;
        case Phase::Starting:
            break;
    }
    s.endpoint = config_->endpoint;
    // With the default 500 ms handshake, elapsed 200 ms reports Connecting and 600 ms reports
    // Handshaking. At 900 ms the state is Connected with 100 ms up.
    if (elapsed < CONNECTING_FOR) {
        s.state.kind = Kind::Connecting;
        return s;
    }
    if (elapsed < CONNECTING_FOR + tuning_.handshaking_for) {
        s.state.kind = Kind::Handshaking;
        s.handshake_count = 0;
        return s;
    }
    s.state.kind = Kind::Connected;
    const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - CONNECTING_FOR -
                                                                          tuning_.handshaking_for);
    const auto up_ms = static_cast<std::uint64_t>(up.count());
    const std::uint64_t connected_at =
        since_wall_ms_ +
        static_cast<std::uint64_t>((CONNECTING_FOR + tuning_.handshaking_for).count());
    constexpr std::uint64_t rekey_ms = 120'000;  // WireGuard renews the handshake every 2 minutes
    constexpr std::uint64_t tx_rate = 125'000, rx_rate = 410'000;  // bytes per second
    s.connected_at = connected_at;
    // All counters grow linearly with up_ms. At up_ms 250000, handshake_count is 1 + 2 = 3 and
    // last_handshake is connected_at + 240000. time_since_last_handshake_secs is then 10, tx_bytes
    // is 148 + 31250000 and rx_bytes is 92 + 102500000.
    s.handshake_count = static_cast<std::uint32_t>(1 + up_ms / rekey_ms);
    s.last_handshake = connected_at + (up_ms / rekey_ms) * rekey_ms;
    s.time_since_last_handshake_secs = (up_ms % rekey_ms) / 1000;
    s.tx_bytes = 148 + up_ms * tx_rate / 1000;
    s.rx_bytes = 92 + up_ms * rx_rate / 1000;
    s.tx_bandwidth = tx_rate;
    s.rx_bandwidth = rx_rate;
    s.estimated_rtt_ms = 24;
    s.packet_loss_ratio = 0.0;
    s.connection_duration_secs = up_ms / 1000;
    return s;
}

ConnectionStatus SimDaemon::status() {
    std::lock_guard lock(mutex_);
    return status_at(Clock::now());
}

Response SimDaemon::handle(const Request& request) {
    namespace rq = tr::request;
    namespace rs = tr::response;
    namespace rd = tr::response_data;
    auto ok = [](std::optional<tr::ResponseData> data = std::nullopt) {
        return Response{rs::Success{std::move(data)}};
    };
    auto error = [](std::string text) { return Response{rs::Error{std::move(text)}}; };

    // One lock covers the whole request, so requests from different connections are handled one at
    // a time. advance runs first, so transition entries land in the log before this request's own.
    std::unique_lock lock(mutex_);
    const auto now = Clock::now();
    advance(now);
    auto note = [&](const char* level, const char* target, std::string text) {
        logs_.push_back({tr::now_millis(), level, target, std::move(text)});
        while (logs_.size() > LOG_CAPACITY) logs_.pop_front();
    };

    if (const auto* set = std::get_if<rq::SetConfig>(&request.value)) {
        if (auto problem = config_problem(set->config)) {
            note("warn", "kalmird::config", "rejected configuration: " + *problem);
            return error(*problem);
        }
        // A rejected configuration leaves the previous one in place. An accepted one replaces it
        // without restarting the phase, so a live tunnel then reports the new endpoint.
        config_ = set->config;
        if (!tuning_.config_out.empty()) write_config_out(*config_);
        // Keys stay out of the log.
        note("info", "kalmird::config",
             "configuration set for " + tr::format_socket_addr(set->config.endpoint));
        return ok();
    }
    if (std::holds_alternative<rq::Connect>(request.value)) {
        if (error_state_) return error(*error_state_);
        if (!config_) {
            note("warn", "kalmird::tunnel", "connect refused: no configuration");
            return error("no configuration set");
        }
        // Connect while already Starting is a successful no-op. From Stopping or Idle it restarts
        // the timeline and resets the logged transitions.
        if (phase_ != Phase::Starting) {
            phase_ = Phase::Starting;
            since_ = now;
            since_wall_ms_ = tr::now_millis();
            logged_step_ = 0;
            note("info", "kalmird::tunnel",
                 "connecting to " + tr::format_socket_addr(config_->endpoint));
        }
        return ok();
    }
    if (std::holds_alternative<rq::Disconnect>(request.value)) {
        // Disconnect from Idle or Stopping succeeds without changing anything.
        if (phase_ == Phase::Starting) {
            phase_ = Phase::Stopping;
            since_ = now;
            since_wall_ms_ = tr::now_millis();
            note("info", "kalmird::tunnel", "disconnecting");
        }
        return ok();
    }
    if (std::holds_alternative<rq::GetStatus>(request.value)) {
        return ok(tr::ResponseData{rd::Status{status_at(now)}});
    }
    if (std::holds_alternative<rq::GenerateKeypair>(request.value)) {
        if (tuning_.fail_keypair) {
            note("warn", "kalmird::keys", "key generation failed");
            return error("key generation failed");
        }
        // Key generation runs without the lock so other requests aren't held up. log then takes
        // the lock again, and unique_lock releases nothing twice.
        lock.unlock();
        auto pair = generate_keypair();
        if (!pair) return error("key generation failed");
        log("info", "kalmird::keys", "generated a key pair");
        return ok(tr::ResponseData{
            rd::Keypair{std::move(pair->private_key), std::move(pair->public_key)}});
    }
    if (const auto* logs = std::get_if<rq::GetLogs>(&request.value)) {
        // Returns the newest n entries, oldest first. A count of 0 gives none, and a count above
        // the log size returns the whole log.
        const auto n = std::min<std::size_t>(logs->count, logs_.size());
        rd::Logs out;
        out.entries.assign(logs_.end() - static_cast<std::ptrdiff_t>(n), logs_.end());
        return ok(tr::ResponseData{std::move(out)});
    }
    note("warn", "kalmird::ipc", "unsupported request");
    return error("unsupported request");
}

}  // namespace kalmird_sim

namespace kalmird_sim::detail {

// Indexed by the variant's alternative index, so the table must list every alternative of Request
// in the variant's order.
std::string request_name(const kalmir::transport::Request& request) {
    static constexpr const char* names[] = {"SetConfig",       "Connect", "Disconnect", "GetStatus",
                                            "GenerateKeypair", "GetLogs", "Reserved"};
    return names[request.value.index()];
}

}  // namespace kalmird_sim::detail
