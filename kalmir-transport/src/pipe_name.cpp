// Pipe names are pure text rules, shared by every platform's build.
#include <algorithm>

#include "kalmir/transport/platform.hpp"

namespace kalmir::transport {

// Dots in the socket name become underscores, then the prefix, the daemon name, an underscore and
// the socket name are joined.
std::string compose_pipe_name() {
    std::string socket_name(DAEMON_SOCKET_NAME);
    std::replace(socket_name.begin(), socket_name.end(), '.', '_');
    std::string name(PIPE_PREFIX);
    name += DAEMON_NAME;
    name += '_';
    name += socket_name;
    return name;
}

// A path that already starts with the prefix is returned unchanged. Otherwise every slash and
// backslash is removed and the prefix is prepended, so "a/b\c" becomes the prefix plus "abc".
std::string normalize_pipe_path(std::string_view path) {
    if (path.starts_with(PIPE_PREFIX)) return std::string(path);
    std::string rest;
    rest.reserve(path.size());
    for (char c : path) {
        if (c != '/') rest += c;
    }
    std::erase(rest, '\\');
    return std::string(PIPE_PREFIX) + rest;
}

}  // namespace kalmir::transport
