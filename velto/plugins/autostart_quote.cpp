// Command-line quoting for the start-at-sign-in registrations (no dependencies: also in the
// Windows build).
#include "autostart.hpp"

namespace velto::plugins {

std::string desktop_exec_line(const std::vector<std::string>& argv) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const auto& a = argv[i];
        if (i > 0) line += ' ';
        std::string arg;
        // "%" starts a field code; a literal one is doubled.
        for (char c : a) arg += c == '%' ? std::string("%%") : std::string(1, c);
        if (a.empty() || a.find_first_of(reserved) != std::string::npos) {
            std::string q = "\"";
            for (char c : arg) {
                if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
                q += c;
            }
            arg = q + "\"";
        }
        line += arg;
    }
    // The value is a string of the entry file: its own escapes come on top.
    std::string out;
    for (char c : line) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const auto& a = argv[i];
        if (i > 0) out += ' ';
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += a;
            continue;
        }
        out += '"';
        std::size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"')
                out.append(slashes * 2 + 1, '\\');
            else
                out.append(slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, '\\');
        out += '"';
    }
    return out;
}

}  // namespace velto::plugins
