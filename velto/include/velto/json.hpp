#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace velto {
// Keys keep insertion order: records written to the page list their keys in a fixed order.
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
}  // namespace velto
