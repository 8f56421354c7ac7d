// Start at sign-in on Windows: the current user's Run registration,
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value <name> = the program's command line.
#include <windows.h>

#include <climits>

#include "autostart.hpp"

namespace velto::plugins {

namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int len = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
    return out;
}

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int len = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr);
    return out;
}

// "<system message> (os error N)", the form of the other platform's errors.
std::string system_text(LSTATUS code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring(L"Unknown error");
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == L'.') message.pop_back();
    return to_utf8(message) + " (os error " + std::to_string(code) + ")";
}

// The value's name: the program's shown name, which is never empty.
std::wstring value_name(const AutostartEntry& entry) {
    return to_wide(entry.name.empty() ? entry.identifier : entry.name);
}

// A command line that CommandLineToArgvW splits back into argv.
std::string run_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const auto& a = argv[i];
        if (i > 0) out += ' ';
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += a;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and one more for the quote.
        out += '"';
        std::size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, '\\');
        out += '"';
    }
    return out;
}

}  // namespace

bool autostart_enable(const AutostartEntry& entry, std::string& error) {
    std::vector<std::string> argv{entry.exe.string()};
    argv.insert(argv.end(), entry.args.begin(), entry.args.end());
    const std::wstring command = to_wide(run_command_line(argv));
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));  // with its terminating 0
        status = ::RegSetValueExW(key, value_name(entry).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(command.c_str()), bytes);
        ::RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        error = "cannot enable start at sign-in: " + system_text(status);
        return false;
    }
    return true;
}

bool autostart_disable(const AutostartEntry& entry, std::string& error) {
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = ::RegDeleteValueW(key, value_name(entry).c_str());
        ::RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {  // not registered: nothing to do
        error = "cannot disable start at sign-in: " + system_text(status);
        return false;
    }
    return true;
}

std::optional<bool> autostart_is_enabled(const AutostartEntry& entry, std::string& error) {
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, value_name(entry).c_str(),
                                          RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr,
                                          nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    error = "cannot read start at sign-in: " + system_text(status);
    return std::nullopt;
}

}  // namespace velto::plugins
