#pragma once
// The embedded page: a sorted key table over one blob of Brotli streams in read-only data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/assets.hpp"

namespace kalmir {

// One key of the table; several keys may point at the same stream.
struct AssetSlot {
    std::string_view key;
    std::size_t offset = 0;  // into the blob
    std::size_t length = 0;  // compressed length
};

// Decodes one complete Brotli stream, feeding the decoder 4096 bytes at a time. None when the
// stream is damaged, cut short or followed by stray bytes.
std::optional<velto::Bytes> brotli_decode(std::span<const std::uint8_t> stream);

class BrotliAssetTable final : public velto::EmbeddedAssetTable {
public:
    // slots must be sorted by key (byte order) and lie inside blob; nothing is copied.
    BrotliAssetTable(std::span<const AssetSlot> slots, std::span<const std::uint8_t> blob,
                     std::span<const std::string_view> script_hashes);

    [[nodiscard]] std::optional<velto::Bytes> get(std::string_view key) const override;
    // The compressed length.
    [[nodiscard]] std::optional<std::size_t> stored_size(std::string_view key) const override;
    [[nodiscard]] std::vector<std::string> entries() const override;
    // The same hashes for every document: the table has no per-document ones.
    [[nodiscard]] std::vector<std::string> script_hashes() const override;

    // The stored stream of a key, in place.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> compressed(
        std::string_view key) const;

private:
    std::span<const AssetSlot> slots_;
    std::span<const std::uint8_t> blob_;
    std::span<const std::string_view> script_hashes_;
};

// The page built into this program (generated from dist/ by tools/embed-assets).
std::unique_ptr<velto::EmbeddedAssetTable> embedded_assets();

}  // namespace kalmir
