#pragma once
// What the shell asks of the operating system about its own process.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velto {

// This process's command line, the program first.
std::vector<std::string> process_arguments();

// Runs fn on a thread of its own with stack_size bytes of stack and waits for it to end.
// name is what tools show for the thread (cut to what the system allows). False, with the
// system's reason in *error, when no such thread could be started.
bool run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& fn,
                       std::string* error);

}  // namespace velto
