#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding), the one form every part of the
// program writes and reads: page byte payloads, keys, signatures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmir {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
// The bytes of text in canonical padded form; characters of `ignore` (for example line
// breaks) are skipped. Anything else, a missing pad or stray low bits is refused.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       std::string_view ignore = {});

}  // namespace kalmir
