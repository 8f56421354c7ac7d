#pragma once
// Start at sign-in for the current user: the platform halves of the "autostart" plug-in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::plugins {

struct AutostartEntry {
    std::string identifier;     // file name of the Linux entry: "<identifier>.desktop"
    std::string name;           // shown name; the Windows Run value's name
    std::filesystem::path exe;  // absolute path of the program
    std::vector<std::string> args;
};

bool autostart_enable(const AutostartEntry& entry, std::string& error);
bool autostart_disable(const AutostartEntry& entry, std::string& error);
std::optional<bool> autostart_is_enabled(const AutostartEntry& entry, std::string& error);

// Linux: the Exec value of a desktop entry for argv, quoted and escaped so that it reads
// back as exactly these arguments.
std::string desktop_exec_line(const std::vector<std::string>& argv);
// Windows: a command line that CommandLineToArgvW splits back into argv.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace velto::plugins
