// Opening the daemon's named pipe on Windows, with the check that the pipe's server is
// the process of the daemon's service.
#include <windows.h>

#include <climits>
#include <memory>

#include "kalmir/transport/platform.hpp"
#include "kalmir/transport/service.hpp"
#include "win32_text.hpp"

namespace kalmir::transport {

namespace {

// Overlapped, and the server may identify the client but not impersonate it.
constexpr DWORD PIPE_OPEN_FLAGS =
    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(PIPE_OPEN_FLAGS == 0x40110000);

// Same text as the POSIX backend's.
constexpr std::string_view NOT_THE_DAEMON = "pipe server is not the daemon service process";

// The process id the service manager reports for the daemon's service; 0 when it cannot
// be learned or no process runs it.
DWORD daemon_service_process_id() {
    auto manager = open_service_manager();
    if (!manager) return 0;
    auto service = open_daemon_service(**manager, SERVICE_QUERY_STATUS);
    if (!service) return 0;
    const auto status = query_service_status(**service);
    return status ? status->process_id : 0;
}

}  // namespace

std::string daemon_endpoint() { return compose_pipe_name(); }

Expected<PipeStream, TransportError> open_pipe(const asio::any_io_executor& ex,
                                               std::string_view path) {
    const auto wide = win32::to_utf16(normalize_pipe_path(path));
    if (!wide) return unexpected(TransportError::io("Invalid path"));

    // No wait for a busy pipe and no retry: with every instance in use this fails at once.
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, PIPE_OPEN_FLAGS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return unexpected(TransportError::io(win32::system_error_text(::GetLastError())));
    }

    PipeStream stream(ex);
    asio::error_code ec;
    stream.assign(handle, ec);
    if (ec) {
        ::CloseHandle(handle);
        return unexpected(
            TransportError::io(win32::system_error_text(static_cast<unsigned long>(ec.value()))));
    }

    // Refuse anyone else's pipe of the daemon's name before a single byte goes out.
    ULONG server_pid = 0;
    if (!::GetNamedPipeServerProcessId(handle, &server_pid) || server_pid == 0 ||
        server_pid != daemon_service_process_id()) {
        return unexpected(
            TransportError::io(std::string(NOT_THE_DAEMON)));  // stream closes the handle
    }
    return stream;
}

namespace win32 {

std::optional<std::wstring> to_utf16(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int in_len = static_cast<int>(utf8.size());
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_len, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_len, out.data(), n) !=
        n) {
        return std::nullopt;
    }
    return out;
}

std::string to_utf8(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int in_len = static_cast<int>(utf16.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in_len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in_len, out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view message;
    if (n > 0 && buffer != nullptr) message = std::wstring_view(buffer, n);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    if (!message.empty() && message.back() == L'.') message.remove_suffix(1);
    std::string text = message.empty() ? std::string("Unknown error") : to_utf8(message);
    if (buffer != nullptr) ::LocalFree(buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace win32

}  // namespace kalmir::transport
