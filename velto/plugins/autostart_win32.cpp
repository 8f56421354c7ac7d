// Start at sign-in on Windows: the current user's Run registration
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), value named after the program.
#include <windows.h>

#include "autostart.hpp"

namespace velto::plugins {
namespace {

// Opened under HKEY_CURRENT_USER, so the registration applies to the current user only.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Two passes: the first call, given no buffer, returns the count of UTF-16 units needed, and the
// second fills a string of that size. Empty input returns early, since a zero length makes the
// conversion fail.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Reports the raw status code as a number.
std::string os_error(const char* what, LSTATUS rc) {
    return std::string(what) + ": os error " + std::to_string(static_cast<long>(rc));
}

}  // namespace

bool autostart_enable(const AutostartEntry& entry, std::string& error) {
    std::vector<std::string> argv{entry.exe.string()};
    argv.insert(argv.end(), entry.args.begin(), entry.args.end());
    auto value = widen(windows_command_line(argv));
    HKEY key = nullptr;
    // Creates the Run key when it is absent; the handle may only set values.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        error = os_error("cannot enable start at sign-in", rc);
        return false;
    }
    // The size is in bytes and includes the terminating null: a 10-character command line gives
    // (10 + 1) * 2 = 22 bytes.
    rc = RegSetValueExW(key, widen(entry.name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    // Closed before rc is checked, so the key is released on both paths.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        error = os_error("cannot enable start at sign-in", rc);
        return false;
    }
    return true;
}

bool autostart_disable(const AutostartEntry& entry, std::string& error) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // Without a Run key there is no value to remove.
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) {
        error = os_error("cannot disable start at sign-in", rc);
        return false;
    }
    rc = RegDeleteValueW(key, widen(entry.name).c_str());
    RegCloseKey(key);
    // A value already absent counts as success, so disabling twice succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        error = os_error("cannot disable start at sign-in", rc);
        return false;
    }
    return true;
}

std::optional<bool> autostart_is_enabled(const AutostartEntry& entry, std::string& error) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) {
        error = os_error("cannot read start at sign-in", rc);
        return std::nullopt;
    }
    // Checks only that the value exists; its data is not compared with the current program path,
    // so a value naming another path still reads as enabled.
    rc = RegQueryValueExW(key, widen(entry.name).c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) {
        error = os_error("cannot read start at sign-in", rc);
        return std::nullopt;
    }
    return true;
}

}  // namespace velto::plugins
