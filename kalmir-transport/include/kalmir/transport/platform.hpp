#pragma once
// Opening the daemon's endpoint: a named pipe on Windows, a Unix socket elsewhere.
#include <asio/any_io_executor.hpp>
#include <string>
#include <string_view>

#include "kalmir/transport/error.hpp"
#include "kalmir/transport/expected.hpp"

#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

namespace kalmir::transport {

inline constexpr std::string_view PIPE_PREFIX = "\\\\.\\pipe\\";
inline constexpr std::string_view DAEMON_NAME = "kalmird";
inline constexpr std::string_view DAEMON_SOCKET_NAME = "daemon.sock";

#ifdef _WIN32
using PipeStream = asio::windows::stream_handle;
#else
using PipeStream = asio::local::stream_protocol::socket;
#endif

// \\.\pipe\kalmird_daemon_sock: the prefix, the daemon's name, "_", the socket name with
// every "." replaced by "_". Pure; the same on every platform.
std::string compose_pipe_name();
// The prefix rule of opening: a path that starts with PIPE_PREFIX (case-sensitive) is used
// as it is; otherwise every '/' and then every '\' is removed and the prefix put in front.
std::string normalize_pipe_path(std::string_view path);

// The daemon endpoint this platform connects to: DAEMON_PIPE_NAME on Windows; on POSIX
// /run/<DAEMON_NAME>/<DAEMON_SOCKET_NAME>, or $KALMIR_DAEMON_SOCKET when it is set.
std::string daemon_endpoint();

// Opens the endpoint and checks that its server is the process of the daemon's service;
// on failure the TransportError::Io of the failed step. Nothing is written before the check.
Expected<PipeStream, TransportError> open_pipe(const asio::any_io_executor& ex,
                                               std::string_view path);

}  // namespace kalmir::transport
