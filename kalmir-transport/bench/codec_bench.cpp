// Encoding and decoding of the two replies that matter for throughput: the status reply
// (the 2 s heartbeat) and a 500-entry log reply (the diagnostics page). Each benchmark
// reports bytes per second; BM_Memcpy of the same frame is the ceiling to read them against.
#include <benchmark/benchmark.h>

#include <cstring>

#include "kalmir/transport/client.hpp"
#include "kalmir/transport/codec.hpp"
#include "status_sample.hpp"

namespace {

using namespace kalmir::transport;

// The envelope is built once per benchmark run, before the timed loop, so building it is not
// measured; the id is random on each call but the timestamp is fixed.
Envelope status_reply() {
    const ConnectionStatus s = kalmir::testing::full_status_sample();
    return {new_request_id(),
            Message{Response{response::Success{ResponseData{response_data::Status{s}}}}},
            1700000001442ULL};
}

// 500 entries stay under MAX_LOG_ENTRIES, so a decoder keeps them all; timestamps step by 37 ms,
// and every seventh index (0, 7, …, 497, which is 72 entries) is "warn".
Envelope logs_reply() {
    std::vector<LogEntry> entries;
    for (int i = 0; i < 500; ++i) {
        entries.push_back({1700000000000ULL + static_cast<std::uint64_t>(i) * 37,
                           i % 7 == 0 ? "warn" : "info", "kalmird::tunnel::handshake",
                           "peer 198.51.100.4:51820 handshake completed, keepalive 25 s, entry " +
                               std::to_string(i)});
    }
    return {
        new_request_id(),
        Message{Response{response::Success{ResponseData{response_data::Logs{std::move(entries)}}}}},
        1700000001442ULL};
}

// Encodes one whole frame outside any timing; decode and copy use it as their fixed input.
std::vector<std::uint8_t> frame(const Envelope& e) {
    std::vector<std::uint8_t> out;
    ProtocolCodec{}.encode_frame(e, out);
    return out;
}

void encode(benchmark::State& state, const Envelope& e) {
    const ProtocolCodec codec;
    std::vector<std::uint8_t> out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // encode_frame appends, so clearing keeps each pass at one frame while the vector's
        // capacity is reused.
        out.clear();
        codec.encode_frame(e, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Encode sums the sizes it produced; decode and copy multiply one frame's size by the
    // iteration count, which gives the same kind of total.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void decode(benchmark::State& state, const Envelope& e) {
    const ProtocolCodec codec;
    const auto bytes = frame(e);
    // Sized for one frame: each decoded envelope consumes exactly the frame appended before it, so
    // the buffer is empty again at the start of every pass.
    ByteBuffer in(bytes.size());
    for (auto _ : state) {
        in.append(bytes);
        auto r = codec.decode_frame(in);
        if (!r || !r->has_value()) state.SkipWithError("frame did not decode");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void copy(benchmark::State& state, const Envelope& e) {
    const auto bytes = frame(e);
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the copy as a dead
        // store, so the copy is actually measured.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_EncodeStatus(benchmark::State& s) { encode(s, status_reply()); }
void BM_DecodeStatus(benchmark::State& s) { decode(s, status_reply()); }
void BM_MemcpyStatus(benchmark::State& s) { copy(s, status_reply()); }
void BM_EncodeLogs500(benchmark::State& s) { encode(s, logs_reply()); }
void BM_DecodeLogs500(benchmark::State& s) { decode(s, logs_reply()); }
void BM_MemcpyLogs500(benchmark::State& s) { copy(s, logs_reply()); }

BENCHMARK(BM_EncodeStatus);
BENCHMARK(BM_DecodeStatus);
BENCHMARK(BM_MemcpyStatus);
BENCHMARK(BM_EncodeLogs500);
BENCHMARK(BM_DecodeLogs500);
BENCHMARK(BM_MemcpyLogs500);

}  // namespace

BENCHMARK_MAIN();
