// Round trip of vpn_get_status from the dispatcher through VpnClient, the connection task,
// the socket and kalmird-sim back to the answered call, beside the transport alone
// (PipeClient::request to the same sim), a raw socket ping-pong of the same frame sizes and a
// bare hand-over to another thread and back.
// Prints p50 and p99 of each, and the ratio of the first two. Run by hand:
// bench_vpn_roundtrip [iterations]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/codec.hpp"
#include "kalmir/transport/platform.hpp"
#include "sim_harness.hpp"
#include "velto/runtime.hpp"
#include "vpn_commands.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
namespace tr = kalmir::transport;

class QuietCore : public velto::AppCore {
public:
    explicit QuietCore(velto::Runtime& rt) : rt_(rt) {}
    bool emit(std::string_view event, const velto::Json& payload) override {
        if (event == kalmir::vpn::DAEMON_CONNECTION_EVENT && payload["connected"] == true) {
            std::lock_guard lock(m_);
            connected_ = true;
            cv_.notify_all();
        }
        return true;
    }
    bool emit_to(std::string_view, std::string_view, const velto::Json&) override { return true; }
    asio::any_io_executor executor() override { return rt_.executor(); }
    void run_on_main_thread(std::function<void()> fn) override { fn(); }
    void exit(int) override {}
    bool wait_connected() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_; });
    }

private:
    velto::Runtime& rt_;
    std::mutex m_;
    std::condition_variable cv_;
    bool connected_ = false;
};

// The q-quantile of v, which it sorts: the nearest rank at or below.
double quantile(std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void report(const char* what, std::vector<double>& us) {
    std::printf("%-44s n=%zu  p50=%8.1f us  p99=%8.1f us\n", what, us.size(), quantile(us, 0.50),
                quantile(us, 0.99));
}

double micros(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// vpn_get_status as the page's command reaches it: from this thread through the dispatcher
// onto the client's loop, and the resolver back.
class Commands {
public:
    Commands() : rt_(2), core_(std::make_shared<QuietCore>(rt_)) {
        auto [client, rx] = kalmir::vpn::VpnClient::create(velto::AppHandle(core_));
        client_ = client;
        rt_.spawn(kalmir::vpn::connection_task(client, std::move(rx)));
        if (!core_->wait_connected()) {
            std::fprintf(stderr, "the client did not connect\n");
            std::exit(1);
        }
        handler_ = kalmir::vpn::make_invoke_handler([c = client_] { return c; });
    }

    void sample(int n, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            std::mutex m;
            std::condition_variable cv;
            bool done = false, ok = false;
            velto::Invoke call{"vpn_get_status", velto::Json::object(),
                               velto::InvokeResolver([&](bool good, velto::Json) {
                                   {
                                       std::lock_guard lock(m);
                                       done = true;
                                       ok = good;
                                   }
                                   // After the unlock: the woken waiter then finds the lock free.
                                   cv.notify_all();
                               }),
                               "main"};
            const auto start = clock_type::now();
            handler_(call);
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
            if (!ok) {
                std::fprintf(stderr, "vpn_get_status failed\n");
                std::exit(1);
            }
            out.push_back(micros(clock_type::now() - start));
        }
    }

private:
    velto::Runtime rt_;
    std::shared_ptr<QuietCore> core_;
    std::shared_ptr<kalmir::vpn::VpnClient> client_;
    velto::InvokeHandler handler_;
};

// Runs aw to its end on io, on this thread.
template <typename Awaitable>
auto run_on(asio::io_context& io, Awaitable aw) {
    auto f = asio::co_spawn(io, std::move(aw), asio::use_future);
    io.restart();
    io.run();
    return f.get();
}

// The same request with PipeClient alone, on this thread.
class Transport {
public:
    Transport() {
        auto pipe = run_on(io_, tr::PipeClient::connect(tr::daemon_endpoint()));
        if (!pipe) {
            std::fprintf(stderr, "connect: %s\n", pipe.error().to_string().c_str());
            std::exit(1);
        }
        pipe_.emplace(std::move(*pipe));
    }

    void sample(int n, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            tr::Message m{tr::Request{tr::request::GetStatus{}}};
            const auto start = clock_type::now();
            auto r = run_on(io_, pipe_->request(std::move(m)));
            if (!r) std::exit(1);
            out.push_back(micros(clock_type::now() - start));
        }
    }

private:
    asio::io_context io_;
    std::optional<tr::PipeClient> pipe_;
};

std::size_t frame_size(tr::Message m) {
    std::vector<std::uint8_t> out;
    tr::ProtocolCodec{}.encode_frame(
        tr::Envelope{tr::new_request_id(), std::move(m), tr::now_millis()}, out);
    return out.size();
}

std::vector<double> raw_ping_pong(int n, std::size_t request_size, std::size_t reply_size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
    auto exact = [](int fd, std::uint8_t* p, std::size_t len, bool write) {
        while (len > 0) {
            const auto k = write ? ::write(fd, p, len) : ::read(fd, p, len);
            if (k <= 0) return false;
            p += k;
            len -= static_cast<std::size_t>(k);
        }
        return true;
    };
    const int total = n + 100;
    std::thread peer([&] {
        std::vector<std::uint8_t> in(request_size), reply(reply_size, 0x5A);
        for (int i = 0; i < total; ++i) {
            if (!exact(fds[1], in.data(), in.size(), false) ||
                !exact(fds[1], reply.data(), reply.size(), true))
                return;
        }
    });
    std::vector<std::uint8_t> req(request_size, 0xA5), back(reply_size);
    std::vector<double> out;
    for (int i = -100; i < n; ++i) {
        const auto start = clock_type::now();
        if (!exact(fds[0], req.data(), req.size(), true) ||
            !exact(fds[0], back.data(), back.size(), false))
            std::exit(1);
        if (i >= 0) out.push_back(micros(clock_type::now() - start));
    }
    peer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
}

// A call handed to another thread and its answer handed back, with nothing done between:
// the two hand-overs a command from the page makes and a request on the caller's own thread
// does not.
std::vector<double> thread_round_trip(int n) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 1: the other thread's, 0: this one's
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            lock.unlock();
            cv.notify_all();
            lock.lock();
        }
    });
    std::vector<double> out;
    for (int i = -100; i < n; ++i) {
        const auto start = clock_type::now();
        {
            std::lock_guard lock(m);
            turn = 1;
        }
        cv.notify_all();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return turn == 0; });
        if (i >= 0) out.push_back(micros(clock_type::now() - start));
    }
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
    peer.join();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    tr::ConnectionStatus idle;  // what the sim answers before any tunnel is started
    const auto request_size = frame_size(tr::Message{tr::Request{tr::request::GetStatus{}}});
    const auto reply_size = frame_size(tr::Message{
        tr::Response{tr::response::Success{tr::ResponseData{tr::response_data::Status{idle}}}}});

    // The two paths take turns in rounds, so a change in the machine's load falls on both;
    // each round's ratio compares samples taken a moment apart. The sim serves one client at
    // a time, so each path has a sim of its own; the second sets the environment its client
    // connects by, after the first client is connected.
    kalmir::testing::SimHarness sim_for_commands;
    Commands commands;
    kalmir::testing::SimHarness sim_for_transport;
    Transport transport;
    std::vector<double> warm;
    commands.sample(100, warm);
    transport.sample(100, warm);
    constexpr int kRounds = 10;
    const int per_round = std::max(1, n / kRounds);
    std::vector<double> through, alone, ratios;
    for (int r = 0; r < kRounds; ++r) {
        std::vector<double> a, b;
        commands.sample(per_round, a);
        transport.sample(per_round, b);
        ratios.push_back(quantile(a, 0.5) / quantile(b, 0.5));
        through.insert(through.end(), a.begin(), a.end());
        alone.insert(alone.end(), b.begin(), b.end());
    }
    auto raw = raw_ping_pong(n, request_size, reply_size);
    auto handed = thread_round_trip(n);
    std::printf("frames: request %zu bytes, reply %zu bytes\n", request_size, reply_size);
    report("vpn_get_status via invoke_handler", through);
    report("PipeClient::request to kalmird-sim", alone);
    report("raw socketpair ping-pong", raw);
    report("thread round trip (condition variable)", handed);
    const double ratio = quantile(ratios, 0.5);  // sorts them: front and back are the range
    std::printf(
        "invoke_handler / PipeClient::request, p50 of each of %d rounds: median %.2fx, "
        "range %.2fx to %.2fx\n",
        kRounds, ratio, ratios.front(), ratios.back());
    return 0;
}
