// libFuzzer target: the single-instance hand-over message as the running instance reads it.
// What it takes must write back to a message that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto h = velto::read_hand_over(line);
    if (!h) return 0;
    auto message = velto::hand_over_message(*h);
    if (message.empty() || message.back() != '\n') std::abort();
    message.pop_back();
    auto again = velto::read_hand_over(message);
    if (!again || again->args != h->args || again->cwd != h->cwd) std::abort();
    return 0;
}
