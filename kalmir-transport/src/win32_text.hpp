#pragma once
// Text conversions and system error texts for the Win32 backend (Windows builds only).
#include <optional>
#include <string>
#include <string_view>

namespace kalmir::transport::win32 {

// UTF-8 to UTF-16 (characters above U+FFFF as surrogate pairs); none when the input is not
// valid UTF-8 or holds a NUL, which the wide Win32 calls would silently cut the text at.
std::optional<std::wstring> to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// "<system message> (os error N)": the system's message for the code without its closing
// full stop and line break, as the standard library's system_category gives it (and as
// the POSIX texts read).
std::string system_error_text(unsigned long code);

}  // namespace kalmir::transport::win32
