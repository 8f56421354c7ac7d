// The daemon's service through systemd's interface, over a real (private) system bus.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kalmir/transport/service.hpp"
#include "sim_harness.hpp"

namespace kalmir::transport {
namespace {

using kalmir::testing::SimHarness;

// Opening fails as a non-fatal expectation that carries the error message, and null is returned so
// the caller's ASSERT_TRUE ends the test. Both query rights are requested so one handle serves
// both the config query and the status query.
std::unique_ptr<DaemonService> open_or_fail(ServiceManager& manager) {
    auto service = open_daemon_service(manager, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    // error() is read only when the open failed.
    EXPECT_TRUE(service) << (service ? "" : service.error().message);
    return service ? std::move(*service) : nullptr;
}

TEST(ServiceAccess, StartTypeFromTheUnitFileState) {
    // Each unit-file state maps to the start type expected back: enabled, enabled-runtime and
    // alias give 2; disabled, static and indirect give 3; masked and masked-runtime give 4.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"enabled", 2}, {"enabled-runtime", 2}, {"alias", 2},  {"disabled", 3},
        {"static", 3},  {"indirect", 3},        {"masked", 4}, {"masked-runtime", 4},
    };
    SimHarness sim({}, false);
    for (const auto& [state, start_type] : cases) {
        SCOPED_TRACE(state);
        // The same harness is started again for each case with only that case's state, and a new
        // manager and service handle are opened against it.
        sim.start({"--unit-file-state", state});
        auto manager = open_service_manager();
        ASSERT_TRUE(manager);
        auto service = open_or_fail(**manager);
        ASSERT_TRUE(service);
        auto config = query_service_config(*service);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->start_type, start_type);
        // error_control is expected to be 1 whatever the unit-file state.
        EXPECT_EQ(config->error_control, 1U);
    }
}

TEST(ServiceAccess, StateAndProcessFromTheActiveState) {
    // Each ActiveState maps to a current_state (active and reloading 4, activating 2, deactivating
    // 3, inactive and failed 1) and to whether the unit reports a process.
    const struct {
        const char* active;
        std::uint32_t state;
        bool has_process;
    } cases[] = {
        {"active", 4, true},       {"reloading", 4, true}, {"activating", 2, true},
        {"deactivating", 3, true}, {"inactive", 1, false}, {"failed", 1, false},
    };
    SimHarness sim({}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        sim.start({"--active-state", c.active});
        auto manager = open_service_manager();
        ASSERT_TRUE(manager);
        auto service = open_or_fail(**manager);
        ASSERT_TRUE(service);
        auto status = query_service_status(*service);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->current_state, c.state);
        // FakeSystemd::start gives the unit the sim's own pid as MainPID, except for inactive and
        // failed, where MainPID is 0.
        EXPECT_EQ(status->process_id,
                  c.has_process ? static_cast<std::uint32_t>(sim.sim_pid()) : 0U);
    }
}

// There are three failures, in order: a unit systemd reports as not-found, a bus where nobody owns
// systemd's name, and a bus address whose socket does not exist.
TEST(ServiceAccess, MissingServiceAndUnreachableBus) {
    SimHarness sim({"--load-state", "not-found"});
    {
        auto manager = open_service_manager();
        ASSERT_TRUE(manager);
        auto service = open_daemon_service(**manager, SERVICE_QUERY_STATUS);
        ASSERT_FALSE(service);
        // The not-found case has an exact code and an exact text.
        EXPECT_EQ(service.error().code, 1060);
        EXPECT_EQ(service.error().message,
                  "The specified service does not exist as an installed service. (os error 1060)");
    }

    sim.stop();  // nobody owns systemd's name now
    {
        auto manager = open_service_manager();
        ASSERT_TRUE(manager);
        auto service = open_daemon_service(**manager, SERVICE_QUERY_STATUS);
        ASSERT_FALSE(service);
        // With no owner, only a nonzero code and the "(os error " suffix are required, not a
        // particular code.
        EXPECT_NE(service.error().code, 0);
        EXPECT_NE(service.error().message.find("(os error "), std::string::npos);
    }

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + sim.dir() + "/no-bus").c_str(), 1);
    auto manager = open_service_manager();
    // The result counts as unreachable if either the manager or the service fails to open. It is
    // computed before the address is restored, so later tests see the sim's bus again.
    const bool reachable = manager && open_daemon_service(**manager, SERVICE_QUERY_STATUS);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", sim.bus_address().c_str(), 1);
    EXPECT_FALSE(reachable);
}

// A stop signal takes effect on each thread a moment later: wait until every one is stopped.
void wait_until_stopped(pid_t pid) {
    // The whole wait is bounded at 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each thread of the process has its own directory under /proc/PID/task.
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (const auto& t : std::filesystem::directory_iterator(tasks)) {
            std::ifstream in(t.path() / "stat");
            std::string line;
            std::getline(in, line);
            // The command name in parentheses may itself contain ')', so the last one is searched.
            // The state letter sits two characters past it. For example, in "123 (sim) T 1 ..."
            // the ')' is at 8 and line[10] is 'T'.
            const auto paren = line.rfind(')');
            // A short or empty line, for example from a thread that exited before its stat was
            // read, counts as not stopped, so the next round looks again.
            if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'T')
                all = false;
        }
        if (all) return;
        // Polls every 10 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Adds a failure without ending the test, so the caller still goes on to query.
    ADD_FAILURE() << "process " << pid << " did not stop";
}

// A service manager that does not answer: a bus that accepts and never speaks, and a bus
// whose systemd is stopped. Each query gives up within its bound and reads as unreachable.
TEST(ServiceAccess, ServiceManagerThatDoesNotAnswerIsGivenUpOnInTime) {
    SimHarness sim;
    const std::string silent_path = sim.dir() + "/silent-bus";
    // The socket is bound and listening but never accepted. A client's connect still completes
    // into the backlog of 8 and then waits for a bus greeting that never comes.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf truncates the path to fit sun_path.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent_path.c_str());
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 8), 0);

    // Each case's before hook makes the manager silent, and its after hook restores an answering
    // bus before anything is checked, so a failed expectation cannot leave later cases silent.
    const struct {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
    } cases[] = {
        {"silent bus",
         [&] { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + silent_path).c_str(), 1); },
         [&] { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", sim.bus_address().c_str(), 1); }},
        {"stopped systemd",
         [&] {
             // SIGSTOP freezes the sim process, including its bus thread, while it still owns
             // systemd's name on the bus.
             sim.signal(SIGSTOP);
             // The query only tests the stall once every thread of the sim is actually stopped.
             wait_until_stopped(sim.sim_pid());
         },
         [&] { sim.signal(SIGCONT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // The measured time covers opening the manager, opening the service and tearing both down.
        const auto t0 = std::chrono::steady_clock::now();
        bool reachable = false;
        {
            auto manager = open_service_manager();
            // The inner scope destroys the manager before the time is taken, so its teardown
            // counts against the bound.
            reachable = manager && open_daemon_service(**manager, SERVICE_QUERY_STATUS);
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        // The hook runs before the expectations, so a failing case still resumes the sim or
        // restores the address.
        c.after();
        EXPECT_FALSE(reachable);
        // The 4 second bound applies to each case separately.
        EXPECT_LT(took, std::chrono::seconds(4));
    }
    ::close(silent);

    // Answering again, it is read as before.
    auto manager = open_service_manager();
    ASSERT_TRUE(manager);
    auto service = open_or_fail(**manager);
    ASSERT_TRUE(service);
    // After SIGCONT and the restored address, a status query succeeds again on a new manager.
    EXPECT_TRUE(query_service_status(*service));
}

}  // namespace
}  // namespace kalmir::transport
