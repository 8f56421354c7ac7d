/*
 * Imitates the part of systemd's manager the client uses, on whatever system bus sd-bus connects
 * to. LoadUnit and GetUnit resolve only the daemon's unit name to one fixed object path. At that
 * path, the Unit and Service interfaces expose string properties and MainPID, read from unit_.
 * start fills unit_ from the options, exports the three vtables, claims org.freedesktop.systemd1
 * and starts a thread that pumps the bus. stop sets stopping_, joins that thread and only then
 * closes the bus, and the destructor calls stop. unit_ is written before the thread starts and is
 * only read by the getters after that.
 */
#include "fake_systemd.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "kalmir/transport/service.hpp"

namespace kalmird_sim {

namespace {

constexpr const char* MANAGER_PATH = "/org/freedesktop/systemd1";
constexpr const char* UNIT_PATH = "/org/freedesktop/systemd1/unit/KalmirDaemon_2eservice";

// Serves both LoadUnit and GetUnit. A read failure is returned as a negative errno, and any name
// other than the daemon's unit gets a NoSuchUnit error reply.
int unit_path_for(sd_bus_message* m, void* /*userdata*/, sd_bus_error* error) {
    const char* name = nullptr;
    if (const int r = sd_bus_message_read(m, "s", &name); r < 0) return r;
    if (name == nullptr || kalmir::transport::DAEMON_UNIT_NAME != name) {
        return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.",
                                 name != nullptr ? name : "");
    }
    return sd_bus_reply_method_return(m, "o", UNIT_PATH);
}

using Unit = FakeSystemd::Unit;

// One getter serves all four string properties. Any name that matches none of the three compared
// falls back to sub_state, which is how SubState is answered.
int get_string(sd_bus* /*bus*/, const char* /*path*/, const char* /*iface*/, const char* property,
               sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    const auto& unit = *static_cast<const Unit*>(userdata);
    const std::string* value = &unit.sub_state;
    if (std::strcmp(property, "LoadState") == 0) value = &unit.load_state;
    if (std::strcmp(property, "UnitFileState") == 0) value = &unit.unit_file_state;
    if (std::strcmp(property, "ActiveState") == 0) value = &unit.active_state;
    return sd_bus_message_append(reply, "s", value->c_str());
}

int get_pid(sd_bus* /*bus*/, const char* /*path*/, const char* /*iface*/, const char* /*property*/,
            sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    // MainPID is sent as a D-Bus "u" from the same Unit that the string getters read.
    return sd_bus_message_append(reply, "u", static_cast<const Unit*>(userdata)->main_pid);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
// The methods carry SD_BUS_VTABLE_UNPRIVILEGED so that callers without privileges may call them.
const sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", unit_path_for, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnit", "s", "o", unit_path_for, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// The Unit and Service tables are exported on the same UNIT_PATH with the same userdata, so one
// object answers both interfaces.
const sd_bus_vtable unit_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LoadState", "s", get_string, 0, 0),
    SD_BUS_PROPERTY("UnitFileState", "s", get_string, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", get_string, 0, 0),
    SD_BUS_PROPERTY("SubState", "s", get_string, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable service_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MainPID", "u", get_pid, 0, 0),
    SD_BUS_VTABLE_END,
};
#pragma GCC diagnostic pop

// Any ActiveState not listed, including "reloading" and "inactive", gets the sub-state "dead".
std::string sub_state_for(const std::string& active) {
    if (active == "active") return "running";
    if (active == "activating") return "start";
    if (active == "deactivating") return "stop";
    if (active == "failed") return "failed";
    return "dead";
}

}  // namespace

std::string FakeSystemd::start(const Options& options, std::uint32_t main_pid) {
    unit_.load_state = options.load_state;
    unit_.unit_file_state = options.unit_file_state;
    unit_.active_state = options.active_state;
    unit_.sub_state = sub_state_for(options.active_state);
    // Only inactive and failed units have no process. An explicit options.main_pid overrides both
    // this rule and the caller's pid.
    const bool has_process = options.active_state != "inactive" && options.active_state != "failed";
    unit_.main_pid = options.main_pid.value_or(has_process ? main_pid : 0);

    sd_bus* bus = nullptr;
    // sd-bus returns negative errno values, so -r is passed to strerror. The partly set-up bus is
    // released on every early return, and bus_ stays null.
    auto failed = [&](const char* step, int r) {
        sd_bus_flush_close_unref(bus);
        return std::string(step) + ": " + std::strerror(-r);
    };
    // Follows DBUS_SYSTEM_BUS_ADDRESS when it is set, which is how tests point it at a private
    // bus.
    if (const int r = sd_bus_open_system(&bus); r < 0) return failed("opening the system bus", r);
    // The manager vtable gets no userdata, and the unit and service vtables get unit_.
    void* unit = &unit_;
    if (const int r =
            sd_bus_add_object_vtable(bus, nullptr, MANAGER_PATH, "org.freedesktop.systemd1.Manager",
                                     manager_vtable, nullptr);
        r < 0) {
        return failed("exporting the manager", r);
    }
    if (const int r = sd_bus_add_object_vtable(bus, nullptr, UNIT_PATH,
                                               "org.freedesktop.systemd1.Unit", unit_vtable, unit);
        r < 0) {
        return failed("exporting the unit", r);
    }
    if (const int r = sd_bus_add_object_vtable(
            bus, nullptr, UNIT_PATH, "org.freedesktop.systemd1.Service", service_vtable, unit);
        r < 0) {
        return failed("exporting the service", r);
    }
    // The name is requested last, so a client that finds an owner already finds every object
    // exported.
    if (const int r = sd_bus_request_name(bus, "org.freedesktop.systemd1", 0); r < 0) {
        return failed("owning org.freedesktop.systemd1", r);
    }
    bus_ = bus;
    // The thread captures the bus pointer itself and never touches bus_.
    thread_ = std::thread([this, bus] {
        while (!stopping_) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            // A positive result means a message was handled, so the loop processes again at once.
            // Only when nothing is pending does it wait up to 100 ms, which bounds how long stop()
            // waits for stopping_ to be seen. An error ends the thread.
            if (r > 0) continue;
            sd_bus_wait(bus, 100'000);  // µs; short so stop() is prompt
        }
    });
    return {};
}

void FakeSystemd::stop() {
    stopping_ = true;
    // The thread is joined before the bus is closed, so the loop never uses a released connection.
    // On a second call, from the destructor after an explicit stop, nothing is left to join and
    // bus_ is already null.
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
    bus_ = nullptr;
}

FakeSystemd::~FakeSystemd() { stop(); }

}  // namespace kalmird_sim
