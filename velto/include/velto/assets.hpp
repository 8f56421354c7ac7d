#pragma once
// The page's files, embedded in the program as Brotli streams keyed by URL path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.hpp"

namespace velto {

class EmbeddedAssetTable {
public:
    virtual ~EmbeddedAssetTable() = default;
    // The decompressed file for a URL path ("/index.html"), or none when missing or damaged.
    [[nodiscard]] virtual std::optional<Bytes> get(std::string_view key) const = 0;
    // What decoding the file costs, as its stored size in bytes, without decoding it; none
    // when missing. Asked on every request.
    [[nodiscard]] virtual std::optional<std::size_t> stored_size(std::string_view key) const = 0;
    // Every key, in table order.
    [[nodiscard]] virtual std::vector<std::string> entries() const = 0;
    // CSP hash sources of the inline scripts of the shell document.
    [[nodiscard]] virtual std::vector<std::string> script_hashes() const = 0;
};

}  // namespace velto
