// Daemon service access through the Windows service control manager.
#include <windows.h>

#include <cstring>
#include <memory>

#include "kalmir/transport/service.hpp"
#include "win32_text.hpp"

namespace kalmir::transport {

namespace {

// Deleter for ScHandle: it closes only a non-null handle, so a ScHandle built from a failed open
// holds nothing and closes nothing.
struct ScHandleCloser {
    void operator()(SC_HANDLE h) const noexcept {
        if (h != nullptr) ::CloseServiceHandle(h);
    }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleCloser>;

// Reads the thread's last error, so it has to be called straight after the failing call, before
// anything else can overwrite that code; the number is kept alongside its system text.
SystemError last_system_error() {
    const DWORD code = ::GetLastError();
    return SystemError{static_cast<int>(code), win32::system_error_text(code)};
}

// The sizes the service-state queries read with; a configuration that needs more than
// this makes the query fail rather than grow the buffer.
constexpr DWORD SERVICE_CONFIG_BUFFER_SIZE = 8192;
// The size handed to QueryServiceStatusEx is exactly the record's own, and the static_assert below
// fails the build if the structure's layout differs from it.
constexpr DWORD SERVICE_STATUS_BUFFER_SIZE = 36;
static_assert(sizeof(SERVICE_STATUS_PROCESS) == SERVICE_STATUS_BUFFER_SIZE);

}  // namespace

// Each handle owns its service handle through ScHandle, so destroying the ServiceManager or
// DaemonService closes that handle.
struct ServiceManager::Handle {
    ScHandle sc;
};
struct DaemonService::Handle {
    ScHandle sc;
};

ServiceManager::ServiceManager(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ServiceManager::~ServiceManager() = default;
DaemonService::DaemonService(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DaemonService::~DaemonService() = default;

Expected<std::unique_ptr<ServiceManager>, SystemError> open_service_manager() {
    ScHandle h(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!h) return unexpected(last_system_error());
    return std::make_unique<ServiceManager>(std::make_unique<ServiceManager::Handle>(std::move(h)));
}

Expected<std::unique_ptr<DaemonService>, SystemError> open_daemon_service(ServiceManager& manager,
                                                                          std::uint32_t access) {
    const auto name = win32::to_utf16(DAEMON_SERVICE_NAME);  // fixed ASCII text: always converts
    // The access mask the caller passes goes to OpenServiceW unchanged; the manager's handle must
    // still be open while this runs.
    ScHandle h(::OpenServiceW(manager.handle().sc.get(), name->c_str(), access));
    if (!h) return unexpected(last_system_error());
    return std::make_unique<DaemonService>(std::make_unique<DaemonService::Handle>(std::move(h)));
}

std::optional<ServiceConfigInfo> query_service_config(DaemonService& service) {
    // 8-byte elements keep the record's pointers aligned; () zero-fills.
    auto buffer =
        std::make_unique<std::uint64_t[]>(SERVICE_CONFIG_BUFFER_SIZE / sizeof(std::uint64_t));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
    DWORD needed = 0;
    // On failure, including a configuration larger than the buffer, the result is none and the
    // size the system reports as needed is ignored.
    if (!::QueryServiceConfigW(service.handle().sc.get(), config, SERVICE_CONFIG_BUFFER_SIZE,
                               &needed))
        return std::nullopt;
    // Only the start type and the error control are copied out, so nothing returned points into
    // the buffer that is freed on return.
    return ServiceConfigInfo{config->dwStartType, config->dwErrorControl};
}

std::optional<ServiceStatusInfo> query_service_status(DaemonService& service) {
    SERVICE_STATUS_PROCESS status;
    // Zero-filled first, so no field holds an indeterminate value when the record is read back.
    std::memset(&status, 0, sizeof status);
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.handle().sc.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&status), SERVICE_STATUS_BUFFER_SIZE,
                                &needed)) {
        return std::nullopt;
    }
    // The state and the process id are passed on exactly as the service manager reports them.
    return ServiceStatusInfo{status.dwCurrentState, status.dwProcessId};
}

}  // namespace kalmir::transport
