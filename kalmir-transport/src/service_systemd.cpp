// The daemon's service on POSIX: the systemd unit, read over the system bus.
#include <systemd/sd-bus.h>

#include <cstdlib>

#include "kalmir/transport/error.hpp"
#include "kalmir/transport/service.hpp"

namespace kalmir::transport {

namespace {

constexpr const char* SYSTEMD_DEST = "org.freedesktop.systemd1";
constexpr const char* SYSTEMD_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER_IFACE = "org.freedesktop.systemd1.Manager";
constexpr const char* UNIT_IFACE = "org.freedesktop.systemd1.Unit";
constexpr const char* SERVICE_IFACE = "org.freedesktop.systemd1.Service";

SystemError errno_error(int err) {
    return {err, os_error_text({err, std::system_category()})};
}

SystemError service_missing() {
    return {ERROR_SERVICE_DOES_NOT_EXIST_CODE,
            "The specified service does not exist as an installed service. (os error 1060)"};
}

struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&e); }
};

}  // namespace

struct ServiceManager::Handle {
    sd_bus* bus = nullptr;
    ~Handle() { sd_bus_flush_close_unref(bus); }
};

struct DaemonService::Handle {
    sd_bus* bus = nullptr;  // a reference of its own, so the order of closing cannot matter
    std::string unit_path;
    ~Handle() { sd_bus_unref(bus); }

    std::optional<std::string> string_property(const char* iface, const char* name) const {
        BusError err;
        char* value = nullptr;
        if (sd_bus_get_property_string(bus, SYSTEMD_DEST, unit_path.c_str(), iface, name, &err.e, &value) < 0) {
            return std::nullopt;
        }
        std::string out(value != nullptr ? value : "");
        std::free(value);
        return out;
    }
};

ServiceManager::ServiceManager(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ServiceManager::~ServiceManager() = default;
DaemonService::DaemonService(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DaemonService::~DaemonService() = default;

Expected<std::unique_ptr<ServiceManager>, SystemError> open_service_manager() {
    auto handle = std::make_unique<ServiceManager::Handle>();
    // Honours DBUS_SYSTEM_BUS_ADDRESS; the connection itself is made by the first call.
    if (const int r = sd_bus_open_system(&handle->bus); r < 0) return unexpected(errno_error(-r));
    return std::make_unique<ServiceManager>(std::move(handle));
}

Expected<std::unique_ptr<DaemonService>, SystemError> open_daemon_service(ServiceManager& manager,
                                                                          std::uint32_t /*access*/) {
    // Reading a unit's properties needs no rights on the bus, so access is not mapped.
    sd_bus* bus = manager.handle().bus;
    const std::string unit(DAEMON_UNIT_NAME);
    BusError err;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, SYSTEMD_DEST, SYSTEMD_PATH, MANAGER_IFACE, "LoadUnit", &err.e, &reply,
                                     "s", unit.c_str());
    if (r < 0) {
        if (sd_bus_error_has_name(&err.e, "org.freedesktop.systemd1.NoSuchUnit")) return unexpected(service_missing());
        return unexpected(errno_error(-r));
    }
    const char* path = nullptr;
    const int rr = sd_bus_message_read(reply, "o", &path);
    auto handle = std::make_unique<DaemonService::Handle>();
    if (rr >= 0 && path != nullptr) handle->unit_path = path;
    sd_bus_message_unref(reply);
    if (rr < 0) return unexpected(errno_error(-rr));
    handle->bus = sd_bus_ref(bus);

    const auto load_state = handle->string_property(UNIT_IFACE, "LoadState");
    if (!load_state) return unexpected(errno_error(EIO));
    if (*load_state == "not-found") return unexpected(service_missing());
    return std::make_unique<DaemonService>(std::move(handle));
}

std::optional<ServiceConfigInfo> query_service_config(DaemonService& service) {
    const auto state = service.handle().string_property(UNIT_IFACE, "UnitFileState");
    if (!state || state->empty() || *state == "bad") return std::nullopt;
    ServiceConfigInfo info;
    info.error_control = 1;  // SERVICE_ERROR_NORMAL
    const std::string& s = *state;
    if (s == "enabled" || s == "enabled-runtime" || s == "alias" || s == "generated") {
        info.start_type = 2;  // started at boot: automatic
    } else if (s == "masked" || s == "masked-runtime") {
        info.start_type = 4;  // cannot be started at all
    } else {
        info.start_type = 3;  // disabled, static, linked, indirect, transient: on demand only
    }
    return info;
}

std::optional<ServiceStatusInfo> query_service_status(DaemonService& service) {
    auto& h = service.handle();
    const auto active = h.string_property(UNIT_IFACE, "ActiveState");
    if (!active) return std::nullopt;
    ServiceStatusInfo info;
    const std::string& a = *active;
    if (a == "active" || a == "reloading" || a == "refreshing") {
        info.current_state = 4;  // SERVICE_RUNNING
    } else if (a == "activating") {
        info.current_state = 2;  // SERVICE_START_PENDING
    } else if (a == "deactivating") {
        info.current_state = 3;  // SERVICE_STOP_PENDING
    } else {
        info.current_state = 1;  // inactive, failed, maintenance: SERVICE_STOPPED
    }
    BusError err;
    std::uint32_t pid = 0;
    if (sd_bus_get_property_trivial(h.bus, SYSTEMD_DEST, h.unit_path.c_str(), SERVICE_IFACE, "MainPID", &err.e, 'u',
                                    &pid) < 0) {
        pid = 0;
    }
    info.process_id = info.current_state == 1 ? 0 : pid;
    return info;
}

}  // namespace kalmir::transport
