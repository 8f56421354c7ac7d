/*
 * Builds and parses the one-line JSON message that a second start sends to a running instance, and
 * provides a plugin that settles at startup whether this process runs. On initialize, the plugin
 * asks SingleInstance to acquire the instance. If the arguments and working directory were handed
 * over, the process ends with status 0; if the start was refused, it ends with status 1. Otherwise
 * this process is the primary, and it serves later hand-overs, passing each one to the app's
 * second_instance. Any command sent to the plugin is rejected.
 */
#include "velto/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "velto/context.hpp"
#include "velto/json_reader.hpp"

namespace velto {

std::string hand_over_message(const HandOver& h) {
    Json msg = {{"cwd", h.cwd}, {"args", h.args}};
    // The message is compact JSON with non-ASCII escaped and invalid UTF-8 replaced rather than
    // thrown on. It stays on one line, so the newline can mark its end for a reader that stops at
    // the first '\n'.
    return msg.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
}

std::optional<HandOver> read_hand_over(std::string_view line) {
    auto j = read_json(line, nullptr, {4, kMaxHandOverMessage});
    if (!j || !j->is_object()) return std::nullopt;
    auto args = j->find("args");
    auto cwd = j->find("cwd");
    // A message missing either key, or with the wrong type for either, is rejected as a whole.
    if (args == j->end() || !args->is_array() || cwd == j->end() || !cwd->is_string())
        return std::nullopt;
    HandOver h;
    // Non-string entries in args are dropped without a word, so a message can still succeed with
    // fewer arguments than were sent.
    for (auto& a : *args)
        if (a.is_string()) h.args.push_back(std::move(a.get_ref<std::string&>()));
    h.cwd = std::move(cwd->get_ref<std::string&>());
    return h;
}

namespace {

class SingleInstancePlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "single-instance"; }

    void initialize(const PluginContext& ctx) override {
        // Without a context, the lock and socket names fall back to the identifier "velto".
        std::string id = ctx.context ? ctx.context->config.identifier : std::string("velto");
        instance_ = std::make_unique<SingleInstance>(SingleInstance::default_dir(), id);
        switch (instance_->acquire(SingleInstance::current_process())) {
            case SingleInstance::Outcome::HandedOver:
                // std::_Exit runs no destructors or atexit handlers, so buffered output is flushed
                // by hand first or it would be lost.
                std::fflush(nullptr);
                std::_Exit(0);
            case SingleInstance::Outcome::Refused:
                // Running beside an instance that did not answer would have two drive one daemon.
                std::fprintf(stderr, "%s: not started: %s\n", id.c_str(),
                             instance_->error().c_str());
                std::fflush(nullptr);
                std::_Exit(1);
            case SingleInstance::Outcome::Primary:
                break;
        }
        // The shell takes each hand-over to the main thread.
        auto failure = instance_->serve([app = ctx.app](HandOver h) {
            app.second_instance(std::move(h.args), std::move(h.cwd));
        });
        // A serve failure is only reported; the process stays primary and keeps running.
        if (failure) std::fprintf(stderr, "%s: %s\n", id.c_str(), failure->c_str());
    }

    void handle(PluginCall call) override {
        // The plugin exposes no commands, so every call is rejected with this message.
        call.resolver.reject_text("Command plugin:single-instance|" + call.command + " not found");
    }

private:
    std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

std::shared_ptr<Plugin> make_single_instance_plugin() {
    return std::make_shared<SingleInstancePlugin>();
}

}  // namespace velto
