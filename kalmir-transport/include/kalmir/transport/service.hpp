#pragma once
// Access to the daemon's service: the Windows service manager, or systemd over D-Bus.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kalmir/transport/expected.hpp"

namespace kalmir::transport {

inline constexpr std::string_view DAEMON_SERVICE_NAME = "KalmirDaemon";

// Access rights, as the Windows service manager numbers them.
inline constexpr std::uint32_t SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;

// A system error code with its text; enough for every caller.
struct SystemError {
    int code = 0;
    std::string message;  // "<system message> (os error N)"
};

// Owned handles; closing happens in the destructor (service before manager is the caller's
// order of destruction).
class ServiceManager;
class DaemonService;

Expected<std::unique_ptr<ServiceManager>, SystemError> open_service_manager();
Expected<std::unique_ptr<DaemonService>, SystemError> open_daemon_service(ServiceManager& manager,
                                                                          std::uint32_t access);

// Facts read through an open service handle; none when they cannot be read.
struct ServiceConfigInfo {
    std::uint32_t start_type = 0;     // 0..4 as SERVICE_BOOT_START..SERVICE_DISABLED
    std::uint32_t error_control = 0;  // 0..3
};
struct ServiceStatusInfo {
    std::uint32_t current_state = 0;  // 1..7 as SERVICE_STOPPED..SERVICE_PAUSED
    std::uint32_t process_id = 0;     // 0 when not running
};
std::optional<ServiceConfigInfo> query_service_config(DaemonService& service);
std::optional<ServiceStatusInfo> query_service_status(DaemonService& service);

}  // namespace kalmir::transport
