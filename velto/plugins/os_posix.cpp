/*
 * Asks the kernel for its machine and release names through uname, and for the host name through
 * gethostname.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include "os_system.hpp"

namespace velto::plugins {

std::optional<KernelFacts> kernel_facts() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return KernelFacts{u.machine, u.release};
}

std::string host_name() {
    char buf[256] = {};
    // Passing one byte less than the buffer keeps a final NUL even if the name is cut short.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace velto::plugins
