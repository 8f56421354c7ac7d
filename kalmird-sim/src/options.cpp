/*
 * Turns the simulator's argument list into an Options value one flag at a time, and stops at the
 * first problem by returning the text to print. An empty result means every argument was accepted.
 * Flags that take a value consume the next argument, and numeric values must pass a strict
 * whole-text parse. Fields no flag names keep the defaults Options declares, and a repeated flag
 * simply overwrites the earlier value.
 */
#include "options.hpp"

#include <charconv>

namespace kalmird_sim {

const char* const USAGE =
    "usage: kalmird-sim --socket PATH [options]\n"
    "  --socket PATH            serve the daemon protocol on this Unix socket\n"
    "  --pipe NAME              serve this named pipe (Windows)\n"
    "  --reply-delay-ms N       wait N ms before every reply\n"
    "  --hang                   read requests, never answer (SIGUSR1 toggles)\n"
    "  --close-after-request    close the connection after reading a request\n"
    "  --wrong-version N        send frames with protocol version N\n"
    "  --reply-with-request     answer with a request message\n"
    "  --extra-frame            send one unsolicited frame after each reply\n"
    "  --error-state TEXT       keep the tunnel in the error state with TEXT\n"
    "  --handshake-ms N         stay N ms in Handshaking before Connected (default 500)\n"
    "  --config-out PATH        write each accepted configuration to PATH as JSON (no keys)\n"
    "  --fail-keypair           answer every key-pair request with an error\n"
    "  --fake-systemd           own org.freedesktop.systemd1 on the system bus and report\n"
    "                           KalmirDaemon.service as run by this process\n"
    "  --unit-file-state S      enabled|disabled|masked|... (default enabled)\n"
    "  --active-state S         active|activating|deactivating|inactive|failed (default active)\n"
    "  --load-state S           loaded|not-found (default loaded)\n"
    "  --main-pid N             MainPID to report instead of this process\n"
    "  --ready-fd N             write \"ready\" to descriptor N once serving\n";

namespace {

// Parses the whole of text as a T and fails on anything else. Trailing characters, a sign the type
// can't take, a value outside T's range or an empty text all give false, so "250ms" or "-1" for an
// unsigned type are rejected.
template <typename T>
bool number(const std::string& text, T& out) {
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    // Both checks are needed, because from_chars succeeds on a valid prefix; only p == end rejects
    // "12x".
    return ec == std::errc{} && p == end;
}

}  // namespace

// Index 0 is parsed as a flag like the rest, so args must not include the program name. An early
// return leaves o holding the flags read up to that point.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* {
            // Advances i past the value so the loop won't read it again as a flag. When the flag
            // is the last argument, i stays put and nullptr signals the missing value:
            // {"--socket"} alone gives nullptr, while {"--socket", "/tmp/s"} returns the second
            // argument and ends the loop.
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        // Any following argument becomes the value, even one starting with "--", so "--socket
        // --hang" sets the socket path to "--hang".
        auto flag_with_value = [&](std::string& target) -> bool {
            const auto* v = value();
            if (v == nullptr) return false;
            target = *v;
            return true;
        };
        auto missing = [&] { return a + " needs a value"; };
        if (a == "--socket") {
            if (!flag_with_value(o.socket_path)) return missing();
        } else if (a == "--pipe") {
            if (!flag_with_value(o.pipe_name)) return missing();
        } else if (a == "--reply-delay-ms") {
            const auto* v = value();
            std::uint32_t ms = 0;
            if (v == nullptr || !number(*v, ms)) return a + " needs a number of milliseconds";
            o.faults.reply_delay = std::chrono::milliseconds(ms);
        } else if (a == "--hang") {
            o.faults.hang = true;
        } else if (a == "--close-after-request") {
            o.faults.close_after_request = true;
        } else if (a == "--wrong-version") {
            const auto* v = value();
            std::uint32_t version = 0;
            if (v == nullptr || !number(*v, version)) return a + " needs a version number";
            o.faults.wrong_version = version;
        } else if (a == "--reply-with-request") {
            o.faults.reply_with_request = true;
        } else if (a == "--extra-frame") {
            o.faults.extra_frame = true;
        } else if (a == "--error-state") {
            std::string text;
            if (!flag_with_value(text)) return missing();
            o.error_state = text;
        } else if (a == "--handshake-ms") {
            const auto* v = value();
            std::uint32_t ms = 0;
            if (v == nullptr || !number(*v, ms)) return a + " needs a number of milliseconds";
            o.handshake = std::chrono::milliseconds(ms);
        } else if (a == "--config-out") {
            if (!flag_with_value(o.config_out)) return missing();
        } else if (a == "--fail-keypair") {
            o.fail_keypair = true;
        } else if (a == "--fake-systemd") {
            o.fake_systemd = true;
        } else if (a == "--unit-file-state") {
            if (!flag_with_value(o.unit_file_state)) return missing();
        } else if (a == "--active-state") {
            if (!flag_with_value(o.active_state)) return missing();
        } else if (a == "--load-state") {
            if (!flag_with_value(o.load_state)) return missing();
        } else if (a == "--main-pid") {
            const auto* v = value();
            std::uint32_t pid = 0;
            if (v == nullptr || !number(*v, pid)) return a + " needs a process id";
            o.main_pid = pid;
        } else if (a == "--ready-fd") {
            const auto* v = value();
            // The value is parsed straight into the int field, so negative numbers get past
            // number() and need the extra check.
            if (v == nullptr || !number(*v, o.ready_fd) || o.ready_fd < 0)
                return a + " needs a descriptor number";
        } else if (a == "--help" || a == "-h") {
            // Help ends parsing at once, even when bad arguments follow it.
            return std::string(USAGE);
        } else {
            return "unknown option " + a;
        }
    }
    return std::nullopt;
}

}  // namespace kalmird_sim
