#pragma once
// One call of the page into native code, and the one-time answer to it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "velto/json.hpp"

namespace velto {

// Arguments as the page sent them: a JSON object keyed by argument name, or a raw byte payload.
using InvokeBody = std::variant<Json, Bytes>;

// Answers a call exactly once; copies share the once-flag, later answers are dropped.
// Thread-safe: any thread may answer, the shell carries the answer to the page.
class InvokeResolver {
public:
    // ok=true: the page's promise resolves with value; ok=false: it is rejected with value.
    using Answer = std::function<void(bool ok, Json value)>;

    explicit InvokeResolver(Answer answer) : state_(std::make_shared<State>()) {
        state_->answer = std::move(answer);
    }

    void resolve(Json value) const { answer(true, std::move(value)); }
    void reject(Json error) const { answer(false, std::move(error)); }
    // A plain-text rejection, the form every error of this program takes.
    void reject_text(std::string text) const { answer(false, Json(std::move(text))); }
    [[nodiscard]] bool answered() const { return state_->done.load(); }

private:
    struct State {
        Answer answer;
        std::atomic<bool> done{false};
    };
    void answer(bool ok, Json value) const {
        if (!state_->done.exchange(true)) state_->answer(ok, std::move(value));
    }
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string command;  // as sent, compared byte for byte
    InvokeBody body;
    InvokeResolver resolver;
    std::string window_label;  // the calling window
};

// The program's own command dispatcher: true when it took the call (and will answer it),
// false when it does not know the name (the call is then still unanswered).
using InvokeHandler = std::function<bool(Invoke&)>;

}  // namespace velto
