#pragma once
// A status with every field set, for tests and benchmarks that need a whole record; each
// changes what it looks at.
#include "kalmir/transport/protocol.hpp"

namespace kalmir::testing {

inline transport::ConnectionStatus full_status_sample() {
    using namespace kalmir::transport;
    ConnectionStatus s;
    s.state.kind = ConnectionState::Kind::Connected;
    s.connected_at = 1700000000000ULL;
    s.endpoint = SocketAddr{IpAddr{IpAddr::Family::V4, {198, 51, 100, 4}}, 51820};
    s.last_handshake = 1700000001000ULL;
    s.tx_bytes = 1;
    s.rx_bytes = 2;
    s.tx_bandwidth = 3;
    s.rx_bandwidth = 4;
    s.handshake_count = 5;
    s.time_since_last_handshake_secs = 6;
    s.estimated_rtt_ms = 7;
    s.packet_loss_ratio = 0.1;
    s.connection_duration_secs = 8;
    return s;
}

}  // namespace kalmir::testing
