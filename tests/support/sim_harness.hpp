#pragma once
// A private daemon for tests: its own dbus-daemon as the "system bus" and a kalmird-sim
// that serves a socket in a temporary directory and plays systemd on that bus, so that
// PipeClient::connect passes the real peer check.
//
// Usage (GoogleTest):
//
//     #include "sim_harness.hpp"
//
//     TEST(Something, TalksToTheDaemon) {
//         kalmir::testing::SimHarness sim;                 // bus + sim, both up when this returns
//         // KALMIR_DAEMON_SOCKET and DBUS_SYSTEM_BUS_ADDRESS now point at them, so
//         // daemon_endpoint() and the service queries find this daemon.
//         ... PipeClient::connect(kalmir::transport::daemon_endpoint()) ...
//         sim.restart({"--reply-delay-ms", "200"});        // same socket, other faults
//         sim.kill();                                      // SIGKILL, like a crash
//         sim.start({"--unit-file-state", "disabled"});
//     }                                                    // everything stopped and removed
//
// Arguments are kalmird-sim's own (`kalmird-sim --help`); --socket, --fake-systemd and
// --ready-fd are added by the harness. start()/restart() throw std::runtime_error when the
// sim does not come up within a few seconds. One harness at a time per test process (the
// environment variables are process-wide); the previous values come back in the destructor.
// The children are killed when the thread that started them ends, so create the harness on
// the test's own thread, not on a short-lived worker.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kalmir::testing {

class SimHarness {
public:
    // Starts the bus, then the sim with these arguments; start_sim=false leaves only the bus.
    explicit SimHarness(std::vector<std::string> sim_args = {}, bool start_sim = true);
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    void start(std::vector<std::string> sim_args = {});    // the sim; stops a running one first
    void restart(std::vector<std::string> sim_args = {});  // the same as start
    void stop();                                           // SIGTERM, waits for the exit
    void kill();                                           // SIGKILL, waits for the exit
    void signal(int sig);                                  // e.g. SIGUSR1 toggles --hang
    [[nodiscard]] bool running() const { return sim_pid_ > 0; }

    [[nodiscard]] pid_t sim_pid() const { return sim_pid_; }
    [[nodiscard]] const std::string& dir() const { return dir_; }
    [[nodiscard]] const std::string& socket_path() const { return socket_path_; }
    [[nodiscard]] const std::string& bus_address() const { return bus_address_; }
    static const char* sim_program();  // path of the kalmird-sim binary

private:
    void start_bus();
    void cleanup();
    void wait_for_exit(pid_t pid, int first_signal);

    std::string dir_;
    std::string socket_path_;
    std::string bus_address_;
    pid_t bus_pid_ = -1;
    pid_t sim_pid_ = -1;
    std::optional<std::string> saved_socket_env_;
    std::optional<std::string> saved_bus_env_;
};

}  // namespace kalmir::testing
