#include "fixture.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace velto::plugins::testing {

bool FakeCore::send_channel(std::string_view, std::uint64_t id, const Json& message) {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(id, message);
    return true;
}

void FakeCore::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

std::vector<Json> FakeCore::channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [i, m] : messages_)
        if (i == id) out.push_back(m);
    return out;
}

std::optional<int> FakeCore::exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::future<Answer> call_async(Plugin& plugin, const std::string& command, Json args, const Scope* scope) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    InvokeResolver resolver([promise](bool ok, Json value) { promise->set_value(Answer{ok, std::move(value)}); });
    plugin.handle(PluginCall{command, std::move(args), resolver, "main", scope});
    return future;
}

Answer wait(std::future<Answer>& answer, std::chrono::seconds limit) {
    if (answer.wait_for(limit) != std::future_status::ready) return Answer{false, Json("test: no answer")};
    return answer.get();
}

Answer call(Plugin& plugin, const std::string& command, Json args, const Scope* scope,
            std::chrono::seconds limit) {
    auto future = call_async(plugin, command, std::move(args), scope);
    return wait(future, limit);
}

const Scope& http_scope() {
    static const Scope s{{Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}, {}};
    return s;
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("velto-plugins-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

EnvVar::EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

EnvVar::~EnvVar() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace velto::plugins::testing
