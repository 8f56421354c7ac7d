// The daemon's service on POSIX: the systemd unit, read over the system bus.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kalmir/transport/error.hpp"
#include "kalmir/transport/service.hpp"

namespace kalmir::transport {

namespace {

constexpr const char* SYSTEMD_DEST = "org.freedesktop.systemd1";
constexpr const char* SYSTEMD_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER_IFACE = "org.freedesktop.systemd1.Manager";
constexpr const char* UNIT_IFACE = "org.freedesktop.systemd1.Unit";
constexpr const char* SERVICE_IFACE = "org.freedesktop.systemd1.Service";

SystemError errno_error(int err) { return {err, os_error_text({err, std::system_category()})}; }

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

using Clock = std::chrono::steady_clock;

// One reply, or the error that stands for it; filled by the reply callback.
struct Pending {
    bool done = false;
    int result = 0;
    sd_bus_message* reply = nullptr;
    BusError error;
};

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error* /*ret_error*/) {
    auto* p = static_cast<Pending*>(userdata);
    p->done = true;
    if (sd_bus_message_is_method_error(m, nullptr) != 0) {
        p->result = sd_bus_error_copy(&p->error.e, sd_bus_message_get_error(m));
        if (p->result >= 0) p->result = -EIO;
    } else {
        p->reply = sd_bus_message_ref(m);
        p->result = 1;
    }
    return 0;
}

// A method call that gives up at deadline, the connection's set-up included: sd-bus's own
// blocking calls wait for the connection without a bound, and a service manager that does
// not answer would hold the caller for the bus's 25 s default.
int call_bounded(sd_bus* bus, Clock::time_point deadline, const char* path, const char* iface,
                 const char* member, sd_bus_error* error, sd_bus_message** reply, const char* types,
                 const char* a, const char* b) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, SYSTEMD_DEST, path, iface, member);
    if (r >= 0 && types != nullptr)
        r = b != nullptr ? sd_bus_message_append(m, types, a, b)
                         : sd_bus_message_append(m, types, a);
    auto left_usec = [&]() -> std::uint64_t {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<std::uint64_t>(left) : 0;
    };
    Pending pending;
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        const std::uint64_t timeout = left_usec();
        r = timeout == 0 ? -ETIMEDOUT
                         : sd_bus_call_async(bus, &slot, m, on_reply, &pending, timeout);
    }
    sd_bus_message_unref(m);
    while (r >= 0 && !pending.done) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0 || pending.done) break;
        if (r > 0) continue;
        const std::uint64_t timeout = left_usec();
        if (timeout == 0) {
            r = -ETIMEDOUT;
            break;
        }
        r = sd_bus_wait(bus, timeout);
    }
    sd_bus_slot_unref(slot);  // a call given up on gets no callback later
    if (r >= 0 && pending.done) r = pending.result;
    if (r < 0) {
        if (sd_bus_error_is_set(&pending.error.e) != 0) sd_bus_error_copy(error, &pending.error.e);
        sd_bus_message_unref(pending.reply);
        return r;
    }
    *reply = pending.reply;
    return r;
}

// Every query through one manager shares one deadline.
constexpr std::chrono::milliseconds SERVICE_QUERY_LIMIT{2000};

}  // namespace

struct ServiceManager::Handle {
    sd_bus* bus = nullptr;
    Clock::time_point deadline = Clock::now() + SERVICE_QUERY_LIMIT;
    // No flush: it would wait, without a bound, for a bus that does not answer.
    ~Handle() { sd_bus_close_unref(bus); }
};

struct DaemonService::Handle {
    sd_bus* bus = nullptr;  // a reference of its own, so the order of closing cannot matter
    std::string unit_path;
    Clock::time_point deadline;
    ~Handle() { sd_bus_unref(bus); }

    // A property of the unit read as type ('s' or 'u').
    bool property(const char* iface, const char* name, char type, void* out) const {
        BusError err;
        sd_bus_message* reply = nullptr;
        if (call_bounded(bus, deadline, unit_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         &err.e, &reply, "ss", iface, name) < 0)
            return false;
        const char contents[2] = {type, '\0'};
        int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, contents);
        if (r > 0) {
            if (type == 's') {
                const char* value = nullptr;
                r = sd_bus_message_read_basic(reply, 's', &value);
                if (r > 0) *static_cast<std::string*>(out) = value != nullptr ? value : "";
            } else {
                r = sd_bus_message_read_basic(reply, type, out);
            }
        }
        sd_bus_message_unref(reply);
        return r > 0;
    }

    std::optional<std::string> string_property(const char* iface, const char* name) const {
        std::string out;
        if (!property(iface, name, 's', &out)) return std::nullopt;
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

Expected<std::unique_ptr<DaemonService>, SystemError> open_daemon_service(
    ServiceManager& manager, std::uint32_t /*access*/) {
    // Reading a unit's properties needs no rights on the bus, so access is not mapped.
    sd_bus* bus = manager.handle().bus;
    const std::string unit(DAEMON_UNIT_NAME);
    const auto deadline = manager.handle().deadline;
    BusError err;
    sd_bus_message* reply = nullptr;
    const int r = call_bounded(bus, deadline, SYSTEMD_PATH, MANAGER_IFACE, "LoadUnit", &err.e,
                               &reply, "s", unit.c_str(), nullptr);
    if (r < 0) {
        if (sd_bus_error_has_name(&err.e, "org.freedesktop.systemd1.NoSuchUnit"))
            return unexpected(service_missing());
        return unexpected(errno_error(-r));
    }
    const char* path = nullptr;
    const int rr = sd_bus_message_read(reply, "o", &path);
    auto handle = std::make_unique<DaemonService::Handle>();
    if (rr >= 0 && path != nullptr) handle->unit_path = path;
    sd_bus_message_unref(reply);
    if (rr < 0) return unexpected(errno_error(-rr));
    handle->bus = sd_bus_ref(bus);
    handle->deadline = deadline;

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
    std::uint32_t pid = 0;
    if (!h.property(SERVICE_IFACE, "MainPID", 'u', &pid)) pid = 0;
    info.process_id = info.current_state == 1 ? 0 : pid;
    return info;
}

}  // namespace kalmir::transport
