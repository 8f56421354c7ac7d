// Start at sign-in on Windows: the Run registration of the current user, read back through
// the registry and split the way Windows splits the command line it starts.

// windows.h first: the other system headers rely on its types.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autostart.hpp"

namespace {

using velto::plugins::AutostartEntry;

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// UTF-8 text never has more UTF-16 units than bytes, so the size plus one for the terminator is
// enough. n counts the terminator, which the resize drops; a failed conversion gives an empty
// string.
std::wstring wide(const std::string& s) {
    std::wstring out(s.size() + 1, L'\0');
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

std::string narrow(const wchar_t* s) {
    // The first call only measures, terminator included. On failure the buffer holds one
    // character, so the final resize still leaves an empty string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 1U, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The registered command line, or none.
std::optional<std::wstring> registered(const std::string& name) {
    // size is in bytes. RRF_RT_REG_SZ accepts only a string value, so a missing value, a value of
    // another type or one longer than 2048 characters all give none.
    wchar_t data[2048];
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, wide(name).c_str(), RRF_RT_REG_SZ, nullptr, data,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

std::vector<std::string> split(const std::wstring& command_line) {
    int argc = 0;
    // Splits the line into the arguments the program would receive; the array must be freed with
    // LocalFree.
    wchar_t** argv = ::CommandLineToArgvW(command_line.c_str(), &argc);
    std::vector<std::string> out;
    for (int i = 0; argv != nullptr && i < argc; ++i) out.push_back(narrow(argv[i]));
    if (argv != nullptr) ::LocalFree(argv);
    return out;
}

AutostartEntry entry(std::vector<std::string> args) {
    return AutostartEntry{"com.anonymous.kalmir", "kalmir-wine-test",
                          "C:\\Program Files\\kalmir\\kalmir.exe", std::move(args)};
}

TEST(Autostart, EnableRegistersTheProgramWithItsArgumentsAndDisableRemovesIt) {
    const auto e = entry({"--start-hidden"});
    std::string error;
    // Disabling first makes the test independent of an earlier run that left the entry behind.
    ASSERT_TRUE(velto::plugins::autostart_disable(e, error)) << error;
    EXPECT_EQ(velto::plugins::autostart_is_enabled(e, error), std::optional<bool>(false)) << error;

    ASSERT_TRUE(velto::plugins::autostart_enable(e, error)) << error;
    EXPECT_EQ(velto::plugins::autostart_is_enabled(e, error), std::optional<bool>(true)) << error;
    const auto command = registered(e.name);
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, L"\"C:\\Program Files\\kalmir\\kalmir.exe\" --start-hidden");

    ASSERT_TRUE(velto::plugins::autostart_disable(e, error)) << error;
    EXPECT_FALSE(registered(e.name));
    EXPECT_EQ(velto::plugins::autostart_is_enabled(e, error), std::optional<bool>(false)) << error;
    // A second disable, with nothing registered, must still report success.
    EXPECT_TRUE(velto::plugins::autostart_disable(e, error)) << "disabling twice: " << error;
}

TEST(Autostart, ArgumentsComeBackAsTheyWereGiven) {
    // Each argument needs different quoting: an empty one, an embedded quote, a trailing
    // backslash, backslashes before a quote, a tab and non-ASCII UTF-8.
    const std::vector<std::string> args{"--start-hidden", "two words",   "",
                                        "quote\"inside",  "C:\\dir\\",   "slashes\\\\\"quote",
                                        "tab\there",      "\xc3\xa4rger"};
    const auto e = entry(args);
    std::string error;
    ASSERT_TRUE(velto::plugins::autostart_enable(e, error)) << error;
    const auto command = registered(e.name);
    ASSERT_TRUE(command);
    // The first token from split is the program path, so the expected list starts with it.
    std::vector<std::string> expected{e.exe.string()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split(*command), expected);
    EXPECT_TRUE(velto::plugins::autostart_disable(e, error)) << error;
}

}  // namespace
