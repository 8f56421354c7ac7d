#pragma once
// Command line of the development daemon, shared by every platform's entry point.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalmird_sim {

// Misbehaviour to test clients against. The flags may change while serving (signals).
struct Faults {
    std::chrono::milliseconds reply_delay{0};
    std::atomic<bool> hang{false};
    bool close_after_request = false;
    std::optional<std::uint32_t> wrong_version;
    bool reply_with_request = false;
    bool extra_frame = false;
};

struct Options {
    std::string socket_path;  // POSIX
    std::string pipe_name;    // Windows
    std::optional<std::string> error_state;
    std::chrono::milliseconds handshake{500};
    std::string config_out;
    bool fail_keypair = false;
    Faults faults;

    bool fake_systemd = false;
    std::string unit_file_state = "enabled";
    std::string active_state = "active";
    std::string load_state = "loaded";
    std::optional<std::uint32_t> main_pid;  // default: this process
    int ready_fd = -1;                      // "ready\n" is written here once serving
};

// Fills options from argv; on a bad command line returns the message to print.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& options);
extern const char* const USAGE;

}  // namespace kalmird_sim
