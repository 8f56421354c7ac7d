#pragma once
// Access to the daemon's service: the Windows service manager, or systemd over D-Bus.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kalmir/transport/expected.hpp"

#ifdef _WIN32
// <windows.h> (also pulled in by Asio) defines the two access rights below as macros of the
// same values; they give way to the constants so both spellings work in any include order.
#include <windows.h>
#undef SERVICE_QUERY_CONFIG
#undef SERVICE_QUERY_STATUS
#endif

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
// order of destruction). Handle is each platform's own record (SC_HANDLE, an sd-bus
// connection and unit path); the destructors live in that platform's source.
class ServiceManager {
public:
    struct Handle;
    explicit ServiceManager(std::unique_ptr<Handle> handle);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;
    [[nodiscard]] Handle& handle() { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

class DaemonService {
public:
    struct Handle;
    explicit DaemonService(std::unique_ptr<Handle> handle);
    ~DaemonService();
    DaemonService(const DaemonService&) = delete;
    DaemonService& operator=(const DaemonService&) = delete;
    [[nodiscard]] Handle& handle() { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// The systemd unit that stands for DAEMON_SERVICE_NAME on POSIX.
inline constexpr std::string_view DAEMON_UNIT_NAME = "KalmirDaemon.service";
// The Windows code for a service that is not installed; POSIX reports a missing unit with it.
inline constexpr int ERROR_SERVICE_DOES_NOT_EXIST_CODE = 1060;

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
