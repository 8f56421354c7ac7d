#pragma once
// What the "shell" plug-in asks of the operating system.
#include <asio/any_io_executor.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velto/plugin.hpp"

namespace velto::plugins {

// Hands an address to the desktop's default handler; the system's reason when it cannot.
std::optional<std::string> open_with_desktop(const std::string& address);
// The directory of the running executable (where sidecar programs live).
std::filesystem::path executable_dir();
// Starts path with args (no shell) in cwd (empty: ours) and answers call with
// {code, signal, stdout, stderr} when it ends. Waited for on ex, or here without one.
void run_program(const PluginCall& call, const std::filesystem::path& path,
                 const std::vector<std::string>& args, const std::string& cwd,
                 const std::optional<asio::any_io_executor>& ex);

}  // namespace velto::plugins
