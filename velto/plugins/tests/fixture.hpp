#pragma once
// Test fixture: a recording AppCore with a real runtime, and a way to call a plug-in and wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto/app_handle.hpp"
#include "velto/plugin.hpp"
#include "velto/runtime.hpp"

namespace velto::plugins::testing {

class FakeCore : public AppCore {
public:
    bool emit(std::string_view, const Json&) override { return true; }
    bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
    bool send_channel(std::string_view window, std::uint64_t document, std::uint64_t id,
                      const Json& message) override;
    asio::any_io_executor executor() override { return runtime_.executor(); }
    [[nodiscard]] bool on_runtime_thread();
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    void exit(int code) override;

    // Messages sent on channel id so far.
    std::vector<Json> channel(std::uint64_t id);
    // The window and document each of them was addressed to.
    std::vector<std::pair<std::string, std::uint64_t>> addressed(std::uint64_t id);
    std::optional<int> exit_code();

private:
    struct Message {
        std::string window;
        std::uint64_t document = 0;
        std::uint64_t id = 0;
        Json message;
    };
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::optional<int> exit_code_;
    Runtime runtime_{2};  // last: its tasks are over before what they reach goes
};

// Lets go of a core whose last reference went. That may happen on one of its own runtime
// threads (a task answers the test, which then drops the core, before the task lets go of
// what it holds); a runtime cannot wait for the thread it runs on, so that deletion moves
// to a thread of its own.
void release_core(FakeCore* core);

// A core for a plug-in under test, let go of by release_core.
template <typename Core = FakeCore>
std::shared_ptr<Core> make_core() {
    return std::shared_ptr<Core>(new Core(), [](Core* core) { release_core(core); });
}

struct Answer {
    bool ok = false;
    Json value;
    // The rejection text, or the empty text when the call resolved.
    [[nodiscard]] std::string error() const {
        return ok || !value.is_string() ? std::string() : value.get<std::string>();
    }
};

// Where a call comes from: a window and the number of the document it shows.
struct Caller {
    std::string window = "main";
    std::uint64_t document = 1;
};

// Calls plugin and waits for the answer (generous bound: a hang fails the test, not CI).
Answer call(Plugin& plugin, const std::string& command, Json args = Json::object(),
            const Scope* scope = nullptr, std::chrono::seconds limit = std::chrono::seconds(60));

// The same, as a call of from's document.
Answer call(const Caller& from, Plugin& plugin, const std::string& command,
            Json args = Json::object());

// Calls plugin without waiting.
std::future<Answer> call_async(Plugin& plugin, const std::string& command,
                               Json args = Json::object(), const Scope* scope = nullptr,
                               const Caller& from = {});
// Waits for an answer of call_async within a generous bound.
Answer wait(std::future<Answer>& answer, std::chrono::seconds limit = std::chrono::seconds(60));

// The scope the page's HTTP commands are granted.
const Scope& http_scope();

// A fresh directory under the system's temporary folder, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for one scope, restoring it afterwards.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Starts argv[0] (no shell) with argv; -1 when it cannot be started.
int spawn(const std::vector<std::string>& argv);
// The child's exit code, or -1 when it did not end within limit (it is then killed).
int wait_exit(int pid, std::chrono::seconds limit = std::chrono::seconds(60));

// The update server of tools/update-server, serving dir on a free loopback port; options
// are more arguments of its serve command ("--throttle", "20").
class UpdateServer {
public:
    explicit UpdateServer(const std::filesystem::path& dir,
                          const std::vector<std::string>& options = {});
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int pid_ = -1;
    int port_ = 0;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace velto::plugins::testing
