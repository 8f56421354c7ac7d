/*
 * Supports the plug-in tests with a recording core, a blocking way to call a plug-in, and process,
 * file and environment helpers. FakeCore stores every channel message and the exit code under one
 * mutex while its Runtime runs the plug-in's tasks. call_async turns a call's resolver into a
 * promise, and wait and call bound how long a test blocks on it. When a core's last reference
 * drops on one of its own runtime threads, release_core hands the deletion to a Reaper thread.
 * UpdateServer starts the Python update server and learns its port from a file that the server
 * writes.
 */
#include "fixture.hpp"

// posix_spawnp gets this environment, so a spawned child sees any variable an EnvVar has set or
// removed.
extern char** environ;

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velto::plugins::testing {

// Every message is recorded in arrival order and reported as delivered; channel and addressed
// later filter these records by id.
bool FakeCore::send_channel(std::string_view window, std::uint64_t document, std::uint64_t id,
                            const Json& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::string(window), document, id, message});
    return true;
}

void FakeCore::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

// Returns copies in send order, so a test can read them while tasks are still adding messages.
std::vector<Json> FakeCore::channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& m : messages_)
        if (m.id == id) out.push_back(m.message);
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> FakeCore::addressed(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& m : messages_)
        if (m.id == id) out.emplace_back(m.window, m.document);
    return out;
}

std::optional<int> FakeCore::exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// Takes the io_context behind the runtime's executor and asks whether the calling thread is one of
// those running it; the static_cast requires that executor to come from an io_context.
bool FakeCore::on_runtime_thread() {
    auto& io =
        static_cast<asio::io_context&>(asio::query(runtime_.executor(), asio::execution::context));
    return io.get_executor().running_in_this_thread();
}

namespace {

// The threads that delete cores, waited for before the process ends.
class Reaper {
public:
    // Each core gets a thread of its own, so the core and its Runtime are destroyed away from the
    // runtime's threads, which the Runtime can then join.
    void release(FakeCore* core) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([core] { delete core; });
    }
    // Runs during static destruction after main returns, and joins every deletion thread before
    // the process ends.
    ~Reaper() {
        std::lock_guard lock(mutex_);
        for (auto& t : threads_) t.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// A function-local static, built on the first release and destroyed at exit.
Reaper& reaper() {
    static Reaper r;
    return r;
}

}  // namespace

// The deleter that make_core installs. It deletes the core in place unless the calling thread
// belongs to the core's runtime.
void release_core(FakeCore* core) {
    if (core->on_runtime_thread())
        reaper().release(core);
    else
        delete core;
}

std::future<Answer> call_async(Plugin& plugin, const std::string& command, Json args,
                               const Scope* scope, const Caller& from) {
    // Shared ownership keeps the promise alive for as long as any copy of the resolver does, even
    // one that runs on a runtime thread after this function returns.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    InvokeResolver resolver([promise](bool ok, Json value) {
        promise->set_value(Answer{ok, std::move(value)});
    });
    plugin.handle(
        PluginCall{command, std::move(args), resolver, from.window, scope, from.document});
    return future;
}

// On a timeout a rejected Answer is returned instead of blocking, and the future is left unread. A
// call never answered shows up as the error text "test: no answer".
Answer wait(std::future<Answer>& answer, std::chrono::seconds limit) {
    if (answer.wait_for(limit) != std::future_status::ready)
        return Answer{false, Json("test: no answer")};
    return answer.get();
}

Answer call(Plugin& plugin, const std::string& command, Json args, const Scope* scope,
            std::chrono::seconds limit) {
    auto future = call_async(plugin, command, std::move(args), scope);
    return wait(future, limit);
}

Answer call(const Caller& from, Plugin& plugin, const std::string& command, Json args) {
    auto future = call_async(plugin, command, std::move(args), nullptr, from);
    return wait(future);
}

const Scope& http_scope() {
    // Built once on first use: two URL patterns in the first list and an empty second list.
    static const Scope s{{Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}, {}};
    return s;
}

// Two random_device draws in the name keep parallel test processes from sharing a directory.
// create_directories throws if the directory cannot be made.
TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("velto-plugins-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Saves the current value before changing it. A nullopt value removes the variable for the scope.
EnvVar::EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// A variable that did not exist before is removed, not set to an empty value.
EnvVar::~EnvVar() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// posix_spawnp wants non-const char*, so the strings are copied and their buffers passed with a
// null terminator. The program is searched on PATH, and the pid is returned, or -1 when spawning
// fails.
int spawn(const std::vector<std::string>& argv) {
    std::vector<std::string> store = argv;
    std::vector<char*> args;
    for (auto& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

int wait_exit(int pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        auto r = waitpid(pid, &status, WNOHANG);
        // Polls every 20 ms. A normal exit gives its status (exit 3 gives 3); a child killed by
        // SIGTERM gives 128 + 15 = 143.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // waitpid fails, for example when pid is not a child of this process.
        if (r < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout the child is killed and then reaped, so it does not stay a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A file that cannot be opened yields an empty string, which the UpdateServer constructor treats
// as a failed start.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

UpdateServer::UpdateServer(const std::filesystem::path& dir,
                           const std::vector<std::string>& options) {
    auto port_file = dir / ".port";
    // A port file left by an earlier run would be read as this server's port, so it is removed
    // first; a missing file is not an error.
    std::filesystem::remove(port_file);
    // Port 0 lets the system choose a free port, which the script writes to the port file.
    std::vector<std::string> argv = {"python3",
                                     KALMIR_SOURCE_DIR "/tools/update-server/update_server.py",
                                     "serve",
                                     "--dir",
                                     dir.string(),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     port_file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = spawn(argv);
    if (pid_ < 0) throw std::runtime_error("cannot start the update server");
    // Waits at most 1500 × 20 ms = 30 s for the port file to appear.
    for (int i = 0; i < 1500 && !std::filesystem::exists(port_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto text = read_file(port_file);
    if (text.empty()) throw std::runtime_error("the update server did not start");
    // Throws std::invalid_argument if the file holds no number.
    port_ = std::stoi(text);
}

// Sends SIGTERM and then reaps the child; a server that ignores SIGTERM blocks this destructor.
UpdateServer::~UpdateServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace velto::plugins::testing
