// Process entry: a multi-thread runtime that stays idle, and the main thread given to run.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <memory>

#include "lib.hpp"
#include "velto/runtime.hpp"

namespace {

asio::awaitable<void> async_main() {
    kalmir::run();
    co_return;
}

}  // namespace

int main() {
    std::unique_ptr<velto::Runtime> runtime;
    try {
        runtime = std::make_unique<velto::Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }
    // The body runs on this thread: GTK wants its loop on the main thread.
    asio::io_context main_thread;
    asio::co_spawn(main_thread, async_main(), asio::detached);
    main_thread.run();
    return 0;
}
