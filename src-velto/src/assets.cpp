/*
 * Looks up embedded assets and decompresses them from one Brotli blob. A binary search over the
 * sorted slot table yields a span inside the blob, and brotli_decode turns that span into bytes. A
 * slot's stream is returned only if it is fully decoded and fills its span exactly. The table only
 * views the slots, blob and hashes, so they must outlive it.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace kalmir {

namespace {
// The size of each input slice handed to the decoder and of the output buffer drained per call.
constexpr std::size_t kChunk = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

std::optional<velto::Bytes> brotli_decode(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;

    velto::Bytes out;
    out.reserve(stream.size());
    std::array<std::uint8_t, kChunk> buf{};
    std::size_t fed = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (result != BROTLI_DECODER_RESULT_SUCCESS) {
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // All input is already fed, yet the decoder still wants more, so the stream was truncated.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && fed == stream.size())
            return std::nullopt;  // cut short
        // Feeds at most 4096 bytes per pass. A 10000-byte stream is fed as 4096, 4096 and then
        // 1808 bytes, less any bytes the decoder left unread.
        std::size_t chunk = std::min(kChunk, stream.size() - fed);
        const std::uint8_t* next_in = stream.data() + fed;
        std::size_t avail_in = chunk;
        // Drains output 4096 bytes at a time until the decoder stops asking for more output space,
        // so one small input slice can expand into many blocks.
        do {
            std::uint8_t* next_out = buf.data();
            std::size_t avail_out = buf.size();
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            out.insert(out.end(), buf.data(), next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Advances only by what was consumed. With a 4096-byte slice and 96 bytes left unread, fed
        // grows by 4000 and the next pass starts at those 96 bytes again.
        fed += chunk - avail_in;
        // The decoder finished before the span did, so the span holds bytes past the stream's end.
        if (result == BROTLI_DECODER_RESULT_SUCCESS && fed != stream.size())
            return std::nullopt;  // stray bytes after the stream's end
    }
    return out;
}

BrotliAssetTable::BrotliAssetTable(std::span<const AssetSlot> slots,
                                   std::span<const std::uint8_t> blob,
                                   std::span<const std::string_view> script_hashes)
    : slots_(slots), blob_(blob), script_hashes_(script_hashes) {}

std::optional<std::span<const std::uint8_t>> BrotliAssetTable::compressed(
    std::string_view key) const {
    // Binary search over the slots, so they must be sorted by key. Otherwise a present key may not
    // be found.
    auto it = std::lower_bound(slots_.begin(), slots_.end(), key,
                               [](const AssetSlot& s, std::string_view k) { return s.key < k; });
    if (it == slots_.end() || it->key != key) return std::nullopt;
    // Checks length against the room left after offset rather than computing offset + length,
    // which could wrap for large values.
    if (it->offset > blob_.size() || it->length > blob_.size() - it->offset) return std::nullopt;
    return blob_.subspan(it->offset, it->length);
}

std::optional<velto::Bytes> BrotliAssetTable::get(std::string_view key) const {
    auto stream = compressed(key);
    if (!stream) return std::nullopt;
    return brotli_decode(*stream);
}

std::optional<std::size_t> BrotliAssetTable::stored_size(std::string_view key) const {
    auto stream = compressed(key);
    if (!stream) return std::nullopt;
    return stream->size();
}

std::vector<std::string> BrotliAssetTable::entries() const {
    std::vector<std::string> keys;
    keys.reserve(slots_.size());
    for (const auto& s : slots_) keys.emplace_back(s.key);
    return keys;
}

std::vector<std::string> BrotliAssetTable::script_hashes() const {
    return {script_hashes_.begin(), script_hashes_.end()};
}

}  // namespace kalmir
