#pragma once
// What the os plug-in and the architecture name ask of the operating system.
#include <optional>
#include <string>

namespace velto::plugins {

struct KernelFacts {
    std::string machine;  // the processor as the kernel names it ("x86_64", "arm64", ...)
    std::string release;  // the kernel's release ("6.1.0-13-amd64")
};
// None when the system does not say.
std::optional<KernelFacts> kernel_facts();
// Empty when unknown.
std::string host_name();

}  // namespace velto::plugins
