// Round trip of vpn_get_status from the dispatcher through VpnClient, the connection task,
// the socket and kalmird-sim back to the answered call, beside the transport alone
// (PipeClient::request to the same sim) and a raw socket ping-pong of the same frame sizes.
// Prints p50 and p99 of each. Run by hand: bench_vpn_roundtrip [iterations]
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

void report(const char* what, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) {
        return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
    };
    std::printf("%-44s n=%zu  p50=%8.1f us  p99=%8.1f us\n", what, us.size(), at(0.50), at(0.99));
}

double micros(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::vector<double> through_commands(int n) {
    velto::Runtime rt(2);
    auto core = std::make_shared<QuietCore>(rt);
    auto [client, rx] = kalmir::vpn::VpnClient::create(velto::AppHandle(core));
    rt.spawn(kalmir::vpn::connection_task(client, std::move(rx)));
    if (!core->wait_connected()) {
        std::fprintf(stderr, "the client did not connect\n");
        std::exit(1);
    }
    auto handler = kalmir::vpn::make_invoke_handler([c = client] { return c; });
    std::vector<double> out;
    for (int i = -100; i < n; ++i) {  // the first hundred warm up
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        velto::Invoke call{"vpn_get_status", velto::Json::object(),
                           velto::InvokeResolver([&](bool good, velto::Json) {
                               std::lock_guard lock(m);
                               done = true;
                               ok = good;
                               cv.notify_all();
                           }),
                           "main"};
        const auto start = clock_type::now();
        handler(call);
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        if (!ok) {
            std::fprintf(stderr, "vpn_get_status failed\n");
            std::exit(1);
        }
        if (i >= 0) out.push_back(micros(clock_type::now() - start));
    }
    return out;
}

std::vector<double> transport_alone(int n) {
    asio::io_context io;
    auto run = [&](auto aw) {
        auto f = asio::co_spawn(io, std::move(aw), asio::use_future);
        io.restart();
        io.run();
        return f.get();
    };
    auto pipe = run(tr::PipeClient::connect(tr::daemon_endpoint()));
    if (!pipe) {
        std::fprintf(stderr, "connect: %s\n", pipe.error().to_string().c_str());
        std::exit(1);
    }
    std::vector<double> out;
    for (int i = -100; i < n; ++i) {
        tr::Message m{tr::Request{tr::request::GetStatus{}}};
        const auto start = clock_type::now();
        auto r = run(pipe->request(std::move(m)));
        if (!r) std::exit(1);
        if (i >= 0) out.push_back(micros(clock_type::now() - start));
    }
    return out;
}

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

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    kalmir::testing::SimHarness sim;

    tr::ConnectionStatus idle;  // what the sim answers before any tunnel is started
    const auto request_size = frame_size(tr::Message{tr::Request{tr::request::GetStatus{}}});
    const auto reply_size = frame_size(tr::Message{
        tr::Response{tr::response::Success{tr::ResponseData{tr::response_data::Status{idle}}}}});

    auto commands = through_commands(n);
    auto transport = transport_alone(n);
    auto raw = raw_ping_pong(n, request_size, reply_size);
    std::printf("frames: request %zu bytes, reply %zu bytes\n", request_size, reply_size);
    report("vpn_get_status via invoke_handler", commands);
    report("PipeClient::request to kalmird-sim", transport);
    report("raw socketpair ping-pong", raw);
    return 0;
}
