// The Win32 transport against kalmird-sim running as the Windows service "KalmirDaemon":
// the pipe's peer check, the system errors of a missing or busy pipe, every request type,
// and the service-state queries over the real service manager.
//
// The service must be registered (automatic start) and running when this starts; the test
// reconfigures, stops and even deletes it on the way and leaves it as it found it.
// scripts/wine-tests.sh does the registration under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/platform.hpp"
#include "kalmir/transport/service.hpp"
#ifdef KALMIR_WINE_HAVE_VPN
#include "vpn_commands.hpp"
#endif

namespace tr = kalmir::transport;
using namespace std::chrono_literals;

namespace {

constexpr DWORD ALL_SERVICE_RIGHTS = 0xF01FF;  // SERVICE_ALL_ACCESS
constexpr const wchar_t* SERVICE_NAME = L"KalmirDaemon";
constexpr const wchar_t* OTHER_PIPE = L"\\\\.\\pipe\\kalmird_elsewhere";

// Converts byte by byte, which keeps ASCII pipe names as they are.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs coroutines to their end, one at a time; a client lives on the context it was made on.
class Io {
public:
    // restart is needed because a context that ran out of work stays stopped. run returns once the
    // coroutine is done, and get rethrows anything the coroutine threw.
    template <typename T>
    T run(asio::awaitable<T> task) {
        io_.restart();
        auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
        io_.run();
        return future.get();
    }

private:
    // One context for the whole fixture, so a client made in one call can be used in the next.
    asio::io_context io_;
};

// What the test changes about the service, through the real service manager.
class Scm {
public:
    // Both handles stay null when opening fails; usable then reports false and SetUp stops the
    // test.
    Scm() {
        manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager_ != nullptr) open();
    }
    ~Scm() {
        if (service_ != nullptr) ::CloseServiceHandle(service_);
        if (manager_ != nullptr) ::CloseServiceHandle(manager_);
    }
    Scm(const Scm&) = delete;
    Scm& operator=(const Scm&) = delete;

    [[nodiscard]] bool usable() const { return service_ != nullptr; }

    std::wstring binary_path() {
        // 1024 eight-byte elements give the 8192 bytes passed below, with an alignment the
        // structure can use; a larger configuration fails the query and yields an empty path.
        std::vector<std::uint64_t> buffer(1024);
        DWORD needed = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (!::QueryServiceConfigW(service_, config, 8192, &needed)) return {};
        return config->lpBinaryPathName;
    }

    DWORD state() {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
            // 0 is not a service state, so a failed query never satisfies wait_for.
            return 0;
        }
        return status.dwCurrentState;
    }

    // What the last start, stop or removal that failed waited for, and why it gave up.
    [[nodiscard]] const std::string& problem() const { return problem_; }

    // Polls every 50 ms for 30 seconds and records the last state seen for the failure text.
    bool wait_for(DWORD wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        DWORD last = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            last = state();
            if (last == wanted) return true;
            std::this_thread::sleep_for(50ms);
        }
        problem_ = "waited 30 s for KalmirDaemon to reach state " + std::to_string(wanted) +
                   ", it was last in state " + std::to_string(last);
        return false;
    }

    // A start that races another one counts as success; the wait then confirms the service runs.
    bool start() {
        if (state() == SERVICE_RUNNING) return true;
        if (!::StartServiceW(service_, 0, nullptr) &&
            ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
            problem_ =
                "StartServiceW(KalmirDaemon) failed: error " + std::to_string(::GetLastError());
            return false;
        }
        return wait_for(SERVICE_RUNNING);
    }

    bool stop() {
        if (state() == SERVICE_STOPPED) return true;
        SERVICE_STATUS status{};
        const bool sent = ::ControlService(service_, SERVICE_CONTROL_STOP, &status) != FALSE;
        // The error is taken right away, because the polling in wait_for calls other Win32
        // functions that overwrite the last error. The wait happens even when the control failed,
        // since the service may already be stopping.
        const DWORD error = sent ? 0 : ::GetLastError();
        if (wait_for(SERVICE_STOPPED)) return true;
        // problem_ already holds the timeout text from wait_for; this appends why the stop request
        // itself failed.
        if (!sent) problem_ += " (ControlService STOP failed: error " + std::to_string(error) + ")";
        return false;
    }

    // SERVICE_NO_CHANGE keeps the service type and error control, and an empty path passes null,
    // which keeps the current command line.
    bool configure(DWORD start_type, const std::wstring& binary_path = {}) {
        return ::ChangeServiceConfigW(service_, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                                      binary_path.empty() ? nullptr : binary_path.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr) != FALSE;
    }

    // Returns false where the manager refuses this setting; the test that uses it then skips.
    bool set_delayed_auto_start(bool delayed) {
        SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
        return ::ChangeServiceConfig2W(service_, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info) !=
               FALSE;
    }

    // Deletion is only marked while anything still holds the service; it is gone once the
    // manager reports it missing.
    bool remove() {
        // A running service is stopped first. DeleteService only marks the service, and this
        // object's handle is closed so the deletion can complete.
        if (!stop()) return false;
        if (!::DeleteService(service_)) {
            problem_ =
                "DeleteService(KalmirDaemon) failed: error " + std::to_string(::GetLastError());
            return false;
        }
        ::CloseServiceHandle(service_);
        service_ = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls every 50 ms for 30 seconds until opening fails with does-not-exist; a handle
            // opened in the meantime is closed at once so it does not hold the service.
            SC_HANDLE h = ::OpenServiceW(manager_, SERVICE_NAME, tr::SERVICE_QUERY_STATUS);
            if (h == nullptr && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
            if (h != nullptr) ::CloseServiceHandle(h);
            std::this_thread::sleep_for(50ms);
        }
        problem_ = "waited 30 s for the deleted KalmirDaemon to be gone";
        return false;
    }

    bool create(const std::wstring& binary_path) {
        // Registers the service again with automatic start in its own process, as the fixture
        // expects, and makes the object usable again.
        service_ =
            ::CreateServiceW(manager_, SERVICE_NAME, SERVICE_NAME, ALL_SERVICE_RIGHTS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        return service_ != nullptr;
    }

private:
    void open() { service_ = ::OpenServiceW(manager_, SERVICE_NAME, ALL_SERVICE_RIGHTS); }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    std::string problem_;
};

// Every test starts from the service as the script registered it: automatic start, its
// own command line, running; and puts it back that way.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An assertion here ends the test before its body runs.
        ASSERT_TRUE(scm_.usable())
            << "the service KalmirDaemon is not registered (scripts/wine-tests.sh)";
        // Saved so TearDown can restore the command line or register the service again.
        original_path_ = scm_.binary_path();
        ASSERT_FALSE(original_path_.empty());
        ASSERT_TRUE(scm_.start()) << "KalmirDaemon does not come up: " << scm_.problem();
    }
    void TearDown() override {
        // After a test that removed the service, it is registered again with the saved command
        // line.
        if (!scm_.usable()) {
            ASSERT_TRUE(scm_.create(original_path_)) << "could not register KalmirDaemon again";
        }
        // A changed command line takes effect only at the next start, so the service is stopped,
        // given its old line and started further down.
        if (scm_.binary_path() != original_path_) {
            EXPECT_TRUE(scm_.stop()) << scm_.problem();
            EXPECT_TRUE(scm_.configure(SERVICE_AUTO_START, original_path_));
        }
        // Always resets the start type, which some tests change without touching the path.
        EXPECT_TRUE(scm_.configure(SERVICE_AUTO_START));
        EXPECT_TRUE(scm_.start()) << scm_.problem();
    }

    // Restarts the service so that it serves another pipe name than the daemon's.
    void serve_elsewhere() {
        // Order matters: the new arguments are read only when the process starts.
        ASSERT_TRUE(scm_.stop()) << scm_.problem();
        ASSERT_TRUE(scm_.configure(SERVICE_NO_CHANGE, original_path_ + L" --pipe " + OTHER_PIPE));
        ASSERT_TRUE(scm_.start()) << scm_.problem();
    }

    // The sim needs a moment after a client leaves before its one instance takes the next
    // (DisconnectNamedPipe, then ConnectNamedPipe): meanwhile the pipe is busy.
    kalmir::Expected<tr::PipeClient, tr::TransportError> open_client(
        const std::string& path = tr::daemon_endpoint()) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Retries every 20 ms for up to 10 seconds, and only while the pipe is busy; success and
        // every other error return at once.
        for (;;) {
            auto client = open_client_once(path);
            if (client || client.error().text().find("(os error 231)") == std::string::npos ||
                std::chrono::steady_clock::now() > deadline) {
                return client;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    kalmir::Expected<tr::PipeClient, tr::TransportError> open_client_once(const std::string& path) {
        return io_.run(tr::PipeClient::connect(path));
    }
    kalmir::Expected<tr::Response, tr::TransportError> ask_daemon(tr::PipeClient& client,
                                                                  tr::Request request) {
        return io_.run(client.request(tr::Message{std::move(request)}));
    }

    Io io_;
    Scm scm_;
    std::wstring original_path_;
};

// The service's current facts as the transport reads them.
struct Facts {
    std::optional<tr::ServiceConfigInfo> config;
    std::optional<tr::ServiceStatusInfo> status;
    int open_error = 0;
};

// Uses the transport's own functions. open_error keeps the code of the first step that failed, and
// both facts then stay empty.
Facts read_facts() {
    Facts facts;
    auto manager = tr::open_service_manager();
    if (!manager) {
        facts.open_error = manager.error().code;
        return facts;
    }
    auto service =
        tr::open_daemon_service(**manager, tr::SERVICE_QUERY_CONFIG | tr::SERVICE_QUERY_STATUS);
    if (!service) {
        facts.open_error = service.error().code;
        return facts;
    }
    facts.config = tr::query_service_config(**service);
    facts.status = tr::query_service_status(**service);
    return facts;
}

// Without the vpn library, GTEST_SKIP marks the test skipped and returns from this helper only, so
// the caller's remaining steps still run.
void expect_installed_and_running(bool installed, bool running) {
#ifdef KALMIR_WINE_HAVE_VPN
    EXPECT_EQ(kalmir::vpn::vpn_is_service_installed(), installed);
    EXPECT_EQ(kalmir::vpn::vpn_is_service_running(), running);
#else
    (void)installed;
    (void)running;
    GTEST_SKIP() << "kalmir_vpn is not part of this build";
#endif
}

// The data of a success reply when it is of kind T.
template <typename T>
std::optional<T> data_of(const tr::Response& response) {
    // Gives none for an error reply, for a success without data, or for data of another kind.
    const auto* success = std::get_if<tr::response::Success>(&response.value);
    if (success == nullptr || !success->data) return std::nullopt;
    if (const auto* data = std::get_if<T>(&success->data->value)) return *data;
    return std::nullopt;
}

// For example, 231 gives " (os error 231)".
std::string os_error_suffix(int code) { return " (os error " + std::to_string(code) + ")"; }

// The error must be an I/O error whose text is the system message for the code plus the suffix, on
// a single line, and whose to_string adds the "I/O error: " prefix.
void expect_os_error(const tr::TransportError& error, int code) {
    EXPECT_EQ(error.kind(), tr::TransportError::Kind::Io);
    const std::string& text = error.text();
    const std::string suffix = os_error_suffix(code);
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    // System messages can end in a line break; the text must contain none.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // The same message as the standard library gives for the code.
    EXPECT_EQ(text, std::error_code(code, std::system_category()).message() + suffix);
    EXPECT_EQ(error.to_string(), "I/O error: " + text);
}

// --- service-state queries ---------------------------------------------------------------

TEST_F(ServiceTest, StartTypeDecidesWhetherTheServiceCountsAsInstalled) {
    auto facts = read_facts();
    // The script registers the service with automatic start, so it begins installed and running.
    ASSERT_TRUE(facts.config && facts.status) << "open error " << facts.open_error;
    EXPECT_EQ(facts.config->start_type, 2U);
    EXPECT_EQ(facts.config->error_control, 1U);
    expect_installed_and_running(true, true);

    struct Case {
        DWORD start_type;
        bool installed;
    };
    // Automatic start comes last, so the loop leaves the start type as it found it.
    for (const Case c : {Case{SERVICE_DEMAND_START, false}, Case{SERVICE_DISABLED, false},
                         Case{SERVICE_AUTO_START, true}}) {
        SCOPED_TRACE(c.start_type);
        ASSERT_TRUE(scm_.configure(c.start_type));
        facts = read_facts();
        ASSERT_TRUE(facts.config);
        EXPECT_EQ(facts.config->start_type, c.start_type);
        // The start type says nothing about whether it runs now.
        expect_installed_and_running(c.installed, true);
    }
}

TEST_F(ServiceTest, DelayedAutomaticStartStillCountsAsInstalled) {
    if (!scm_.set_delayed_auto_start(true)) {
        GTEST_SKIP()
            << "ChangeServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO) fails here: error "
            << ::GetLastError();
    }
    const auto facts = read_facts();
    ASSERT_TRUE(facts.config);
    EXPECT_EQ(facts.config->start_type, 2U);
    expect_installed_and_running(true, true);
    // Turned off again here, because TearDown resets only the start type.
    EXPECT_TRUE(scm_.set_delayed_auto_start(false));
}

TEST_F(ServiceTest, RunningOnlyWhileTheServiceRuns) {
    auto facts = read_facts();
    ASSERT_TRUE(facts.status);
    EXPECT_EQ(facts.status->current_state, 4U);
    EXPECT_NE(facts.status->process_id, 0U);

    // After a stop the transport must see the stopped state with no process id, while the service
    // still counts as installed.
    ASSERT_TRUE(scm_.stop()) << scm_.problem();
    facts = read_facts();
    ASSERT_TRUE(facts.status);
    EXPECT_EQ(facts.status->current_state, 1U);
    EXPECT_EQ(facts.status->process_id, 0U);
    expect_installed_and_running(true, false);
}

TEST_F(ServiceTest, NoSuchServiceAnswersFalseToBoth) {
    // The service is deleted here; TearDown registers it again.
    ASSERT_TRUE(scm_.remove()) << scm_.problem();
    auto manager = tr::open_service_manager();
    ASSERT_TRUE(manager) << manager.error().message;
    auto service = tr::open_daemon_service(**manager, tr::SERVICE_QUERY_STATUS);
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().code, 1060);
    EXPECT_EQ(service.error().message.substr(service.error().message.size() -
                                             os_error_suffix(1060).size()),
              os_error_suffix(1060));
    expect_installed_and_running(false, false);
}

// --- the pipe ----------------------------------------------------------------------------

TEST_F(ServiceTest, ConnectsToTheServiceAndExchangesEveryRequestType) {
    auto client = open_client();
    ASSERT_TRUE(client) << client.error().to_string();

    // On a transport failure the test records it and continues with an error reply, so later
    // checks fail instead of reading an empty result.
    auto ask = [&](tr::Request request) -> tr::Response {
        auto reply = ask_daemon(*client, std::move(request));
        EXPECT_TRUE(reply) << reply.error().to_string();
        return reply ? std::move(*reply) : tr::Response{tr::response::Error{"transport failed"}};
    };
    auto is_success = [](const tr::Response& r) {
        return std::holds_alternative<tr::response::Success>(r.value);
    };

    const auto status =
        data_of<tr::response_data::Status>(ask(tr::Request{tr::request::GetStatus{}}));
    EXPECT_TRUE(status);

    const auto pair =
        data_of<tr::response_data::Keypair>(ask(tr::Request{tr::request::GenerateKeypair{}}));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->private_key.size(), 44U);
    EXPECT_EQ(pair->public_key.size(), 44U);

    // A configuration built from the generated key pair, which the sim is expected to accept.
    tr::VpnConfig config;
    config.private_key = pair->private_key;
    config.public_key = pair->public_key;
    config.endpoint.ip.octets = {192, 0, 2, 1};
    config.endpoint.port = 51820;
    config.addresses = {"10.64.0.2/32"};
    config.allowed_ips = {"0.0.0.0/0"};
    config.mtu = 1420;
    config.keepalive = 25;
    EXPECT_TRUE(is_success(ask(tr::Request{tr::request::SetConfig{config}})));
    EXPECT_TRUE(is_success(ask(tr::Request{tr::request::Connect{}})));

    const auto connected =
        data_of<tr::response_data::Status>(ask(tr::Request{tr::request::GetStatus{}}));
    ASSERT_TRUE(connected);
    // Any state other than Disconnected passes.
    EXPECT_NE(connected->status.state.kind, tr::ConnectionState::Kind::Disconnected);

    // Asks for at most 3 entries; the sim must return at least one and no more than that.
    const auto logs = data_of<tr::response_data::Logs>(ask(tr::Request{tr::request::GetLogs{3}}));
    ASSERT_TRUE(logs);
    EXPECT_GE(logs->entries.size(), 1U);
    EXPECT_LE(logs->entries.size(), 3U);

    EXPECT_TRUE(is_success(ask(tr::Request{tr::request::Disconnect{}})));

    // A bad configuration comes back as the daemon's own error reply, not a transport error.
    config.mtu = 1;
    const auto refused = ask(tr::Request{tr::request::SetConfig{config}});
    EXPECT_TRUE(std::holds_alternative<tr::response::Error>(refused.value));
}

TEST_F(ServiceTest, PathsWithoutThePrefixOpenTheNameWithoutSeparators) {
    struct Case {
        const char* path;
        int os_error;  // 0: opens the daemon's pipe
    };
    // Without the pipe prefix, backslashes and slashes are dropped from the name, so the third
    // case also opens the daemon's pipe; error 2 is the missing-pipe error.
    const Case cases[] = {
        {"kalmird_daemon_sock", 0},
        {"/kalmird_daemon_sock", 0},
        {"\\kalmird_\\daemon/_sock", 0},
        // A prefix in other letter case is not the prefix: \\.\pipe\.PIPEkalmird_daemon_sock.
        {"\\\\.\\PIPE\\kalmird_daemon_sock", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto client = open_client(c.path);
        if (c.os_error == 0) {
            EXPECT_TRUE(client) << client.error().to_string();
        } else {
            ASSERT_FALSE(client);
            expect_os_error(client.error(), c.os_error);
        }
    }
}

// Nothing is opened for a path the wide Win32 calls cannot take as it stands.
TEST_F(ServiceTest, PathThatIsNotUnicodeTextIsAnInvalidPath) {
    for (const std::string& path :
         {std::string("kalmird_\xff_sock"), std::string("kalmird_daemon_sock\0x", 21)}) {
        auto client = open_client(path);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().to_string(), "I/O error: Invalid path");
    }
}

TEST_F(ServiceTest, StoppedServiceFailsAtOnceWithError2) {
    ASSERT_TRUE(scm_.stop()) << scm_.problem();
    const auto started = std::chrono::steady_clock::now();
    auto client = open_client();
    ASSERT_FALSE(client);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // no waiting for the pipe
    expect_os_error(client.error(), 2);
}

TEST_F(ServiceTest, BusyInstanceFailsAtOnceWithError231) {
    {
        auto first = open_client();
        ASSERT_TRUE(first) << first.error().to_string();
        // Uses open_client_once, because open_client would keep retrying on this very error for 10
        // seconds.
        auto second = open_client_once(tr::daemon_endpoint());
        ASSERT_FALSE(second);
        expect_os_error(second.error(), 231);
    }
    // Once the first client goes, the one instance serves the next.
    auto again = open_client();
    EXPECT_TRUE(again) << again.error().to_string();
}

// A pipe of the daemon's name served by this test process, which is not the service's.
class ForeignPipe {
public:
    ForeignPipe() {
        // One instance, opened overlapped so the connect below does not block the test thread.
        handle_ = ::CreateNamedPipeW(
            widen(tr::compose_pipe_name()).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 8192, 8192, 0, nullptr);
        event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            overlapped_.hEvent = event_;
            // A pending connect signals the manual-reset event when a client arrives. A client
            // that connected before this call causes ERROR_PIPE_CONNECTED and no signal, so the
            // event is set by hand.
            if (!::ConnectNamedPipe(handle_, &overlapped_)) {
                const DWORD e = ::GetLastError();
                if (e == ERROR_PIPE_CONNECTED) ::SetEvent(event_);
            }
        }
    }
    ~ForeignPipe() {
        // Pending overlapped operations are cancelled before the handle and the event they use are
        // closed.
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CancelIo(handle_);
            ::CloseHandle(handle_);
        }
        ::CloseHandle(event_);
    }
    ForeignPipe(const ForeignPipe&) = delete;
    ForeignPipe& operator=(const ForeignPipe&) = delete;

    [[nodiscard]] bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Waits for the client and then for its first bytes or its end; the bytes it sent.
    std::optional<DWORD> bytes_received_before_close() {
        if (::WaitForSingleObject(event_, 10000) != WAIT_OBJECT_0)
            return std::nullopt;  // nobody came
        ::ResetEvent(event_);
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        char byte = 0;
        DWORD n = 0;
        if (::ReadFile(handle_, &byte, 1, &n, &overlapped_)) return n;
        // A broken pipe means the client closed without writing, which is reported as 0 bytes.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        if (::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
        if (::WaitForSingleObject(event_, 10000) != WAIT_OBJECT_0)
            return std::nullopt;  // still open, silent
        if (::GetOverlappedResult(handle_, &overlapped_, &n, FALSE)) return n;
        return ::GetLastError() == ERROR_BROKEN_PIPE ? std::optional<DWORD>(0) : std::nullopt;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
};

TEST_F(ServiceTest, PipeOfAnotherProcessIsRefusedBeforeAnythingIsWritten) {
    // The service moves to another pipe name so that this process can create a pipe with the
    // daemon's name.
    serve_elsewhere();
    struct Case {
        const char* what;
        bool service_running;
    };
    for (const Case c :
         {Case{"service running, serving another pipe", true}, Case{"service stopped", false}}) {
        SCOPED_TRACE(c.what);
        if (!c.service_running) {
            ASSERT_TRUE(scm_.stop()) << scm_.problem();
        }
        // Created per case and destroyed at the end of it, so the second case can take the name
        // again.
        ForeignPipe foreign;
        ASSERT_TRUE(foreign.ok()) << ::GetLastError();
        auto client = open_client();
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().to_string(),
                  "I/O error: pipe server is not the daemon service process");
        const auto received = foreign.bytes_received_before_close();
        // Zero bytes read before the close shows the client refused before sending any request.
        ASSERT_TRUE(received) << "the refused client neither closed the pipe nor wrote";
        EXPECT_EQ(*received, 0U);
    }
}

// kalmird-sim itself, run from the console on the daemon's pipe name, is not the service.
TEST_F(ServiceTest, ConsoleSimOnTheDaemonsNameIsRefused) {
    serve_elsewhere();
    // The service command line, cut before " --service", runs the same program from the console.
    const auto at = original_path_.rfind(L" --service");
    ASSERT_NE(at, std::wstring::npos) << "unexpected service command line";
    std::wstring command = original_path_.substr(0, at);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process))
        << ::GetLastError();
    // Until the console sim has made its pipe, the name is missing (error 2).
    std::optional<tr::TransportError> last;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Retries every 50 ms for up to 20 seconds while the pipe is missing. Any other outcome ends
    // the loop, and a successful connect fails the test at once.
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = open_client();
        ASSERT_FALSE(client) << "a console kalmird-sim passed the peer check";
        last = client.error();
        if (last->text().find("(os error 2)") == std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    ::TerminateProcess(process.hProcess, 0);
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // last stays empty only if the deadline passed before a first attempt.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->to_string(), "I/O error: pipe server is not the daemon service process");
}

TEST_F(ServiceTest, TheServiceOnAnotherPipeIsReachedThere) {
    serve_elsewhere();
    // The full pipe name reaches the service on its other pipe, where the peer check passes.
    auto client = open_client("\\\\.\\pipe\\kalmird_elsewhere");
    ASSERT_TRUE(client) << client.error().to_string();
    auto reply = ask_daemon(*client, tr::Request{tr::request::GetStatus{}});
    EXPECT_TRUE(reply) << reply.error().to_string();
}

TEST_F(ServiceTest, DaemonClosingBeforeTheReplyIsConnectionLost) {
    ASSERT_TRUE(scm_.stop()) << scm_.problem();
    // The extra flag makes the daemon close before replying, which the client must report as a
    // lost connection.
    ASSERT_TRUE(scm_.configure(SERVICE_NO_CHANGE, original_path_ + L" --close-after-request"));
    ASSERT_TRUE(scm_.start()) << scm_.problem();
    auto client = open_client();
    ASSERT_TRUE(client) << client.error().to_string();
    auto reply = ask_daemon(*client, tr::Request{tr::request::GetStatus{}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "Connection lost");
}

}  // namespace
