#pragma once
// A stand-in for systemd's manager on a private system bus: just enough of
// org.freedesktop.systemd1 for the client to find KalmirDaemon.service and its process.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "options.hpp"

namespace kalmird_sim {

class FakeSystemd {
public:
    // Connects to the bus of DBUS_SYSTEM_BUS_ADDRESS, exports the objects and owns the name.
    // Returns an error text, or empty on success.
    std::string start(const Options& options, std::uint32_t main_pid);
    void stop();
    ~FakeSystemd();

    struct Unit {
        std::string load_state, unit_file_state, active_state, sub_state;
        std::uint32_t main_pid = 0;
    };

private:
    Unit unit_;
    void* bus_ = nullptr;  // sd_bus*
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kalmird_sim
