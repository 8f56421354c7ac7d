#pragma once
// The shell's multi-thread async runtime: commands and background tasks run here.
#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>
#if defined(__linux__)
#include <pthread.h>
#endif

namespace velto {

class Runtime {
public:
    explicit Runtime(std::size_t threads = default_threads()) : work_(asio::make_work_guard(io_)) {
        threads_.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
#if defined(__linux__)
                // Named, so a look at the process's threads tells them from the web view's.
                pthread_setname_np(pthread_self(), "velto-runtime");
#endif
                io_.run();
            });
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    [[nodiscard]] asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts a coroutine detached: nothing waits for it and nothing cancels it.
    template <typename Awaitable>
    void spawn(Awaitable&& task) {
        asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
    }

    static std::size_t default_threads() {
        auto n = std::thread::hardware_concurrency();
        return n < 2 ? 2 : n;
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace velto
