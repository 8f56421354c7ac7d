// kalmird-sim on Windows: serves the daemon protocol on a named pipe, one client at a time,
// from the console or as the Windows service the client checks the pipe's server against.
//
//   kalmird-sim [--pipe NAME] [fault options]    console run until Ctrl+C
//   kalmird-sim --service [--pipe NAME] [...]    started by the service manager, e.g. after
//     sc create KalmirDaemon binPath= "C:\...\kalmird-sim.exe --service" start= auto

// windows.h first: the other system headers rely on its types.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/windows/stream_handle.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "kalmir/transport/platform.hpp"
#include "kalmir/transport/service.hpp"
#include "options.hpp"
#include "session.hpp"
#include "sim_daemon.hpp"

using namespace kalmird_sim;

namespace {

constexpr DWORD PIPE_BUFFER_SIZE = 8192;
// Read and write for signed-in users, full control for the system and administrators: a
// pipe left at the default DACL would be read-only for the user-side client.
constexpr const wchar_t* PIPE_SDDL = L"D:(A;;GRGW;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)";

std::string utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring utf16(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

std::vector<std::string> command_line_args() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(utf8(argv[i]));
    if (argv != nullptr) ::LocalFree(argv);
    return args;
}

std::string error_text(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category()).message();
}

// ConnectNamedPipe as an awaitable overlapped operation on the pipe's completion port.
template <typename Token>
auto async_connect_pipe(asio::windows::stream_handle& pipe, Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
        [&pipe](auto handler) {
            asio::windows::overlapped_ptr overlapped(pipe.get_executor(), std::move(handler));
            const BOOL ok = ::ConnectNamedPipe(pipe.native_handle(), overlapped.get());
            const DWORD error = ::GetLastError();
            if (!ok && error == ERROR_PIPE_CONNECTED) {
                overlapped.complete(asio::error_code(), 0);  // the client came before we asked
            } else if (!ok && error != ERROR_IO_PENDING) {
                overlapped.complete(
                    asio::error_code(static_cast<int>(error), asio::error::get_system_category()),
                    0);
            } else {
                overlapped.release();
            }
        },
        token);
}

class PipeServer {
public:
    PipeServer(Options& options, std::wstring name) : options_(options), name_(std::move(name)) {}

    // Creates the one pipe instance; the pipe is reachable from then on. On failure the
    // system error code, and problem says what failed.
    DWORD open(std::string& problem) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(PIPE_SDDL, SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
            const DWORD error = ::GetLastError();
            problem = "cannot build the pipe's security descriptor: " + error_text(error);
            return error;
        }
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
        // One instance, created first by us: nobody can add a second one of this name while
        // we hold it, and we do not serve a name someone else already owns.
        HANDLE h = ::CreateNamedPipeW(
            name_.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, 0, &attributes);
        const DWORD error = ::GetLastError();
        ::LocalFree(descriptor);
        if (h == INVALID_HANDLE_VALUE) {
            problem = "cannot create the pipe " + utf8(name_.c_str()) + ": " + error_text(error);
            return error;
        }
        asio::error_code ec;
        pipe_.assign(h, ec);
        if (ec) {
            ::CloseHandle(h);
            problem = "cannot register the pipe: " + ec.message();
            return static_cast<DWORD>(ec.value());
        }
        return NO_ERROR;
    }

    void start() { asio::co_spawn(io_, serve(), asio::detached); }
    void run() { io_.run(); }
    // From any thread.
    void stop() {
        asio::post(io_, [this] {
            asio::error_code ignored;
            pipe_.close(ignored);
            io_.stop();
        });
    }

private:
    asio::awaitable<void> serve() {
        for (;;) {
            auto [ec, n] = co_await async_connect_pipe(
                pipe_, asio::experimental::as_tuple(asio::use_awaitable));
            (void)n;
            if (!pipe_.is_open()) co_return;
            if (!ec) {
                daemon_.log("info", "kalmird::ipc", "client connected");
                co_await serve_connection(pipe_, daemon_, options_.faults);
                daemon_.log("info", "kalmird::ipc", "client disconnected");
            }
            if (!pipe_.is_open()) co_return;
            // Ends the old client's connection (also one that failed half-way) and makes the
            // instance ready for the next ConnectNamedPipe.
            ::DisconnectNamedPipe(pipe_.native_handle());
        }
    }

    Options& options_;
    std::wstring name_;
    asio::io_context io_;
    asio::windows::stream_handle pipe_{io_};
    SimDaemon daemon_{options_.error_state,
                      {options_.handshake, options_.config_out, options_.fail_keypair}};
};

// --- console run -------------------------------------------------------------------------

PipeServer* console_server = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    if (console_server != nullptr) console_server->stop();
    return TRUE;
}

int run_console(Options& options, const std::wstring& name) {
    PipeServer server(options, name);
    std::string problem;
    if (server.open(problem) != NO_ERROR) {
        std::cerr << "kalmird-sim: " << problem << "\n";
        return 1;
    }
    console_server = &server;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    server.start();
    std::cout << "kalmird-sim: serving " << utf8(name.c_str()) << std::endl;
    server.run();
    console_server = nullptr;
    return 0;
}

// --- service run -------------------------------------------------------------------------

struct ServiceRun {
    Options* options = nullptr;
    std::wstring pipe_name;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    std::mutex mutex;  // guards server and status
    PipeServer* server = nullptr;
    SERVICE_STATUS status{};
};
ServiceRun service_run;

void report(DWORD state, DWORD exit_code = NO_ERROR) {
    std::lock_guard lock(service_run.mutex);
    auto& s = service_run.status;
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWin32ExitCode = exit_code;
    s.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 5000 : 0;
    s.dwCheckPoint = s.dwWaitHint != 0 ? s.dwCheckPoint + 1 : 0;
    ::SetServiceStatus(service_run.status_handle, &s);
}

DWORD WINAPI on_service_control(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            report(SERVICE_STOP_PENDING);
            std::lock_guard lock(service_run.mutex);
            if (service_run.server != nullptr) service_run.server->stop();
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI service_main(DWORD, wchar_t**) {
    const auto name = kalmir::transport::DAEMON_SERVICE_NAME;
    const std::wstring wname(name.begin(), name.end());
    service_run.status_handle =
        ::RegisterServiceCtrlHandlerExW(wname.c_str(), on_service_control, nullptr);
    if (service_run.status_handle == nullptr) return;
    report(SERVICE_START_PENDING);

    PipeServer server(*service_run.options, service_run.pipe_name);
    std::string problem;
    if (const DWORD error = server.open(problem); error != NO_ERROR) {
        report(SERVICE_STOPPED, error);
        return;
    }
    {
        std::lock_guard lock(service_run.mutex);
        service_run.server = &server;
    }
    server.start();
    report(SERVICE_RUNNING);  // only now: the pipe exists, clients may come
    server.run();
    {
        std::lock_guard lock(service_run.mutex);
        service_run.server = nullptr;
    }
    report(SERVICE_STOPPED);
}

int run_service(Options& options, std::wstring name) {
    service_run.options = &options;
    service_run.pipe_name = std::move(name);
    const auto service_name = kalmir::transport::DAEMON_SERVICE_NAME;
    std::wstring wname(service_name.begin(), service_name.end());
    SERVICE_TABLE_ENTRYW table[] = {{wname.data(), service_main}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
        const DWORD error = ::GetLastError();
        std::cerr << "kalmird-sim: --service only works when the service manager starts it: "
                  << error_text(error) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main() {
    std::vector<std::string> args = command_line_args();
    bool as_service = false;
    std::erase_if(args, [&](const std::string& a) {
        if (a != "--service") return false;
        as_service = true;
        return true;
    });

    Options options;
    if (auto problem = parse_options(args, options)) {
        const bool help = problem->starts_with("usage");
        std::cerr << *problem << (help ? "" : "\n") << (help ? "" : USAGE)
                  << "  --service                run as the Windows service KalmirDaemon\n";
        return help ? 0 : 2;
    }
    const std::string pipe = options.pipe_name.empty()
                                 ? kalmir::transport::compose_pipe_name()
                                 : kalmir::transport::normalize_pipe_path(options.pipe_name);
    const std::wstring name = utf16(pipe);
    return as_service ? run_service(options, name) : run_console(options, name);
}
