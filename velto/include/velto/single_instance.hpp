#pragma once
// One running instance per user: a lock file and a hand-over socket in the user's runtime
// directory, and a lock on the directory itself that says an instance runs. A second start
// hands its working directory and arguments to the first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velto/failure.hpp"
#include "velto/plugin.hpp"

namespace velto {

struct HandOver {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

// The longest hand-over line taken.
inline constexpr std::size_t kMaxHandOverMessage = 1 << 20;

// The hand-over message, one line of JSON: {"cwd": TEXT, "args": [TEXT, ...]}.
std::string hand_over_message(const HandOver& h);
// The hand-over in a received line (without its line break); nullopt when it is none.
std::optional<HandOver> read_hand_over(std::string_view line);

class SingleInstance {
public:
    enum class Outcome {
        Primary,     // we hold the lock and serve the hand-over socket
        HandedOver,  // another instance took our arguments: this process should end with 0
        Refused,     // another instance may run but took nothing, or the lock cannot be trusted:
                     // this process must not run on (see error())
    };

    // dir: where the lock and the socket live (see default_dir).
    SingleInstance(std::filesystem::path dir, std::string identifier);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // hand_over_limit: how long a second start tries to hand over, connecting included, and
    // waits for a running instance to listen.
    Outcome acquire(const HandOver& mine,
                    std::chrono::milliseconds hand_over_limit = std::chrono::seconds(5));
    // Why acquire refused.
    [[nodiscard]] const std::string& error() const { return error_; }
    // Primary only: calls on_hand_over (on a thread of its own) for every second start.
    // Each connection gets read_limit to send its line; several are served at once. Its
    // result says what does not work, for the log: no serving at all, or serving without
    // watching the directory (a removed lock or socket is then not taken back).
    Failure serve(std::function<void(HandOver)> on_hand_over,
                  std::chrono::milliseconds read_limit = std::chrono::seconds(2));

    // $XDG_RUNTIME_DIR when it is this user's and closed to others, else a private directory
    // under /tmp.
    static std::filesystem::path default_dir();
    static HandOver current_process();

private:
    Outcome refuse(std::string why);
    // Closes the lock and the directory, and with them the sign of a running instance.
    void let_go();
    // Locks lock_path into lock_fd_; leaves it at -1 when another holds it. The error, if any.
    std::optional<std::string> try_lock(const std::filesystem::path& lock_path);
    struct Touched {
        bool lock = false, socket = false;
    };
    // Server thread: which of our names the events read from the directory watch touch;
    // taking the lock's path, and the socket's, again when it names another file than ours.
    [[nodiscard]] Touched names_touched(int watch) const;
    void keep_lock();
    void keep_socket();

    std::filesystem::path dir_;
    std::string identifier_;
    std::string error_;
    int lock_fd_ = -1;
    int dir_fd_ = -1;  // the runtime directory; a primary's holds the sign that it runs
    int listen_fd_ = -1;
    // The file the hand-over socket is bound at.
    std::uint64_t socket_dev_ = 0, socket_ino_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread server_;
};

// The "single-instance" plug-in: on initialisation a second start hands over and ends the
// process with exit code 0; when it cannot hand over it ends with exit code 1 and a message
// on standard error rather than run beside the first. The first instance reports each second
// start to the shell (AppHandle::second_instance), which gives it to the program's listeners
// (Builder::on_second_instance) on the main thread.
std::shared_ptr<Plugin> make_single_instance_plugin();

}  // namespace velto
