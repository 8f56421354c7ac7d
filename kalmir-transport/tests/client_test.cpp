// PipeClient over real Unix sockets: against kalmird-sim with the peer check through a real
// (private) D-Bus, and against scripted peers for the faults the sim cannot stage exactly.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kalmir/transport/client.hpp"
#include "peer_support.hpp"
#include "sim_harness.hpp"
#include "test_bytes.hpp"

namespace kalmir::transport {
namespace {

using namespace test;
using kalmir::testing::SimHarness;

// Every refusal by the peer check is compared against this one text: the I/O error prefix followed
// by the message the platform backends report.
const std::string NOT_THE_DAEMON = "I/O error: pipe server is not the daemon service process";

// Returns the payload only when the reply is a success carrying data of type V; a transport
// failure, an error reply, a success without data or data of another type all give null, so one
// null check covers each case.
template <typename V>
const V* success_data(const Expected<Response, TransportError>& r) {
    if (!r) return nullptr;
    const auto* ok = std::get_if<response::Success>(&r->value);
    if (ok == nullptr || !ok->data) return nullptr;
    return std::get_if<V>(&ok->data->value);
}

// Gives one string for any outcome: a transport failure with a "transport: " prefix, an error
// reply's message, or "success", so tests can compare outcomes of any kind as text.
std::string error_text(const Expected<Response, TransportError>& r) {
    if (!r) return "transport: " + r.error().to_string();
    const auto* e = std::get_if<response::Error>(&r->value);
    return e != nullptr ? e->message : "success";
}

// One connection walks through every request type in order, so the later steps depend on the
// earlier ones: Connect fails before any configuration is set, and the configuration is built from
// the keypair the sim has just generated.
TEST(PipeClientSim, EveryRequestType) {
    SimHarness sim;
    asio::io_context io;
    auto client = open_client(io, daemon_endpoint());
    ASSERT_TRUE(client) << client.error().to_string();

    auto status = ask(io, *client, request::GetStatus{});
    ASSERT_NE(success_data<response_data::Status>(status), nullptr) << error_text(status);
    EXPECT_EQ(success_data<response_data::Status>(status)->status.state.kind,
              ConnectionState::Kind::Disconnected);

    EXPECT_EQ(error_text(ask(io, *client, request::Connect{})), "no configuration set");

    auto keys = ask(io, *client, request::GenerateKeypair{});
    const auto* pair = success_data<response_data::Keypair>(keys);
    ASSERT_NE(pair, nullptr) << error_text(keys);
    EXPECT_EQ(pair->private_key.size(), 44U);
    EXPECT_EQ(pair->public_key.size(), 44U);
    EXPECT_NE(pair->private_key, pair->public_key);

    VpnConfig config;
    config.private_key = pair->private_key;
    config.public_key = pair->public_key;
    config.endpoint = SocketAddr{IpAddr{IpAddr::Family::V4, {192, 0, 2, 1}}, 51820};
    config.addresses = {"10.64.0.2/32"};
    config.allowed_ips = {"0.0.0.0/0"};
    config.dns = {IpAddr{IpAddr::Family::V4, {10, 64, 0, 1}}};
    config.mtu = 1420;
    config.keepalive = 25;
    EXPECT_EQ(error_text(ask(io, *client, request::SetConfig{config})), "success");
    EXPECT_EQ(error_text(ask(io, *client, request::Connect{})), "success");

    // Connecting finishes after the Connect reply, so the status is polled every 50 ms for up to
    // 10 s; last keeps the final status so the assertion after the loop reports it if the deadline
    // passes.
    ConnectionStatus last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto s = ask(io, *client, request::GetStatus{});
        ASSERT_NE(success_data<response_data::Status>(s), nullptr) << error_text(s);
        last = success_data<response_data::Status>(s)->status;
        if (last.state.kind == ConnectionState::Kind::Connected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(last.state.kind, ConnectionState::Kind::Connected);
    EXPECT_EQ(last.endpoint, config.endpoint);
    // Once connected, each traffic and handshake field in the status has to be present.
    EXPECT_TRUE(last.tx_bytes && last.rx_bytes && last.connected_at && last.handshake_count);

    // GetLogs carries a count, and exactly that many entries are expected back.
    auto logs = ask(io, *client, request::GetLogs{3});
    const auto* entries = success_data<response_data::Logs>(logs);
    ASSERT_NE(entries, nullptr) << error_text(logs);
    EXPECT_EQ(entries->entries.size(), 3U);

    EXPECT_EQ(error_text(ask(io, *client, request::Disconnect{})), "success");
    // An unsupported request gets an error reply from the sim rather than a transport failure.
    EXPECT_EQ(error_text(ask(io, *client, request::Reserved{})), "unsupported request");
}

// Three clients are opened in turn against one sim, each dropped at the end of its round, and
// every one must get a status reply.
TEST(PipeClientSim, ANewConnectionAfterAClosedOne) {
    SimHarness sim;
    asio::io_context io;
    for (int round = 0; round < 3; ++round) {
        auto client = open_client(io, daemon_endpoint());
        ASSERT_TRUE(client) << client.error().to_string();
        EXPECT_NE(success_data<response_data::Status>(ask(io, *client, request::GetStatus{})),
                  nullptr);
    }
}

// A missing socket path gives the system's error text with its number, while a path holding a byte
// that is not valid UTF-8 is refused as "Invalid path".
TEST(PipeClientSim, OpenFailures) {
    SimHarness sim;
    asio::io_context io;
    auto missing = open_client(io, sim.dir() + "/absent.sock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");

    auto invalid = open_client(io, "/tmp/\xff.sock");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(), "I/O error: Invalid path");
}

// Each case restarts the sim with flags that change how its fake service manager describes the
// service; whatever the reason, the client must refuse with the same single message.
TEST(PipeClientSim, PeerCheckRefusesWhenTheServiceDoesNotVouchForTheServer) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"service not running", {"--active-state", "inactive"}},
        {"service runs another process", {"--main-pid", "1"}},
        {"service reports no process", {"--main-pid", "0"}},
        {"service not installed", {"--load-state", "not-found"}},
    };
    // Each case starts the sim itself with its own flags.
    SimHarness sim({}, false);
    asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.start(c.args);
        auto client = open_client(io, daemon_endpoint());
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().to_string(), NOT_THE_DAEMON);
    }

    // With the bus address pointing at a socket that does not exist, the service lookup fails, and
    // a failed lookup counts as the service not vouching for the server.
    sim.start();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + sim.dir() + "/no-bus").c_str(), 1);
    auto no_bus = open_client(io, daemon_endpoint());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", sim.bus_address().c_str(), 1);
    ASSERT_FALSE(no_bus);
    EXPECT_EQ(no_bus.error().to_string(), NOT_THE_DAEMON);
}

// The listener here belongs to this test rather than to the process the service names, so opening
// it must fail. received starts at 1 and must end at 0, which shows the client wrote nothing
// before refusing; it is read only after the peer's scope closes.
TEST(PipeClientSim, ServerThatIsNotTheServiceGetsNothing) {
    SimHarness sim;  // the service's process is the sim, not this test
    std::size_t received = 1;
    asio::io_context io;
    {
        ScriptedPeer peer(sim.dir() + "/impostor.sock",
                          [&](ScriptedPeer& p) { received = p.drain(); });
        auto client = open_client(io, peer.path());
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().to_string(), NOT_THE_DAEMON);
    }
    EXPECT_EQ(received, 0U);
}

// Scripted peers run in this process, so the fake service names this process as its own.
class PipeClientScripted : public ::testing::Test {
protected:
    void SetUp() override {
        // The sim is emplaced in SetUp, so each test gets a fresh sim whose main process id is
        // this test process.
        sim_.emplace(std::vector<std::string>{"--main-pid", std::to_string(::getpid())});
    }
    std::string peer_path() const { return sim_->dir() + "/peer.sock"; }

    std::optional<SimHarness> sim_;
    asio::io_context io_;
};

// Each case scripts one fault after the peer reads the request; result holds the expected error
// text, or "reply" when the client must accept what it got.
TEST_F(PipeClientScripted, FaultyReplies) {
    auto status_frame = [] {
        return frame_of(
            response_envelope(response::Success{ResponseData{response_data::Status{}}}));
    };
    const struct {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        std::string result;  // TransportError text, or "reply" for an accepted reply
    } cases[] = {
        {"close after the request", [](ScriptedPeer& p) { p.read_frame(); }, "Connection lost"},
        {"close inside the reply",
         [&](ScriptedPeer& p) {
             p.read_frame();
             auto f = status_frame();
             // The frame is cut after its first six bytes, so the stream ends partway through the
             // reply.
             f.resize(6);
             p.write(f);
         },
         "I/O error: bytes remaining on stream"},
        {"version 3",
         [](ScriptedPeer& p) {
             p.read_frame();
             // A success reply stamped with version 3, while the client expects version 2.
             p.reply(Response{response::Success{}}, 3);
         },
         "Protocol error: Version mismatch: expected 2, received 3"},
        {"a request as the reply",
         [](ScriptedPeer& p) {
             p.read_frame();
             p.write(frame_of(request_envelope(request::GetStatus{})));
         },
         "Protocol error: Expected response"},
        {"undecodable reply",
         [](ScriptedPeer& p) {
             p.read_frame();
             p.write(hex("06 00 00 00 02 00 00 00 0F 00"));
         },
         "Protocol error: Deserialization error: " + std::string(INVALID_RECORD_TEXT)},
        {"reply with an unrelated id",  // replies are matched by order alone
         [&](ScriptedPeer& p) {
             p.read_frame();
             p.write(status_frame());  // the example id, not the request's
             // Draining keeps the peer reading, so this case does not depend on the stream
             // closing.
             p.drain();
         },
         "reply"},
        {"reply arriving with the end of the stream",
         [&](ScriptedPeer& p) {
             // Without a drain the peer ends right after writing, so the reply and the end of the
             // stream arrive together, and the reply must still be accepted.
             p.read_frame();
             p.write(status_frame());
         },
         "reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(peer_path(), c.script);
        auto client = open_client(io_, peer.path());
        ASSERT_TRUE(client) << client.error().to_string();
        auto r = ask(io_, *client, request::GetStatus{});
        EXPECT_EQ(r ? std::string("reply") : r.error().to_string(), c.result);
    }
}

TEST_F(PipeClientScripted, OversizedFrameEndsTheConnection) {
    std::size_t after = 1;
    {
        // The peer answers with a frame whose header announces a size the client refuses, then
        // counts whatever else the client sends.
        ScriptedPeer peer(peer_path(), [&](ScriptedPeer& p) {
            p.read_frame();
            p.write(hex("FF FF FF FF 02 00 00 00 01 02 03"));
            after = p.drain();
        });
        auto client = open_client(io_, peer.path());
        ASSERT_TRUE(client);
        auto r = ask(io_, *client, request::GetStatus{});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Protocol error: Message too large: 4294967295 bytes");
        // After an oversized frame the connection is dropped: the next request fails with
        // connection_lost instead of reading the rest of that frame.
        auto again = ask(io_, *client, request::GetStatus{});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), TransportError::connection_lost());
    }
    EXPECT_EQ(after, 0U);  // closed at once, nothing more written
}

// Traced: the first request gets "first", and the second is answered by "extra", already buffered;
// the peer then reads the second and third requests and writes a request frame, which fails the
// third; "third" then answers the fourth.
TEST_F(PipeClientScripted, RepliesAreMatchedByOrder) {
    ScriptedPeer peer(peer_path(), [](ScriptedPeer& p) {
        p.read_frame();
        // The reply and an unsolicited frame in one write: the second answers the next request.
        auto both = cat(frame_of(response_envelope(response::Error{"first"})),
                        frame_of(response_envelope(response::Error{"extra"})));
        p.write(both);
        p.read_frame();
        p.read_frame();
        p.write(frame_of(request_envelope(request::Connect{})));  // consumed as a bad reply
        p.write(frame_of(response_envelope(response::Error{"third"})));
        p.read_frame();
        p.drain();
    });
    auto client = open_client(io_, peer.path());
    ASSERT_TRUE(client);
    EXPECT_EQ(error_text(ask(io_, *client, request::Connect{})), "first");
    EXPECT_EQ(error_text(ask(io_, *client, request::Connect{})), "extra");
    EXPECT_EQ(error_text(ask(io_, *client, request::Connect{})),
              "transport: Protocol error: Expected response");
    EXPECT_EQ(error_text(ask(io_, *client, request::Connect{})), "third");
}

// The peer records the two envelopes it receives; their ids must differ, and each timestamp must
// fall between the millisecond readings taken before and after the two requests.
TEST_F(PipeClientScripted, EachRequestIsOneFrameWithItsOwnIdAndTime) {
    std::vector<Envelope> seen;
    {
        ScriptedPeer peer(peer_path(), [&](ScriptedPeer& p) {
            for (int i = 0; i < 2; ++i) {
                auto e = p.read_envelope();
                if (!e) return;
                seen.push_back(*e);
                p.reply(Response{response::Success{}});
            }
            p.drain();
        });
        auto client = open_client(io_, peer.path());
        ASSERT_TRUE(client);
        const auto before = now_millis();
        EXPECT_TRUE(ask(io_, *client, request::GetLogs{9}));
        EXPECT_TRUE(ask(io_, *client, request::GetLogs{9}));
        const auto after = now_millis();
        ASSERT_EQ(seen.size(), 2U);
        EXPECT_NE(seen[0].id, seen[1].id);
        for (const auto& e : seen) {
            // These check the version nibble 4 and the variant bits 10 of a random UUID in each
            // request id.
            EXPECT_EQ(e.id[6] >> 4, 4);
            EXPECT_EQ(e.id[8] >> 6, 2);
            EXPECT_GE(e.timestamp, before);
            EXPECT_LE(e.timestamp, after);
            EXPECT_EQ(e.payload, Message{Request{request::GetLogs{9}}});
        }
    }
}

// 500 entries of about 100-byte messages make a frame over four times the buffer capacity, sent in
// 1000-byte pieces 200 µs apart, so the client has to assemble one reply across many partial
// reads.
TEST_F(PipeClientScripted, LargeReplyInSmallPieces) {
    std::vector<LogEntry> entries(
        500, LogEntry{1700000000000ULL, "info", "kalmird::tunnel", std::string(100, 'm')});
    const auto frame =
        frame_of(response_envelope(response::Success{ResponseData{response_data::Logs{entries}}}));
    ASSERT_GT(frame.size(), 4 * FRAME_BUFFER_CAPACITY);
    ScriptedPeer peer(peer_path(), [&](ScriptedPeer& p) {
        p.read_frame();
        for (std::size_t at = 0; at < frame.size(); at += 1000) {
            p.write(
                {frame.begin() + static_cast<std::ptrdiff_t>(at),
                 frame.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, frame.size()))});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        p.drain();
    });
    auto client = open_client(io_, peer.path());
    ASSERT_TRUE(client);
    auto r = ask(io_, *client, request::GetLogs{500});
    ASSERT_NE(success_data<response_data::Logs>(r), nullptr) << error_text(r);
    EXPECT_EQ(success_data<response_data::Logs>(r)->entries, entries);
}

// A client over one end of a socket pair; the test holds the other end as a plain descriptor.
struct PairedClient {
    asio::io_context io;
    int peer = -1;
    std::optional<PipeClient> client;

    // If socketpair fails the client stays empty and peer stays -1; tests check the client before
    // using either.
    PairedClient() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        PipeStream stream(io);
        stream.assign(asio::local::stream_protocol(), fds[0]);
        client.emplace(std::move(stream));
        peer = fds[1];
    }
    ~PairedClient() {
        // The client's end is closed before the peer's descriptor.
        client.reset();
        if (peer >= 0) ::close(peer);
    }
    PairedClient(const PairedClient&) = delete;
    PairedClient& operator=(const PairedClient&) = delete;

    void send(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The request's outcome, or none when it has not ended within bound (a lost limit).
    std::optional<Expected<Response, TransportError>> ask_within(std::chrono::milliseconds limit,
                                                                 std::chrono::seconds bound) {
        // The request runs as a coroutine with its own limit, and the io_context runs for at most
        // bound; restart is needed because an earlier run may have left the context stopped.
        auto result = asio::co_spawn(
            io, client->request(Message{Request{request::GetStatus{}}}, limit), asio::use_future);
        io.restart();
        io.run_for(bound);
        // The future is completed off the io_context, a moment after the request ends.
        if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ::shutdown(peer, SHUT_RDWR);  // ends the stuck request, so it can be left
            io.restart();
            io.run_for(std::chrono::seconds(1));
            return std::nullopt;
        }
        return result.get();
    }
};

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

// The limit covers the whole exchange, not each read: it has to end a request even when reads keep
// completing, or when data arrives slowly but steadily.
TEST(PipeClientLimit, CoversTheWholeExchange) {
    const auto reply = frame_of(response_envelope(response::Success{}));
    const auto big = frame_of(response_envelope(response::Success{ResponseData{
        response_data::Logs{std::vector<LogEntry>(200, LogEntry{1, "info", "t", "m"})}}}));
    using namespace std::chrono_literals;
    const std::vector<std::uint8_t> nothing;
    const struct {
        const char* name;
        std::chrono::milliseconds limit;
        const std::vector<std::uint8_t>& waiting;  // sent before the request starts
        std::function<void(int)> peer;             // the peer's descriptor, while it runs
        bool times_out;
    } cases[] = {
        // The reply's first bytes are there at once, so its reads complete one after the
        // other without waiting: the limit passes between two of them.
        {"part of the reply waiting, the rest never sent", 0ms, cut(reply, 6), [](int) {}, true},
        {"the reply in slow pieces, each within the limit", 150ms, nothing,
         [&](int fd) {
             for (std::size_t at = 0; at < big.size(); at += 16) {
                 if (::send(fd, big.data() + at, std::min<std::size_t>(16, big.size() - at),
                            MSG_NOSIGNAL) <= 0)
                     return;
                 std::this_thread::sleep_for(10ms);
             }
         },
         true},
        {"no reply", 100ms, nothing, [](int) {}, true},
        {"the whole reply", 5000ms, reply, [](int) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairedClient pair;
        ASSERT_TRUE(pair.client);
        if (!c.waiting.empty()) pair.send(c.waiting);
        std::thread peer(c.peer, pair.peer);
        auto r = pair.ask_within(c.limit, 10s);
        peer.join();
        // No value here means the io_context ran for its whole bound without the request ending.
        ASSERT_TRUE(r) << "the request outlived its limit";
        if (!c.times_out) {
            EXPECT_TRUE(*r) << r->error().to_string();
            continue;
        }
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error(), TransportError::timeout());
        // What is left of the exchange is never taken as the next reply.
        pair.send(reply);
        auto again = pair.ask_within(5000ms, 10s);
        ASSERT_TRUE(again);
        ASSERT_FALSE(*again);
        EXPECT_EQ(again->error(), TransportError::connection_lost());
    }
}

}  // namespace
}  // namespace kalmir::transport
