#pragma once
// One running instance per user: a lock file and a hand-over socket in the user's runtime
// directory. A second start hands its working directory and arguments to the first.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velto/plugin.hpp"

namespace velto {

struct HandOver {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

class SingleInstance {
public:
    enum class Outcome {
        Primary,      // we hold the lock and serve the hand-over socket
        HandedOver,   // another instance took our arguments: this process should end with 0
        Unreachable,  // the lock is held but nobody answers: run on as a second instance
    };

    // dir: where the lock and the socket live (see default_dir).
    SingleInstance(std::filesystem::path dir, std::string identifier);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Outcome acquire(const HandOver& mine);
    // Primary only: calls on_hand_over (on a thread of its own) for every second start.
    void serve(std::function<void(HandOver)> on_hand_over);

    // $XDG_RUNTIME_DIR, or a private directory under /tmp when it is not set.
    static std::filesystem::path default_dir();
    static HandOver current_process();

private:
    std::filesystem::path dir_;
    std::string identifier_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread server_;
};

using SecondInstanceCallback = std::function<void(AppHandle, std::vector<std::string>, std::string)>;

// The "single-instance" plug-in: on initialisation a second start hands over and ends the
// process with exit code 0; the first instance gets callback on the main thread.
std::shared_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback);

}  // namespace velto
