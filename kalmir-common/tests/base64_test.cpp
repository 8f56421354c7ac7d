/*
 * Pins the encoder to exact padded text for zero to four bytes, and checks that the decoder takes
 * back only that canonical form, skipping only the characters named in ignore.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kalmir/base64.hpp"

namespace {

using kalmir::base64_decode;
using kalmir::base64_encode;
using Bytes = std::vector<std::uint8_t>;

TEST(Base64, RoundTripsEveryPadLength) {
    const std::pair<Bytes, std::string> cases[] = {
        {{}, ""},
        {{0x00}, "AA=="},
        {{0x00, 0x01}, "AAE="},
        {{0x00, 0x01, 0x02}, "AAEC"},
        {{0x00, 0x01, 0x02, 0xff}, "AAEC/w=="},
        {{0xfb, 0xef, 0xbe}, "++++"},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(base64_encode(raw.data(), raw.size()), text);
        EXPECT_EQ(base64_decode(text), raw) << text;
    }
}

TEST(Base64, RefusesAllButTheCanonicalForm) {
    // "AB==" leaves stray low bits under the pad, "AA-_" uses the URL alphabet, and "AA==\n" ends
    // in a newline with nothing to ignore.
    for (const char* bad :
         {"A", "AA", "AA=", "AAE", "AA==AA==", "AB==", "AAE=x", "**==", "AA-_", "AA==\n"}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

TEST(Base64, SkipsOnlyTheCharactersAskedFor) {
    EXPECT_EQ(base64_decode("AAEC\n/w==\n", "\n"), (Bytes{0x00, 0x01, 0x02, 0xff}));
    EXPECT_EQ(base64_decode("AAEC /w==", "\n"), std::nullopt);
}

}  // namespace
